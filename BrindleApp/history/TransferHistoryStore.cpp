/*
 * Keeps finished transfers in memory, newest first, and hands changes to a background writer in
 * batches. A new record is listed at once and stays pending until a timer or a direct call reaches
 * save(); the writer's answer returns as a queued call on the store. While a large history is
 * being read, new records are put off and replayed by finishLoading(). Changes to the list raise a
 * revision, so a copy held elsewhere can catch up through changesSince() and apply(). Index
 * lookups and file checks run in the thread pool and leave their answers in caches here.
 */
#include "BrindleApp/history/TransferHistoryStore.h"

#include "BrindleApp/history/TransferHistoryWorkers.h"
#include "BrindleApp/platform/XdgPaths.h"

#include "AppLocalization/L10n.h"

#include <QFile>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <limits>
#include <sys/stat.h>

namespace {

// The stores that flushAll() walks. The list is built on first use and has no lock, so stores must
// be created, destroyed and flushed on one thread.
QList<TransferHistoryStore *> &instances()
{
    static QList<TransferHistoryStore *> all;
    return all;
}

// Cached answers are inserted at the default cost of 1, so this is a number of answers, after
// which the least recently used are dropped.
constexpr int displayCacheLimit = 4096;
// Bounds only what recordDownload() adds; checkFiles() and locate() do not look at it.
constexpr int fileStatesLimit = 200;
constexpr double uploadMergeWindow = 1800; // seconds
// Uploads wait this long, so several merges into one row can share a write.
constexpr int delayedSaveMs = 2000;
// Downloads that finish within this of each other go to the writer in one hand-over, and come
// back as one answer: a folder of small files finishes hundreds a second.
constexpr int batchedSaveMs = 40;
// Identities asked of the index in one task: 300 waiting ones take three rounds of 128, 128 and
// 44.
constexpr qsizetype lookupBatch = 128;

QString unavailableIndexText() { return L10n::tr(CompletedDownloadIndex::userText(CompletedDownloadIndex::Failure::unavailable)); }

} // namespace

// The index is opened before the writer and the load job because both are given it. Without a
// journal there is no writer, and the history lives in memory only.
TransferHistoryStore::TransferHistoryStore(std::optional<TransferHistoryJournal> journal, QObject *parent)
    : QObject(parent), m_journal(std::move(journal))
{
    m_sessionStartedAt.start();
    m_completedDisplayCache.setMaxCost(displayCacheLimit);
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_writeTimer, &QTimer::timeout, this, [this] { save(); });
    auto index = CompletedDownloadIndex::open(m_journal ? std::optional<QString>(m_journal->directory()) : std::nullopt);
    if (index) {
        m_completedIndex = *index;
    } else if (const auto *failure = std::get_if<CompletedDownloadIndex::Failure>(&index.error())) {
        m_message = L10n::tr(CompletedDownloadIndex::userText(*failure));
    } else {
        m_message = QString::fromStdString(std::get<std::error_code>(index.error()).message());
    }
    if (m_journal)
        m_writer = std::make_unique<TransferHistoryWriter>(*m_journal, m_completedIndex);

    if (m_journal && m_journal->needsBackgroundLoad()) {
        m_isLoading = true;
        // The callback only posts a queued call, so finishLoading() runs on the store's own thread
        // and not on the one that read the files.
        m_loadJob = std::make_unique<TransferHistoryLoadJob>(*m_journal, m_completedIndex, [this] {
            QMetaObject::invokeMethod(this, [this] { finishLoading(); }, Qt::QueuedConnection);
        });
    } else {
        restoreSynchronously();
    }
    if (m_loadJob && !m_loadJob->running())
        finishLoading(); // no thread to read in: it answers the failure at once
    // Without the writer's thread nothing can be written: the history stays read-only and says
    // why, and the quit is refused rather than a record being lost unsaid.
    if (m_writer && !m_writer->running()) {
        m_writable = false;
        m_message = TransferHistoryError::noThread().description();
    }
    instances().append(this);
}

// Nothing here calls save(), so records still pending must be flushed before the store is
// destroyed.
TransferHistoryStore::~TransferHistoryStore()
{
    instances().removeAll(this);
    // The running file check shares ownership of this flag, so it can still read it and stop early
    // after the store is gone.
    if (m_checkCancelled)
        m_checkCancelled->store(true);
    // Both queues end here, so no callback of theirs can reach a store that is going away.
    m_loadJob.reset();
    m_writer.reset();
}

