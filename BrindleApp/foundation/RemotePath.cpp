/*
 * Splits remote paths in one scan, cutting at either separator and copying the pieces that are
 * kept. slashed() and folders() both build on that list.
 */
#include "BrindleApp/foundation/RemotePath.h"

QStringList RemotePath::components(QStringView path, Dots dots)
{
    QStringList out;
    qsizetype start = 0;
    const auto take = [&](qsizetype end) {
        const QStringView piece = path.sliced(start, end - start);
        if (piece.isEmpty())
            return;
        if (dots == Dots::dropped && (piece == u"." || piece == u".."))
            return;
        out.push_back(piece.toString());
    };
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (path[i] == u'\\' || path[i] == u'/') {
            take(i);
            start = i + 1;
        }
    }
    // The last name has no separator after it, so it is taken here; for "a/b/" this piece is empty
    // and skipped.
    take(path.size());
    return out;
}

QString RemotePath::slashed(QStringView path, Dots dots)
{
    return QLatin1Char('/') + components(path, dots).join(QLatin1Char('/'));
}

QStringList RemotePath::folders(QStringView path, bool isDirectory, Dots dots)
{
    QStringList parts = components(path, dots);
    if (!isDirectory && !parts.isEmpty())
        parts.removeLast();
    return parts;
}
