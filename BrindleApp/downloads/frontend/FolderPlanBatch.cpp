#include "BrindleApp/downloads/frontend/FolderPlanBatch.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum class Made : unsigned char { created, existing, failed };

// O_EXCL with O_NOFOLLOW: neither an existing file nor a link planted at the name is touched.
Made createEmpty(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        return Made::created;
    }
    return errno == EEXIST ? Made::existing : Made::failed;
}

} // namespace

qsizetype FolderPlanBatch::fileCount(const std::vector<FolderDownloadPlan> &plans)
{
    qsizetype n = 0;
    for (const FolderDownloadPlan &plan : plans)
        n += qsizetype(plan.files.size());
    return n;
}

DownloadQueueStore::PreparedBatch FolderPlanBatch::prepare(const std::vector<FolderDownloadPlan> &plans,
                                                           const RemoteFileListSource &source)
{
    std::vector<std::pair<QString, SingleDownloadJob>> jobs;
    jobs.reserve(size_t(fileCount(plans)));
    QStringList refused;
    QSet<QString> targets;
    for (const FolderDownloadPlan &plan : plans) {
        for (const FolderDownloadPlan::File &file : plan.files) {
            auto job = plan.job(file, source);
            if (!job) {
                refused.append(file.relativePath);
                continue;
            }
            targets.insert(job->destination->path().toLower());
            jobs.emplace_back(file.relativePath, std::move(job).value());
        }
    }
    DownloadQueueStore::PreparedBatch prepared = DownloadQueueStore::prepare(std::move(jobs));
    prepared.refused = refused + prepared.refused;
    for (const FolderDownloadPlan &plan : plans) {
        for (const FolderDownloadPlan::File &file : plan.emptyFiles) {
            const auto place = plan.destinationFor(file);
            if (!place) {
                prepared.refused.append(file.relativePath);
                continue;
            }
            const QString path = place->path();
            if (targets.contains(path.toLower())) {
                prepared.conflicting.append(file.relativePath);
                continue;
            }
            if (prepared.unusable.contains(place->directory)
                || (!QDir(place->directory).exists() && !QDir().mkpath(place->directory))) {
                prepared.unusable.insert(place->directory);
                prepared.refused.append(file.relativePath);
                continue;
            }
            switch (createEmpty(path)) {
            case Made::created:
                prepared.createdEmpty.append(file.relativePath);
                break;
            case Made::existing:
                prepared.existing.append(file.relativePath);
                break;
            case Made::failed:
                prepared.refused.append(file.relativePath);
                break;
            }
        }
    }
    return prepared;
}