QString TransferHistoryStore::defaultDirectory() { return XdgPaths::appDataDir() + QStringLiteral("/SingleDownload"); }

// A failed load leaves an empty, read-only list with the reason in the message. A missing history
// file is no failure: the list is empty and stays writable.
void TransferHistoryStore::restoreSynchronously()
{
    m_entries.clear();
    ++m_entriesRevision;
    if (m_journal) {
        auto loaded = m_journal->load();
        if (!loaded) {
            m_writable = false;
            m_message = loaded.error().description();
        } else if (*loaded) {
            m_entries = std::move(**loaded);
            ++m_entriesRevision;
        }
    }
    entriesReplaced();
    m_entryIDs.clear();
    for (const FinishedTransfer &t : m_entries)
        m_entryIDs.insert(t.id);
    if (m_completedIndex)
        if (auto seeded = m_completedIndex->seed(m_entries); !seeded)
            m_message = L10n::tr(CompletedDownloadIndex::userText(seeded.error()));
}

// Called by the queued callback, by the constructor when no thread started, or early by flush().
// Whichever comes first uses up the job, and a later call returns at the null check.
void TransferHistoryStore::finishLoading()
{
    if (!m_loadJob)
        return;
    auto snapshot = m_loadJob->finish();
    if (!snapshot) {
        m_writable = false;
        m_message = snapshot.error().description();
    } else {
        m_entryIDs = std::move(snapshot->ids);
        m_entries = std::move(snapshot->entries);
        ++m_entriesRevision;
        entriesReplaced();
        if (snapshot->indexError)
            m_message = snapshot->indexError;
    }
    // Loading must be marked as over before the replay below, or each replayed record would be
    // deferred again. The replay also runs after a failed load; those records are then listed but
    // stay pending, because the store is not writable.
    m_loadJob.reset();
    m_isLoading = false;
    emit changed();
    auto deferred = std::move(m_completionsDuringLoad);
    m_completionsDuringLoad.clear();
    for (const auto &operation : deferred)
        operation();
}

// True means the call was queued and the caller must return at once. The replay calls the same
// public method again, with arguments captured by value.
bool TransferHistoryStore::deferWhileLoading(std::function<void(TransferHistoryStore &)> replay)
{
    if (!m_isLoading)
        return false;
    QPointer<TransferHistoryStore> self(this);
    m_completionsDuringLoad.push_back([self, replay = std::move(replay)] {
        if (self)
            replay(*self);
    });
    return true;
}

QString TransferHistoryStore::displayKey(const QString &tth, qint64 size) { return tth + QLatin1Char(':') + QString::number(size); }

// Adds the row to memory and schedules the write. `written` is called later with whether the
// record was saved; in a store without a journal it hears true although nothing goes to disk. A
// non-null id already in the list adds no second row, while a null id always gets a fresh one.
void TransferHistoryStore::recordDownload(const QString &name, const QString &file, qint64 size,
                                          const QList<FinishedTransfer::User> &users, double elapsed, const QString &tth,
                                          double finished, const QUuid &id, std::function<void(bool)> written)
{
    if (deferWhileLoading([=](TransferHistoryStore &store) {
            store.recordDownload(name, file, size, users, elapsed, tth, finished, id, written);
        }))
        return;
    if (!id.isNull() && m_entryIDs.contains(id)) {
        // Already kept: on disk once every write handed over before it is.
        if (written) {
            m_writtenWaiters.push_back(std::move(written));
            saveShortly();
        }
        return;
    }
    // lstat does not follow a symbolic link, so the device and inode taken below are those of the
    // path itself.
    struct stat st {};
    const bool statted = ::lstat(QFile::encodeName(file).constData(), &st) == 0;

    FinishedTransfer entry;
    entry.id = id.isNull() ? QUuid::createUuid() : id;
    entry.direction = FinishedTransfer::Direction::download;
    entry.name = name;
    entry.path = file;
    entry.size = size;
    entry.transferred = size;
    entry.users = users;
    entry.finished = finished;
    entry.elapsed = elapsed < 0 ? 0 : elapsed;
    entry.tth = tth;
    // JSON readers keep integers exactly only up to 2^63 - 1; an inode number above that
    // (overlay file systems set high bits) would make the record unreadable, so the file is
    // then known by its path and size alone.
    if (statted && quint64(st.st_ino) <= quint64(std::numeric_limits<qint64>::max())) {
        entry.device = qint64(st.st_dev);
        entry.inode = quint64(st.st_ino);
    }

    if (!m_completedIndex) {
        m_message = unavailableIndexText();
    } else if (m_writer) {
        // Written by the history's writer after the record; known to lookups from now on.
        m_completedIndex->expect({tth, size});
        m_pendingCompleted.append({tth, size});
    } else if (auto recorded = m_completedIndex->record(tth, size); !recorded) {
        m_message = L10n::tr(CompletedDownloadIndex::userText(recorded.error()));
    }
    // The cache takes ownership of the allocated bool.
    m_completedDisplayCache.insert(displayKey(tth, size), new bool(true));
    const CompletedDownloadIndex::Identity identity{tth, size};
    // A lookup already queued or running may have read the index before this download was known.
    // The mark lets runLookupBatch() answer true instead of overwriting the cache with a stale
    // false.
    if (m_pendingCompletedLookups.contains(identity))
        m_completedDuringLookup.insert(identity);

    insertRetained(entry);
    if (m_fileStates.size() < fileStatesLimit)
        m_fileStates.insert(entry.id, statted ? FinishedFileState::present(file) : FinishedFileState::missing());
    m_sessionDownloaded += size;
    m_sessionDownloadCount += 1;
    if (written)
        m_writtenWaiters.push_back(std::move(written));
    emit changed();
    if (onFinished)
        onFinished(entry);
    saveShortly();
}

