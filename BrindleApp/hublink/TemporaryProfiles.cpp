#include "BrindleApp/hublink/TemporaryProfiles.h"

#include "BrindleApp/hublink/HubProfileFiles.h"
#include "BrindleApp/hublink/HubSessionProfile.h"

#include <QFile>
#include <QHash>
#include <QList>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using HubProfileFiles::Descriptor;

namespace {

std::mutex &liveLock()
{
    static std::mutex m;
    return m;
}

QHash<QString, int> &liveFolders()
{
    static QHash<QString, int> folders;
    return folders;
}

// A helper deeper than this in its own folder is not ours to chase; the folder stays.
constexpr int maximumDepth = 64;

// The names in a directory, read through a duplicate so the caller's descriptor stays usable.
bool listNames(int directory, QList<QByteArray> &names)
{
    const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    DIR *dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return false;
    }
    ::rewinddir(dir);
    errno = 0;
    while (dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
        errno = 0;
    }
    const bool ok = errno == 0;
    ::closedir(dir);
    return ok;
}

// Empties a directory through descriptors only, so a link placed inside by the helper is removed
// as a link and never followed.
bool removeContents(int directory, int depth)
{
    if (depth > maximumDepth)
        return false;
    QList<QByteArray> names;
    if (!listNames(directory, names))
        return false;
    bool ok = true;
    for (const QByteArray &name : names) {
        struct stat st {};
        if (::fstatat(directory, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            Descriptor child(::openat(directory, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.valid()) {
                ok = false;
                continue;
            }
            struct stat opened {};
            if (::fstat(child.raw(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
                ok = false;
                continue;
            }
            // The helper may have left a folder without write permission; it is ours to open up.
            if (opened.st_uid == ::geteuid())
                ::fchmod(child.raw(), 0700);
            if (!removeContents(child.raw(), depth + 1)) {
                ok = false;
                continue;
            }
            if (::unlinkat(directory, name.constData(), AT_REMOVEDIR) != 0)
                ok = false;
        } else if (::unlinkat(directory, name.constData(), 0) != 0) {
            ok = false;
        }
    }
    return ok;
}

// True while a helper holds the folder's lock file. When it does not, the returned descriptor
// keeps the lock for us until the folder is gone, so no helper can take it meanwhile.
bool lockHeld(int folder, Descriptor &ourLock)
{
    Descriptor lock(::openat(folder, HubSessionProfile::lockName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!lock.valid())
        return false; // no lock file (or not a plain one): nobody can be holding it
    while (::flock(lock.raw(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        return true;
    }
    ourLock = std::move(lock);
    return false;
}

}

namespace TemporaryProfiles {

void markLive(const QString &path)
{
    std::lock_guard guard(liveLock());
    ++liveFolders()[path];
}

void markEnded(const QString &path)
{
    std::lock_guard guard(liveLock());
    auto it = liveFolders().find(path);
    if (it != liveFolders().end() && --it.value() <= 0)
        liveFolders().erase(it);
}

bool isLive(const QString &path)
{
    std::lock_guard guard(liveLock());
    return liveFolders().contains(path);
}

int sweep(const QString &prefix, double olderThanSeconds, const QString &under, int limit,
          std::chrono::system_clock::time_point now)
{
    if (prefix.isEmpty())
        return 0;
    const QByteArray prefixBytes = QFile::encodeName(prefix);
    const QByteArray underPath = QFile::encodeName(under);
    Descriptor parent(::open(underPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid())
        return 0;
    QList<QByteArray> names;
    if (!listNames(parent.raw(), names))
        return 0;

    const double nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    int looked = 0;
    int removed = 0;
    for (const QByteArray &name : names) {
        if (!name.startsWith(prefixBytes))
            continue;
        if (++looked > limit)
            break;
        struct stat st {};
        if (::fstatat(parent.raw(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0777) != 0700)
            continue;
        if (!(olderThanSeconds < nowSeconds - double(st.st_mtim.tv_sec)))
            continue;
        const QString path = under + QLatin1Char('/') + QFile::decodeName(name);
        if (isLive(path))
            continue;

        Descriptor folder(::openat(parent.raw(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid())
            continue;
        struct stat opened {};
        if (::fstat(folder.raw(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
            continue;
        Descriptor ourLock;
        if (lockHeld(folder.raw(), ourLock))
            continue;
        if (!removeContents(folder.raw(), 0))
            continue;
        if (::unlinkat(parent.raw(), name.constData(), AT_REMOVEDIR) == 0)
            ++removed;
    }
    return removed;
}

}
