#pragma once
// The queue engine: the indexed, searchable, sortable and pageable mirror of the download
// queue. It owns its own serial executor; every operation runs there, one at a time, and
// hands its result back as a QFuture that the application awaits (co_await with QCoro).
// Arguments and results are values, so nothing is shared with the caller's thread.
#include "QueueCore/QueueEngineExecutor.h"
#include "QueueCore/QueueMirror.h"
#include "QueueCore/UnrecordedAccesses.h"

#include <QFuture>
#include <QPromise>

#include <memory>
#include <type_traits>

class QueueEngine {
public:
    template <typename T>
    using DeltaResult = Result<T, QueueCoreDeltaError>;

    explicit QueueEngine(qint64 maximumEntries);
    QueueEngine(qint64 maximumEntries, QueueMirror::Limits limits);
    // Waits for the running operation; operations not yet started end cancelled.
    ~QueueEngine();
    QueueEngine(const QueueEngine &) = delete;
    QueueEngine &operator=(const QueueEngine &) = delete;

    qint64 maximumEntries() const { return m_maximumEntries; }
    QFuture<std::optional<qint64>> coreRevision();

    // Full loads.
    QFuture<DeltaResult<EngineSummary>> loadCoreRecords(QList<QueueCoreRecord> records, qint64 revision,
                                                        QueueCancelToken cancel = {});
    QFuture<DeltaResult<EngineSummary>> replaceCoreSnapshot(QList<QueueCoreRecord> records, qint64 from, qint64 to,
                                                            QueueCancelToken cancel = {});
    QFuture<Result<EngineSummary, QueueSnapshotError>> loadSnapshot(QUrl location, QueueCancelToken cancel = {});
    QFuture<Result<EngineSummary, QueueCoreSnapshotFailure>> loadCoreSnapshot(QUrl location, qint64 revision,
                                                                              QueueCancelToken cancel = {});
    QFuture<QList<QueueFolder>> folders();
    QFuture<EngineSummary> currentSummary();
    QFuture<bool> isReadOnly();

    // Change sets.
    QFuture<DeltaResult<qint64>> applyCoreChanges(QList<QueueCoreChange> changes, qint64 from, qint64 to,
                                                  QueueCancelToken cancel = {});

    // Listings and pages.
    QFuture<QuerySnapshot> prepare(QueueQuery query, QueueCancelToken cancel = {});
    QFuture<QList<QueueRow>> page(QuerySnapshot snapshot, qint64 offset, qint64 limit);
    QFuture<QList<QueueRow>> folderFilePage(QueueQuery query, qint64 offset, qint64 limit,
                                            QueueCancelToken cancel = {});
    QFuture<QList<QString>> targets(QuerySnapshot snapshot, QList<qint64> indices);
    QFuture<QSet<qint64>> idsForTargets(QList<QString> targets);
    QFuture<QSet<qint64>> ids(QuerySnapshot snapshot, QList<qint64> indices);
    QFuture<QList<qint64>> indexes(QuerySnapshot snapshot, QSet<qint64> ids);
    QFuture<QList<QString>> targets(QSet<qint64> ids, std::optional<QString> folderID);
    QFuture<qint64> setPriority(QueuePriority priority, QueueTarget target);

    // Demonstration contents.
    QFuture<EngineSummary> loadDemo(qint64 count);
    QFuture<qint64> advanceDemo();

    // Runs `work` on the engine's executor with exclusive access to the mirror, in turn with
    // every other operation.
    template <typename F>
    auto run(F work) -> QFuture<std::invoke_result_t<F &, QueueMirror &>>;

private:
    qint64 m_maximumEntries;
    std::unique_ptr<QueueMirror> m_mirror; // touched only on the executor's thread
    QueueEngineExecutor m_executor;        // declared last: stopped before the mirror goes
};

template <typename F>
auto QueueEngine::run(F work) -> QFuture<std::invoke_result_t<F &, QueueMirror &>>
{
    using T = std::invoke_result_t<F &, QueueMirror &>;
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QueueMirror *mirror = m_mirror.get();
    m_executor.post([promise = std::move(promise), mirror, work = std::move(work)]() mutable {
        if constexpr (std::is_void_v<T>)
            work(*mirror);
        else
            promise->addResult(work(*mirror));
        promise->finish();
        // When the caller has read the result and dropped its future by now, this thread frees
        // the result. That follows the read through the future's count inside Qt, which the
        // thread sanitizer cannot see; the drop is the only step kept from it.
        UnrecordedAccesses unrecorded;
        promise.reset();
    });
    return future;
}
