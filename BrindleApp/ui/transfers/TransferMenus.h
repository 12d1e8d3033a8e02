#pragma once
// The user commands of a row menu, added to a QMenu from the shared user-menu logic.
#include "BrindleApp/workspace/UserMenu.h"

class QMenu;

namespace TransferMenus {
void addUserItems(QMenu &menu, const QList<UserMenuPerson> &people, const UserMenuContext &context);
// Opens a folder in the desktop's file manager.
void openFolder(const QString &folder);
}
