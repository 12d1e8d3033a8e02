// Adding files and folder batches; pausing, resuming, priorities and removal.
#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/downloads/SingleDownloadPartialFile.h"
#include "BrindleApp/platform/DiskSteps.h"
#include "BrindleApp/foundation/TextPool.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
constexpr qint64 mebibyte = 1'048'576;
}

QueuePriority DownloadQueueStore::priority(const SingleDownloadJob &job, std::optional<QueuePriority> asked) const
{
    if (asked && *asked != QueuePriority::paused)
        return *asked;
    if (!setsPriorityBySize())
        return QueuePriority::normal;
    const qint64 size = job.selection.size;
    if (size < 10 * mebibyte)
        return QueuePriority::low;
    if (size < 256 * mebibyte)
        return QueuePriority::high;
    return QueuePriority::highest;
}

DownloadSource DownloadQueueStore::sourceOf(const SingleDownloadJob &job)
{
    const RemoteFileListSource &s = job.selection.source;
    return DownloadSource{TextPool::hubs().shared(s.address), TextPool::names().shared(s.nickname),
                          job.selection.remotePath};
}

DownloadQueueEntry DownloadQueueStore::newEntry(const SingleDownloadJob &job, QueuePriority priority, bool held,
                                                bool withSource) const
{
    std::vector<DownloadSource> sources;
    if (withSource)
        sources.push_back(sourceOf(job));
    const QueuePriority stored = priority == QueuePriority::paused ? QueuePriority::normal : priority;
    DownloadQueueEntry entry =
        DownloadQueueEntry::make(job, stored, std::max<qint64>(m_queue->nextOrder(), 0), std::move(sources));
    entry.held = held;
    return entry;
}

Result<Unit, DownloadQueueError> DownloadQueueStore::add(const SingleDownloadJob &job, std::optional<QueuePriority> asked)
{
    using R = Result<Unit, DownloadQueueError>;
    if (skipsDuplicates()) {
        const auto same = m_queue->matching(job.selection.tth, job.selection.size);
        if (!same.empty()) {
            if (m_queue->addSources({sourceOf(job)}, same.front().id()) > 0)
                changed();
            persist();
            project(false);
            scheduleSoon(true);
            return R::failure(DownloadQueueError::alreadyQueued);
        }
        if (const auto refused = m_launch.downloadedBefore(job))
            return R::failure(*refused);
    }
    const bool awaiting = job.selection.source.address.isEmpty() && !job.selection.source.nickname.isEmpty();
    auto inserted = m_queue->insert(newEntry(job, priority(job, asked), asked == QueuePriority::paused, !awaiting));
    if (!inserted)
        return R::failure(inserted.error());
    changed();
    persist();
    project(false);
    scheduleSoon(true);
    return Unit{};
}

DownloadQueueStore::PreparedBatch DownloadQueueStore::prepare(std::vector<std::pair<QString, SingleDownloadJob>> jobs)
{
    return prepare(std::move(jobs), {});
}

