/*
 * Turns a flat command list into a menu in two steps. build() sorts the commands by path into a
 * tree of plain values, and fill() walks that tree and adds the actions to a menu. Both call
 * themselves once per submenu, and the tree holds no widgets, so it can be built and compared
 * without a menu.
 */
#include "BrindleApp/ui/search/HubUserCommandMenus.h"

#include <QHash>
#include <QMenu>

std::vector<HubUserCommandTree> HubUserCommandTree::build(const std::vector<HubUserCommand> &commands, int depth)
{
    struct Slot {
        enum class Kind { command, submenu, separator } kind;
        HubUserCommand command;
        QString name;
    };
    std::vector<Slot> slots_;
    // The order lives in slots_ and the contents in groups, so commands of one submenu join up
    // even when other entries stand between them.
    QHash<QString, std::vector<HubUserCommand>> groups;
    for (const HubUserCommand &command : commands) {
        // A command with path {A, B, C} goes into submenu A at depth 0 and B at depth 1, and
        // becomes entry C at depth 2. Separators with a longer path descend the same way.
        if (depth + 1 < command.path.size()) {
            const QString name = command.path.at(depth);
            if (!groups.contains(name))
                slots_.push_back({Slot::Kind::submenu, {}, name});
            groups[name].push_back(command);
        } else if (command.kind != HubUserCommand::Kind::separator) {
            slots_.push_back({Slot::Kind::command, command, {}});
        } else if (!slots_.empty() && slots_.back().kind != Slot::Kind::separator) {
            slots_.push_back({Slot::Kind::separator, {}, {}});
        }
    }
    if (!slots_.empty() && slots_.back().kind == Slot::Kind::separator)
        slots_.pop_back();
    std::vector<HubUserCommandTree> out;
    out.reserve(slots_.size());
    for (const Slot &slot : slots_) {
        switch (slot.kind) {
        case Slot::Kind::command: out.push_back({slot.command}); break;
        case Slot::Kind::submenu: out.push_back({Submenu{slot.name, build(groups.value(slot.name), depth + 1)}}); break;
        case Slot::Kind::separator: out.push_back({Separator{}}); break;
        }
    }
    return out;
}

QString HubUserCommandTree::title(const HubUserCommand &command)
{
    return command.path.isEmpty() ? QString() : command.path.last();
}

namespace HubUserCommandMenu {

void fill(QMenu &menu, const std::vector<HubUserCommandTree> &items, const std::function<void(const HubUserCommand &)> &run)
{
    for (const HubUserCommandTree &item : items) {
        if (std::holds_alternative<HubUserCommandTree::Separator>(item.node)) {
            menu.addSeparator();
        } else if (const auto *submenu = std::get_if<HubUserCommandTree::Submenu>(&item.node)) {
            // Titles are the hub's own words, shown as they came.
            QMenu *child = menu.addMenu(submenu->name);
            fill(*child, submenu->children, run);
        } else {
            const HubUserCommand command = std::get<HubUserCommand>(item.node);
            QAction *action = menu.addAction(HubUserCommandTree::title(command));
            action->setEnabled(true);
            // The handler captures copies of run and command, because it fires long after the
            // references passed to fill() may have ended.
            QObject::connect(action, &QAction::triggered, action, [run, command] { run(command); });
        }
    }
}

}
