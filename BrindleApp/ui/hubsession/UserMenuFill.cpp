/*
 * Maps each user menu item to a Qt entry in list order: a divider to a separator, a grant to a
 * submenu with one action per period, any other kind to a single action. A second function puts
 * text on the clipboard.
 */
#include "BrindleApp/ui/hubsession/UserMenuFill.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>

#include <memory>

namespace UserMenuFill {

void fill(QMenu &menu, const UserMenuItems &items)
{
    // The lambdas share ownership of this one copy, so it is freed with the last action's
    // connection.
    const auto shared = std::make_shared<UserMenuItems>(items);
    for (const UserMenuItem &item : items.items()) {
        if (item.kind == UserMenuItem::Kind::divider) {
            menu.addSeparator();
            continue;
        }
        if (item.kind == UserMenuItem::Kind::grant) {
            QMenu *grants = menu.addMenu(item.title);
            grants->setEnabled(item.enabled);
            for (SlotGrant period : item.grants) {
                QAction *action = grants->addAction(SlotGrants::title(period));
                action->setEnabled(item.enabled);
                QObject::connect(action, &QAction::triggered, action, [shared, period] { shared->grant(period); });
            }
            continue;
        }
        QAction *action = menu.addAction(item.title);
        action->setEnabled(item.enabled);
        action->setToolTip(item.toolTip);
        QObject::connect(action, &QAction::triggered, action, [shared, kind = item.kind] {
            switch (kind) {
            case UserMenuItem::Kind::openFileList: shared->openFileList(); break;
            case UserMenuItem::Kind::match: shared->match(); break;
            case UserMenuItem::Kind::writeMessage: shared->writeMessage(); break;
            case UserMenuItem::Kind::copyNicks: shared->copyNicks(); break;
            case UserMenuItem::Kind::friends: shared->setFriends(); break;
            case UserMenuItem::Kind::removeSources: shared->removeSources(); break;
            // Both kinds were handled above with `continue`; naming them lets the compiler warn
            // when a new kind has no case.
            case UserMenuItem::Kind::divider:
            case UserMenuItem::Kind::grant: break;
            }
        });
    }
    // QMenu hides its actions' tooltips by default, so without this the ones set above would never
    // appear.
    menu.setToolTipsVisible(true);
}

void copy(const QString &text)
{
    QClipboard *clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

}
