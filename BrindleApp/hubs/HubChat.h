#pragma once
// Checks of a chat line before it goes to the hub.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/platform/Result.h"

#include <QString>

namespace HubChat {
inline constexpr int maximumTextBytes = 4096;
Result<Unit, HubError> validateText(const QString &text);
}
