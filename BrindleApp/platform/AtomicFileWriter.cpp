#include "BrindleApp/platform/AtomicFileWriter.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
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
    QByteArray temporary = folder + "/." + QFile::encodeName(info.fileName()).left(200) + ".tmp-XXXXXX";

    // mkostemp creates the file with O_EXCL and mode 0600.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(Step::createTemporary, errno);

    const auto abandon = [&](Step step) {
        const int err = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        return fail(step, err);
    };
    errno = 0;
    if (!body(fd))
        return abandon(Step::write);
    if ((mode & 07777) != 0600 && ::fchmod(fd, mode & 07777) != 0)
        return abandon(Step::setMode);
    if (fsyncRetrying(fd) != 0)
        return abandon(Step::flush);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temporary.constData());
        return fail(Step::flush, err);
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int err = errno;
        ::unlink(temporary.constData());
        return fail(Step::rename, err);
    }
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
