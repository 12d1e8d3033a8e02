#pragma once
// The workspace's symbols as freedesktop icon names: the section symbols the models name are
// mapped to the theme's, with its symbolic form and then the drawn dot as fallbacks.
#include <QIcon>
#include <QString>

namespace WorkspaceIcons {
// The theme name standing for a model's symbol name; names without a mapping pass through.
QString themeName(const QString &symbol);
QIcon icon(const QString &symbol);
}