// Either merges the upload into a recent row or adds a new one. Only a new row reaches onFinished;
// both raise the revision and emit changed(). An upload that sent nothing is ignored.
void TransferHistoryStore::recordUpload(const QString &name, const QString &path, qint64 size, qint64 sent,
                                        const FinishedTransfer::User &user, double elapsed, const std::optional<QString> &tth,
                                        double finished)
{
    if (sent < 1)
        return;
    if (deferWhileLoading(
            [=](TransferHistoryStore &store) { store.recordUpload(name, path, size, sent, user, elapsed, tth, finished); }))
        return;
    m_sessionUploaded += sent;
    // The bytes of each call count towards the session, but a file counts once. The hash is
    // upper-cased so that the same file given in another letter case is not counted twice.
    const UploadedFile file{path, size, tth ? std::optional<QString>(tth->toUpper()) : std::nullopt};
    if (!m_sessionUploadFiles.contains(file)) {
        m_sessionUploadFiles.insert(file);
        m_sessionUploadCount += 1;
    }
    const double time = elapsed < 0 ? 0 : elapsed;

    // Repeated connections for one file to one person within half an hour make one row.
    for (std::size_t i = 0; i < m_entries.size() && finished - m_entries[i].finished <= uploadMergeWindow; ++i) {
        // Rows are newest first, so the loop can stop at the first one that is too old. With
        // `finished` at 10000, a row finished at 8200 is still considered, and one at 8199 ends
        // the search.
        const FinishedTransfer &candidate = m_entries[i];
        if (candidate.direction != FinishedTransfer::Direction::upload || candidate.path != path ||
            !candidate.users.contains(user))
            continue;
        // Copied before the erase, because `candidate` refers into the vector and is no longer
        // valid afterwards.
        FinishedTransfer merged = candidate;
        m_entries.erase(m_entries.begin() + std::ptrdiff_t(i));
        merged.transferred += sent;
        merged.elapsed += time;
        merged.finished = finished;
        // The finish time has changed, so the row is inserted anew to keep the order. Erase and
        // insert together count as one revision and one change, as changesSince() requires.
        insert(merged, m_entries);
        ++m_entriesRevision;
        entriesChanged(EntriesChange{merged, {merged.id}});
        // Keyed by id, so a later merge replaces the copy still waiting and only the latest totals
        // are handed over.
        m_pendingUpserts.insert(merged.id, merged);
        emit changed();
        saveSoon();
        return;
    }

    FinishedTransfer entry;
    entry.id = QUuid::createUuid();
    entry.direction = FinishedTransfer::Direction::upload;
    entry.name = name;
    entry.path = path;
    entry.size = size;
    entry.transferred = sent;
    entry.users = {user};
    entry.finished = finished;
    entry.elapsed = time;
    entry.tth = tth;
    insertRetained(entry);
    emit changed();
    if (onFinished)
        onFinished(entry);
    saveSoon();
}

// Binary search in a list ordered by falling finish time, which must already be sorted. A newcomer
// goes before rows with the same time: inserting 40 into 50, 40, 40, 30 narrows the range to index
// 1. apply() relies on this same tie rule to rebuild an identical list.
void TransferHistoryStore::insert(const FinishedTransfer &entry, FinishedTransfers &into)
{
    std::size_t low = 0, high = into.size();
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        if (into[mid].finished > entry.finished)
            low = mid + 1;
        else
            high = mid;
    }
    into.insert(into.begin() + std::ptrdiff_t(low), entry);
}

