#pragma once
// Hub user commands as a menu: the flat list of one place turned into a tree of entries,
// submenus and separators by their paths, and that tree put into a Qt menu.
#include "BrindleApp/hubs/HubUserCommand.h"

#include <QString>

#include <functional>
#include <variant>
#include <vector>

class QMenu;

struct HubUserCommandTree {
    struct Submenu {
        QString name;
        std::vector<HubUserCommandTree> children;
        friend bool operator==(const Submenu &, const Submenu &) = default;
    };
    struct Separator {
        friend bool operator==(const Separator &, const Separator &) = default;
    };
    std::variant<HubUserCommand, Submenu, Separator> node;

    // One level of the tree from commands in menu order; a submenu stands where its first
    // command stood; separators at either end or next to each other are dropped.
    static std::vector<HubUserCommandTree> build(const std::vector<HubUserCommand> &commands, int depth = 0);
    // The entry's title: the last element of the command's path.
    static QString title(const HubUserCommand &command);

    friend bool operator==(const HubUserCommandTree &, const HubUserCommandTree &) = default;
};

namespace HubUserCommandMenu {
// Appends the tree to `menu`; every command entry is enabled and runs `run` with its command.
void fill(QMenu &menu, const std::vector<HubUserCommandTree> &items, const std::function<void(const HubUserCommand &)> &run);
}
