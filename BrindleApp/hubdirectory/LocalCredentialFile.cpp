/*
 * Keeps one private file that belongs to the effective user, in a folder of mode 0700 with the
 * file itself at 0600. Writing goes from the outside in: the missing folders are made, the last
 * one is checked and narrowed, and only then are the bytes handed to AtomicFileWriter. Reading
 * changes nothing on disk and checks the opened descriptor, so the checks and the bytes concern
 * the same file. Failures come back as text, either the system's message for errno or a translated
 * one about a foreign owner.
 */
#include "BrindleApp/hubdirectory/LocalCredentialFile.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/platform/AtomicFileWriter.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using Done = Result<Unit, QString>;

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString foreignOwner(const QString &path)
{
    return L10n::tr(ru("{0} принадлежит другому пользователю и не используется.", path));
}

// Each missing level is made 0700, so no new folder on the way is ever wider.
Done makeFolders(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // Starts at 1 to skip the root slash: "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4, the end
    // of the path. A level that exists already keeps its mode here.
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/')
            continue;
        const QByteArray level = path.left(i);
        if (::mkdir(level.constData(), 0700) != 0 && errno != EEXIST)
            return Done::failure(systemText(errno));
    }
    return Unit{};
}

// Opens the folder itself (no symbolic link), checks it is ours and sets it to 0700.
Done secureFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Done::failure(systemText(errno));
    struct stat st {};
    Done result = Unit{};
    if (::fstat(fd, &st) != 0)
        result = Done::failure(systemText(errno));
    else if (st.st_uid != ::geteuid())
        result = Done::failure(foreignOwner(folder));
    else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        result = Done::failure(systemText(errno));
    ::close(fd);
    return result;
}
}

Result<Unit, QString> LocalCredentialFile::write(const QByteArray &data, const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (auto made = makeFolders(folder); !made)
        return made;
    if (auto secured = secureFolder(folder); !secured)
        return secured;
    struct stat st {};
    // A path that does not exist yet fails lstat and passes, as on the first write.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && st.st_uid != ::geteuid())
        return Done::failure(foreignOwner(path));
    // The temporary file is created exclusively at 0600, so the bytes are private from the start.
    const auto written = AtomicFileWriter::write(path, data, 0600);
    if (!written)
        return Done::failure(written.error().description());
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Done::failure(systemText(errno));
    const int changed = ::fchmod(fd, 0600);
    // Kept before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (changed != 0)
        return Done::failure(systemText(error));
    return Unit{};
}

int LocalCredentialFile::removeLeftovers(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    struct stat st {};
    // lstat does not follow a link, so a folder that is itself a symbolic link is left alone and
    // counts as 0 removed.
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return 0;
    return AtomicFileWriter::removeStaleTemporaries(folder);
}

Result<std::optional<QByteArray>, QString> LocalCredentialFile::read(const QString &path)
{
    using R = Result<std::optional<QByteArray>, QString>;
    const QString folder = QFileInfo(path).absolutePath();
    struct stat st {};
    // A folder that cannot be examined is not an error yet: the open below reports it, or finds
    // nothing there.
    if (::stat(QFile::encodeName(folder).constData(), &st) == 0 && st.st_uid != ::geteuid())
        return R::failure(foreignOwner(folder));
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the regular file check
    // then rejects it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A missing file is a success without a value, while an empty file gives an empty byte
        // array.
        if (errno == ENOENT)
            return R(std::nullopt);
        return R::failure(systemText(errno));
    }
    QByteArray out;
    std::optional<QString> failure;
    if (::fstat(fd, &st) != 0)
        failure = systemText(errno);
    else if (!S_ISREG(st.st_mode))
        failure = systemText(EINVAL);
    else if (st.st_uid != ::geteuid())
        failure = foreignOwner(path);
    else if (st.st_size > maximumBytes)
        failure = systemText(EFBIG);
    while (!failure) {
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = systemText(errno);
        } else if (n == 0) {
            break;
        } else {
            out.append(buffer, n);
            // The file may have grown since fstat: the cap holds on what is read.
            if (out.size() > maximumBytes)
                failure = systemText(EFBIG);
        }
    }
    ::close(fd);
    if (failure)
        return R::failure(*failure);
    return R(std::optional<QByteArray>(std::move(out)));
}
