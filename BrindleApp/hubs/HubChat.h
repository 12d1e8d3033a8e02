#pragma once
// The check of a chat line the user is about to send. A line received from the hub is checked
// where the hub link decodes it (hublink::isReceivableChatText).
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/platform/Result.h"

#include <QString>

namespace HubChat {
inline constexpr int maximumTextBytes = 4096;
// Refuses (with the user text) a blank line, one over 4096 UTF-8 bytes, or one holding a control
// character other than tab and line feed. The caller sends the text untrimmed.
Result<Unit, HubError> validateText(const QString &text);
}
