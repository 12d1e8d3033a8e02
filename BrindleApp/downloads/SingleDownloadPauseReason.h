#pragma once
// Why a download stands still. The raw texts are the case names and are stored.
#include <QString>

#include <optional>

enum class SingleDownloadPauseReason : unsigned char { user, restart, sourceLost, badSource, diskFull, noAccess };

QString rawValue(SingleDownloadPauseReason reason);
std::optional<SingleDownloadPauseReason> pauseReasonFromRaw(const QString &raw);
