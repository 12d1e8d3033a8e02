// The continuous queue list: its pages, its selection held as jobs (so it survives every new
// snapshot), revealing one job, and the folder rows shown above the files.
#include "BrindleApp/queuestore/DownloadQueueStoreSelection.h"

#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/NameOrder.h"
#include "BrindleApp/queue/DownloadLayout.h"
#include "BrindleApp/queuestore/EngineAnswer.h"
#include "QueueCore/QueueTextFolding.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include <algorithm>

using queuestore::answer;

// The engine's rows carry no job id, so the two sides are joined by target path: the row's folder
// and name make the path, and the queue tells which job holds it now, if one does.
std::optional<QUuid> DownloadQueueStoreSelection::jobOf(const QueueRow &row) const
{
    return m_store.m_queue->targetHolder(DownloadLayout::appended(row.folderPath, row.name));
}

QHash<qint64, QUuid> DownloadQueueStoreSelection::jobsOfRows(const QList<QueueRow> &rows) const
{
    QHash<qint64, QUuid> jobs;
    // A row whose path no job holds is left out; listRows then builds its model without a job.
    for (const QueueRow &row : rows) {
        if (const auto id = jobOf(row))
            jobs.insert(row.id, *id);
    }
    return jobs;
}

void DownloadQueueStoreSelection::useContinuousList()
{
    if (m_continuousList)
        return;
    emit m_store.willChange();
    m_continuousList = true;
}

// A new token overtakes the work that read the old one: resolveSelection drops its answer, and
// refreshContinuousList starts its round again.
QUuid DownloadQueueStoreSelection::newSelectionRequest()
{
    m_selectionRequest = QUuid::createUuid();
    return m_selectionRequest;
}

QCoro::Task<QList<DownloadQueueRowModel>> DownloadQueueStoreSelection::listRows(qint64 offset, QuerySnapshot snapshot)
{
    // The store, and this part with it, may be gone after the wait, so everything is then reached
    // through the weak pointer; the shared engine is kept alive by the coroutine itself.
    QPointer<DownloadQueueStore> self(&m_store);
    const std::shared_ptr<QueueEngine> engine = m_store.m_engine;
    auto paging = answer(engine->page(snapshot, offset, DownloadQueueStore::pageSize));
    const auto rows = co_await paging;
    // Rows are given only if their snapshot is still the list's and no new pass is asked for;
    // otherwise the answer is an empty list, as it is when the engine fails.
    if (!self || !rows || !self->m_selection.m_listSnapshot
        || self->m_selection.m_listSnapshot->id != snapshot.id || self->m_projection.m_projectionDirty)
        co_return {};
    const QHash<qint64, QUuid> jobs = self->m_selection.jobsOfRows(*rows);
    QList<DownloadQueueRowModel> models;
    models.reserve(rows->size());
    for (const QueueRow &row : *rows) {
        const auto job = jobs.constFind(row.id);
        models.append(self->rowModel(row, job == jobs.constEnd() ? std::nullopt : std::optional<QUuid>(*job)));
    }
    co_return models;
}

void DownloadQueueStoreSelection::selectListRows(QList<qint64> positions)
{
    // Positions mean something only within one snapshot; without one, or while the list updates,
    // the request is dropped and the old selection stays.
    if (m_listUpdating || !m_listSnapshot)
        return;
    std::sort(positions.begin(), positions.end());
    emit m_store.willChange();
    m_selectionFromOutline = false;
    const QUuid token = newSelectionRequest();
    m_resolvingSelection = true;
    // The positions stand at once, but their jobs are known only after the engine's answer; until
    // then the set is empty, so the previous selection's jobs are not taken for the new one's.
    m_continuousJobs.clear();
    m_store.m_projection.m_selectedRowIDs.clear();
    m_listSelection = positions;
    m_selectionTaskRunning = true;
    resolveSelection(&m_store, *m_listSnapshot, std::move(positions), token);
}