void DownloadQueueStore::insert(Batch &batch, qsizetype upTo)
{
    auto &jobs = batch.prepared.jobs;
    auto &result = batch.result;
    // The history is read once for the whole piece, not once per file: the piece goes in without
    // a turn of the event loop, so no download can finish between that read and the file's
    // turn, and each file gets the answer it would get asked alone.
    using Identity = CompletedDownloadIndex::Identity;
    const auto identity = [](const SingleDownloadJob &job) { return Identity{job.selection.tth.base32(), job.selection.size}; };
    std::optional<QSet<Identity>> before;
    if (skipsDuplicates() && batch.next < upTo) {
        QSet<Identity> asked;
        asked.reserve(upTo - batch.next);
        for (qsizetype i = batch.next; i < upTo; ++i)
            asked.insert(identity(jobs[size_t(i)].second));
        before = m_launch.downloadedAmong(asked);
    }
    while (batch.next < upTo) {
        const auto &[path, job] = jobs[size_t(batch.next)];
        ++batch.next;
        if (!job.destination || batch.prepared.unusable.contains(job.destination->directory)) {
            result.refused.append(path);
            continue;
        }
        const QString target = job.destination->path();
        const QString folded = target.toLower();
        const auto taken = batch.taken.constFind(folded);
        if (taken != batch.taken.constEnd() && *taken != target) {
            result.conflicting.append(path);
            continue;
        }
        batch.taken.insert(folded, target);
        std::optional<QUuid> into;
        if (skipsDuplicates()) {
            const auto same = m_queue->matching(job.selection.tth, job.selection.size);
            if (!same.empty())
                into = same.front().id();
        } else if (const auto unfinished = m_queue->unfinished(job)) {
            into = unfinished->id();
        }
        if (into) {
            if (m_queue->addSources({sourceOf(job)}, *into) > 0) {
                changed();
                result.sourced.append(*into);
            } else {
                result.skipped.append(path);
            }
            continue;
        }
        if (skipsDuplicates()) {
            const auto refused = !before ? m_launch.downloadedBefore(job)
                                 : before->contains(identity(job))
                                     ? std::optional(DownloadQueueError::previouslyDownloaded)
                                     : std::nullopt;
            if (refused) {
                if (*refused == DownloadQueueError::previouslyDownloaded)
                    result.downloadedBefore.append(path);
                else
                    result.refused.append(path);
                continue;
            }
        }
        const bool withSource = !job.selection.source.address.isEmpty() || !job.selection.source.nickname.isEmpty();
        auto inserted =
            m_queue->insert(newEntry(job, priority(job, batch.priority), batch.held, withSource));
        if (inserted) {
            changed();
            result.added.append(job.id);
        } else if (inserted.error() == DownloadQueueError::duplicateDestination) {
            result.conflicting.append(path);
        } else {
            result.refused.append(path);
        }
    }
}

DownloadQueueStore::Batch DownloadQueueStore::Batch::of(PreparedBatch prepared, std::optional<QueuePriority> asked,
                                                        bool held)
{
    Batch batch;
    batch.result.conflicting = prepared.conflicting;
    batch.result.refused = prepared.refused;
    batch.result.createdEmpty = prepared.createdEmpty;
    batch.result.existing = prepared.existing;
    batch.result.notMade = prepared.notMade;
    batch.prepared = std::move(prepared);
    batch.priority = asked;
    batch.held = held || asked == QueuePriority::paused;
    return batch;
}

QCoro::Task<DownloadQueueStore::FolderAddResult> DownloadQueueStore::addInBackground(
    PreparedBatch prepared, std::optional<QueuePriority> asked, bool held, qsizetype slice,
    std::function<void(qsizetype, qsizetype)> progress)
{
    QPointer<DownloadQueueStore> self(this);
    // Folders are made off the main thread: a big folder download names thousands of them. The
    // batch travels behind a pointer both ways, so no copy of it is ever freed on this thread.
    auto given = std::make_shared<PreparedBatch>(std::move(prepared));
    QFuture<std::shared_ptr<PreparedBatch>> made = QtConcurrent::run([given]() {
        auto out = std::make_shared<PreparedBatch>(DownloadQueueStore::prepare(std::move(given->jobs)));
        out->refused = given->refused + out->refused;
        out->createdEmpty = given->createdEmpty;
        out->existing = given->existing;
        out->conflicting = given->conflicting;
        out->notMade = given->notMade;
        out->unusable.unite(given->unusable);
        return out;
    });
    const std::shared_ptr<PreparedBatch> ready = co_await made;
    auto batch = std::make_shared<Batch>(Batch::of(std::move(*ready), asked, held));
    const qsizetype total = qsizetype(batch->prepared.jobs.size());
    const qsizetype step = std::max<qsizetype>(slice, 1);
    if (self && total >= readPiece) {
        // Every table the add fills grows once now, not by rehashing midway through a slice.
        self->m_queue->reserveMore(total);
        batch->taken.reserve(total);
    }
    if (progress)
        progress(0, total);
    while (self && batch->next < total) {
        // A slice is inserted in pieces with a yield between them: other main-thread work runs
        // in between, while progress is still reported per slice.
        const qsizetype end = std::min(batch->next + step, total);
        while (self && batch->next < end) {
            self->insert(*batch, std::min(batch->next + readPiece, end));
            if (batch->next < end)
                co_await QCoro::sleepFor(0ms);
        }
        if (!self)
            break;
        if (progress)
            progress(batch->next, total);
        co_await QCoro::sleepFor(1ms);
    }
    if (self) {
        self->persist();
        self->project(true);
        self->scheduleSoon(true);
    }
    FolderAddResult result = std::move(batch->result);
    // The handled jobs and the batch's map of targets are freed away from the main thread.
    releaseAway(std::move(batch));
    co_return result;
}

