/*
 * Holds a download's bytes in one open descriptor and gives them their final name only by a rename
 * that replaces nothing. A handle from create or reopen carries the device and inode of its file;
 * operations that change the file take m_lock, then compare those numbers with both the descriptor
 * and the path. PartialRangeWriter feeds write with consecutive offsets of one range. finalize and
 * relocate flush the bytes, rename, then flush the folders, and try to undo the rename when that
 * last step fails.
 */
#include "BrindleApp/downloads/SingleDownloadDestinationCheck.h"
#include "BrindleApp/downloads/SingleDownloadPartialFile.h"

#include "BrindleApp/platform/DiskSteps.h"

#include "BrindleApp/platform/LinuxFiles.h"
#include "BrindleApp/platform/LogCategories.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Error = SingleDownloadPartialFile::Error;
using Kind = SingleDownloadError::Kind;

// T must be named at each call, since it cannot be deduced from the error.
template <typename T>
SingleDownloadPartialFile::Outcome<T> refused(Error error)
{
    return SingleDownloadPartialFile::Outcome<T>::failure(std::move(error));
}

QByteArray native(const QString &path) { return path.toUtf8(); }

// "/a/b" gives "/a" and "/b" gives "/". A path without a slash gives "/" too, so callers need
// absolute paths.
QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// An inode number is unique only within its device, so both must match. The casts are the same
// ones create and reopen use when they store the numbers.
bool sameFile(const struct stat &a, qint64 device, quint64 inode)
{
    return qint64(a.st_dev) == device && quint64(a.st_ino) == inode;
}

KX_LOGGING_CATEGORY(lcPartialFile, "PartialFile")

// After a rename from `from` to `to`: 0 once the folders of both names are flushed, else the
// errno of the flush that failed (the rename may then not survive a power cut).
int flushBothFolders(const QString &from, const QString &to)
{
    // The folder that gained the name goes first: if the loss of the old name reached the disk
    // alone, a power cut could leave the file with neither name.
    if (const int error = linuxfiles::flushFolder(folderOf(to)))
        return error;
    return folderOf(from) == folderOf(to) ? 0 : linuxfiles::flushFolder(folderOf(from));
}

// Undoes a rename whose folders could not be flushed, never over a file that took the old name
// meanwhile. The folders are flushed again, for what it is worth: the undo is already what the
// disk held before.
bool putBack(const QString &at, const QString &to)
{
    // Takes the new name first and the old one second, the reverse of the rename it undoes. True
    // says only that the file has its old name again, not that this is durable.
    if (linuxfiles::renameNoReplace(at, to) != 0)
        return false;
    (void)flushBothFolders(at, to);
    return true;
}

} // namespace

// Takes over the descriptor. Device and inode must come from an fstat of that same descriptor, or
// stillOurs would refuse every later step.
SingleDownloadPartialFile::SingleDownloadPartialFile(QString path, int descriptor, qint64 device, quint64 inode)
    : m_path(std::move(path)), m_descriptor(descriptor), m_device(device), m_inode(inode)
{
}

// Closes without deleting: the partial file stays on disk, so that a later reopen can go on with
// it.
SingleDownloadPartialFile::~SingleDownloadPartialFile()
{
    std::lock_guard lock(m_lock);
    closeLocked();
}

// Needs m_lock held. The -1 makes a second call harmless and lets stillOurs fail from here on, so
// no write reaches a descriptor number the system has since given to another file.
void SingleDownloadPartialFile::closeLocked()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
}

Error SingleDownloadPartialFile::mapped(int error)
{
    switch (error) {
    case EPERM:
    case EACCES:
    case EROFS: return SingleDownloadError(Kind::noPermission);
    case ENOSPC:
    case EDQUOT: return SingleDownloadError(Kind::insufficientSpace);
    default: return SingleDownloadFailureError::writeFailed;
    }
}