// The arguments are taken by value so that they live through the wait. The weak pointer must be
// set on entry, as it is read before the first check.
QCoro::Task<> DownloadQueueStoreSelection::resolveSelection(QPointer<DownloadQueueStore> self, QuerySnapshot snapshot,
                                                            QList<qint64> positions, QUuid token)
{
    const std::shared_ptr<QueueEngine> engine = self->m_engine;
    auto asking = answer(engine->targets(snapshot, positions));
    const auto targets = co_await asking;
    if (!self)
        co_return;
    // Only the latest request's own task clears the running mark; an overtaken one drops its answer.
    if (self->m_selection.m_selectionRequest != token)
        co_return;
    self->m_selection.m_selectionTaskRunning = false;
    // With no answer, or a newer snapshot in place, the positions cannot be turned into jobs; only
    // the resolving mark is ended, and announced if it was set.
    if (!targets || !self->m_selection.m_listSnapshot || self->m_selection.m_listSnapshot->id != snapshot.id) {
        if (self->m_selection.m_resolvingSelection) {
            emit self->willChange();
            self->m_selection.m_resolvingSelection = false;
        }
        co_return;
    }
    QSet<QUuid> jobs;
    for (const QString &path : *targets) {
        if (const auto id = self->m_queue->targetHolder(path))
            jobs.insert(*id);
    }
    emit self->willChange();
    self->m_selection.m_continuousJobs = std::move(jobs);
    self->m_selection.m_resolvingSelection = false;
    ++self->m_projection.m_revision;
}

void DownloadQueueStoreSelection::selectLoadedListRows(QList<qint64> positions,
                                                       const QList<DownloadQueueRowModel> &rows)
{
    emit m_store.willChange();
    newSelectionRequest();
    // An overtaken resolveSelection returns before it clears this mark, so it is cleared here.
    m_selectionTaskRunning = false;
    m_selectionFromOutline = false;
    QSet<QUuid> jobs;
    // The rows are already loaded, so their jobs are known without asking the engine; a row can
    // outlast its job, hence the check against the queue.
    for (const DownloadQueueRowModel &row : rows) {
        if (row.jobID && m_store.m_queue->entry(*row.jobID))
            jobs.insert(*row.jobID);
    }
    m_continuousJobs = std::move(jobs);
    std::sort(positions.begin(), positions.end());
    m_listSelection = std::move(positions);
    m_resolvingSelection = false;
    ++m_store.m_projection.m_revision;
}

void DownloadQueueStoreSelection::selectOutlineFiles(const QSet<QUuid> &jobs)
{
    emit m_store.willChange();
    newSelectionRequest();
    m_selectionTaskRunning = false;
    m_selectionFromOutline = true;
    m_continuousList = true;
    QSet<QUuid> queued;
    for (const QUuid &id : jobs) {
        if (m_store.m_queue->entry(id))
            queued.insert(id);
    }
    m_continuousJobs = std::move(queued);
    m_resolvingSelection = false;
    // Only a single file asks for a reveal; with two or more, the reveal index stays as it was.
    m_revealRequested = jobs.size() == 1;
    m_store.project(true);
}

void DownloadQueueStoreSelection::reveal(const QUuid &job)
{
    // Only the job is set here; its position is found by refreshContinuousList, which also answers
    // the reveal request.
    if (m_continuousList) {
        emit m_store.willChange();
        m_continuousJobs = {job};
        m_revealRequested = true;
        m_store.project(true);
        return;
    }
    // Without the continuous list only the current page is searched, and a job that is not on it
    // leaves the selection unchanged.
    const QHash<qint64, QUuid> &rowJobs = m_store.m_projection.rowJobs();
    for (auto it = rowJobs.cbegin(); it != rowJobs.cend(); ++it) {
        if (it.value() == job) {
            m_store.setSelectedRowIDs({it.key()});
            return;
        }
    }
}

