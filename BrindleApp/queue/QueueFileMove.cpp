#include "BrindleApp/queue/QueueFileMove.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/downloads/SingleDownloadError.h"
#include "BrindleApp/platform/DiskSteps.h"
#include "BrindleApp/platform/LinuxFiles.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace queuefilemove {

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool regular(const QString &path, struct stat *st = nullptr)
{
    struct stat own {};
    struct stat &s = st ? *st : own;
    return ::lstat(native(path).constData(), &s) == 0 && S_ISREG(s.st_mode);
}

bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

// Both folders of a rename flushed, the new name's first: until then a power cut may undo it.
int flushBoth(const QString &from, const QString &to)
{
    if (const int error = linuxfiles::flushFolder(parentOf(to)))
        return error;
    return parentOf(from) == parentOf(to) ? 0 : linuxfiles::flushFolder(parentOf(from));
}

// A rename the disk would not make durable goes back, never over a file that took the old name
// meanwhile: the file is then where the disk still holds it. False when it stays at `at`.
bool putBack(const QString &at, const QString &to)
{
    {
        DiskStep step("move.putBack");
        if (::renameat2(AT_FDCWD, native(at).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) != 0)
            return false;
    }
    (void)flushBoth(at, to);
    return true;
}

// A copy of ours that is not the file (cut short, or its name not durable) goes.
void dropCopy(const QString &path)
{
    DiskStep step("move.dropCopy");
    if (::unlink(native(path).constData()) == 0)
        (void)linuxfiles::flushFolder(parentOf(path));
}

// Copies the regular file `from` to the new name `to` (made exclusively) and flushes the copy: 0
// or the errno of the step that failed, the copy then removed. The original is untouched.
int copyFlushed(const QString &from, const QString &to)
{
    const int in = ::open(native(from).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return errno;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return EINVAL;
    }
    const int out = ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           st.st_mode & 07777);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = 0;
    {
        DiskStep step("move.copy");
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = n == 0 ? 0 : errno;
                break;
            }
            for (ssize_t done = 0; done < n && error == 0;) {
                const ssize_t w = ::write(out, buffer + done, size_t(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    error = w < 0 ? errno : EIO;
                else
                    done += w;
            }
            if (error != 0)
                break;
        }
    }
    if (error == 0) {
        // The copy's bytes are on the disk before it takes the file's name.
        DiskStep step("move.copyFlush");
        if (::fsync(out) != 0)
            error = errno;
    }
    ::close(in);
    if (::close(out) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlink(native(to).constData());
    return error;
}

// Whether the two regular files hold the same bytes.
bool sameContent(const QString &a, const QString &b)
{
    QFile one(a), two(b);
    if (!one.open(QIODevice::ReadOnly) || !two.open(QIODevice::ReadOnly) || one.size() != two.size())
        return false;
    while (!one.atEnd()) {
        const QByteArray x = one.read(1 << 16);
        if (x.isEmpty() || x != two.read(x.size()))
            return false;
    }
    return two.atEnd();
}

Moved copyAcross(const QString &from, const QString &to)
{
    if (!regular(from))
        return {EINVAL, false};
    if (exists(to))
        return {EEXIST, false};
    const QString copy = copyName(to);
    if (regular(copy))
        dropCopy(copy);
    if (const int error = copyFlushed(from, copy))
        return {error, false};
    {
        DiskStep step("move.copyPlace");
        if (::renameat2(AT_FDCWD, native(copy).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) != 0) {
            const int error = errno;
            ::unlink(native(copy).constData());
            return {error, false};
        }
    }
    // The copy's name is on the disk before the original goes; a copy whose name the disk would
    // not keep is no copy, and the original stays.
    if (const int error = linuxfiles::flushFolder(parentOf(to))) {
        dropCopy(to);
        return {error, false};
    }
    {
        DiskStep step("move.unlink");
        if (::unlink(native(from).constData()) != 0) {
            // The original stays where it was; its copy would be a second file of it.
            const int error = errno;
            step.done();
            dropCopy(to);
            return {error, false};
        }
    }
    // The copy is the file now; should the original's name come back after a power cut, the
    // start after it finds the two the same and drops the original (the move stays noted).
    return {linuxfiles::flushFolder(parentOf(from)), true};
}

} // namespace

QString copyName(const QString &to)
{
    const QByteArray tag = QCryptographicHash::hash(to.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return parentOf(to) + QStringLiteral("/.moving-") + QString::fromLatin1(tag);
}

Moved move(const QString &from, const QString &to, bool acrossVolumes)
{
    int error = 0;
    {
        DiskStep step("move.item");
        if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) != 0)
            error = errno;
    }
    if (error == EXDEV && acrossVolumes)
        return copyAcross(from, to);
    if (error != 0)
        return {error, false};
    // Done only once both folders hold the new name; else the file goes back where the disk
    // still has it, and the caller's rows keep naming it there.
    if (const int flush = flushBoth(from, to))
        return {flush, !putBack(to, from)};
    return {0, true};
}

Moved finishNoted(const QString &from, const QString &to)
{
    const QString copy = copyName(to);
    if (regular(copy))
        dropCopy(copy);
    if (!regular(from))
        return {0, exists(to)};
    if (!exists(to)) {
        if (const int error = makeFolders(parentOf(to)))
            return {error, false};
        return move(from, to, true);
    }
    // Both names there: a copy across volumes whose original's deletion did not reach the disk.
    // Only a whole copy ever takes the name, and only the very same bytes let the original go.
    if (!regular(to) || !sameContent(from, to))
        return {EEXIST, false};
    {
        DiskStep step("move.unlink");
        if (::unlink(native(from).constData()) != 0)
            return {errno, false};
    }
    return {linuxfiles::flushFolder(parentOf(from)), true};
}

bool removeEmptyFolders(const QString &folder)
{
    if (folder.isEmpty() || !folder.startsWith(QLatin1Char('/')))
        return true;
    DiskStep step("moves.prune");
    if (!linuxfiles::removeEmptyFolders(folder) || exists(folder))
        return true;
    const int error = linuxfiles::flushFolder(parentOf(folder));
    return error == 0 || error == ENOENT || error == ENOTDIR;
}

int makeFolders(const QString &folder)
{
    return linuxfiles::makeFolders(folder);
}

bool isStorage(int error)
{
    return error != 0 && error != EEXIST && error != EINVAL && error != ENOENT && error != EXDEV;
}

QString failureText(const QString &name, int error)
{
    QString why;
    switch (error) {
    case EEXIST: why = L10n::tr(ru("в новой папке это имя занято")); break;
    case EXDEV: why = L10n::tr(ru("новая папка на другом диске")); break;
    case ENOSPC:
    case EDQUOT: why = SingleDownloadError(SingleDownloadError::Kind::insufficientSpace).errorDescription(); break;
    case EPERM:
    case EACCES:
    case EROFS: why = SingleDownloadError(SingleDownloadError::Kind::noPermission).errorDescription(); break;
    default: why = L10n::tr(ru("диск не сохранил перенос ({0})", QString::fromLocal8Bit(std::strerror(error)))); break;
    }
    return failureText(name, why);
}

QString failureText(const QString &name, const QString &why)
{
    return L10n::tr(ru("«{0}» остался на прежнем месте: {1}", name, why));
}

} // namespace queuefilemove
