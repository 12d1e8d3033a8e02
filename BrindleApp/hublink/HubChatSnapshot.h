/*
 * Holds one decoded chat window and keeps filling it, through decode, apart from accepting it,
 * through validate.
 */
#pragma once
// The chat window of one helper reply: the newest messages and the chat cooldown.
#include "BrindleApp/foundation/HubChatMessage.h"
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/hublink/HubJson.h"
#include "BrindleApp/platform/Result.h"

#include <optional>
#include <vector>

struct HubChatSnapshot {
    static constexpr int maximumMessages = 32;

    // The default 0 fails validate, which wants at least 1, so a snapshot that was never filled is
    // not accepted.
    qint64 firstSeq = 0;
    // One past the newest message whenever the window holds any.
    qint64 nextSeq = 0;
    qint64 cooldownMs = 0;
    std::vector<HubChatMessage> messages;

    static HubChatSnapshot decode(const HubJson &json);
    static HubChatMessage decodeMessage(const HubJson &json);
    static Result<Unit, HubError> validateMessage(const HubChatMessage &message);
    Result<Unit, HubError> validate() const;

    friend bool operator==(const HubChatSnapshot &, const HubChatSnapshot &) = default;
};
