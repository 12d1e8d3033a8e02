/*
 * Turns a model's symbol name into an icon: themeName() translates it through a fixed table, and
 * icon() asks the desktop theme for the result before it falls back to the symbolic form.
 */
#include "BrindleApp/ui/main/WorkspaceIcons.h"

#include "BrindleApp/ui/app/ButtonLabels.h"

#include <QHash>

namespace WorkspaceIcons {
QString themeName(const QString &symbol)
{
    // Built once, on the first call, and only read after that.
    static const QHash<QString, QString> names{
        {QStringLiteral("network"), QStringLiteral("network-workgroup")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("system-search")},
        {QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("mail-unread")},
        {QStringLiteral("person.2"), QStringLiteral("system-users")},
        {QStringLiteral("folder.badge.person.crop"), QStringLiteral("folder-remote")},
        {QStringLiteral("tray.and.arrow.down"), QStringLiteral("folder-download")},
        {QStringLiteral("person.crop.rectangle.stack"), QStringLiteral("avatar-default")},
        {QStringLiteral("arrow.up.arrow.down"), QStringLiteral("network-transmit-receive")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("emblem-default")},
        {QStringLiteral("tray.and.arrow.up"), QStringLiteral("folder-publicshare")},
        {QStringLiteral("info"), QStringLiteral("dialog-information")},
        {QStringLiteral("square.and.pencil"), QStringLiteral("mail-message-new")},
        {QStringLiteral("rectangle.connected.to.line.below"), QStringLiteral("network-wired")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning")},
        {QStringLiteral("lock"), QStringLiteral("changes-prevent")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("document-open-recent")},
    };
    // The symbol is its own default, so the result is empty only for an empty symbol, and a caller
    // may pass a name that is already a theme name.
    return names.value(symbol, symbol);
}

QIcon icon(const QString &symbol)
{
    // The full-colour names first: their bitmaps need no SVG support from the toolkit.
    const QString name = themeName(symbol);
    // Asked first because fromTheme() gives a null icon for a missing name, which would show as
    // nothing. With "lock", "changes-prevent" is tried here and "changes-prevent-symbolic" is what
    // the fallback gets.
    if (QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    return ButtonLabels::icon(name + QStringLiteral("-symbolic"));
}
}
