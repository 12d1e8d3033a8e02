#pragma once
// Checks of chat text: a line the user is about to send, and a line received from the hub.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/platform/Result.h"

#include <QString>

namespace HubChat {
inline constexpr int maximumTextBytes = 4096;
inline constexpr int maximumReceivedBytes = 8195;
// Refuses (with the user text) a blank line, one over 4096 UTF-8 bytes, or one holding a control
// character other than tab and line feed. The caller sends the text untrimmed.
Result<Unit, HubError> validateText(const QString &text);
// A received line: 1 to 8195 UTF-8 bytes, no control character other than tab and line feed.
bool isReceivable(const QString &text);
}
