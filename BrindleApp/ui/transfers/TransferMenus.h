#pragma once
// What the transfer tables' row menus do beyond the shared user menu.
#include <QString>

#include <optional>

namespace TransferMenus {
// Opens a folder in the desktop's file manager; the reason in the user's words when it could not.
std::optional<QString> openFolder(const QString &folder);
}
