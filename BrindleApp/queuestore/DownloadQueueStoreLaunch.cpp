// The store's life around its queue: the download left behind by the older single-download
// journal, the meet that follows hub and pool changes, dropping a person as a source, the
// transfer history's index of files downloaded before.
#include "BrindleApp/queuestore/DownloadQueueStoreLaunch.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/TextPool.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"

DownloadQueueStoreLaunch::DownloadQueueStoreLaunch(DownloadQueueStore &store,
                                                   std::optional<SingleDownloadJournal> legacy,
                                                   std::function<void()> meetAwaitedPeople,
                                                   std::chrono::milliseconds meetDelay)
    : m_store(store), m_legacy(std::move(legacy)), m_meetAwaitedPeople(std::move(meetAwaitedPeople))
{
    m_meetTimer.setInterval(meetDelay);
    m_meetTimer.setSingleShot(true);
    m_meetTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_meetTimer, &QTimer::timeout, &m_store, [this] { meet(); });
}

void DownloadQueueStoreLaunch::adoptLegacy()
{
    if (!m_legacy)
        return;
    const auto loaded = m_legacy->load();
    // An unreadable journal stays where it is; a later launch may read it.
    if (!loaded || !*loaded)
        return;
    std::optional<QString> failure;
    std::optional<QUuid> adopted;
    auto restored = SingleDownloadJournal::restore(**loaded, QUuid::createUuid(), DownloadQueueStore::restorePolicy,
                                                   SingleDownloadDestination::downloadsRoot());
    if (restored) {
        const SingleDownloadJob &job = restored->job;
        const RemoteFileListSource &s = job.selection.source;
        std::vector<DownloadSource> sources;
        if (!s.address.isEmpty() || !s.nickname.isEmpty())
            sources.push_back(DownloadSource{TextPool::hubs().shared(s.address), TextPool::names().shared(s.nickname),
                                             job.selection.remotePath});
        DownloadQueueEntry entry = DownloadQueueEntry::make(
            job, QueuePriority::normal, std::max<qint64>(m_store.m_queue->nextOrder(), 0), std::move(sources));
        // It waits for the user: the restart holds were released before it came in.
        entry.restartHold = true;
        entry.partial = restored->partial;
        if (auto inserted = m_store.m_queue->insert(std::move(entry)); inserted) {
            m_store.changed();
            adopted = job.id;
        } else {
            failure = ::errorDescription(inserted.error());
        }
    } else {
        failure = L10n::tr(restored.error().message());
    }
    if (failure)
        m_store.setMessage(L10n::tr(ru("Прежняя загрузка не восстановлена: {0}", *failure)));
    if (!adopted) {
        if (!m_legacy->clear()) {
            m_store.m_refused.legacy = *m_legacy;
            m_store.retryRefusedLater();
        }
        m_store.persist();
        return;
    }
    // The old journal goes only once the row that takes its download over is on the disk: a
    // process ended in between finds the journal again, never a partial file that nothing names.
    clearOnceSaved(*m_legacy, *adopted);
}

QCoro::Task<> DownloadQueueStoreLaunch::clearOnceSaved(SingleDownloadJournal legacy, QUuid id)
{
    QPointer<DownloadQueueStore> store(&m_store);
    auto saving = m_store.rowSaved(id);
    const bool saved = co_await std::move(saving);
    // A deletion the disk would not keep is tried again while the application runs.
    if (store && saved && !legacy.clear()) {
        store->m_refused.legacy = legacy;
        store->retryRefusedLater();
    }
}

void DownloadQueueStoreLaunch::sourcesMayHaveChanged()
{
    for (const auto &runner : std::as_const(m_store.m_runners))
        runner->wake();
    if (m_meetPending)
        return;
    m_meetPending = true;
    m_meetTimer.start();
}

void DownloadQueueStoreLaunch::meet()
{
    m_meetPending = false;
    if (m_meetAwaitedPeople)
        m_meetAwaitedPeople();
    m_store.scheduleSoon(false);
}

QueuePersonRemoval DownloadQueueStoreLaunch::removeEverywhere(const QString &nickname)
{
    // A source that is connecting or transferring for its job stays; the queue lists the entry
    // as active now.
    QueuePersonRemoval result = m_store.m_queue->removePerson(nickname, [this](const DownloadQueueEntry &entry,
                                                                                 const DownloadSource &source) {
        return m_store.m_records.kept().active.value(entry.id()).contains(source);
    });
    if (result.removedFrom.empty())
        return result;
    m_store.changed();
    QHash<QUuid, QHash<DownloadSource, DownloadQueueStore::SourceHealth>> health = m_store.m_records.kept().health;
    for (const QUuid &id : result.removedFrom) {
        const auto records = health.find(id);
        if (records == health.end())
            continue;
        records->removeIf([&](const auto &it) { return it.key().nickname == nickname; });
    }
    m_store.m_records.kept().health = std::move(health);
    m_store.persist();
    m_store.project(false);
    return result;
}

void DownloadQueueStoreLaunch::removePerson(const std::vector<DownloadSource> &sources, const QUuid &job)
{
    for (const DownloadSource &source : sources) {
        if (m_store.m_records.kept().active.value(job).contains(source))
            continue;
        auto entry = m_store.m_queue->entry(job);
        // An entry's last source is never taken.
        if (!entry || entry->sources.size() < 2)
            continue;
        const auto found = std::find(entry->sources.begin(), entry->sources.end(), source);
        if (found == entry->sources.end())
            continue;
        entry->sources.erase(found);
        m_store.m_queue->rewrite(std::move(*entry));
        m_store.changed();
        auto &health = m_store.m_records.kept().health;
        if (const auto records = health.find(job); records != health.end()) {
            records->remove(source);
            if (records->isEmpty())
                health.erase(records);
        }
        m_store.persist();
        m_store.project(false);
    }
}

void DownloadQueueStoreLaunch::attachHistory(std::shared_ptr<CompletedDownloadIndex> completed)
{
    m_hasHistory = true;
    m_completed = std::move(completed);
}

std::optional<QSet<CompletedDownloadIndex::Identity>>
DownloadQueueStoreLaunch::downloadedAmong(const QSet<CompletedDownloadIndex::Identity> &asked) const
{
    if (!m_hasHistory)
        return QSet<CompletedDownloadIndex::Identity>{};
    if (!m_completed)
        return std::nullopt;
    auto found = m_completed->matches(asked);
    if (!found)
        return std::nullopt;
    return std::move(found).value();
}

std::optional<DownloadQueueError> DownloadQueueStoreLaunch::downloadedBefore(const SingleDownloadJob &job) const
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
