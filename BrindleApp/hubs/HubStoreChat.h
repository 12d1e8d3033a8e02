#pragma once
// A hub store's chat: the lines of the hub and its private conversations, the drafts being
// typed, and the last sending failure.
#include "BrindleApp/hubs/HubChatDrafts.h"
#include "BrindleApp/hubs/HubChatLog.h"

#include <QString>

#include <optional>

struct HubStoreChat {
    HubChatLog log;
    // The hub the log belongs to; a connect to another hub starts a new log.
    std::optional<QString> hub;
    HubChatDrafts *drafts = nullptr; // owned by the store as its QObject child
    std::optional<QString> error;
};
