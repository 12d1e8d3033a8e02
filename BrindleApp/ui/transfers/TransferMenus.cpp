#include "BrindleApp/ui/transfers/TransferMenus.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/app/SlotGrant.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QUrl>

#include <memory>

void TransferMenus::addUserItems(QMenu &menu, const QList<UserMenuPerson> &people, const UserMenuContext &context)
{
    const auto items = std::make_shared<UserMenuItems>(people, context, true);
    for (const UserMenuItem &item : items->items()) {
        if (item.kind == UserMenuItem::Kind::divider) {
            menu.addSeparator();
            continue;
        }
        if (item.kind == UserMenuItem::Kind::grant) {
            QMenu *sub = menu.addMenu(item.title);
            sub->setEnabled(item.enabled);
            for (SlotGrant period : item.grants)
                QObject::connect(sub->addAction(SlotGrants::title(period)), &QAction::triggered, &menu,
                                 [items, period] { items->grant(period); });
            continue;
        }
        QAction *action = menu.addAction(item.title);
        action->setEnabled(item.enabled);
        action->setToolTip(item.toolTip);
        const auto kind = item.kind;
        QObject::connect(action, &QAction::triggered, &menu, [items, kind] {
            switch (kind) {
            case UserMenuItem::Kind::openFileList:
                items->openFileList();
                break;
            case UserMenuItem::Kind::match:
                items->match();
                break;
            case UserMenuItem::Kind::writeMessage:
                items->writeMessage();
                break;
            case UserMenuItem::Kind::copyNicks:
                items->copyNicks();
                break;
            case UserMenuItem::Kind::friends:
                items->setFriends();
                break;
            case UserMenuItem::Kind::removeSources:
                items->removeSources();
                break;
            case UserMenuItem::Kind::divider:
            case UserMenuItem::Kind::grant:
                break;
            }
        });
    }
}

std::optional<QString> TransferMenus::openFolder(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        return L10n::tr(ru("Папки больше нет."));
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        return L10n::tr(ru("Нет программы, которая открывает папки."));
    return std::nullopt;
}

