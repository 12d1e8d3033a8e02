#pragma once
// Shows a file or folder in the desktop's file manager: selected in its folder through the
// freedesktop FileManager1 service, or, without that service, its folder opened.
#include <QString>

namespace FileManager {
void reveal(const QString &path);
}
