#pragma once
// Why a download ended without a verified file. The raw texts are the case names and are stored.
#include "AppLocalization/LocalizedMessage.h"

#include <array>
#include <optional>

enum class SingleDownloadFailure : unsigned char {
    hashMismatch,
    lengthMismatch,
    truncated,
    timeout,
    peerRejected,
    connectionFailed,
    destinationCollision,
    writeFailed,
    sourceSessionMismatch,
    checkFailed,
};

inline constexpr std::array<SingleDownloadFailure, 10> allSingleDownloadFailures{
    SingleDownloadFailure::hashMismatch,     SingleDownloadFailure::lengthMismatch,
    SingleDownloadFailure::truncated,        SingleDownloadFailure::timeout,
    SingleDownloadFailure::peerRejected,     SingleDownloadFailure::connectionFailed,
    SingleDownloadFailure::destinationCollision, SingleDownloadFailure::writeFailed,
    SingleDownloadFailure::sourceSessionMismatch, SingleDownloadFailure::checkFailed};

QString rawValue(SingleDownloadFailure failure);
std::optional<SingleDownloadFailure> failureFromRaw(const QString &raw);
// The user-facing title, before localization.
LocalizedMessage titleMessage(SingleDownloadFailure failure);
// The title in the current language.
QString title(SingleDownloadFailure failure);
