#pragma once
// The user commands as a widget menu, wherever a view lists other users (chat lines and
// conversations, friends, search results, transfers and finished transfers, the queue's people),
// and the clipboard the menus copy to. The items and what they do come from UserMenuItems; this
// only shows them.
#include "BrindleApp/workspace/UserMenu.h"

#include <functional>
#include <memory>

class QMenu;
struct QueuePersonRemoval;

namespace UserMenuActions {
// Adds the items for `people` to `menu` (the comparison with the queue only when the context
// can fetch lists). A comparison with the queue that starts is handed to
// `started`, so its owner can abandon it when it goes away.
void fill(QMenu *menu, QList<UserMenuPerson> people, const UserMenuContext &context, bool opensFileList,
          const std::function<void(std::shared_ptr<UserMenuMatch>)> &started = {});
// Replaces the clipboard's text with `text`.
void copy(const QString &text);
// The context's removal of a nickname from the queue's sources, over the queue store's own.
UserQueueCommands::RemoveOne removal(const std::function<QueuePersonRemoval(const QString &)> &removeEverywhere);
}
