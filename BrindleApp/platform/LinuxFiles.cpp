#include "BrindleApp/platform/LinuxFiles.h"

#include "BrindleApp/platform/DiskSteps.h"

#include <cerrno>
#include <limits>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

namespace linuxfiles {

namespace {

QByteArray native(const QString &path) { return path.toUtf8(); }

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return path.left(slash);
}

} // namespace

int renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray a = native(from), b = native(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
        return error;
    return renameByLink(from, to);
}

int renameByLink(const QString &from, const QString &to)
{
    const QByteArray a = native(from), b = native(to);
    {
        // link() never replaces; it fails with EEXIST when the name is taken.
        DiskStep step("rename.link");
        if (::link(a.constData(), b.constData()) != 0)
            return errno;
    }
    // Until the unlink the file has both names; a process ended here leaves them both, and the
    // start after it takes the old name away where it is a download's own partial place.
    DiskStep step("rename.unlink");
    if (::unlink(a.constData()) != 0) {
        const int unlinkError = errno;
        ::unlink(b.constData());
        return unlinkError;
    }
    return 0;
}

bool removeEmptyFolders(const QString &folder)
{
    QStringList folders;
    QDirIterator walk(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        folders << walk.next();
    std::stable_sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    folders << folder;
    bool removed = false;
    // rmdir(2) takes only an empty folder: one holding anything stays as it is.
    for (const QString &path : std::as_const(folders))
        removed = ::rmdir(path.toUtf8().constData()) == 0 || removed;
    return removed;
}

void syncFolder(const QString &folder)
{
    (void)flushFolder(folder);
}

int flushFolder(const QString &folder)
{
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        // A folder one may write in but not read (a drop folder) cannot be opened to flush it:
        // nothing more can be done for its entries, and refusing the work there would help no one.
        return errno == EACCES || errno == EPERM ? 0 : errno;
    int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // File systems that keep no flush of folders (some network and FUSE ones) say so; only a
    // failing or full disk counts.
    if (error == EINVAL || error == ENOTSUP || error == ENOSYS)
        error = 0;
    return error;
}

QString nearestExisting(const QString &path)
{
    QString p = path;
    struct stat st {};
    while (p.size() > 1) {
        if (::stat(native(p).constData(), &st) == 0)
            return p;
        p = parentOf(p);
    }
    return QStringLiteral("/");
}

bool onUnmountedVolume(const QString &path)
{
    const QString clean = QFileInfo(path).absoluteFilePath();
    for (const char *rootText : {"/run/media", "/media", "/mnt"}) {
        const QString root = QString::fromLatin1(rootText);
        if (!clean.startsWith(root + QLatin1Char('/')))
            continue;
        struct stat rootStat {}, nearStat {};
        if (::stat(native(root).constData(), &rootStat) != 0)
            return true; // not even the folder of mount points exists
        const QString nearest = nearestExisting(clean);
        if (::stat(native(nearest).constData(), &nearStat) != 0)
            return true;
        return nearStat.st_dev == rootStat.st_dev && nearest != clean;
    }
    return false;
}

std::optional<qint64> freeSpace(const QString &path)
{
    struct statvfs vfs {};
    if (::statvfs(native(nearestExisting(path)).constData(), &vfs) != 0)
        return std::nullopt;
    quint64 bytes = 0;
    if (__builtin_mul_overflow(quint64(vfs.f_bavail), quint64(vfs.f_frsize), &bytes) ||
        bytes > quint64(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return qint64(bytes);
}

int makeFolders(const QString &path)
{
    struct stat st {};
    if (::stat(native(path).constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : EEXIST;
    const QString parent = parentOf(path);
    if (parent != path && parent != QLatin1String("/"))
        if (const int error = makeFolders(parent))
            return error;
    if (::mkdir(native(path).constData(), 0777) != 0)
        return errno == EEXIST ? 0 : errno;
    // A folder's name is only as durable as its parent's entries: a power cut before the parent
    // reaches the disk would take the folder and whatever is made in it since.
    return flushFolder(parent);
}

} // namespace linuxfiles
