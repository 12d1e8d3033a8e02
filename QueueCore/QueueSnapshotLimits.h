#pragma once
#include <QtGlobal>

namespace QueueSnapshotLimits {
// The greatest number of downloads one snapshot may hold.
inline constexpr qint64 entries = 4'000'000;
}
