// The queue list: the queue engine's mirror kept in step with the queue, the visible page, its
// rows and the selection carried across passes; and the folder outline.
#include "BrindleApp/queuestore/DownloadQueueStoreProjection.h"

#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/NextTurnYield.h"
#include "BrindleApp/queuestore/EngineAnswer.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QScopedValueRollback>
#include <QtConcurrent/QtConcurrentRun>

using namespace std::chrono_literals;
using queuestore::answer;

namespace {
constexpr qsizetype pageSize = DownloadQueueStore::pageSize;
constexpr qsizetype projectionChunk = DownloadQueueStore::projectionChunk;
constexpr qint64 sliceMilliseconds = DownloadQueueStore::sliceMilliseconds;

template <typename T>
void releaseAway(std::shared_ptr<T> value)
{
    QueueStepTiming::releaseAway(std::move(value));
}
} // namespace

void DownloadQueueStoreProjection::setListWatchers(int count)
{
    m_listWatchers = std::max(count, 0);
    if (m_listWatchers > 0)
        project(true);
}

void DownloadQueueStoreProjection::setSearch(const QString &text)
{
    if (text == m_search)
        return;
    emit m_store.willChange();
    m_search = text;
    m_pageIndex = 0;
    project(true);
}

void DownloadQueueStoreProjection::setFolderFilter(const std::optional<QString> &folder)
{
    emit m_store.willChange();
    m_folderFilter = folder;
    m_pageIndex = 0;
    project(true);
}

void DownloadQueueStoreProjection::setSort(QueueSort sort, bool ascending)
{
    emit m_store.willChange();
    m_sort = sort;
    m_ascending = ascending;
    project(true);
}

void DownloadQueueStoreProjection::setPageIndex(qint64 index)
{
    emit m_store.willChange();
    m_pageIndex = std::max<qint64>(index, 0);
    project(true);
}

void DownloadQueueStoreProjection::showFolder(const std::optional<QString> &folder)
{
    if (folder == m_folderFilter)
        return;
    setFolderFilter(folder);
}

void DownloadQueueStoreProjection::setFolderWatchers(int count)
{
    m_folderWatchers = std::max(count, 0);
    refreshFolders();
}

void DownloadQueueStoreProjection::refreshFolders()
{
    if (m_folderWatchers < 1 || !m_foldersStale || m_folderTask || m_engineRevision < 1)
        return;
    m_folderTask = true;
    folderLoop(&m_store);
}

QCoro::Task<> DownloadQueueStoreProjection::folderLoop(QPointer<DownloadQueueStore> self)
{
    self->m_projection.m_foldersStale = false;
    const auto asking = answer(self->m_engine->folders());
    const std::optional<QList<QueueFolder>> folders = co_await asking;
    if (!self)
        co_return;
    if (folders) {
        QList<QueueFolder> roots;
        QHash<QString, QList<QueueFolder>> contents;
        for (const QueueFolder &folder : *folders) {
            if (folder.parentID)
                contents[*folder.parentID].append(folder);
            else
                roots.append(folder);
        }
        emit self->willChange();
        // The shown folder is gone from the new tree: the list shows no folder again.
        const auto &shown = self->m_projection.m_folderFilter;
        const bool vanished = shown && std::none_of(folders->cbegin(), folders->cend(),
                                                    [&](const QueueFolder &f) { return f.id == *shown; });
        self->m_projection.m_folderRoots = std::move(roots);
        self->m_projection.m_folderContents = std::move(contents);
        ++self->m_projection.m_folderTreeVersion;
        if (vanished) {
            self->m_projection.m_folderFilter.reset();
            self->m_projection.m_pageIndex = 0;
            self->m_projection.project(true);
        }
    } else {
        self->m_projection.m_foldersStale = true;
    }
    self->m_projection.m_folderTask = false;
    // A change that came in meanwhile marked the tree stale again.
    if (folders)
        self->m_projection.refreshFolders();
}