// Carries the selection from the old snapshot to this one: jobs to target paths, paths to row ids,
// ids to positions. The new snapshot, positions and jobs are put in place together after the last
// wait, so positions are not paired with a snapshot they were not taken from.
QCoro::Task<> DownloadQueueStoreSelection::refreshContinuousList(QuerySnapshot snapshot)
{
    if (!m_continuousList) {
        m_listSnapshot = snapshot;
        co_return;
    }
    QPointer<DownloadQueueStore> self(&m_store);
    const std::shared_ptr<QueueEngine> engine = m_store.m_engine;
    for (;;) {
        // Read before the waits and compared after them; each round rereads both the token and the
        // jobs.
        const QUuid token = self->m_selection.m_selectionRequest;
        QSet<QUuid> kept;
        QList<QString> paths;
        for (const QUuid &id : std::as_const(self->m_selection.m_continuousJobs)) {
            if (const auto entry = self->m_queue->entry(id)) {
                kept.insert(id);
                paths.append(entry->target);
            }
        }
        auto finding = answer(engine->idsForTargets(paths));
        const auto ids = co_await finding;
        if (!self)
            co_return;
        // A failed answer counts as an empty one here and below, so the round still ends with the
        // new snapshot in place.
        auto placing = answer(engine->indexes(snapshot, ids.value_or(QSet<qint64>{})));
        auto positions = co_await placing;
        if (!self)
            co_return;
        QList<qint64> sorted = positions.value_or(QList<qint64>{});
        std::sort(sorted.begin(), sorted.end());
        // The positions are turned back into paths to learn which of the selected jobs this
        // snapshot really shows.
        auto naming = answer(engine->targets(snapshot, sorted));
        const auto listed = co_await naming;
        if (!self)
            co_return;
        // A selection made meanwhile is followed instead.
        if (self->m_selection.m_selectionRequest != token)
            continue;
        emit self->willChange();
        self->m_selection.m_listSnapshot = snapshot;
        // Files chosen in the outline need not be in the list, so they stay selected while queued;
        // a selection made in the list shrinks to what is shown. With A and B selected and B
        // filtered out, the outline keeps both and the list keeps A.
        if (self->m_selection.m_selectionFromOutline) {
            self->m_selection.m_continuousJobs = kept;
        } else {
            QSet<QUuid> shown;
            for (const QString &path : listed.value_or(QList<QString>{})) {
                // The holder is asked for after the waits, when another job may have taken the
                // path; the check against the kept jobs stops it from being selected by accident.
                if (const auto id = self->m_queue->targetHolder(path); id && kept.contains(*id))
                    shown.insert(*id);
            }
            self->m_selection.m_continuousJobs = std::move(shown);
        }
        self->m_selection.m_listSelection = sorted;
        if (self->m_selection.m_revealRequested) {
            // The lowest position is revealed: 7 for positions 7 and 40. The version rises even
            // when the index is the same or empty, so a repeated reveal can be told from the last.
            self->m_selection.m_listRevealIndex =
                sorted.isEmpty() ? std::nullopt : std::optional<qint64>(sorted.first());
            ++self->m_selection.m_listRevealVersion;
            self->m_selection.m_revealRequested = false;
        }
        self->m_selection.m_resolvingSelection = false;
        ++self->m_selection.m_listGeneration;
        co_return;
    }
}

// With a folder filter these are the folders directly below it, without one the top folders. A
// search without a filter gives none; within a folder it narrows the children by name.
QList<QueueFolder> DownloadQueueStoreSelection::childFolders() const
{
    const DownloadQueueStoreProjection &list = m_store.m_projection;
    QList<QueueFolder> folders;
    if (list.m_folderFilter)
        folders = list.m_folderContents.value(*list.m_folderFilter);
    else if (list.m_search.isEmpty())
        folders = list.m_folderRoots;
    if (!list.m_search.isEmpty()) {
        const QString needle = QueueTextFolding::fold(list.m_search);
        // Both sides are folded the same way, so the match is made on folded text, anywhere in the
        // name.
        folders.removeIf([&](const QueueFolder &f) { return !QueueTextFolding::fold(f.name).contains(needle); });
    }
    const QCollator &collator = NameOrder::collator();
    const bool byName = list.m_sort == QueueSort::name;
    std::stable_sort(folders.begin(), folders.end(), [&](const QueueFolder &a, const QueueFolder &b) {
        // Equal sizes fall through to the name, which runs upwards whichever way the sizes go: b
        // with 5, c with 9 and a with 5, sorted downwards, give c, a, b.
        if (list.m_sort == QueueSort::size && a.totalBytes != b.totalBytes)
            return list.m_ascending ? a.totalBytes < b.totalBytes : a.totalBytes > b.totalBytes;
        const int order = collator.compare(a.name, b.name);
        // The direction turns the names only when the list is sorted by name; under other sorts
        // they run upwards.
        return byName && !list.m_ascending ? order > 0 : order < 0;
    });
    return folders;
}