// --- edits

void DownloadQueueStore::stopForPause(const QUuid &id)
{
    if (const auto runner = m_runners.value(id))
        runner->requestPause();
}

void DownloadQueueStore::pause(const QSet<QUuid> &ids)
{
    m_queue->setHeld(true, ids);
    changed();
    for (const QUuid &id : ids)
        stopForPause(id);
    persist();
    project(false);
}

void DownloadQueueStore::resume(const QSet<QUuid> &ids)
{
    m_queue->setHeld(false, ids);
    for (const QUuid &id : m_queue->problemCount() > 0 ? ids : QSet<QUuid>{}) {
        const auto entry = m_queue->entry(id);
        if (entry && entry->problem)
            m_queue->setProblem(std::nullopt, id);
    }
    changed();
    persist();
    project(false);
    scheduleSoon(true);
}

void DownloadQueueStore::releaseRestartHolds()
{
    // Only the holds a restart left go; a file the user paused stays paused.
    m_queue->releaseRestartHolds();
    changed();
    persist();
    project(false);
    scheduleSoon(true);
}

void DownloadQueueStore::setPriority(QueuePriority priority, const QSet<QUuid> &ids)
{
    m_queue->setPriority(priority, ids);
    changed();
    if (priority == QueuePriority::paused) {
        for (const QUuid &id : ids)
            stopForPause(id);
    }
    persist();
    project(false);
    scheduleSoon(true);
}

bool DownloadQueueStore::passedItsCheck(const DownloadQueueEntry &entry)
{
    const SingleDownloadState &state = entry.job.state;
    return state.kind() == SingleDownloadState::Kind::completed
        || (state.kind() == SingleDownloadState::Kind::failed
            && state.failure() == SingleDownloadFailure::destinationCollision);
}

std::optional<DownloadQueueJournal::Removal> DownloadQueueStore::removalOf(const DownloadQueueEntry &entry)
{
    const SingleDownloadJob &job = entry.job;
    // A finished file stands at its destination: it is the download itself and stays there.
    if (!entry.partial || !job.destination || job.state.kind() == SingleDownloadState::Kind::completed)
        return std::nullopt;
    // A file that passed its whole-file check but found its name taken is the download itself
    // too: it takes a free name beside its destination instead of being deleted.
    return DownloadQueueJournal::Removal{job.id, job.destination->partialPath(job.id), job.destination->path(),
                                         *entry.partial, job.selection.size, passedItsCheck(entry)};
}

void DownloadQueueStore::deletePartial(const DownloadQueueEntry &entry)
{
    // Only the file the entry made, while it is still that same single-link regular file, so a
    // file someone else put at the path is never deleted; never one that passed its check.
    if (auto removal = removalOf(entry); removal && !removal->keep)
        (void)DownloadQueueJournal::finishRemoval(*removal);
}

void DownloadQueueStore::takeOut(const QSet<QUuid> &ids)
{
    // The queue decides first: when it refuses, the files stay with the entries that still need
    // them.
    auto removed = m_queue->remove(ids, running());
    if (!removed)
        return;
    changed();
    for (const QUuid &id : ids) {
        m_records.kept().health.remove(id);
        m_records.kept().wholeFileMismatches.remove(id);
    }
    if (removed->empty())
        return;
    // Noted before the deletions reach the writer, so the write that deletes a row carries its
    // mark.
    for (const DownloadQueueEntry &entry : *removed)
        if (auto removal = removalOf(entry))
            m_removalMarks.insert(entry.id(), std::move(*removal));
    persist();
    removeWhenWritten(this, std::make_shared<const std::vector<DownloadQueueEntry>>(std::move(*removed)));
}

