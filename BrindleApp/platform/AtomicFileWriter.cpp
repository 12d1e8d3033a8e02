#include "BrindleApp/platform/AtomicFileWriter.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

QString AtomicWriteError::description() const { return qt_error_string(systemError); }

LocalizedMessage AtomicWriteError::userText() const
{
    return ru("Не удалось сохранить файл «{0}»: {1}", path, description());
}

bool AtomicFileWriter::writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

namespace {
int fsyncRetrying(int fd)
{
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

constexpr char temporaryMark[] = ".tmp-";
constexpr size_t temporaryRandom = 6; // the XXXXXX of mkostemp

// ".<name>.tmp-" and six letters or digits: the names write() gives its temporary files.
bool isTemporaryName(const char *name)
{
    const size_t length = std::strlen(name);
    const size_t mark = sizeof temporaryMark - 1;
    if (name[0] != '.' || length < 1 + 1 + mark + temporaryRandom)
        return false;
    const char *tail = name + length - temporaryRandom;
    if (std::strncmp(tail - mark, temporaryMark, mark) != 0)
        return false;
    for (size_t i = 0; i < temporaryRandom; ++i) {
        const char c = tail[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Makes the temporary file and takes the lock that tells a sweep it is in use. A sweep may have
// removed the file between its creation and the lock; then it is made again. Each try loses only
// to a sweep that happens to reach the new name in that short window, so a generous number of
// tries makes a write fail that way practically never, even beside a sweep running in a loop.
int createLockedTemporary(QByteArray &temporary)
{
    const QByteArray pattern = temporary;
    for (int attempt = 0; attempt < 64; ++attempt) {
        temporary = pattern;
        // mkostemp creates the file with O_EXCL and mode 0600.
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        // A file system without locks: the file is written unlocked (and no sweep removes it).
        if (locked != 0)
            return fd;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_nlink > 0)
            return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}
}

int AtomicFileWriter::removeStaleTemporaries(const QString &folder)
{
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return 0;
    DIR *listing = ::fdopendir(dir);
    if (!listing) {
        ::close(dir);
        return 0;
    }
    int removed = 0;
    while (const dirent *entry = ::readdir(listing)) {
        if (!isTemporaryName(entry->d_name))
            continue;
        const int fd = ::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {}, named {};
        // Only a plain file that no writer holds, and still the one under that name.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dir, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino && ::unlinkat(dir, entry->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(listing);
    return removed;
}

Result<Unit, AtomicWriteError> AtomicFileWriter::write(const QString &path, const QByteArray &data, mode_t mode)
{
    return write(path, Body([&data](int fd) { return writeAll(fd, data.constData(), data.size()); }), mode);
}

Result<Unit, AtomicWriteError> AtomicFileWriter::write(const QString &path, const Body &body, mode_t mode)
{
    using Step = AtomicWriteError::Step;
    const auto fail = [&](Step step, int err) {
        return Result<Unit, AtomicWriteError>::failure(AtomicWriteError{step, err, path});
    };
    if (path.isEmpty() || path.contains(QChar(0)))
        return fail(Step::createTemporary, EINVAL);

    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    // A hidden name in the same folder, so the rename never crosses file systems and the half
    // written file is not mistaken for the real one. The name is cut so that a target name near
    // the 255-byte limit still leaves room for the temporary file's additions.
    QByteArray temporary = folder + "/." + QFile::encodeName(info.fileName()).left(200) + temporaryMark + "XXXXXX";

    // The lock is held until the file is closed, renamed or removed.
    const int fd = createLockedTemporary(temporary);
    if (fd < 0)
        return fail(Step::createTemporary, errno);

    const auto abandon = [&](Step step) {
        const int err = errno;
        ::unlink(temporary.constData()); // while still locked, so no sweep takes another file's name
        ::close(fd);
        return fail(step, err);
    };
    errno = 0;
    if (!body(fd))
        return abandon(Step::write);
    if ((mode & 07777) != 0600 && ::fchmod(fd, mode & 07777) != 0)
        return abandon(Step::setMode);
    if (fsyncRetrying(fd) != 0)
        return abandon(Step::flush);
    // Renamed while still open, so a start-up sweep never sees an unlocked finished file. The
    // data is on disk already (fsync reported any write-back error), so closing cannot lose it.
    if (::rename(temporary.constData(), target.constData()) != 0)
        return abandon(Step::rename);
    ::close(fd);
    // The rename itself is only durable once the folder's entry is on disk.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return fail(Step::flushFolder, errno);
    const int rc = fsyncRetrying(dir);
    const int err = errno;
    ::close(dir);
    // Some file systems refuse fsync on a folder; the file is in place all the same.
    if (rc != 0 && err != EINVAL && err != ENOTSUP)
        return fail(Step::flushFolder, err);
    return Unit{};
}
