// The records the download scheduler keeps of sources and people, held for the queue store.
#include "BrindleApp/queuestore/DownloadQueueStoreRecords.h"

using Clock = std::chrono::steady_clock;

std::optional<QString> QueueSourceHealth::localizedProblem() const
{
    // The most specific record wins: a file list error hides the other two, and a failure hides
    // the plain problem text, which may itself be empty.
    if (slotProblem)
        return slotProblem->errorDescription();
    if (!failure)
        return problem;
    QString text = title(*failure);
    // The detail counts only beside a failure: a title "X" with the detail "Y" reads "X · Y".
    if (failureDetail)
        text += QStringLiteral(" · ") + *failureDetail;
    return text;
}

// --- the records the scheduler keeps

namespace {
// Sets or clears one source's record of one job; a job left without records goes from the map.
template <typename Record>
void putRecord(QHash<QUuid, QHash<DownloadSource, Record>> &map, const QUuid &job, const DownloadSource &source,
               std::optional<Record> record)
{
    if (record) {
        map[job].insert(source, std::move(*record));
        return;
    }
    // Looked up with find, since operator[] would leave an empty inner map for a job that had no
    // records.
    const auto it = map.find(job);
    if (it == map.end())
        return;
    it->remove(source);
    if (it->isEmpty())
        map.erase(it);
}
} // namespace

// The keeper's records are borrowed, so they must outlive their use here. What the store gathered
// itself is dropped at each call, not passed on to the new keeper.
void DownloadQueueStoreRecords::keepIn(QueueRecordKeeper keeper)
{
    m_own = {};
    m_records = keeper.records ? keeper.records : &m_own;
    // A clock or callback given without records is ignored; records given without a clock get the
    // real one.
    m_now = keeper.records && keeper.now ? std::move(keeper.now) : [] { return Clock::now(); };
    m_wallClock = keeper.records && keeper.wallClock ? std::move(keeper.wallClock)
                                                     : [] { return QDateTime::currentDateTime(); };
    m_hasSource = keeper.records ? std::move(keeper.hasSource) : nullptr;
    m_storageWait = keeper.records ? std::move(keeper.storageWait) : nullptr;
}

void DownloadQueueStoreRecords::setSourceHealth(const QUuid &job, const DownloadSource &source,
                                                std::optional<QueueSourceHealth> health)
{
    putRecord(m_records->health, job, source, std::move(health));
}

// Held by person and not by job, so one rest stands for that person across jobs.
void DownloadQueueStoreRecords::setPersonRest(const DownloadPerson &person, std::optional<QueueSourceHealth> rest)
{
    if (rest)
        m_records->rest.insert(person, std::move(*rest));
    else
        m_records->rest.remove(person);
}

void DownloadQueueStoreRecords::setActivity(const QUuid &job, const DownloadSource &source,
                                            std::optional<QueueSourceActivity> activity)
{
    putRecord(m_records->active, job, source, activity);
}