void DownloadQueueStore::remove(const QSet<QUuid> &ids)
{
    if (m_restoring)
        m_removedWhileRestoring.unite(ids);
    QSet<QUuid> remaining;
    for (const QUuid &id : ids) {
        if (const auto runner = m_runners.value(id)) {
            // A running download is paused first: its file is kept, and what the run ended with
            // (bytes, a file that passed its check) is known when its runner has ended, which
            // then removes it (`runnerEnded`). Its row's deletion is written now, with the other
            // removals, and with a mark naming the file the run writes to: a process ended while
            // the run stops finds the removal and finishes it, never the entry back. The file
            // goes only once the run has ended and the final mark is written.
            if (!m_pendingRemoval.contains(id)) {
                runner->requestPause();
                if (const auto entry = m_queue->entry(id); entry && entry->job.destination) {
                    const SingleDownloadJob &job = entry->job;
                    m_removalMarks.insert(id, DownloadQueueJournal::Removal{job.id, job.destination->partialPath(job.id),
                                                                            job.destination->path(),
                                                                            entry->partial.value_or(SingleDownloadPartialFile::Identity{}),
                                                                            job.selection.size, false});
                }
                m_pendingRemovals.insert(id);
            }
            m_pendingRemoval.insert(id);
        } else {
            remaining.insert(id);
        }
    }
    takeOut(remaining);
    emit willChange();
    m_projection.clearSelectedRowIDs();
    persist();
    project(false);
    scheduleSoon(true);
}

QCoro::Task<> DownloadQueueStore::removeWhenWritten(QPointer<DownloadQueueStore> self,
                                                    std::shared_ptr<const std::vector<DownloadQueueEntry>> gone)
{
    // A file goes only once its row's deletion is on disk with the mark that names the file: a
    // process ended in between finds either the row with its file or the mark, which the next
    // start finishes; never a row whose file is gone, nor a file that nothing names.
    ++self->m_removing;
    const auto done = qScopeGuard([self] {
        if (self)
            --self->m_removing;
    });
    QSet<QUuid> ids;
    for (const DownloadQueueEntry &entry : *gone)
        ids.insert(entry.id());
    // A write that fails (a full or read-only disk) leaves the deletions pending with their
    // marks: the entries stay removed in the window, the writes are tried again with a growing
    // pause, and the files go only once the rows' deletion and marks are on disk. A quit while
    // nothing can be written leaves rows and files as they are on disk, together.
    auto pause = firstWriteRetry;
    for (;;) {
        auto flushing = self->flushJournal();
        co_await std::move(flushing);
        if (!self)
            co_return;
        const bool written = !self->m_writer &&
                             std::none_of(ids.cbegin(), ids.cend(), [&](const QUuid &id) { return self->m_pendingRemovals.contains(id); });
        if (written)
            break;
        QElapsedTimer waited;
        waited.start();
        while (self && !self->m_stopped && waited.elapsed() < pause.count())
            co_await QCoro::sleepFor(50ms);
        if (!self || self->m_stopped)
            co_return;
        pause = std::min(pause * 2, lastWriteRetry);
    }
    std::vector<DownloadQueueJournal::Removal> marks;
    for (const DownloadQueueEntry &entry : *gone)
        if (auto mark = self->m_removalMarks.take(entry.id()); !mark.job.isNull())
            marks.push_back(std::move(mark));
    auto finishing = finishOnDisk(self, std::move(marks), std::move(ids));
    co_await std::move(finishing);
}

