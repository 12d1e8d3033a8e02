#pragma once
// The per-process open-files limit. A client with many hubs, peers, helper pipes and files open
// at once needs more descriptors than the usual default soft limit.
#include <QtGlobal>

namespace ProcessLimits {
inline constexpr quint64 requestedOpenFiles = 8192;

// Raises the soft limit of open files towards `request` (never above the hard limit, never
// lowering it) and returns the soft limit now in force; 0 when the limit cannot be read.
quint64 raiseOpenFiles(quint64 request = requestedOpenFiles);
}
