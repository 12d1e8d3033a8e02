/*
 * Turns each queue operation into a job for the engine's single worker thread. Each method packs
 * its arguments into a lambda and gives it to run(), which posts it and returns a future at once;
 * the lambda later calls the QueueMirror method of the same name. The lambdas own their arguments
 * because they outlive the call that created them. Checks on revisions and limits therefore happen
 * when the job runs, not when it is posted.
 */
#include "QueueCore/QueueEngine.h"

QueueEngine::QueueEngine(qint64 maximumEntries) : QueueEngine(maximumEntries, QueueMirror::Limits{}) {}

QueueEngine::QueueEngine(qint64 maximumEntries, QueueMirror::Limits limits)
    : m_mirror(std::make_unique<QueueMirror>(maximumEntries, limits))
{
    // Read back from the mirror because it clamps the value: asking for 0 gives 1. With this copy,
    // maximumEntries() can answer on the caller's thread without touching the mirror.
    m_maximumEntries = m_mirror->maximumEntries();
}

QueueEngine::~QueueEngine() = default;

QFuture<std::optional<qint64>> QueueEngine::coreRevision()
{
    return run([](QueueMirror &m) { return m.coreRevision(); });
}

QFuture<QueueEngine::DeltaResult<EngineSummary>> QueueEngine::loadCoreRecords(QList<QueueCoreRecord> records,
                                                                              qint64 revision, QueueCancelToken cancel)
{
    // The token is tested again when the job's turn comes, before any record is looked at.
    return run([records = std::move(records), revision, cancel](QueueMirror &m) {
        return m.loadCoreRecords(records, revision, cancel);
    });
}

// `from` is compared with the revision the mirror has when the job runs. If two replacements from
// 3 to 4 are posted together and the first succeeds, the second finds revision 4 and fails with
// staleRevision.
QFuture<QueueEngine::DeltaResult<EngineSummary>>
QueueEngine::replaceCoreSnapshot(QList<QueueCoreRecord> records, qint64 from, qint64 to, QueueCancelToken cancel)
{
    return run([records = std::move(records), from, to, cancel](QueueMirror &m) {
        return m.replaceCoreSnapshot(records, from, to, cancel);
    });
}

// The file is read on the worker thread, so the caller does not block, but operations posted later
// wait until the import ends.
QFuture<Result<EngineSummary, QueueSnapshotError>> QueueEngine::loadSnapshot(QUrl location, QueueCancelToken cancel)
{
    return run([location = std::move(location), cancel](QueueMirror &m) { return m.loadSnapshot(location, cancel); });
}

QFuture<Result<EngineSummary, QueueCoreSnapshotFailure>> QueueEngine::loadCoreSnapshot(QUrl location, qint64 revision,
                                                                                       QueueCancelToken cancel)
{
    return run([location = std::move(location), revision, cancel](QueueMirror &m) {
        return m.loadCoreSnapshot(location, revision, cancel);
    });
}

QFuture<QList<QueueFolder>> QueueEngine::folders()
{
    return run([](QueueMirror &m) { return m.folders(); });
}

QFuture<EngineSummary> QueueEngine::currentSummary()
{
    return run([](QueueMirror &m) { return m.currentSummary(); });
}

QFuture<bool> QueueEngine::isReadOnly()
{
    return run([](QueueMirror &m) { return m.isReadOnly(); });
}

QFuture<QueueEngine::DeltaResult<qint64>> QueueEngine::applyCoreChanges(QList<QueueCoreChange> changes, qint64 from,
                                                                        qint64 to, QueueCancelToken cancel)
{
    return run([changes = std::move(changes), from, to, cancel](QueueMirror &m) {
        return m.applyCoreChanges(changes, from, to, cancel);
    });
}

QFuture<QuerySnapshot> QueueEngine::prepare(QueueQuery query, QueueCancelToken cancel)
{
    return run([query = std::move(query), cancel](QueueMirror &m) { return m.prepare(query, cancel); });
}

// `snapshot` comes from an earlier prepare(). A load that runs between the two calls discards the
// prepared listing in the mirror.
QFuture<QList<QueueRow>> QueueEngine::page(QuerySnapshot snapshot, qint64 offset, qint64 limit)
{
    return run([snapshot, offset, limit](QueueMirror &m) { return m.page(snapshot, offset, limit); });
}

QFuture<QList<QueueRow>> QueueEngine::folderFilePage(QueueQuery query, qint64 offset, qint64 limit,
                                                     QueueCancelToken cancel)
{
    return run([query = std::move(query), offset, limit, cancel](QueueMirror &m) {
        return m.folderFilePage(query, offset, limit, cancel);
    });
}

QFuture<QList<QString>> QueueEngine::targets(QuerySnapshot snapshot, QList<qint64> indices)
{
    return run([snapshot, indices = std::move(indices)](QueueMirror &m) { return m.targets(snapshot, indices); });
}

// The result is a set, so ids cannot be matched to `targets` by position.
QFuture<QSet<qint64>> QueueEngine::idsForTargets(QList<QString> targets)
{
    return run([targets = std::move(targets)](QueueMirror &m) { return m.idsForTargets(targets); });
}

QFuture<QSet<qint64>> QueueEngine::ids(QuerySnapshot snapshot, QList<qint64> indices)
{
    return run([snapshot, indices = std::move(indices)](QueueMirror &m) { return m.ids(snapshot, indices); });
}

QFuture<QList<qint64>> QueueEngine::indexes(QuerySnapshot snapshot, QSet<qint64> ids)
{
    return run([snapshot, ids = std::move(ids)](QueueMirror &m) { return m.indexes(snapshot, ids); });
}

// Works from ids instead of a prepared listing. A reload keeps the id of each target that was
// already mirrored, so a selection held as ids can outlive it.
QFuture<QList<QString>> QueueEngine::targets(QSet<qint64> ids, std::optional<QString> folderID)
{
    return run([ids = std::move(ids), folderID = std::move(folderID)](QueueMirror &m) {
        return m.targets(ids, folderID);
    });
}

QFuture<qint64> QueueEngine::setPriority(QueuePriority priority, QueueTarget target)
{
    return run([priority, target = std::move(target)](QueueMirror &m) { return m.setPriority(priority, target); });
}

// Jobs run in posted order, so advanceDemo() may be posted right after this without waiting for
// the future.
QFuture<EngineSummary> QueueEngine::loadDemo(qint64 count)
{
    return run([count](QueueMirror &m) { return m.loadDemo(count); });
}

QFuture<qint64> QueueEngine::advanceDemo()
{
    return run([](QueueMirror &m) { return m.advanceDemo(); });
}
