/*
 * Decides whether a download may start at a destination, making the folder on the way and refusing
 * with the first problem found. `authorize` goes in a fixed order: links, folder, name collisions,
 * the partial file's folder, free space. Both link walks descend one name at a time through
 * `enter`, holding a descriptor of the folder reached, so renaming a parent meanwhile does not
 * redirect them. The list of download roots is shared between threads behind `rootsLock`.
 */
#include "BrindleApp/downloads/SingleDownloadDestinationCheck.h"

#include "BrindleApp/platform/LinuxFiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kind = SingleDownloadError::Kind;
using Outcome = SingleDownloadPartialFile::Outcome<Unit>;

Outcome refused(Kind kind) { return Outcome::failure(SingleDownloadError(kind)); }

// Uses lstat, so a symbolic link counts as existing even when its target is gone: that name is
// taken too.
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

std::mutex rootsLock;

// Call with `rootsLock` held and do not keep the reference after letting it go: `setDownloadRoots`
// replaces the list in place. Until then it holds `downloadsRoot()` alone.
QStringList &roots()
{
    static QStringList held{SingleDownloadDestination::downloadsRoot()};
    return held;
}

// Owns one descriptor and closes it at the end of the scope; -1 means none. Hand ownership over by
// swapping `fd`, as `enter` does: a copy would close the same number twice.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

enum class Step { entered, missing, link, notFolder, failed };

// One folder further down from `at`, without following a link there: on success `at` holds the
// folder entered. A link swapped in between the look and the open is refused too.
Step enter(Descriptor &at, const QString &part)
{
    const QByteArray name = QFile::encodeName(part);
    struct stat st {};
    if (::fstatat(at.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Step::missing : Step::failed;
    if (S_ISLNK(st.st_mode))
        return Step::link;
    if (!S_ISDIR(st.st_mode))
        return Step::notFolder;
    Descriptor next{::openat(at.fd, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (next.fd < 0)
        return Step::failed;
    // The old folder's descriptor moves into `next`, whose destructor closes it on return.
    std::swap(at.fd, next.fd);
    return Step::entered;
}

} // namespace

void SingleDownloadDestinationCheck::setDownloadRoots(const QStringList &list)
{
    const std::lock_guard guard(rootsLock);
    roots() = list;
}

QStringList SingleDownloadDestinationCheck::downloadRoots()
{
    const std::lock_guard guard(rootsLock);
    return roots();
}

bool SingleDownloadDestinationCheck::noLinkBelowRoot(const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    // The deepest root that holds the folder.
    QString base;
    for (QString root : downloadRoots()) {
        root = QDir::cleanPath(root);
        if (root.isEmpty() || !root.startsWith(QLatin1Char('/')))
            continue;
        // The added slash keeps a root "/dl" from claiming "/dl2/x"; the root "/" already ends in
        // one.
        const QString prefix = root == QLatin1String("/") ? root : root + QLatin1Char('/');
        if ((clean == root || clean.startsWith(prefix)) && root.size() > base.size())
            base = root;
    }
    if (base.isEmpty() || clean == base)
        return true;
    // No O_NOFOLLOW here: a root that is itself a link is followed, and the walk judges only the
    // names below it.
    Descriptor at{::open(QFile::encodeName(base).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (at.fd < 0)
        return true; // nothing below a missing root exists yet
    const QStringList parts = clean.mid(base.size() + (base == QLatin1String("/") ? 0 : 1)).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        switch (enter(at, part)) {
        case Step::entered: continue;
        case Step::missing: return true;   // the rest is made anew by us
        case Step::notFolder: return true; // the folder checks report that
        case Step::link:
        case Step::failed: return false;
        }
    }
    return true;
}

int SingleDownloadDestinationCheck::openWithoutLinks(const QString &path, int flags)
{
    if (!path.startsWith(QLatin1Char('/'))) {
        errno = EINVAL;
        return -1;
    }
    // Taken as written: a "." or ".." name is refused rather than resolved.
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(QLatin1String(".")) || parts.contains(QLatin1String(".."))) {
        errno = EINVAL;
        return -1;
    }
    const QString last = parts.takeLast();
    Descriptor at{::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (at.fd < 0)
        return -1;
    for (const QString &part : parts) {
        switch (enter(at, part)) {
        case Step::entered: continue;
        case Step::missing: errno = ENOENT; return -1;
        case Step::notFolder: errno = ENOTDIR; return -1;
        case Step::link: errno = ELOOP; return -1;
        case Step::failed: return -1;
        }
    }
    // Only the last name gets the caller's `flags`. No mode argument is passed, so they must not
    // ask to create a file. The caller owns the descriptor and closes it.
    return ::openat(at.fd, QFile::encodeName(last).constData(), flags | O_NOFOLLOW);
}

std::optional<qint64> SingleDownloadDestinationCheck::freeSpace(const QString &path)
{
    return linuxfiles::freeSpace(path);
}

// An unmounted volume and the errors not listed here count as success, because `authorize` looks
// at the folder again and refuses with `destinationNotDirectory` if it is still missing. Any other
// caller needs such a second look.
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
    // Looked at before any folder is made: making folders through a planted link would
    // already reach where the link leads.
    if (!noLinkBelowRoot(destination.directory))
        return refused(Kind::destinationIsSymlink);
    struct stat st {};
    if (::lstat(folder.constData(), &st) != 0)
        if (auto made = makeFolder(destination.directory); !made)
            return Outcome::failure(made.error());
    // The first walk stopped at the first missing name, so folders made since then, by us or by
    // another process, are walked now.
    if (!noLinkBelowRoot(destination.directory))
        return refused(Kind::destinationIsSymlink);
    if (::lstat(folder.constData(), &st) != 0)
        return refused(Kind::destinationNotDirectory);
    // Catches a link in the last part when the folder lies below no root or is the root itself,
    // where the walk returns true at once.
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
    // Needed is margin + size + reserved, a negative size or reserve counting as 0. With a margin
    // of 100, size 50 and 30 reserved, 180 free passes and 179 is refused. Unknown free space or
    // an overflowing sum is refused as well.
    qint64 needed = 0;
    if (!free || __builtin_add_overflow(policy.freeSpaceMargin, std::max<qint64>(size, 0), &needed) ||
        __builtin_add_overflow(needed, std::max<qint64>(reserved, 0), &needed) || *free < needed)
        return refused(Kind::insufficientSpace);
    return Unit{};
}