QCoro::Task<QList<QueueRow>> DownloadQueueStoreProjection::outlineFiles(QString folder, QueueSort sort, bool ascending,
                                                                        qint64 offset)
{
    QueueQuery query;
    query.folderID = std::move(folder);
    query.sort = sort;
    query.ascending = ascending;
    const std::shared_ptr<QueueEngine> engine = m_store.m_engine;
    auto paging = answer(engine->folderFilePage(query, offset, pageSize));
    const auto rows = co_await paging;
    co_return rows.value_or(QList<QueueRow>{});
}

void DownloadQueueStoreProjection::setSelectedRowIDs(QSet<qint64> ids)
{
    if (ids == m_selectedRowIDs)
        return;
    emit m_store.willChange();
    m_selectedRowIDs = std::move(ids);
}

void DownloadQueueStoreProjection::project(bool forceQuery)
{
    m_projectionDirty = true;
    if (forceQuery)
        m_projectionForceQuery = true;
    if (m_store.m_restoring || m_projecting || (m_listWatchers <= 0 && !m_store.m_projectsWhileHidden))
        return;
    m_projecting = true;
    projectionLoop(&m_store);
}

QCoro::Task<> DownloadQueueStoreProjection::projectionSettled()
{
    QPointer<DownloadQueueStore> self(&m_store);
    while (self && (self->m_projection.m_projecting || self->m_restoring))
        co_await QCoro::sleepFor(2ms);
}

QCoro::Task<> DownloadQueueStoreProjection::projectionLoop(QPointer<DownloadQueueStore> self)
{
    // Let the caller finish its own change first; several edits in one turn make one pass.
    co_await nextTurn();
    while (self && self->m_projection.m_projectionDirty) {
        self->m_projection.m_projectionDirty = false;
        const bool force = std::exchange(self->m_projection.m_projectionForceQuery, false);
        co_await self->m_projection.applyProjection(force);
        if (self && self->m_projection.m_projectionDirty && !self->m_projection.m_projectionForceQuery)
            co_await QCoro::sleepFor(250ms);
    }
    if (self)
        self->m_projection.m_projecting = false;
}

// Built in chunks with a yield of the main thread after each, so a change set of hundreds of
// thousands of paths never holds the interface. Each path is read in the queue's state at its
// chunk; a change made meanwhile is marked again and goes with the next set.
QCoro::Task<QList<QueueCoreChange>> DownloadQueueStoreProjection::changeList(const QSet<QString> &touched,
                                                                             const QSet<QString> &gone)
{
    QPointer<DownloadQueueStore> self(&m_store);
    // One list, sized once: removals first, then inserts and updates. Growing a list of changes
    // midway copies every change made so far.
    QList<QueueCoreChange> changes;
    changes.reserve(gone.size() + touched.size());
    // A path gone and held again since the last set (a row moved and put back, a download removed
    // and one added at its place) is one change, made below from what it holds now: the engine
    // takes a path once a set.
    for (const QString &path : std::as_const(gone)) {
        if (m_lastRecordByTarget.contains(path) && !touched.contains(path))
            changes.append(QueueCoreChange::remove(path));
    }
    // A few milliseconds at a time: the journal writer takes its turns in between, and together
    // they must still leave the interface its own.
    qsizetype handled = 0;
    QElapsedTimer slice;
    slice.start();
    for (const QString &path : std::as_const(touched)) {
        if (++handled % 64 == 0 && (handled % projectionChunk == 0 || slice.elapsed() >= sliceMilliseconds)) {
            co_await nextTurn();
            if (!self)
                co_return {};
            slice.restart();
        }
        const auto id = m_store.m_queue->targetHolder(path);
        const auto record = id ? m_store.m_queue->record(*id) : std::nullopt;
        const auto last = m_lastRecordByTarget.constFind(path);
        const bool shown = last != m_lastRecordByTarget.constEnd();
        if (!record) {
            if (shown && gone.contains(path))
                changes.append(QueueCoreChange::remove(path));
            continue;
        }
        if (!shown) {
            changes.append(QueueCoreChange::insert(path, record->size, record->priority, record->downloaded));
        } else if (gone.contains(path) && last->size != record->size) {
            // Held again by a file of another size, which an update cannot say: the row goes with
            // this set and comes back with the next.
            changes.append(QueueCoreChange::remove(path));
            m_heldBack.insert(path);
            m_projectionDirty = true;
        } else if (!(*last == *record)) {
            changes.append(QueueCoreChange::update(path, record->priority, record->downloaded));
        }
    }
    co_return changes;
}

