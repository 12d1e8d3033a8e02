#include "BrindleApp/ui/app/IconTheme.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QStandardPaths>

namespace IconTheme {
bool isInstalled(const QString &theme)
{
    for (const QString &folder : QIcon::themeSearchPaths()) {
        if (QFileInfo::exists(QDir(folder).filePath(theme + QStringLiteral("/index.theme"))))
            return true;
    }
    return false;
}

QString ensureInstalled()
{
    // "hicolor" alone is what Qt reports without a desktop; it holds application icons only.
    const QString named = QIcon::themeName();
    if (!named.isEmpty() && named != QStringLiteral("hicolor") && QIcon::hasThemeIcon(probe))
        return named;
    // The shared data folders' icon themes, which a platform without a desktop may not list.
    QStringList folders = QIcon::themeSearchPaths();
    for (const QString &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString icons = QDir(data).filePath(QStringLiteral("icons"));
        if (!folders.contains(icons) && QFileInfo(icons).isDir())
            folders.append(icons);
    }
    if (folders != QIcon::themeSearchPaths())
        QIcon::setThemeSearchPaths(folders);
    for (const QString &theme : fallbacks) {
        if (!isInstalled(theme))
            continue;
        QIcon::setThemeName(theme);
        if (QIcon::hasThemeIcon(probe))
            return theme;
    }
    // Nothing better installed: the desktop's choice stands.
    QIcon::setThemeName(named);
    return named;
}
}
