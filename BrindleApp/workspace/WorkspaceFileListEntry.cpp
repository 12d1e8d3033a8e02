/*
 * Derives an entry's labels from its folder path and its origin.
 */
#include "BrindleApp/workspace/WorkspaceFileListEntry.h"

#include "AppLocalization/L10n.h"

#include <QFileInfo>

QString WorkspaceFileListEntry::shownTitle() const
{
    // Empty parts are skipped, so "/Music/Live/" gives "Live" and a bare "/" counts as no folder.
    const QStringList pieces = currentPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!pieces.isEmpty())
        return pieces.last();
    if (const RemoteFileListSource *source = remote())
        return source->nickname;
    // With remote() null the origin holds the QUrl.
    return QFileInfo(std::get<QUrl>(origin).toLocalFile()).fileName();
}

QString WorkspaceFileListEntry::sourceDescription() const
{
    if (const RemoteFileListSource *source = remote())
        return L10n::tr(ru("{0} на {1}", source->nickname, source->address));
    return std::get<QUrl>(origin).toLocalFile();
}
