#include "BrindleApp/downloads/SingleDownloadDestinationCheck.h"

#include "BrindleApp/platform/LinuxFiles.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

using Kind = SingleDownloadError::Kind;
using Outcome = SingleDownloadPartialFile::Outcome<Unit>;

Outcome refused(Kind kind) { return Outcome::failure(SingleDownloadError(kind)); }

bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(path.toUtf8().constData(), &st) == 0;
}

QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

std::optional<qint64> SingleDownloadDestinationCheck::freeSpace(const QString &path)
{
    return linuxfiles::freeSpace(path);
}

Result<Unit, SingleDownloadError> SingleDownloadDestinationCheck::makeFolder(const QString &folder)
{
    if (linuxfiles::onUnmountedVolume(folder))
        return Unit{};
    switch (linuxfiles::makeFolders(folder)) {
    case EPERM:
    case EACCES:
    case EROFS: return Result<Unit, SingleDownloadError>::failure(Kind::noPermission);
    case ENOSPC:
    case EDQUOT: return Result<Unit, SingleDownloadError>::failure(Kind::insufficientSpace);
    default: return Unit{}; // the folder check that follows reports what is still wrong
    }
}

Outcome SingleDownloadDestinationCheck::authorize(const SingleDownloadDestination &destination, qint64 size,
                                                  const QUuid &jobID, const SingleDownloadPolicy &policy,
                                                  qint64 reserved, const FreeSpace &freeSpace)
{
    const QByteArray folder = destination.directory.toUtf8();
    struct stat st {};
    if (::lstat(folder.constData(), &st) != 0)
        if (auto made = makeFolder(destination.directory); !made)
            return Outcome::failure(made.error());
    if (::lstat(folder.constData(), &st) != 0)
        return refused(Kind::destinationNotDirectory);
    if (S_ISLNK(st.st_mode))
        return refused(Kind::destinationIsSymlink);
    if (!S_ISDIR(st.st_mode))
        return refused(Kind::destinationNotDirectory);
    if (exists(destination.path()))
        return refused(Kind::destinationCollision);
    const QString partial = destination.partialPath(jobID, policy);
    if (exists(partial))
        return refused(Kind::partialCollision);
    if (auto ready = SingleDownloadPartialFile::prepareDirectory(folderOf(partial), destination.directory); !ready)
        return ready;
    const std::optional<qint64> free = freeSpace ? freeSpace(destination.directory)
                                                 : SingleDownloadDestinationCheck::freeSpace(destination.directory);
    qint64 needed = 0;
    if (!free || __builtin_add_overflow(policy.freeSpaceMargin, std::max<qint64>(size, 0), &needed) ||
        __builtin_add_overflow(needed, std::max<qint64>(reserved, 0), &needed) || *free < needed)
        return refused(Kind::insufficientSpace);
    return Unit{};
}