void TransferHistoryStore::entriesReplaced()
{
    // Nothing before a whole new list leads to it.
    m_changes.clear();
}

// The caller must have raised the revision exactly once for this change, or the counting in
// changesSince() goes out of step. The oldest change is dropped beyond the limit, and copies that
// far behind need the whole list.
void TransferHistoryStore::entriesChanged(EntriesChange change)
{
    m_changes.push_back(std::move(change));
    if (qsizetype(m_changes.size()) > keptChanges)
        m_changes.pop_front();
}

// With the store at revision 10 and three changes kept, asking from 8 gives the last two, from 10
// an empty list, and from 6 none, since four would be needed. None tells the caller to copy the
// whole list. The first test also keeps the unsigned subtraction from wrapping.
std::optional<std::vector<TransferHistoryStore::EntriesChange>> TransferHistoryStore::changesSince(quint64 revision) const
{
    // Each kept change made one revision, the newest the current one.
    if (revision > m_entriesRevision || m_entriesRevision - revision > quint64(m_changes.size()))
        return std::nullopt;
    const auto first = m_changes.end() - std::ptrdiff_t(m_entriesRevision - revision);
    return std::vector<EntriesChange>(first, m_changes.end());
}

void TransferHistoryStore::apply(const std::vector<EntriesChange> &changes, FinishedTransfers &into)
{
    // The same steps the store took, so the copy comes out entry for entry as the store's list:
    // an erase first (an upload's merged row leaves its place), then the insert at its place.
    for (const EntriesChange &change : changes) {
        if (!change.erased.isEmpty())
            std::erase_if(into, [&](const FinishedTransfer &t) { return change.erased.contains(t.id); });
        if (change.inserted)
            insert(*change.inserted, into);
    }
}

void TransferHistoryStore::insertRetained(const FinishedTransfer &entry)
{
    insert(entry, m_entries);
    ++m_entriesRevision;
    entriesChanged(EntriesChange{entry, {}});
    m_entryIDs.insert(entry.id);
    m_pendingUpserts.insert(entry.id, entry);
}

// Ignored while the history is loading. Ids that are not in the list are still handed over for
// deletion, but only a real change to the list raises the revision.
void TransferHistoryStore::remove(const QSet<QUuid> &ids)
{
    if (m_isLoading)
        return;
    if (std::erase_if(m_entries, [&](const FinishedTransfer &t) { return ids.contains(t.id); }) > 0) {
        ++m_entriesRevision;
        entriesChanged(EntriesChange{std::nullopt, ids});
    }
    for (const QUuid &id : ids) {
        m_fileStates.remove(id);
        // The database deletes first and then writes, so an upsert left pending here would bring
        // the removed row back.
        m_pendingUpserts.remove(id);
        m_pendingRemovals.insert(id);
        m_entryIDs.remove(id);
    }
    emit changed();
    save();
}

// Hands everything pending to the writer as one batch. The timer is stopped first because this
// call does its work, and flush() counts an active timer as unfinished.
void TransferHistoryStore::save()
{
    m_writeTimer.stop();
    if (!m_writer) {
        m_pendingUpserts.clear();
        m_pendingRemovals.clear();
        tellWritten(m_writtenWaiters, true);
        return;
    }
    // A history that could not be loaded is never written: what is recorded stays pending, so
    // the quit is refused instead of the record being lost or the other file being changed.
    // Whoever waits for a record hears that it is not on disk.
    if (!m_writable) {
        tellWritten(m_writtenWaiters, false);
        // Completed downloads belong to the index, not the history, so they are handed over even
        // when the history may not be written.
        if (!m_pendingCompleted.isEmpty())
            m_writer->submit({}, {}, std::exchange(m_pendingCompleted, {}), {});
        return;
    }
    // Waiters alone are reason enough to submit: a duplicate download adds no row, yet its caller
    // needs an answer that comes after the earlier writes.
    if (m_pendingUpserts.isEmpty() && m_pendingRemovals.isEmpty() && m_pendingCompleted.isEmpty() &&
        m_writtenWaiters.empty())
        return;
    FinishedTransfers upserts(m_pendingUpserts.cbegin(), m_pendingUpserts.cend());
    QSet<QUuid> removals = std::move(m_pendingRemovals);
    m_pendingUpserts.clear();
    m_pendingRemovals.clear();
    // Numbers this hand-over so that its answer can be told from that of a later one.
    const quint64 revision = ++m_writeRevision;
    m_persistencePending = true;
    // Shared because the callback is copied on its way through the writer and the queued call,
    // while the waiters must stay one list that is emptied once.
    auto waiting = std::make_shared<std::vector<std::function<void(bool)>>>(std::exchange(m_writtenWaiters, {}));
    m_writer->submit(std::move(upserts), std::move(removals), std::exchange(m_pendingCompleted, {}),
                     [this, revision, waiting](TransferHistoryWriter::Outcome outcome) {
                         QMetaObject::invokeMethod(
                             this,
                             [this, revision, waiting, outcome] {
                                 if (outcome.index)
                                     m_message = outcome.index;
                                 // Only the newest hand-over may settle the pending state. If 5
                                 // was submitted before the answer to 4 arrives, that answer still
                                 // reaches its own waiters and can show an index error, but the
                                 // store stays pending until 5 reports.
                                 if (m_writeRevision == revision)
                                     receivedWriteResult(outcome.history);
                                 else if (outcome.index)
                                     emit changed();
                                 tellWritten(*waiting, !outcome.history);
                             },
                             Qt::QueuedConnection);
                     });
}