QCoro::Task<> DownloadQueueStore::finishOnDisk(QPointer<DownloadQueueStore> self,
                                               std::vector<DownloadQueueJournal::Removal> marks, QSet<QUuid> trees)
{
    ++self->m_removing;
    const auto done = qScopeGuard([self] {
        if (self)
            --self->m_removing;
    });
    // Handed to the worker behind shared pointers: the coroutine frame then holds nothing that a
    // lambda capture moved from.
    auto store = std::make_shared<const HashTreeStore>(self->m_trees);
    auto settling = std::make_shared<const std::vector<DownloadQueueJournal::Removal>>(std::move(marks));
    auto treeIDs = std::make_shared<const QSet<QUuid>>(std::move(trees));
    const DownloadQueueJournal journal = self->m_journal;
    struct Left {
        QString file; // the first removed download whose file stays
        std::optional<DownloadQueueJournal::Failure> marks;
        // What the disk refused, to be tried again, with the file each names.
        std::vector<DownloadQueueJournal::Removal> refused;
        QSet<QUuid> refusedTrees;
        QHash<QUuid, QString> names;
    };
    QFuture<Left> deleting = QtConcurrent::run([settling, treeIDs, store, journal] {
        Left left;
        QSet<QUuid> settled;
        for (const DownloadQueueJournal::Removal &removal : *settling) {
            if (DownloadQueueJournal::finishRemoval(removal)) {
                settled.insert(removal.job);
                continue;
            }
            left.refused.push_back(removal);
            left.names.insert(removal.job, QFileInfo(removal.destination).fileName());
            if (left.file.isEmpty())
                left.file = QFileInfo(removal.destination).fileName();
        }
        for (const QUuid &id : *treeIDs) {
            if (store->remove(id))
                continue;
            const auto named = std::find_if(settling->cbegin(), settling->cend(),
                                            [&](const DownloadQueueJournal::Removal &r) { return r.job == id; });
            const QString name = named != settling->cend() ? QFileInfo(named->destination).fileName() : store->path(id);
            left.refusedTrees.insert(id);
            left.names.insert(id, name);
            if (left.file.isEmpty())
                left.file = name;
        }
        // A mark that is not settled now is finished again at the next start.
        if (!settled.isEmpty())
            if (auto done = journal.settleRemovals(settled); !done)
                left.marks = done.error();
        return left;
    });
    const Left left = co_await deleting;
    if (!self)
        co_return;
    // The disk refused: said while it lasts, and tried again while the application runs (a mark
    // left unsettled by a quit meanwhile is finished by the next start).
    if (!left.file.isEmpty()) {
        RefusedSteps &refused = self->m_refused;
        refused.removals.insert(refused.removals.end(), left.refused.begin(), left.refused.end());
        refused.trees.unite(left.refusedTrees);
        for (auto it = left.names.cbegin(); it != left.names.cend(); ++it)
            refused.names.insert(it.key(), it.value());
        self->showRefused();
        self->retryRefusedLater();
    } else if (left.marks) {
        const QString text = L10n::tr(left.marks->message());
        self->setMessage(text);
        self->m_writeProblem = text;
    }
}

QSet<QUuid> DownloadQueueStore::jobIDs(const QSet<qint64> &rows) const
{
    QSet<QUuid> ids;
    for (const qint64 row : rows) {
        const auto job = m_projection.rowJobs().constFind(row);
        if (job != m_projection.rowJobs().constEnd())
            ids.insert(*job);
    }
    return ids;
}

QSet<QUuid> DownloadQueueStore::jobIDs(const QString &underFolder) const
{
    const QString prefix = underFolder.endsWith(QLatin1Char('/')) ? underFolder : underFolder + QLatin1Char('/');
    QSet<QUuid> ids;
    const auto targets = m_queue->targets();
    for (auto it = targets.cbegin(); it != targets.cend(); ++it) {
        if (it.key().startsWith(prefix))
            ids.insert(it.value());
    }
    return ids;
}

void DownloadQueueStore::removeFolder(const QString &folder)
{
    const QSet<QUuid> ids = jobIDs(folder);
    if (ids.isEmpty())
        return;
    qsizetype index = 0;
    const QList<DownloadQueueRowModel> &rows = m_projection.rows();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].jobID && ids.contains(*rows[i].jobID)) {
            index = i;
            break;
        }
    }
    m_projection.focusAfterRemoval(index, ids);
    remove(ids);
}
