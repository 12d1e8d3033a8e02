#include "BrindleApp/ui/search/UserMenuActions.h"

#include "BrindleApp/queue/DownloadQueue.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>

namespace UserMenuActions {

void fill(QMenu *menu, QList<UserMenuPerson> people, const UserMenuContext &context, bool opensFileList,
          const std::function<void(std::shared_ptr<UserMenuMatch>)> &started)
{
    // The menu's actions share one set of items, which lives as long as the menu.
    const auto items = std::make_shared<const UserMenuItems>(std::move(people), context, opensFileList);
    using Kind = UserMenuItem::Kind;
    for (const UserMenuItem &item : items->items()) {
        if (item.kind == Kind::divider) {
            menu->addSeparator();
            continue;
        }
        // Without a way to fetch lists the comparison is left out rather than offered and failing.
        if (item.kind == Kind::match && !(context.queue && context.queue->matchOn))
            continue;
        if (item.kind == Kind::grant) {
            // The submenu goes with its item: a menu cleared and filled again at each opening
            // (clear() deletes only the actions the menu owns) leaves no submenu behind.
            QAction *holder = menu->addAction(item.title);
            auto *periods = new QMenu(item.title, menu);
            holder->setMenu(periods);
            QObject::connect(holder, &QObject::destroyed, periods, [periods] { delete periods; });
            holder->setEnabled(item.enabled);
            periods->setEnabled(item.enabled);
            for (const SlotGrant period : item.grants)
                periods->addAction(SlotGrants::title(period), menu, [items, period] { items->grant(period); });
            continue;
        }
        QAction *action = menu->addAction(item.title, menu, [items, kind = item.kind, started] {
            switch (kind) {
            case Kind::openFileList: items->openFileList(); break;
            case Kind::match:
                if (auto running = items->match(); running && started)
                    started(std::move(running));
                break;
            case Kind::writeMessage: items->writeMessage(); break;
            case Kind::copyNicks: items->copyNicks(); break;
            case Kind::friends: items->setFriends(); break;
            case Kind::removeSources: items->removeSources(); break;
            case Kind::grant:
            case Kind::divider: break;
            }
        });
        action->setEnabled(item.enabled);
        action->setToolTip(item.toolTip);
    }
    menu->setToolTipsVisible(true);
}

void copy(const QString &text)
{
    QClipboard *clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

UserQueueCommands::RemoveOne removal(const std::function<QueuePersonRemoval(const QString &)> &removeEverywhere)
{
    return [removeEverywhere](const QString &nickname) {
        const QueuePersonRemoval removed = removeEverywhere(nickname);
        UserQueueCommands::Removal out;
        out.removed = QList<QUuid>(removed.removedFrom.cbegin(), removed.removedFrom.cend());
        out.onlySource = removed.onlySource;
        out.running = removed.activeNow;
        return out;
    };
}
}