// The list is emptied before the first callback runs, so a callback that records another download
// adds to the fresh list and not to the one being walked.
void TransferHistoryStore::tellWritten(std::vector<std::function<void(bool)>> &waiting, bool written)
{
    for (const auto &tell : std::exchange(waiting, {}))
        tell(written);
}

// Brings a slower save forward but never pushes one back: a timer with 1500 ms left restarts at
// 40, and one with 25 ms left is kept.
void TransferHistoryStore::saveShortly()
{
    // Kept in memory only, there is nothing to wait for.
    if (!m_writer) {
        save();
        return;
    }
    // A save already due sooner takes this record along; one a record keeps pushing back would
    // never come.
    if (!m_writeTimer.isActive() || m_writeTimer.remainingTime() > batchedSaveMs)
        m_writeTimer.start(batchedSaveMs);
}

// A running timer is left alone, so steady uploads cannot keep postponing the write.
void TransferHistoryStore::saveSoon()
{
    if (!m_writeTimer.isActive())
        m_writeTimer.start(delayedSaveMs);
}

// A failure keeps the store pending, so flush() will not take its early return. On success the
// message is cleared only if it is the one a failed write put there; load and index messages stay.
void TransferHistoryStore::receivedWriteResult(const std::optional<QString> &text)
{
    m_persistencePending = text.has_value();
    if (text)
        m_message = text;
    else if (m_message == m_persistenceError)
        m_message.reset();
    m_persistenceError = text;
    emit changed();
}

// Saves what is pending and asks the writer for the final result. True means nothing is left over.
// A store that is not writable returns false while it still holds records, which is what refuses
// the quit.
bool TransferHistoryStore::flush()
{
    // Records put off during loading exist only in that queue, so the load is finished here and
    // they are replayed before saving. With none waiting and nothing else pending, the flush does
    // not wait for the load.
    if (!m_completionsDuringLoad.empty())
        finishLoading();
    else if (!m_writeTimer.isActive() && !m_persistencePending && m_pendingUpserts.isEmpty() && m_pendingRemovals.isEmpty() &&
             m_pendingCompleted.isEmpty() && m_writtenWaiters.empty())
        return true;
    save();
    if (m_writable && m_writer) {
        ++m_writeRevision; // a hand-over still in flight reports into the void
        if (auto flushed = m_writer->flush(); !flushed) {
            m_persistencePending = true;
            m_message = m_persistenceError = flushed.error().description();
        } else {
            m_persistencePending = false;
            if (m_message == m_persistenceError)
                m_message.reset();
            m_persistenceError.reset();
        }
        emit changed();
    }
    return m_completionsDuringLoad.empty() && !m_writeTimer.isActive() && !m_persistencePending &&
           m_pendingUpserts.isEmpty() && m_pendingRemovals.isEmpty();
}

bool TransferHistoryStore::flushAll()
{
    bool ok = true;
    // flush() stands to the left of && so that each store is flushed even after an earlier one has
    // failed.
    for (TransferHistoryStore *store : instances())
        ok = store->flush() && ok;
    return ok;
}

