// What a folder download does on disk before anything is queued (its folders and its empty
// files), taking over another client's begun download of the same file, and pruning the
// folders a move leaves empty.
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/platform/DiskSteps.h"
#include "BrindleApp/platform/LinuxFiles.h"
#include "BrindleApp/queue/QueueFileMove.h"

#include "BrindleApp/downloads/SingleDownloadDestinationCheck.h"
#include "BrindleApp/downloads/SingleDownloadPartialFile.h"

#include <QDir>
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

// A folder of a folder download is made as a single download's is: no link on the way down from
// the download root, looked at before anything is made (making folders through a planted link
// would already reach where it leads) and again after, and the folder itself a real folder.
bool madeWithoutLinks(const QString &folder)
{
    if (!SingleDownloadDestinationCheck::noLinkBelowRoot(folder))
        return false;
    struct stat st {};
    const QByteArray native = QFile::encodeName(folder);
    if (::lstat(native.constData(), &st) != 0 && !SingleDownloadDestinationCheck::makeFolder(folder))
        return false;
    return SingleDownloadDestinationCheck::noLinkBelowRoot(folder) && ::lstat(native.constData(), &st) == 0
        && S_ISDIR(st.st_mode);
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
        if (!madeWithoutLinks(folder))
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
            batch.notMade.append({path, 0});
            continue;
        }
        const QString target = targetOf(destination);
        if (targets.contains(target.toLower())) {
            batch.conflicting.append(path);
            continue;
        }
        // Made exclusively and never through a link: a file already there is left as it is.
        DiskStep step("empty.create");
        const int fd = ::open(QFile::encodeName(target).constData(),
                              O_WRONLY | O_NOFOLLOW | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            batch.createdEmpty.append(path);
        } else if (errno == EEXIST) {
            batch.existing.append(path);
        } else {
            batch.notMade.append({path, errno});
        }
    }
}

bool DownloadQueueStore::pruneEmptyFolders(const QString &folder)
{
    return queuefilemove::removeEmptyFolders(folder);
}
