#include "BrindleApp/history/TransferHistoryWorkers.h"

#include "BrindleApp/history/CompletedDownloadIndex.h"

#include "AppLocalization/L10n.h"

#include <pthread.h>

SerialQueue::SerialQueue(const char *name)
    : m_thread([this] { run(); })
{
    // Linux thread names stop at 15 characters; the tail tells the two queues apart.
    const std::string full(name);
    pthread_setname_np(m_thread.native_handle(), full.substr(full.size() > 15 ? full.size() - 15 : 0).c_str());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialQueue::async(std::function<void()> work)
{
    {
        std::lock_guard lock(m_lock);
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void SerialQueue::sync(const std::function<void()> &work)
{
    std::mutex doneLock;
    std::condition_variable doneWake;
    bool done = false;
    async([&] {
        work();
        std::lock_guard lock(doneLock);
        done = true;
        doneWake.notify_one();
    });
    std::unique_lock lock(doneLock);
    doneWake.wait(lock, [&] { return done; });
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [this] { return m_stopping || !m_work.empty(); });
            if (m_work.empty())
                return;
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        work();
    }
}

TransferHistoryLoadJob::TransferHistoryLoadJob(const TransferHistoryJournal &journal, std::shared_ptr<CompletedDownloadIndex> index,
                                               std::function<void()> completion)
{
    m_queue.async([this, journal, index = std::move(index), completion = std::move(completion)] {
        auto loaded = journal.load();
        if (!loaded) {
            m_result = Result<Snapshot, TransferHistoryError>::failure(loaded.error());
        } else {
            Snapshot snapshot;
            if (*loaded)
                snapshot.entries = std::move(**loaded);
            snapshot.ids.reserve(qsizetype(snapshot.entries.size()));
            for (const FinishedTransfer &t : snapshot.entries)
                snapshot.ids.insert(t.id);
            if (index)
                if (auto seeded = index->seed(snapshot.entries); !seeded)
                    snapshot.indexError = L10n::tr(CompletedDownloadIndex::userText(seeded.error()));
            m_result = std::move(snapshot);
        }
        if (completion)
            completion();
    });
}

Result<TransferHistoryLoadJob::Snapshot, TransferHistoryError> TransferHistoryLoadJob::finish()
{
    std::optional<Result<Snapshot, TransferHistoryError>> out;
    m_queue.sync([&] {
        if (!m_result)
            return;
        if (m_result->ok()) {
            out = std::move(*m_result);
            m_result = Snapshot{};
        } else {
            out = m_result;
        }
    });
    if (!out)
        return Result<Snapshot, TransferHistoryError>::failure(TransferHistoryError::unreadable());
    return std::move(*out);
}

void TransferHistoryWriter::submit(FinishedTransfers upserts, QSet<QUuid> removing,
                                   std::function<void(std::optional<QString>)> completion)
{
    m_queue.async([this, upserts = std::move(upserts), removing = std::move(removing), completion = std::move(completion)] {
        for (const QUuid &id : removing) {
            m_upserts.remove(id);
            m_removals.insert(id);
        }
        for (const FinishedTransfer &t : upserts) {
            m_removals.remove(t.id);
            m_upserts.insert(t.id, t);
        }
        const auto written = persist();
        if (completion)
            completion(written ? std::nullopt : std::optional<QString>(written.error().description()));
    });
}

Result<Unit, TransferHistoryError> TransferHistoryWriter::flush()
{
    std::optional<Result<Unit, TransferHistoryError>> out;
    m_queue.sync([&] { out = persist(); });
    return std::move(*out);
}

Result<Unit, TransferHistoryError> TransferHistoryWriter::persist()
{
    if (m_upserts.isEmpty() && m_removals.isEmpty())
        return Unit{};
    auto db = TransferHistoryDatabase::open(m_journal);
    if (!db)
        return Result<Unit, TransferHistoryError>::failure(db.error());
    const FinishedTransfers upserts(m_upserts.cbegin(), m_upserts.cend());
    if (auto applied = (*db)->apply(upserts, m_removals); !applied)
        return applied;
    m_upserts.clear();
    m_removals.clear();
    return Unit{};
}
