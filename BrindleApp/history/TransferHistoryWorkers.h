#pragma once
// The history's disk work off the main thread: a one-time load of a large history (which also
// seeds the completed-downloads index) and the writer that merges and writes batches. Each runs
// on a serial queue of its own with its own database connection; the writer keeps its open.
#include "BrindleApp/history/CompletedDownloadIndex.h"
#include "BrindleApp/history/TransferHistoryDatabase.h"

#include <QHash>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>

// Runs submitted work one piece at a time, in order, on one thread of its own.
class SerialQueue {
public:
    // Without a thread to be had, the queue runs nothing: `async` and `sync` return at once.
    explicit SerialQueue(const char *name);
    ~SerialQueue(); // runs what was submitted, then ends the thread
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    bool started() const { return m_thread.joinable(); }
    void async(std::function<void()> work);
    // Waits until everything submitted earlier has run, then runs `work` on the queue.
    void sync(const std::function<void()> &work);

private:
    void run();
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    bool m_stopping = false;
    std::thread m_thread;
};

class TransferHistoryLoadJob {
public:
    struct Snapshot {
        FinishedTransfers entries;
        QSet<QUuid> ids;
        std::optional<QString> indexError;
    };

    // Starts loading at once; `completion` is called on the job's queue when the result is stored.
    TransferHistoryLoadJob(const TransferHistoryJournal &journal, std::shared_ptr<CompletedDownloadIndex> index,
                           std::function<void()> completion);
    // Waits for the load if it is still running, then hands its result over. The snapshot is
    // moved out rather than copied (a large history is a large copy on the main thread), so a
    // later call finds the error again, or an empty snapshot; the store asks once.
    Result<Snapshot, TransferHistoryError> finish();
    // False when its thread could not be started: `finish` answers that failure at once.
    bool running() const { return m_queue.started(); }

private:
    std::optional<Result<Snapshot, TransferHistoryError>> m_result; // only on m_queue
    SerialQueue m_queue{"KestrixDC.history.restore"};
};

// Writes the history on one connection kept open for the writer's life, and the index of files
// downloaded before after it. Batches handed over while a write runs go together in the next
// transaction; every batch's completion is told the outcome of the write that carried it.
class TransferHistoryWriter {
public:
    struct Outcome {
        std::optional<QString> history; // the error's text, none when the records are on disk
        std::optional<QString> index;
    };

    explicit TransferHistoryWriter(TransferHistoryJournal journal, std::shared_ptr<CompletedDownloadIndex> index = {})
        : m_journal(std::move(journal)), m_index(std::move(index))
    {
    }

    // Merges the batch into what is pending and writes it all with whatever else arrived
    // meanwhile; `completion` runs on the writer's thread. What fails stays pending for the next
    // batch; an answer of success means every record handed over so far is on disk.
    void submit(FinishedTransfers upserts, QSet<QUuid> removing, QList<CompletedDownloadIndex::Identity> completed,
                std::function<void(Outcome)> completion);
    // Waits for earlier batches, then writes whatever they left pending.
    Result<Unit, TransferHistoryError> flush();
    // False when its thread could not be started: nothing is ever written.
    bool running() const { return m_queue.started(); }

private:
    // Takes everything handed over and writes it; on the writer's thread only.
    Result<Unit, TransferHistoryError> drain();
    Result<Unit, TransferHistoryError> persist();

    TransferHistoryJournal m_journal;
    std::shared_ptr<CompletedDownloadIndex> m_index;
    std::mutex m_inboxLock;
    QHash<QUuid, FinishedTransfer> m_inboxUpserts;
    QSet<QUuid> m_inboxRemovals;
    QList<CompletedDownloadIndex::Identity> m_inboxCompleted;
    std::vector<std::function<void(Outcome)>> m_inboxCompletions;
    bool m_drainQueued = false;
    std::unique_ptr<TransferHistoryDatabase> m_db; // only on m_queue
    QHash<QUuid, FinishedTransfer> m_upserts; // only on m_queue
    QSet<QUuid> m_removals;                   // only on m_queue
    QList<CompletedDownloadIndex::Identity> m_completed; // only on m_queue
    SerialQueue m_queue{"KestrixDC.history.persistence"}; // last: its thread ends first
};
