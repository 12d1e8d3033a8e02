// What a folder download does on disk before anything is queued (its folders and its empty
// files), taking over another client's begun download of the same file, and pruning the
// folders a move leaves empty.
#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include "BrindleApp/downloads/SingleDownloadPartialFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString targetOf(const SingleDownloadDestination &destination)
{
    return destination.path();
}

enum class Clone { notMade, failed, copied };

// Copies `from` into the new file `to` (created here, never replacing anything): a copy-on-write
// clone where the file system can, else byte by byte. A failed copy leaves the half-made file
// for the caller to remove; when the file could not even be made, nothing of ours is there.
Clone cloneInto(const QString &from, const QString &to)
{
    const int source = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return Clone::notMade;
    const int target = ::open(QFile::encodeName(to).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (target < 0) {
        ::close(source);
        return Clone::notMade;
    }
    bool copied = ::ioctl(target, FICLONE, source) == 0;
    if (!copied) {
        copied = true;
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(source, buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                copied = false;
                break;
            }
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(target, buffer + done, size_t(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    copied = false;
                    break;
                }
                done += w;
            }
            if (!copied)
                break;
        }
    }
    ::close(source);
    if (::close(target) != 0)
        copied = false;
    return copied ? Clone::copied : Clone::failed;
}

} // namespace

DownloadQueueStore::PreparedBatch
DownloadQueueStore::prepare(std::vector<std::pair<QString, SingleDownloadJob>> jobs,
                            const std::vector<std::pair<QString, SingleDownloadDestination>> &emptyFiles)
{
    PreparedBatch prepared;
    // Each folder is made once however many files it holds.
    QSet<QString> folders;
    for (const auto &[path, job] : jobs) {
        if (job.destination)
            folders.insert(job.destination->directory);
    }
    for (const auto &[path, destination] : emptyFiles)
        folders.insert(destination.directory);
    for (const QString &folder : std::as_const(folders)) {
        if (!QDir().mkpath(folder))
            prepared.unusable.insert(folder);
    }
    prepared.jobs = std::move(jobs);
    makeEmpty(emptyFiles, prepared);
    return prepared;
}

void DownloadQueueStore::makeEmpty(const std::vector<std::pair<QString, SingleDownloadDestination>> &emptyFiles,
                                   PreparedBatch &batch)
{
    if (emptyFiles.empty())
        return;
    QSet<QString> targets;
    for (const auto &[path, job] : batch.jobs) {
        if (job.destination)
            targets.insert(targetOf(*job.destination).toLower());
    }
    for (const auto &[path, destination] : emptyFiles) {
        if (!batch.unusable.isEmpty() && batch.unusable.contains(destination.directory)) {
            batch.refused.append(path);
            continue;
        }
        const QString target = targetOf(destination);
        if (targets.contains(target.toLower())) {
            batch.conflicting.append(path);
            continue;
        }
        // Made exclusively and never through a link: a file already there is left as it is.
        const int fd = ::open(QFile::encodeName(target).constData(),
                              O_WRONLY | O_NOFOLLOW | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            batch.createdEmpty.append(path);
        } else if (errno == EEXIST) {
            batch.existing.append(path);
        } else {
            batch.refused.append(path);
        }
    }
}

std::optional<DownloadQueueStore::Adopted> DownloadQueueStore::adopt(const BegunDownload &begun,
                                                                     const SingleDownloadJob &job,
                                                                     const SingleDownloadDestination &destination,
                                                                     const QString &downloadsRoot)
{
    if (!QFileInfo::exists(begun.temporary))
        return std::nullopt;
    const QString legacy = destination.legacyPartialPath(job.id, restorePolicy);
    const QString &root = downloadsRoot;
    const QString &folder = destination.directory;
    const bool insideRoot = folder == root || folder.startsWith(root + QLatin1Char('/'));
    const QString place = insideRoot ? QDir(root).filePath(QStringLiteral("Incomplete/") + QFileInfo(legacy).fileName())
                                     : legacy;
    if (!QDir().mkpath(folder))
        return std::nullopt;
    if (!SingleDownloadPartialFile::prepareDirectory(QFileInfo(place).path(), folder))
        return std::nullopt;
    const QByteArray native = QFile::encodeName(place);
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0)
        return std::nullopt;
    switch (cloneInto(begun.temporary, place)) {
    case Clone::notMade:
        return std::nullopt;
    case Clone::failed:
        ::unlink(native.constData());
        return std::nullopt;
    case Clone::copied:
        break;
    }
    if (::lstat(native.constData(), &st) != 0)
        return std::nullopt;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::unlink(native.constData());
        return std::nullopt;
    }
    const qint64 size = qint64(st.st_size);
    std::vector<ByteRanges::Range> kept;
    for (const auto &[lower, upper] : begun.ranges) {
        const qint64 cut = std::min(upper, size);
        if (lower < cut)
            kept.push_back({lower, cut});
    }
    const ByteRanges done(kept);
    qint64 bytes = 0;
    for (const auto &range : done.ranges())
        bytes += range.upper - range.lower;
    if (done.ranges().empty() || bytes <= 0) {
        ::unlink(native.constData());
        return std::nullopt;
    }
    return Adopted{SingleDownloadPartialFile::Identity{qint64(st.st_dev), quint64(st.st_ino)}, done, bytes};
}

void DownloadQueueStore::pruneEmptyFolders(const QString &folder)
{
    QStringList folders;
    QDirIterator walk(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        folders << walk.next();
    // Deepest first, so a chain of folders holding only empty folders goes in one pass.
    std::stable_sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    folders << folder;
    for (const QString &path : std::as_const(folders)) {
        const QDir dir(path);
        if (!dir.exists())
            continue;
        if (dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            QDir().rmdir(path);
    }
}
