#pragma once
// Small checks the hub link shares with the chat, download and peer subsystems: the outgoing
// and incoming chat text rules, the ADC client identifier form and the TTH root form.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/platform/Result.h"

#include <QString>

namespace hublink {

// An outgoing chat or private-message text: not blank, at most 4096 UTF-8 bytes, no control
// character other than tab and line feed. Refusals are `rejected` with the user text.
Result<Unit, HubError> validateChatText(const QString &text);
// A received chat text: 1 to 8195 UTF-8 bytes, no control character other than tab and line feed.
bool isReceivableChatText(const QString &text);
// Exactly 39 characters of A-Z and 2-7.
bool isAdcCID(const QString &text);
// 39 characters of A-Z and 2-7 whose last is A, I, Q or Y: the Base32 form of a 192-bit root.
bool isTigerTreeRoot(const QString &text);
// 39 characters of A-Z and 2-7, any last character (the looser form search results carry).
bool isBase32Of39(const QString &text);
// A keyprint text as the helper advertises or is told it: empty, or "SHA256/" and at most
// 128 characters without a blank. The Base32 part is not decoded here.
bool isAdvertisedKeyprint(const QString &keyprint);
// Exactly n characters of 0-9 and a-f.
bool isLowerHex(const QString &text, qsizetype n);

} // namespace hublink
