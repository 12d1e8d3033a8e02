#pragma once
// Why a magnet or hub link was not opened; each case has one user text.
#include "AppLocalization/LocalizedMessage.h"

#include <QString>

enum class TransferLinkError {
    tooLong,
    controlCharacters,
    unsupportedScheme,
    malformed,
    bitTorrent,
    noRoot,
    invalidRoot,
    invalidSize,
    invalidHubAddress,
};

LocalizedMessage userMessage(TransferLinkError error);
// The text in the current interface language.
QString errorDescription(TransferLinkError error);
// The case's name, for logs.
const char *rawValue(TransferLinkError error);
