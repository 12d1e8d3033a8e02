#pragma once
// What the hub user table and its menu can do to users; the users section fills it, the table
// only calls it. Optional members are absent when the host has no such action.
#include "BrindleApp/app/SlotGrant.h"
#include "BrindleApp/hubs/HubUserCommand.h"
#include "BrindleApp/hublink/HubUserPage.h"

#include <QDateTime>
#include <QList>

#include <functional>
#include <optional>

struct HubUserActions {
    using Users = QList<HubUser>;
    std::function<bool(const HubUser &)> canBrowse = [](const HubUser &) { return false; };
    std::function<bool(const HubUser &)> canMessage = [](const HubUser &) { return false; };
    std::function<void(const HubUser &)> openFileList = [](const HubUser &) {};
    std::function<void(const HubUser &)> fetchFileList; // preferred on double click when present
    std::function<void(const HubUser &)> writeMessage = [](const HubUser &) {};
    std::function<bool(const HubUser &)> isFavorite = [](const HubUser &) { return false; };
    std::function<void(const Users &, bool)> setFavorite = [](const Users &, bool) {};
    std::function<std::optional<QDateTime>(const HubUser &)> grantedUntil = [](const HubUser &) { return std::nullopt; };
    std::function<void(const Users &, SlotGrant)> grantSlot = [](const Users &, SlotGrant) {};
    std::function<void(const Users &)> revokeSlot = [](const Users &) {};
    std::function<void(const Users &)> matchQueue;
    std::function<void(const Users &)> removeFromQueue;
    std::function<bool(const HubUser &)> isIgnored = [](const HubUser &) { return false; };
    std::function<void(const Users &, bool)> setIgnored = [](const Users &, bool) {};
    std::function<std::vector<HubUserCommand>()> hubCommands = [] { return std::vector<HubUserCommand>(); };
    std::function<void(const HubUserCommand &, const HubUser &)> runHubCommand = [](const HubUserCommand &, const HubUser &) {};
};
