/*
 * Turns an index entry into a descriptor for reading, walking from the root folder to the file
 * with one descriptor held at a time. Folder and file are compared with the index through fstat on
 * the open descriptor, not by path, so what was compared is what the caller reads. Each failure
 * after the first open closes the descriptor held at that point.
 */
#include "BrindleApp/share/ShareFileAccess.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ShareFileAccess::isBusy(int error)
{
    return error == EINTR || error == ENOMEM || error == ENFILE || error == EMFILE || error == EAGAIN ||
           error == EWOULDBLOCK;
}

Result<int, ShareFileAccessError> ShareFileAccess::open(const ShareIndex &index, const ShareIndex::Entry &entry)
{
    using R = Result<int, ShareFileAccessError>;
    int fd = ::open(QFile::encodeName(index.rootPath).constData(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return R::failure(isBusy(errno) ? ShareFileAccessError::busy : ShareFileAccessError::folderChanged);
    struct stat st;
    if (::fstat(fd, &st) != 0 || quint64(st.st_dev) != index.rootDevice || quint64(st.st_ino) != index.rootInode) {
        ::close(fd);
        return R::failure(ShareFileAccessError::folderChanged);
    }
    // Empty parts are kept so that the check below refuses them: "/a" splits into "" and "a". An
    // empty path gives one empty part, so the walk never starts without a component.
    const QStringList components = entry.path.split(QLatin1Char('/'));
    for (const QString &c : components) {
        if (c.isEmpty() || c == QLatin1String(".") || c == QLatin1String("..")) {
            ::close(fd);
            return R::failure(ShareFileAccessError::unavailable);
        }
    }
    for (qsizetype i = 0; i < components.size(); ++i) {
        const bool last = i + 1 == components.size();
        // A pipe or device at the last name must not block the open.
        const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC
                               : O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
        const int next = ::openat(fd, QFile::encodeName(components[i]).constData(), flags);
        // Saved before close, which may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (next < 0)
            return R::failure(isBusy(error) ? ShareFileAccessError::busy : ShareFileAccessError::unavailable);
        fd = next;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return R::failure(ShareFileAccessError::unavailable);
    }
    // Size and modification time reveal a file rewritten in place; device and inode reveal another
    // file put under the same name.
    const ShareIndex::Identity &id = entry.identity;
    const bool same = qint64(st.st_size) == id.size && qint64(st.st_mtim.tv_sec) == id.modifiedSeconds &&
                      qint64(st.st_mtim.tv_nsec) == id.modifiedNanoseconds && quint64(st.st_dev) == id.device &&
                      quint64(st.st_ino) == id.inode;
    if (!same) {
        ::close(fd);
        return R::failure(ShareFileAccessError::changed);
    }
    // Back to blocking reads for the caller.
    if (::fcntl(fd, F_SETFL, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return R::failure(isBusy(error) ? ShareFileAccessError::busy : ShareFileAccessError::unavailable);
    }
    return R(fd);
}
