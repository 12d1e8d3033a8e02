#pragma once
// The icon theme the windows draw with. A desktop names its theme to Qt; a bare window manager
// (i3, openbox and the like, with no XDG_CURRENT_DESKTOP) names none, and every themed icon of the
// sidebar and the toolbars would be blank. Then an installed theme is used instead.
#include <QString>
#include <QStringList>

namespace IconTheme {
// The themes tried, in order, when the desktop names none that draws our icons.
inline const QStringList fallbacks{QStringLiteral("Adwaita"), QStringLiteral("hicolor")};
// An icon every theme worth using has; a theme without it draws nothing of ours.
inline const QString probe = QStringLiteral("folder");

// Keeps the desktop's theme when it has our icons; otherwise switches to the first installed
// theme of `fallbacks` that has them. Returns the theme in use afterwards.
QString ensureInstalled();
// Whether `theme` is installed in one of Qt's icon theme folders.
bool isInstalled(const QString &theme);
}