// What the mirror holds now is what it was given: the accepted changes, applied to the map. A
// large set, or one that makes the map grow (a rehash of millions of paths), is applied on a
// worker; only the projection reads the map, and it waits here meanwhile.
QCoro::Task<> DownloadQueueStoreProjection::remember(const QList<QueueCoreChange> &changes)
{
    const auto apply = [](QHash<QString, QueueCoreRecord> &map, const QList<QueueCoreChange> &list) {
        for (const QueueCoreChange &change : list) {
            switch (change.kind()) {
            case QueueCoreChange::Kind::remove:
                map.remove(change.target());
                break;
            case QueueCoreChange::Kind::insert:
                map.insert(change.target(),
                           QueueCoreRecord(change.target(), change.size(), change.priority(), change.downloaded()));
                break;
            case QueueCoreChange::Kind::update: {
                auto &last = map[change.target()];
                last.target = change.target();
                last.priority = change.priority();
                last.downloaded = change.downloaded();
                break;
            }
            }
        }
    };
    const qsizetype inserts = std::count_if(changes.cbegin(), changes.cend(), [](const QueueCoreChange &c) {
        return c.kind() != QueueCoreChange::Kind::remove;
    });
    if (changes.size() < projectionChunk && m_lastRecordByTarget.size() + inserts <= m_lastRecordByTarget.capacity()) {
        apply(m_lastRecordByTarget, changes);
        co_return;
    }
    QPointer<DownloadQueueStore> self(&m_store);
    auto map = std::make_shared<QHash<QString, QueueCoreRecord>>(std::exchange(m_lastRecordByTarget, {}));
    QFuture<void> applied = QtConcurrent::run([map, changes, apply]() {
        map->reserve(map->size() + qsizetype(changes.size()));
        apply(*map, changes);
    });
    co_await applied;
    if (self)
        m_lastRecordByTarget = std::move(*map);
    releaseAway(std::move(map));
}

QList<DownloadQueueRowModel> DownloadQueueStoreProjection::models() const
{
    QList<DownloadQueueRowModel> result;
    result.reserve(m_page.size());
    for (const QueueRow &row : m_page) {
        const auto job = m_rowJobs.constFind(row.id);
        result.append(
            m_store.rowModel(row, job == m_rowJobs.constEnd() ? std::nullopt : std::optional<QUuid>(*job)));
    }
    return result;
}

void DownloadQueueStoreProjection::failedChangeSet(const QSet<QString> &touched, const QSet<QString> &gone,
                                                   const QString &text)
{
    // A refused change set is never retried as it stands: the same paths would be refused
    // again for ever. The mirror is reloaded whole on the next pass instead, which covers the
    // paths taken here too.
    Q_UNUSED(touched);
    Q_UNUSED(gone);
    m_store.setMessage(text);
    m_engineRevision = 0;
    m_lastRecordByTarget.clear();
    m_projectionDirty = true;
    m_projectionForceQuery = true;
}