// None means not known yet: the question is queued, and changed() is emitted once the cache holds
// an answer. Starting the batch through the event loop lets the many rows of one repaint gather
// into a single lookup.
std::optional<bool> TransferHistoryStore::previouslyDownloadedForDisplay(const QString &tth, qint64 size)
{
    if (const bool *cached = m_completedDisplayCache.object(displayKey(tth, size)))
        return *cached;
    if (!m_completedIndex)
        return std::nullopt;
    m_pendingCompletedLookups.insert({tth, size});
    if (!m_lookupRunning) {
        m_lookupRunning = true;
        QMetaObject::invokeMethod(this, [this] { runLookupBatch(); }, Qt::QueuedConnection);
    }
    return std::nullopt;
}

// One batch runs at a time, and each finished batch starts the next until nothing is waiting.
// Identities stay in the pending set while their batch runs, which is how recordDownload() knows
// to mark them.
void TransferHistoryStore::runLookupBatch()
{
    if (m_pendingCompletedLookups.isEmpty()) {
        m_lookupRunning = false;
        return;
    }
    QSet<CompletedDownloadIndex::Identity> batch;
    for (const auto &identity : std::as_const(m_pendingCompletedLookups)) {
        if (batch.size() == lookupBatch)
            break;
        batch.insert(identity);
    }
    auto *watcher = new QFutureWatcher<std::optional<QSet<CompletedDownloadIndex::Identity>>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, batch] {
        const auto found = watcher->result();
        watcher->deleteLater();
        for (const auto &identity : batch) {
            // The mark is removed first, so it is used up whatever the index found. If the lookup
            // failed, `found` is empty and only marked identities become true.
            const bool answer = m_completedDuringLookup.remove(identity) || (found && found->contains(identity));
            m_completedDisplayCache.insert(displayKey(identity.tth, identity.size), new bool(answer));
            m_pendingCompletedLookups.remove(identity);
        }
        emit changed();
        runLookupBatch();
    });
    watcher->setFuture(QtConcurrent::run([index = m_completedIndex, batch]() -> std::optional<QSet<CompletedDownloadIndex::Identity>> {
        auto found = index->matches(batch);
        if (!found)
            return std::nullopt;
        return *found;
    }));
}

// Looks for the files in the background. A new check cancels the one before, and its result
// replaces the whole table of states instead of being merged into it.
void TransferHistoryStore::checkFiles(const std::optional<FinishedTransfers> &only)
{
    if (m_checkCancelled)
        m_checkCancelled->store(true);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_checkCancelled = cancelled;
    const quint64 generation = ++m_checkGeneration;
    FinishedTransfers candidates;
    // Only absolute paths and those starting with a tilde are checked; rows with any other path
    // get no state.
    for (const FinishedTransfer &t : only ? *only : m_entries)
        if (t.path.startsWith(QLatin1Char('/')) || t.path.startsWith(QLatin1Char('~')))
            candidates.push_back(t);
    using States = std::optional<QHash<QUuid, FinishedFileState>>;
    auto *watcher = new QFutureWatcher<States>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, cancelled] {
        const States states = watcher->result();
        watcher->deleteLater();
        // The flag can be set after the task's last look at it, so a result that is complete but
        // outdated is also turned away here.
        if (generation != m_checkGeneration || cancelled->load() || !states)
            return;
        QHash<QUuid, FinishedFileState> kept;
        // Rows may have been removed while the check ran, and their states must not come back.
        for (auto it = states->cbegin(); it != states->cend(); ++it)
            if (m_entryIDs.contains(it.key()))
                kept.insert(it.key(), it.value());
        m_fileStates = std::move(kept);
        m_checkCancelled.reset();
        emit changed();
    });
    watcher->setFuture(QtConcurrent::run([candidates = std::move(candidates), cancelled]() -> States {
        QHash<QUuid, FinishedFileState> states;
        for (const FinishedTransfer &t : candidates) {
            if (cancelled->load())
                return std::nullopt;
            states.insert(t.id, FinishedFileState::locate(t));
        }
        return states;
    }));
}

// Checks one file on the calling thread, unlike checkFiles(), and remembers the state even when
// the file is missing.
std::optional<QString> TransferHistoryStore::locate(const FinishedTransfer &entry)
{
    const FinishedFileState state = FinishedFileState::locate(entry);
    m_fileStates.insert(entry.id, state);
    emit changed();
    if (state.kind == FinishedFileState::Kind::missing)
        return std::nullopt;
    return state.path;
}

void TransferHistoryStore::setMessage(std::optional<QString> text)
{
    if (m_message == text)
        return;
    m_message = std::move(text);
    emit changed();
}
