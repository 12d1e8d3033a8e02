/*
 * Turns expanded folder plans into one batch for the queue store. Files with content become jobs
 * and empty files become destinations; whatever a plan refuses is collected by its relative path.
 * The store's own prepare then works on what is left, and its refusals are joined with those
 * gathered here.
 */
#include "BrindleApp/downloads/frontend/FolderPlanBatch.h"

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
    // An upper bound: refused files leave their slots unused, and empty files are not counted.
    jobs.reserve(size_t(fileCount(plans)));
    QStringList refused;
    std::vector<std::pair<QString, SingleDownloadDestination>> emptyFiles;
    for (const FolderDownloadPlan &plan : plans) {
        for (const FolderDownloadPlan::File &file : plan.files) {
            auto job = plan.job(file, source);
            if (!job) {
                refused.append(file.relativePath);
                continue;
            }
            jobs.emplace_back(file.relativePath, std::move(job).value());
        }
        for (const FolderDownloadPlan::File &file : plan.emptyFiles) {
            if (auto place = plan.destinationFor(file))
                emptyFiles.emplace_back(file.relativePath, std::move(*place));
            else
                refused.append(file.relativePath);
        }
    }
    // The store makes the folders and the empty files, each in one place.
    DownloadQueueStore::PreparedBatch prepared = DownloadQueueStore::prepare(std::move(jobs), emptyFiles);
    // Joined, not overwritten, since the store's batch may carry refusals of its own; those of the
    // plans come first.
    prepared.refused = refused + prepared.refused;
    return prepared;
}