QCoro::Task<> DownloadQueueStoreProjection::applyProjection(bool forceQuery)
{
    QPointer<DownloadQueueStore> self(&m_store);
    const std::shared_ptr<QueueEngine> engine = m_store.m_engine;
    // A selection being turned into jobs finishes first; the pass then carries it over.
    while (self && self->m_selection.m_resolvingSelection && self->m_selection.m_selectionTaskRunning)
        co_await QCoro::sleepFor(2ms);
    if (!self)
        co_return;
    // However the pass ends, the list is no longer being updated or prepared.
    struct Updating {
        QPointer<DownloadQueueStore> store;
        ~Updating()
        {
            if (store && (store->m_selection.m_listUpdating || store->m_selection.m_preparingList)) {
                emit store->willChange();
                store->m_selection.m_listUpdating = false;
                store->m_selection.m_preparingList = false;
            }
        }
    } const updating{self};
    m_store.m_selection.m_listUpdating = true;
    if (m_engineRevision == 0 && m_store.m_queue->count() > 0 && !m_store.m_selection.m_preparingList) {
        emit m_store.willChange();
        m_store.m_selection.m_preparingList = true;
    }
    const QSet<QUuid> selected =
        m_store.m_selection.continuousList() ? m_store.m_selection.continuousJobs() : m_store.jobIDs(m_selectedRowIDs);
    if (m_engineRevision == 0) {
        {
            const QScopedValueRollback quiet(m_store.m_quietly, true);
            // The full load covers every marked path; the marks of a huge add are freed on a worker.
            releaseAway(
                std::make_shared<std::pair<QSet<QString>, QSet<QString>>>(m_store.m_queue->takeTouched()));
            m_heldBack.clear();
        }
        // The records are read here (the queue belongs to this thread); the path map is built
        // away from it.
        using Loaded = std::pair<QList<QueueCoreRecord>, QHash<QString, QueueCoreRecord>>;
        std::shared_ptr<Loaded> loaded;
        {
            const auto timing = QueueStepTiming::timer(QStringLiteral("records"));
            auto records = std::make_shared<std::vector<QueueCoreRecord>>(m_store.m_queue->records());
            QFuture<std::shared_ptr<Loaded>> mapping = QtConcurrent::run([records]() {
                auto out = std::make_shared<Loaded>();
                out->first = QList<QueueCoreRecord>(std::make_move_iterator(records->begin()),
                                                    std::make_move_iterator(records->end()));
                records->clear();
                const auto byTarget = QueueStepTiming::timer(QStringLiteral("records by target"));
                out->second.reserve(out->first.size());
                for (const QueueCoreRecord &r : std::as_const(out->first)) {
                    if (!out->second.contains(r.target))
                        out->second.insert(r.target, r);
                }
                return out;
            });
            loaded = co_await mapping;
        }
        if (!self)
            co_return;
        // Futures are kept in named locals across each suspension: g++ 12 mishandles the
        // lifetime of temporaries inside a co_await expression.
        std::optional<QueueEngine::DeltaResult<EngineSummary>> loadedAnswer;
        {
            const auto timing = QueueStepTiming::timer(QStringLiteral("engine load"));
            auto loading = answer(engine->loadCoreRecords(loaded->first, 1));
            loadedAnswer = co_await loading;
        }
        if (!self || !loadedAnswer) {
            releaseAway(std::move(loaded));
            co_return;
        }
        auto &result = *loadedAnswer;
        if (!result) {
            releaseAway(std::move(loaded));
            m_store.setMessage(L10n::tr(result.error().message()));
            co_return;
        }
        m_engineRevision = 1;
        m_lastRecordByTarget = std::move(loaded->second);
        // Millions of records the engine now holds its own copy of.
        releaseAway(std::move(loaded));
        m_foldersStale = true;
    } else {
        QSet<QString> touched;
        QSet<QString> gone;
        {
            const QScopedValueRollback quiet(m_store.m_quietly, true);
            std::tie(touched, gone) = m_store.m_queue->takeTouched();
        }
        touched.unite(std::exchange(m_heldBack, {}));
        // A path held again by another download shows that download's row: the page is asked
        // again even when the engine's record stays the same.
        const QSet<QString> &fewer = touched.size() < gone.size() ? touched : gone;
        const QSet<QString> &more = touched.size() < gone.size() ? gone : touched;
        forceQuery = forceQuery ||
                     std::any_of(fewer.cbegin(), fewer.cend(), [&more](const QString &path) { return more.contains(path); });
        auto building = changeList(touched, gone);
        QList<QueueCoreChange> changes = co_await building;
        if (!self)
            co_return;
        if (changes.isEmpty() && !forceQuery) {
            emit m_store.willChange();
            m_rows = models();
            if (m_store.m_selection.m_continuousList)
                ++m_store.m_selection.m_listGeneration;
            ++m_revision;
            co_return;
        }
        if (!changes.isEmpty()) {
            auto applying = answer(engine->applyCoreChanges(changes, m_engineRevision, m_engineRevision + 1));
            auto appliedAnswer = co_await applying;
            if (!self || !appliedAnswer)
                co_return;
            auto &result = *appliedAnswer;
            if (!result) {
                failedChangeSet(touched, gone, L10n::tr(result.error().message()));
                co_return;
            }
            ++m_engineRevision;
            auto remembering = remember(changes);
            co_await remembering;
            if (!self)
                co_return;
            if (std::any_of(changes.cbegin(), changes.cend(), [](const QueueCoreChange &c) { return c.isStructural(); }))
                m_foldersStale = true;
            // The paths and changes of a huge add are freed on a worker.
            using Spent = std::tuple<QSet<QString>, QSet<QString>, QList<QueueCoreChange>>;
            releaseAway(std::make_shared<Spent>(std::move(touched), std::move(gone), std::move(changes)));
        }
    }
    QueueQuery query;
    // The continuous list shows the top folder as rows of folders when nothing narrows it.
    const bool topFolders = m_store.m_selection.m_continuousList && m_search.isEmpty();
    query.folderID = m_folderFilter ? m_folderFilter
                                    : (topFolders ? std::optional<QString>(QStringLiteral("/")) : std::nullopt);
    query.search = m_search;
    query.sort = m_sort;
    query.ascending = m_ascending;
    std::optional<QuerySnapshot> prepared;
    std::optional<QList<QueueRow>> paged;
    {
        const auto timing = forceQuery ? QueueStepTiming::timer(QStringLiteral("page query")) : std::nullopt;
        auto preparing = answer(engine->prepare(query));
        prepared = co_await preparing;
        if (!self || !prepared)
            co_return;
        auto paging = answer(engine->page(*prepared, m_pageIndex * pageSize, pageSize));
        paged = co_await paging;
        if (!self || !paged)
            co_return;
    }
    const QuerySnapshot snapshot = *prepared;
    const QList<QueueRow> &page = *paged;
    emit m_store.willChange();
    m_rowJobs = m_store.m_selection.jobsOfRows(page);
    if (m_totalCount != snapshot.count)
        m_totalCount = snapshot.count;
    m_page = page;
    auto following = m_store.m_selection.refreshContinuousList(snapshot);
    co_await following;
    if (!self)
        co_return;
    emit m_store.willChange();
    if (auto rows = models(); rows != m_rows)
        m_rows = std::move(rows);
    QSet<qint64> carried;
    for (auto it = m_rowJobs.cbegin(); it != m_rowJobs.cend(); ++it) {
        if (selected.contains(it.value()))
            carried.insert(it.key());
    }
    if (carried != m_selectedRowIDs)
        m_selectedRowIDs = carried;
    if (m_pendingFocus) {
        const bool stillShown = std::any_of(m_rowJobs.cbegin(), m_rowJobs.cend(),
                                            [&](const QUuid &id) { return m_pendingFocus->second.contains(id); });
        if (!stillShown) {
            if (!m_page.isEmpty())
                m_selectedRowIDs = {m_page[std::min(m_pendingFocus->first, m_page.size() - 1)].id};
            m_pendingFocus.reset();
        }
    }
    ++m_revision;
    refreshFolders();
}
