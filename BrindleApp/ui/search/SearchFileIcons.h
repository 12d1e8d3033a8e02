#pragma once
// The icon of a search result's file type: the folder icon for folders, else the theme's icon of
// the type its extension names, cached by type (two extensions of one type share an entry), else
// the generic file icon. Main thread only.
#include <QIcon>
#include <QString>

namespace SearchFileIcons {
inline constexpr int cacheLimit = 256;

QIcon icon(const QString &name, bool isDirectory);
// How many types the cache asked the theme for so far (for tests).
int themeRequests();
}
