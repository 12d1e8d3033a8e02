#pragma once
// The history's disk work off the main thread: a one-time load of a large history (which also
// seeds the completed-downloads index) and the writer that merges and writes batches. Each runs
// on a serial queue of its own with its own database connection.
#include "BrindleApp/history/TransferHistoryDatabase.h"

#include <QHash>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class CompletedDownloadIndex;

// Runs submitted work one piece at a time, in order, on one thread of its own.
class SerialQueue {
public:
    explicit SerialQueue(const char *name);
    ~SerialQueue(); // runs what was submitted, then ends the thread
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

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

private:
    std::optional<Result<Snapshot, TransferHistoryError>> m_result; // only on m_queue
    SerialQueue m_queue{"KestrixDC.history.restore"};
};

class TransferHistoryWriter {
public:
    explicit TransferHistoryWriter(TransferHistoryJournal journal) : m_journal(std::move(journal)) {}

    // Merges the batch into what is pending and writes it all; `completion` gets none on success
    // or the error's text, on the writer's queue. What fails stays pending for the next batch.
    void submit(FinishedTransfers upserts, QSet<QUuid> removing, std::function<void(std::optional<QString>)> completion);
    // Waits for earlier batches, then writes whatever they left pending.
    Result<Unit, TransferHistoryError> flush();

private:
    Result<Unit, TransferHistoryError> persist();

    TransferHistoryJournal m_journal;
    QHash<QUuid, FinishedTransfer> m_upserts; // only on m_queue
    QSet<QUuid> m_removals;                   // only on m_queue
    SerialQueue m_queue{"KestrixDC.history.persistence"};
};