SingleDownloadPartialFile::Outcome<SingleDownloadPartialFile::Handle> SingleDownloadPartialFile::create(const QString &path)
{
    const QByteArray name = native(path);
    DiskStep step("partial.create");
    // O_EXCL makes an existing name fail with EEXIST, even when it is a link, so a file made here
    // began empty and belongs to this download.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        switch (errno) {
        case EACCES:
        case EROFS:
        case EPERM: return refused<Handle>(SingleDownloadError(Kind::noPermission));
        case EEXIST:
        case ELOOP: return refused<Handle>(SingleDownloadError(Kind::partialCollision));
        case ENOSPC:
        case EDQUOT: return refused<Handle>(SingleDownloadError(Kind::insufficientSpace));
        default: return refused<Handle>(SingleDownloadError(Kind::destinationNotDirectory));
        }
    }
    // The identity is read from the descriptor, not the path, so it describes the very file that
    // later writes go to.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) {
        ::close(fd);
        ::unlink(name.constData());
        return refused<Handle>(SingleDownloadError(Kind::partialCollision));
    }
    // The row names this file by its identity once it is made: its name must survive a power
    // cut first, or the row would hold ranges of a file the disk no longer has.
    if (const int error = linuxfiles::flushFolder(folderOf(path))) {
        ::close(fd);
        ::unlink(name.constData());
        // The new file was deleted first, so another attempt under the same name does not run into
        // EEXIST.
        return refused<Handle>(mapped(error));
    }
    // A plain new, because the constructor is private and std::make_shared could not call it.
    return Handle(new SingleDownloadPartialFile(path, fd, qint64(st.st_dev), quint64(st.st_ino)));
}

SingleDownloadPartialFile::Error SingleDownloadPartialFile::notOpened(int error)
{
    switch (error) {
    // The file, or the folder it was in, is gone: not someone else's file, simply none.
    case ENOENT:
    case ENOTDIR: return SingleDownloadError(Kind::partialMissing);
    // A link at the file's place is never followed.
    case ELOOP: return SingleDownloadError(Kind::partialCollision);
    default: return mapped(error);
    }
}

