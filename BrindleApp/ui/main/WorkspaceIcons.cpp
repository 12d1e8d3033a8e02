#include "BrindleApp/ui/main/WorkspaceIcons.h"

#include "BrindleApp/ui/app/ButtonLabels.h"

#include <QHash>

namespace WorkspaceIcons {
QString themeName(const QString &symbol)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("network"), QStringLiteral("network-workgroup")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("system-search")},
        {QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("mail-unread")},
        {QStringLiteral("person.2"), QStringLiteral("system-users")},
        {QStringLiteral("folder.badge.person.crop"), QStringLiteral("folder-remote")},
        {QStringLiteral("tray.and.arrow.down"), QStringLiteral("folder-download")},
        {QStringLiteral("person.crop.rectangle.stack"), QStringLiteral("avatar-default")},
        {QStringLiteral("arrow.up.arrow.down"), QStringLiteral("network-transmit-receive")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("emblem-ok")},
        {QStringLiteral("tray.and.arrow.up"), QStringLiteral("folder-publicshare")},
        {QStringLiteral("info"), QStringLiteral("dialog-information")},
        {QStringLiteral("square.and.pencil"), QStringLiteral("mail-message-new")},
        {QStringLiteral("rectangle.connected.to.line.below"), QStringLiteral("network-wired")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning")},
        {QStringLiteral("lock"), QStringLiteral("changes-prevent")},
    };
    return names.value(symbol, symbol);
}

QIcon icon(const QString &symbol)
{
    const QString name = themeName(symbol);
    const QString symbolic = name + QStringLiteral("-symbolic");
    if (QIcon::hasThemeIcon(symbolic))
        return QIcon::fromTheme(symbolic);
    return ButtonLabels::icon(name);
}
}
