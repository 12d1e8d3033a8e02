// Dropping a person as a source: from one job, or by nickname from every job in the queue.
#include "BrindleApp/queuestore/DownloadQueueStore.h"

QueuePersonRemoval DownloadQueueStore::removeEverywhere(const QString &nickname)
{
    // A source that is connecting or transferring for its job stays; the queue lists the entry
    // as active now.
    QueuePersonRemoval result = m_queue->removePerson(nickname, [this](const DownloadQueueEntry &entry,
                                                                         const DownloadSource &source) {
        return m_records.kept().active.value(entry.id()).contains(source);
    });
    if (result.removedFrom.empty())
        return result;
    changed();
    QHash<QUuid, QHash<DownloadSource, SourceHealth>> health = m_records.kept().health;
    for (const QUuid &id : result.removedFrom) {
        const auto records = health.find(id);
        if (records == health.end())
            continue;
        records->removeIf([&](const auto &it) { return it.key().nickname == nickname; });
    }
    m_records.kept().health = std::move(health);
    persist();
    project(false);
    return result;
}

void DownloadQueueStore::removePerson(const std::vector<DownloadSource> &sources, const QUuid &job)
{
    for (const DownloadSource &source : sources) {
        if (m_records.kept().active.value(job).contains(source))
            continue;
        auto entry = m_queue->entry(job);
        // An entry's last source is never taken.
        if (!entry || entry->sources.size() < 2)
            continue;
        const auto found = std::find(entry->sources.begin(), entry->sources.end(), source);
        if (found == entry->sources.end())
            continue;
        entry->sources.erase(found);
        m_queue->rewrite(std::move(*entry));
        changed();
        if (const auto records = m_records.kept().health.find(job); records != m_records.kept().health.end()) {
            records->remove(source);
            if (records->isEmpty())
                m_records.kept().health.erase(records);
        }
        persist();
        project(false);
    }
}
