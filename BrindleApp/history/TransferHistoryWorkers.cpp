/*
 * Runs disk work on worker threads fed by a locked queue: one job loads the saved history once,
 * and one writer stores batches of changes. A submitted batch first lands in an inbox under a
 * lock, and a single queued drain moves it into pending sets that the worker alone touches.
 * Pending changes are cleared after a successful write, so a failed batch is carried into the next
 * one. Without a thread, the load and the writer answer with an error instead of waiting.
 */
#include "BrindleApp/history/TransferHistoryWorkers.h"

#include "BrindleApp/history/CompletedDownloadIndex.h"

#include "AppLocalization/L10n.h"

#include <new>
#include <pthread.h>
#include <system_error>

SerialQueue::SerialQueue(const char *name)
{
    // A system with no thread (or no memory) to give makes std::thread throw: the queue then
    // runs nothing, and its owner answers that as a failure of its own.
    try {
        // The thread is the last member declared, so the lock, the condition and the work list
        // that run() uses already exist when it starts.
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        return;
    } catch (const std::bad_alloc &) {
        return;
    }
    // Linux thread names stop at 15 characters; the tail tells the two queues apart.
    const std::string full(name);
    // Keeping the last 15 characters gives "history.restore" and "ory.persistence", whereas the
    // first 15 would be identical.
    pthread_setname_np(m_thread.native_handle(), full.substr(full.size() > 15 ? full.size() - 15 : 0).c_str());
}

