// The store's life around its queue: the download left behind by the older single-download
// journal, the meet that follows hub and pool changes, the transfer history's index of files
// downloaded before.
#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/TextPool.h"

void DownloadQueueStore::adoptLegacy()
{
    if (!m_legacy)
        return;
    const auto loaded = m_legacy->load();
    // An unreadable journal stays where it is; a later launch may read it.
    if (!loaded || !*loaded)
        return;
    std::optional<QString> failure;
    auto restored = SingleDownloadJournal::restore(**loaded, QUuid::createUuid(), restorePolicy,
                                                   SingleDownloadDestination::downloadsRoot());
    if (restored) {
        const SingleDownloadJob &job = restored->job;
        const RemoteFileListSource &s = job.selection.source;
        std::vector<DownloadSource> sources;
        if (!s.address.isEmpty() || !s.nickname.isEmpty())
            sources.push_back(DownloadSource{TextPool::hubs().shared(s.address), TextPool::names().shared(s.nickname),
                                             job.selection.remotePath});
        DownloadQueueEntry entry = DownloadQueueEntry::make(job, QueuePriority::normal,
                                                            std::max<qint64>(m_queue->nextOrder(), 0), std::move(sources));
        // It waits for the user: the restart holds were released before it came in.
        entry.restartHold = true;
        entry.partial = restored->partial;
        if (auto inserted = m_queue->insert(std::move(entry)); inserted)
            changed();
        else
            failure = ::errorDescription(inserted.error());
    } else {
        failure = L10n::tr(restored.error().message());
    }
    if (failure)
        setMessage(L10n::tr(ru("Прежняя загрузка не восстановлена: {0}", *failure)));
    m_legacy->clear();
    persist();
}

void DownloadQueueStore::sourcesMayHaveChanged()
{
    for (const auto &runner : std::as_const(m_runners))
        runner->wake();
    if (m_meetPending)
        return;
    m_meetPending = true;
    m_meetTimer.start();
}

void DownloadQueueStore::meet()
{
    m_meetPending = false;
    if (m_meetAwaitedPeople)
        m_meetAwaitedPeople();
    scheduleSoon(false);
}

void DownloadQueueStore::attachHistory(std::shared_ptr<CompletedDownloadIndex> completed)
{
    m_hasHistory = true;
    m_completed = std::move(completed);
}

std::optional<DownloadQueueError> DownloadQueueStore::downloadedBefore(const SingleDownloadJob &job) const
{
    if (!m_hasHistory)
        return std::nullopt;
    if (!m_completed)
        return DownloadQueueError::completedIndexUnavailable;
    const auto found = m_completed->contains(job.selection.tth.base32(), job.selection.size);
    if (!found)
        return DownloadQueueError::completedIndexUnavailable;
    if (*found)
        return DownloadQueueError::previouslyDownloaded;
    return std::nullopt;
}
