#pragma once
// The commands a hub offers its users, as last installed, and the revision they came with.
#include "BrindleApp/hubs/HubUserCommand.h"

#include <QtGlobal>

#include <vector>

struct HubStoreUserCommands {
    std::vector<HubUserCommand> commands;
    qint64 seenRevision = -1;
};