SerialQueue::~SerialQueue()
{
    if (!started())
        return;
    {
        std::lock_guard lock(m_lock);
        // Set under the lock, so the worker cannot test its wait condition, miss this change and
        // then sleep through the wake-up.
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialQueue::async(std::function<void()> work)
{
    if (!started())
        return;
    {
        std::lock_guard lock(m_lock);
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void SerialQueue::sync(const std::function<void()> &work)
{
    if (!started())
        return;
    std::mutex doneLock;
    std::condition_variable doneWake;
    bool done = false;
    // The local variables can be captured by reference because this call does not return before
    // the work is done. It must not be called from the queue's own thread, which would wait for
    // itself forever.
    async([&] {
        work();
        std::lock_guard lock(doneLock);
        done = true;
        // Notified while the lock is held: otherwise the waiter could see done, return and destroy
        // doneWake while it is still in use here.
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
            // Stopping alone does not end the loop; work still queued is run first.
            if (m_work.empty())
                return;
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        // Runs with m_lock released, so the work itself may call async.
        work();
    }
}

TransferHistoryLoadJob::TransferHistoryLoadJob(const TransferHistoryJournal &journal, std::shared_ptr<CompletedDownloadIndex> index,
                                               std::function<void()> completion)
{
    if (!m_queue.started()) {
        m_result = Result<Snapshot, TransferHistoryError>::failure(TransferHistoryError::noThread());
        return;
    }
    m_queue.async([this, journal, index = std::move(index), completion = std::move(completion)] {
        auto loaded = journal.load();
        if (!loaded) {
            m_result = Result<Snapshot, TransferHistoryError>::failure(loaded.error());
        } else {
            Snapshot snapshot;
            // A load that succeeds with no stored history leaves the snapshot empty, which is not
            // an error.
            if (*loaded)
                snapshot.entries = std::move(**loaded);
            snapshot.ids.reserve(qsizetype(snapshot.entries.size()));
            for (const FinishedTransfer &t : snapshot.entries)
                snapshot.ids.insert(t.id);
            // A failed seeding does not fail the load: the entries are still delivered, with the
            // index's error text beside them.
            if (index)
                if (auto seeded = index->seed(snapshot.entries); !seeded)
                    snapshot.indexError = L10n::tr(CompletedDownloadIndex::userText(seeded.error()));
            m_result = std::move(snapshot);
        }
        // Called after the result is stored but still on the queue, so calling finish() directly
        // from it would deadlock.
        if (completion)
            completion();
    });
}

Result<TransferHistoryLoadJob::Snapshot, TransferHistoryError> TransferHistoryLoadJob::finish()
{
    if (!m_queue.started())
        return *m_result;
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
                                   QList<CompletedDownloadIndex::Identity> completed,
                                   std::function<void(Outcome)> completion)
{
    if (!m_queue.started()) {
        // Nothing can be written without the writer's thread; the caller hears so at once.
        if (completion)
            completion(Outcome{TransferHistoryError::noThread().description(), std::nullopt});
        return;
    }
    bool queue = false;
    {
        std::lock_guard lock(m_inboxLock);
        // Within one batch removals go first, so an id in both sets ends as an upsert. Across
        // batches the later one wins, and an id is never in both inbox sets.
        for (const QUuid &id : removing) {
            m_inboxUpserts.remove(id);
            m_inboxRemovals.insert(id);
        }
        for (FinishedTransfer &t : upserts) {
            m_inboxRemovals.remove(t.id);
            const QUuid id = t.id;
            m_inboxUpserts.insert(id, std::move(t));
        }
        m_inboxCompleted.append(completed);
        if (completion)
            m_inboxCompletions.push_back(std::move(completion));
        // The exchange yields the old flag: of three batches submitted before a drain starts, the
        // first queues it and the other two ride along.
        queue = !std::exchange(m_drainQueued, true);
    }
    if (queue)
        m_queue.async([this] { (void)drain(); });
}

Result<Unit, TransferHistoryError> TransferHistoryWriter::flush()
{
    std::optional<Result<Unit, TransferHistoryError>> out;
    m_queue.sync([&] { out = drain(); });
    if (!out)
        return Result<Unit, TransferHistoryError>::failure(TransferHistoryError::noThread());
    return std::move(*out);
}

Result<Unit, TransferHistoryError> TransferHistoryWriter::drain()
{
    std::vector<std::function<void(Outcome)>> completions;
    {
        std::lock_guard lock(m_inboxLock);
        // Cleared under the same lock that empties the inbox, so a batch arriving afterwards
        // queues a new drain and is not stranded.
        m_drainQueued = false;
        // The inbox is newer than what is pending. If an upsert of A is left from a failed write
        // and a removal of A arrives, A leaves m_upserts and enters m_removals.
        for (const QUuid &id : std::as_const(m_inboxRemovals)) {
            m_upserts.remove(id);
            m_removals.insert(id);
        }
        for (auto it = m_inboxUpserts.begin(); it != m_inboxUpserts.end(); ++it) {
            m_removals.remove(it.key());
            m_upserts.insert(it.key(), std::move(it.value()));
        }
        m_completed.append(m_inboxCompleted);
        m_inboxUpserts.clear();
        m_inboxRemovals.clear();
        m_inboxCompleted.clear();
        completions = std::exchange(m_inboxCompletions, {});
    }
    Outcome outcome;
    const auto written = persist();
    if (!written)
        outcome.history = written.error().description();
    // The index follows the history it is seeded from at every start, so a lost index write
    // costs nothing lasting; it is tried again with the next batch.
    if (m_index && !m_completed.isEmpty()) {
        if (auto recorded = m_index->recordAll(m_completed); recorded)
            m_completed.clear();
        else
            outcome.index = L10n::tr(CompletedDownloadIndex::userText(recorded.error()));
    }
    // Called without the inbox lock, so a completion may submit another batch, though it must not
    // call flush() on this thread.
    for (const auto &completion : completions)
        completion(outcome);
    return written;
}

Result<Unit, TransferHistoryError> TransferHistoryWriter::persist()
{
    // With nothing to store, success is returned without opening the database.
    if (m_upserts.isEmpty() && m_removals.isEmpty())
        return Unit{};
    if (!m_db) {
        auto db = TransferHistoryDatabase::open(m_journal);
        if (!db)
            return Result<Unit, TransferHistoryError>::failure(db.error());
        m_db = std::move(*db);
    }
    const FinishedTransfers upserts(m_upserts.cbegin(), m_upserts.cend());
    if (auto applied = m_db->apply(upserts, m_removals); !applied) {
        // Opened afresh for the next try: the folder or the file may have been replaced.
        m_db.reset();
        return applied;
    }
    m_upserts.clear();
    m_removals.clear();
    return Unit{};
}
