// The naming and placement of partial files, beside the destination value they follow from.
#include "BrindleApp/downloads/SingleDownloadDestination.h"

#include <QDir>

namespace {

// The slash test avoids a double slash: "/" and "a" give "/a".
QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

const QString &SingleDownloadDestination::downloadsRoot()
{
    static const QString root = joined(QDir::homePath(), QStringLiteral("Downloads/DC++"));
    return root;
}

QString SingleDownloadDestination::partialFileName(const QUuid &jobID, const SingleDownloadPolicy &policy) const
{
    // With the default suffix the tail takes 1 + 36 + 7 = 44 bytes, leaving 211 for the file name.
    // Cutting only the name keeps the job ID whole, so two jobs never share a partial name.
    const QString tail = QLatin1Char('.') + jobID.toString(QUuid::WithoutBraces).toLower() + policy.partialSuffix;
    return cutToUtf8Bytes(fileName, 255 - tail.toUtf8().size()) + tail;
}

QString SingleDownloadDestination::partialPath(const QUuid &jobID, const SingleDownloadPolicy &policy,
                                               const QString &root) const
{
    QString base = root;
    // Stops at one character, so a root of "/" is not emptied.
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // The added slash keeps "/d/DC2" from counting as inside "/d/DC". Destinations elsewhere keep
    // their partial file in their own folder.
    if (directory == base || directory.startsWith(base + QLatin1Char('/')))
        return joined(joined(base, QStringLiteral("Incomplete")), partialFileName(jobID, policy));
    return legacyPartialPath(jobID, policy);
}

QString SingleDownloadDestination::legacyPartialPath(const QUuid &jobID, const SingleDownloadPolicy &policy) const
{
    return joined(directory, partialFileName(jobID, policy));
}