SingleDownloadPartialFile::Outcome<SingleDownloadPartialFile::Handle>
SingleDownloadPartialFile::reopen(const QString &path, const Identity &expected)
{
    // Neither O_CREAT nor O_TRUNC: a missing file stays an error (ENOENT becomes partialMissing)
    // and the bytes already fetched are kept.
    const int fd = ::open(native(path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return refused<Handle>(notOpened(errno));
    struct stat st {};
    // A link count other than 1 means the file has another name, through which these writes would
    // show, or none at all. A file that fails here is closed and otherwise left as it is.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        !sameFile(st, expected.device, expected.inode)) {
        ::close(fd);
        return refused<Handle>(SingleDownloadError(Kind::partialCollision));
    }
    return Handle(new SingleDownloadPartialFile(path, fd, qint64(st.st_dev), quint64(st.st_ino)));
}

// Looks twice: fstat shows whether the open file is still the recorded one with exactly one name,
// lstat whether m_path is that name. If the file was moved away and another put in its place, the
// descriptor still shows inode 12, say, but the path shows 15, and the answer is false. With lstat
// a link at the path does not count, even one that leads to our file.
bool SingleDownloadPartialFile::stillOurs() const
{
    if (m_descriptor < 0)
        return false;
    struct stat open {}, named {};
    if (::fstat(m_descriptor, &open) != 0 || !S_ISREG(open.st_mode) || open.st_nlink != 1 ||
        !sameFile(open, m_device, m_inode))
        return false;
    if (::lstat(native(m_path).constData(), &named) != 0 || !S_ISREG(named.st_mode))
        return false;
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Meant for right after stillOurs failed, under the same lock. Only a path that no longer exists
// gives partialMissing; a closed descriptor, a replaced file or a second hard link gives
// partialCollision.
SingleDownloadPartialFile::Error SingleDownloadPartialFile::lost() const
{
    struct stat named {};
    if (m_descriptor >= 0 && ::lstat(native(m_path).constData(), &named) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return SingleDownloadError(Kind::partialMissing);
    return SingleDownloadError(Kind::partialCollision);
}

SingleDownloadPartialFile::Outcome<Unit> SingleDownloadPartialFile::write(QByteArrayView bytes, qint64 offset,
                                                                         qint64 limit)
{
    qint64 end = 0;
    // Refused before a byte is written: 20 bytes at offset 90 with limit 100 would end at 110. An
    // end equal to the limit is fine, and a sum too large for qint64 counts as out of range.
    if (offset < 0 || __builtin_add_overflow(offset, qint64(bytes.size()), &end) || end > limit)
        return refused<Unit>(SingleDownloadError(Kind::lengthMismatch));
    // Held through the whole loop, so no other thread can close, rename or truncate the file
    // through this object between the check and the last byte.
    std::lock_guard lock(m_lock);
    if (!stillOurs())
        return refused<Unit>(lost());
    qsizetype done = 0;
    while (done < bytes.size()) {
        // pwrite names its own offset, so writers of several ranges can share the descriptor
        // without moving a common position. It may write less than asked: if 60 of 100 bytes at
        // offset 1000 go through, the next turn writes 40 at 1060.
        const ssize_t n = ::pwrite(m_descriptor, bytes.data() + done, size_t(bytes.size() - done), offset + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Parts written before the error stay in the file, but the caller learns of no
            // progress; repeating the same call overwrites them with the same bytes.
            return refused<Unit>(mapped(errno));
        }
        done += n;
    }
    return Unit{};
}

SingleDownloadPartialFile::Outcome<Unit> SingleDownloadPartialFile::finalize(const QString &destination,
                                                                            qint64 expectedSize)
{
    std::lock_guard lock(m_lock);
    if (!stillOurs())
        return refused<Unit>(lost());
    // The length must match exactly, but it proves only that the last byte was reached: a range
    // skipped before it leaves a hole that counts as length. Whether the content is right must be
    // settled before this call.
    struct stat st {};
    if (::fstat(m_descriptor, &st) != 0 || st.st_size != expectedSize)
        return refused<Unit>(SingleDownloadError(Kind::lengthMismatch));
    // The bytes go to disk before the rename; otherwise a power cut could leave the final name on
    // a file with missing content.
    if (::fsync(m_descriptor) != 0)
        return refused<Unit>(mapped(errno));
    // A link planted in the folders since the download began must not carry the file away.
    if (!SingleDownloadDestinationCheck::noLinkBelowRoot(folderOf(destination)))
        return refused<Unit>(SingleDownloadError(Kind::destinationIsSymlink));
    DiskStep step("partial.finalize");
    // EEXIST keeps its own kind because finalizeBeside tries the next name on it alone. The
    // descriptor stays open after a refused rename, so the next try can use it.
    if (const int error = linuxfiles::renameNoReplace(m_path, destination)) {
        if (error == EEXIST)
            return refused<Unit>(SingleDownloadError(Kind::destinationCollision));
        return refused<Unit>(mapped(error));
    }
    // The new name must survive a power cut as well as the bytes did: until both folders are
    // flushed the rename may be undone, and the caller forgets the entry once this returns.
    if (const int error = flushBothFolders(m_path, destination)) {
        // The file goes back where the entry still names it (still open, so still ours), and a
        // later attempt places it without fetching a byte again.
        if (putBack(destination, m_path))
            return refused<Unit>(mapped(error));
        // It stays at its destination, whole and flushed: only its name may not be durable.
        qCWarning(lcPartialFile).noquote() << "the folder of" << destination << "could not be flushed, nor the file"
                                          << "put back to" << m_path << "; it stays at" << destination;
        // m_path no longer names the file, so the handle is of no more use. After a successful put
        // back it stays open instead, and finalize can be called again.
        closeLocked();
        return refused<Unit>(mapped(error));
    }
    // m_path keeps the old name, so path() does not tell where the finished file is.
    closeLocked();
    return Unit{};
}

QString SingleDownloadPartialFile::besideName(const QString &destination, int n)
{
    if (n <= 0)
        return destination;
    const QString folder = folderOf(destination);
    // The root folder already ends in the slash: "/a.bin" is cut at 1, "/d/a.bin" at 2 + 1.
    const QString name = destination.mid(folder.size() + (folder == QLatin1String("/") ? 0 : 1));
    // Only the last dot starts the extension, and a leading dot does not: with n = 1 "a.tar.gz"
    // becomes "a.tar (1).gz" and ".profile" becomes ".profile (1)".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const QString tail = QStringLiteral(" (%1)").arg(n) + extension;
    // Linux file systems commonly allow 255 bytes a name, so the stem gives way and the number and
    // extension stay. With the tail " (1).mkv" of 8 bytes, 247 are left for the stem.
    const QString free = SingleDownloadDestination::cutToUtf8Bytes(stem, 255 - tail.toUtf8().size()) + tail;
    return folder == QLatin1String("/") ? folder + free : folder + QLatin1Char('/') + free;
}

SingleDownloadPartialFile::Outcome<QString> SingleDownloadPartialFile::finalizeBeside(const QString &destination,
                                                                                     qint64 expectedSize)
{
    const auto collided = [](const Error &error) {
        const auto *download = std::get_if<SingleDownloadError>(&error);
        return download && download->kind() == Kind::destinationCollision;
    };
    // Tries the destination itself and then numbers 1 to 999. The rename itself finds out whether
    // a name is free, so a file that appears in between is never replaced. Any error but a
    // collision ends the search, as does the collision at 999.
    for (int n = 0;; ++n) {
        const QString candidate = besideName(destination, n);
        auto placed = finalize(candidate, expectedSize);
        if (placed)
            return candidate;
        if (!collided(placed.error()) || n >= freeNameTries)
            return refused<QString>(placed.error());
    }
}

SingleDownloadPartialFile::Outcome<QString> SingleDownloadPartialFile::placeBeside(const QString &path,
                                                                                  const Identity &expected,
                                                                                  const QString &destination,
                                                                                  qint64 expectedSize)
{
    auto opened = reopen(path, expected);
    if (!opened)
        return refused<QString>(opened.error());
    auto placed = opened.value()->finalizeBeside(destination, expectedSize);
    // A successful finalize has closed the file already, and closing twice does nothing; this call
    // matters after a failure.
    opened.value()->close();
    return placed;
}

// The descriptor and the identity stay as they are, so writing can start again at offset 0 through
// the same handle.
SingleDownloadPartialFile::Outcome<Unit> SingleDownloadPartialFile::truncate()
{
    std::lock_guard lock(m_lock);
    if (!stillOurs())
        return refused<Unit>(lost());
    DiskStep step("partial.truncate");
    if (::ftruncate(m_descriptor, 0) != 0)
        return refused<Unit>(mapped(errno));
    return Unit{};
}

SingleDownloadPartialFile::Outcome<Unit> SingleDownloadPartialFile::prepareDirectory(const QString &folder,
                                                                                    const QString &sameVolumeAs)
{
    // EEXIST is let through because the lstat below decides: a real folder is accepted, a file or
    // a link of that name is not.
    if (const int error = linuxfiles::makeFolders(folder); error != 0 && error != EEXIST)
        return refused<Unit>(std::error_code(error, std::generic_category()));
    // A rename cannot cross file systems, so the folder must be on the same device as the
    // reference, which, unlike the folder, may be reached through a link.
    struct stat made {}, reference {};
    if (::lstat(native(folder).constData(), &made) != 0 || !S_ISDIR(made.st_mode) ||
        ::stat(native(sameVolumeAs).constData(), &reference) != 0 || reference.st_dev != made.st_dev)
        return refused<Unit>(SingleDownloadError(Kind::destinationNotDirectory));
    return Unit{};
}

SingleDownloadPartialFile::Outcome<Unit> SingleDownloadPartialFile::relocate(const QString &from, const QString &to,
                                                                            const Identity &expected)
{
    // Equal paths succeed without a look at the disk, so success here does not prove that the file
    // exists.
    if (from == to)
        return Unit{};
    auto opened = reopen(from, expected);
    if (!opened)
        return refused<Unit>(opened.error());
    Handle file = std::move(opened.value());
    if (auto ready = prepareDirectory(folderOf(to), folderOf(from)); !ready)
        return ready;
    // Declared after the handle, so the lock is released before the handle goes. The destructor
    // takes the same mutex, and in the other order an early return would block on itself.
    std::lock_guard lock(file->m_lock);
    if (!file->stillOurs())
        return refused<Unit>(SingleDownloadError(Kind::partialCollision));
    if (::fsync(file->m_descriptor) != 0)
        return refused<Unit>(mapped(errno));
    DiskStep step("partial.relocate");
    // Every rename error becomes partialCollision here, whereas finalize tells a taken name from
    // other causes.
    if (linuxfiles::renameNoReplace(from, to) != 0) {
        file->closeLocked();
        return refused<Unit>(SingleDownloadError(Kind::partialCollision));
    }
    // Done only once both folders hold the new name durably; else the file goes back to where
    // the caller's record still names it, and the move is tried again later.
    if (const int error = flushBothFolders(from, to)) {
        if (!putBack(to, from))
            qCWarning(lcPartialFile).noquote() << "the folder of" << to << "could not be flushed, nor the file put back to"
                                              << from << "; it stays at" << to;
        file->closeLocked();
        return refused<Unit>(mapped(error));
    }
    file->closeLocked();
    return Unit{};
}

SingleDownloadPartialFile::Outcome<int> SingleDownloadPartialFile::duplicateDescriptor()
{
    std::lock_guard lock(m_lock);
    if (!stillOurs())
        return refused<int>(lost());
    // The copy refers to the same open file and stays valid after this object closes its own.
    // CLOEXEC keeps it out of programs started meanwhile.
    const int copy = ::fcntl(m_descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return refused<int>(mapped(errno));
    return copy;
}

// Asks the descriptor only, without stillOurs, so it answers even when the path has been taken by
// another file. A closed file gives lengthMismatch, not 0.
SingleDownloadPartialFile::Outcome<qint64> SingleDownloadPartialFile::length() const
{
    std::lock_guard lock(m_lock);
    struct stat st {};
    if (m_descriptor < 0 || ::fstat(m_descriptor, &st) != 0)
        return refused<qint64>(SingleDownloadError(Kind::lengthMismatch));
    return qint64(st.st_size);
}

SingleDownloadPartialFile::Outcome<Unit> SingleDownloadPartialFile::cutTo(qint64 length)
{
    std::lock_guard lock(m_lock);
    if (!stillOurs())
        return refused<Unit>(lost());
    DiskStep step("partial.cut");
    // ftruncate also lengthens, filling with zeros, so the caller must pass no more than the
    // current length.
    if (::ftruncate(m_descriptor, off_t(length)) != 0)
        return refused<Unit>(mapped(errno));
    return Unit{};
}

// The check and the unlink share one lock, and the file ends up closed either way; a range writer
// that still holds the handle then gets an error instead of writing on.
void SingleDownloadPartialFile::removeIfOurs()
{
    std::lock_guard lock(m_lock);
    if (stillOurs()) {
        DiskStep step("partial.remove");
        ::unlink(native(m_path).constData());
    }
    closeLocked();
}

void SingleDownloadPartialFile::close()
{
    std::lock_guard lock(m_lock);
    closeLocked();
}

bool SingleDownloadPartialFile::isOpen() const
{
    std::lock_guard lock(m_lock);
    return m_descriptor >= 0;
}

SingleDownloadPartialFile::Outcome<Unit> PartialRangeWriter::write(QByteArrayView bytes)
{
    std::lock_guard lock(m_lock);
    // The writer's lock is taken before the file's, and the file never calls back, so the two
    // cannot deadlock. The offset moves only after a full write: from 100 with end 150, 30 bytes
    // lead to 130, and 30 more are refused and leave it there.
    auto written = m_partial->write(bytes, m_offset, m_end);
    if (written)
        m_offset += bytes.size();
    return written;
}

qint64 PartialRangeWriter::offset() const
{
    std::lock_guard lock(m_lock);
    return m_offset;
}
