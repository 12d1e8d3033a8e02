#pragma once
// The user commands of a row menu, added to a QMenu from the shared user-menu logic.
#include "BrindleApp/workspace/UserMenu.h"

#include <QString>

#include <optional>

class QMenu;

namespace TransferMenus {
void addUserItems(QMenu &menu, const QList<UserMenuPerson> &people, const UserMenuContext &context);
// Opens a folder in the desktop's file manager; the reason in the user's words when it could not.
std::optional<QString> openFolder(const QString &folder);
}
