// The running side of the share store: start-up and the catalog read, folder states and the
// phase, the refresh schedule, the indexing job, the serial storage writer and the outdated
// marks.
#include "AppLocalization/L10n.h"
#include "BrindleApp/platform/HelperLocation.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/share/ShareWork.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QJsonDocument>
#include <QtConcurrent>

using namespace std::chrono_literals;

namespace {
// Bounds the whole catalog, not one folder: index() gives each folder what the others leave over.
constexpr qint64 kFileLimit = ShareIndexer::kShareFileLimit;

ShareIndexProgress operator+(ShareIndexProgress a, const ShareIndexProgress &b)
{
    a.filesDone += b.filesDone;
    a.filesTotal += b.filesTotal;
    a.bytesDone += b.bytesDone;
    a.bytesTotal += b.bytesTotal;
    a.skipped += b.skipped;
    return a;
}

// Handles two kinds of failure. `std::get` throws if the variant holds anything other than these,
// so a new alternative needs a branch here.
bool isCancellation(const ShareIndexer::Failure &failure)
{
    if (const auto *e = std::get_if<ShareIndexerError>(&failure))
        return e->kind == ShareIndexerError::Kind::cancelled;
    return std::get<HelperRunError>(failure).kind == HelperRunError::Kind::cancelled;
}
}

// `m_trees` takes its directory from `m_storage`, as the `storage` parameter has been moved from;
// `m_storage` therefore has to be declared before `m_trees`. The body then reads the settings and
// brings in the stored catalog in one of three ways: in the background when it is large, at once
// when it is small, or not at all without folders.
ShareStore::ShareStore(UserDefaults &defaults, ShareIndexStorage storage, Options options, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_storage(std::move(storage)),
      m_trees(m_storage.directory() + QStringLiteral("/trees")),
      m_helpers{options.helperPath.isEmpty() ? HelperLocation::helperPath(QStringLiteral("Treewarden"))
                                             : options.helperPath,
                options.launcherPath.isEmpty() ? SandboxLauncher::launcherPath() : options.launcherPath},
      m_clock(options.clock ? options.clock : [] { return QDateTime::currentDateTimeUtc(); }),
      m_clientID(std::move(options.clientID))
{
    // Start-up counts as a refresh, so the first scheduled one comes a full interval later.
    m_lastRefresh = m_clock();
    if (const auto minutes = defaults.integer(kRefreshKey); minutes && isRefreshInterval(*minutes))
        m_refreshMinutes = int(*minutes);
    if (const auto data = defaults.data(kSkipKey)) {
        const QJsonDocument document = QJsonDocument::fromJson(*data);
        // `array()` gives an empty array for a document that is not one, so `isArray()` is needed
        // to keep broken data from replacing the default skip list.
        if (const auto skip = ShareSkipList::fromJson(document.array()); document.isArray() && skip)
            m_skip = *skip;
    }
    m_folders = loadFolders(defaults);

    // Above the threshold, the read goes to a pool thread and `m_job` is occupied by it. Refreshes
    // asked for in the loading phase are only queued, and readIndex() starts them afterwards.
    if (!m_folders.isEmpty() && m_storage.indexBytes() > options.readsInBackgroundAbove) {
        m_phase = Phase::loading();
        for (const Folder &f : std::as_const(m_folders))
            m_folderStates.insert(f.path, FolderState::waiting());
        m_job = std::make_shared<ShareWork>();
        readIndex(QPointer<ShareStore>(this), m_job);
    } else if (!m_folders.isEmpty()) {
        auto loaded = m_storage.load();
        if (!loaded)
            applyLoaded(Result<Computed, ShareIndexError>::failure(loaded.error()), false, m_skip);
        else
            applyLoaded(compute(std::move(*loaded), m_folders, m_skip), false, m_skip);
    } else {
        settleStates();
    }

    m_schedule.setInterval(int(options.checkEvery.count()));
    // The timer only polls. Whether a refresh is due depends on the clock and the chosen interval,
    // so changing the interval needs no new timer setting.
    connect(&m_schedule, &QTimer::timeout, this, [this] { refreshIfDue(m_clock()); });
    m_schedule.start();
}

ShareStore::~ShareStore()
{
    // Coroutines hold the store weakly; the work they do is told to stop.
    if (m_job)
        m_job->cancel();
    // `m_writer` is not cancelled: a save already on the pool thread works on its own copies and
    // runs to its end.
    for (const auto &work : std::as_const(m_treesInFlight))
        work->cancel();
}

// --- published state

void ShareStore::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = std::move(phase);
    emit phaseChanged();
}

void ShareStore::setFolderState(const QString &path, FolderState state)
{
    const auto it = m_folderStates.constFind(path);
    // Progress reports often repeat a state; an equal one is dropped here without a signal.
    if (it != m_folderStates.constEnd() && *it == state)
        return;
    m_folderStates.insert(path, std::move(state));
    emit folderStatesChanged();
}

void ShareStore::dropFolderState(const QString &path)
{
    if (m_folderStates.remove(path))
        emit folderStatesChanged();
}

// Replaces the catalog and its totals without emitting anything. The synchronous start uses it
// directly; later changes go through setCatalog(), which adds the signals.
void ShareStore::keepCatalog(std::optional<ShareCatalog> catalog)
{
    m_catalog = std::move(catalog);
    m_fileCount = m_catalog ? m_catalog->fileCount() : 0;
    m_totalBytes = m_catalog ? m_catalog->totalBytes() : 0;
}

void ShareStore::setCatalog(std::optional<ShareCatalog> catalog)
{
    keepCatalog(std::move(catalog));
    // The marks were made against entries of the catalog just replaced. They are cleared before
    // any signal goes out, so slots see the new catalog with matching counts.
    m_outdated.clear();
    m_outdatedBytes = 0;
    if (m_outdatedCount != 0) {
        m_outdatedCount = 0;
        emit outdatedCountChanged();
    }
    emit catalogChanged();
}

void ShareStore::setLoadProblem(std::optional<QString> problem)
{
    if (m_loadProblem == problem)
        return;
    m_loadProblem = std::move(problem);
    emit loadProblemChanged();
}

// Goes up when a catalog is adopted or emptied, when the list turns stale and when it stops being
// so; these are the moments at which listForPeer() may begin to answer differently.
void ShareStore::bumpRevision()
{
    ++m_revision;
    emit publishedListRevisionChanged();
}

// The skipped keys and the lookup are set before setCatalog() emits, so a slot that calls file()
// finds positions that belong to the new catalog.
void ShareStore::adopt(ShareCatalog catalog, QHash<QString, Located> lookup, QSet<QString> skipped)
{
    m_skipped = std::move(skipped);
    m_byTTH = std::move(lookup);
    setCatalog(std::move(catalog));
    bumpRevision();
}

void ShareStore::adoptEmpty()
{
    // perform() compares this counter before and after a save, and drops the result when it has
    // moved.
    ++m_clears;
    m_skipped.clear();
    m_byTTH.clear();
    setCatalog(std::nullopt);
    bumpRevision();
}

// Adds up the last report of each folder in the current pass. refresh() empties the reports only
// when it starts a new job, so folders that join a running pass add to the same sum.
ShareIndexProgress ShareStore::passSum() const
{
    ShareIndexProgress sum;
    for (const ShareIndexProgress &p : m_passProgress)
        sum = sum + p;
    return sum;
}

// Derives the states from the catalog alone, without any indexing. With two folders, one
// completely indexed and one not in the catalog, the states become ready and waiting, and the
// phase is paused because not all are ready.
void ShareStore::settleStates()
{
    for (const Folder &f : std::as_const(m_folders)) {
        const ShareIndex *index = m_catalog ? m_catalog->folder(f.path) : nullptr;
        setFolderState(f.path, !index ? FolderState::waiting()
                               : index->complete ? FolderState::ready()
                                                 : FolderState::paused(std::nullopt));
    }
    if (m_folders.isEmpty())
        setPhase(Phase::none());
    else if (std::all_of(m_folderStates.cbegin(), m_folderStates.cend(),
                         [](const FolderState &s) { return s.kind == FolderState::Kind::ready; }))
        setPhase(Phase::ready());
    else
        setPhase(Phase::paused({}));
}

ShareStore::Phase ShareStore::summaryPhase() const
{
    if (m_folders.isEmpty())
        return Phase::none();
    // A failure outranks everything else, even when the other folders are ready. Only the first
    // message of the pass is shown.
    if (!m_passFailures.isEmpty())
        return Phase::failed(m_passFailures.first());
    const bool allReady = std::all_of(m_folders.cbegin(), m_folders.cend(), [this](const Folder &f) {
        const auto it = m_folderStates.constFind(f.path);
        return it != m_folderStates.constEnd() && it->kind == FolderState::Kind::ready;
    });
    return allReady ? Phase::ready() : Phase::paused(passSum());
}

// The catalog the next change has to build on: the queued step first, then the one being written,
// then the adopted one. Starting from `m_catalog` while a write is pending would lose that write's
// changes. A queued clear returns its empty value instead of falling through to an older catalog.
std::optional<ShareCatalog> ShareStore::newestCatalog() const
{
    if (m_nextStep)
        return m_nextStep->write;
    if (m_inFlight)
        return m_inFlight->write;
    return m_catalog;
}

void ShareStore::rebuildLookup()
{
    // Both sets are needed: leaving out `m_skipped` would bring skipped files back into uploads
    // whenever something is marked outdated.
    QSet<QString> hidden = m_skipped;
    hidden.unite(m_outdated);
    m_byTTH = lookup(m_catalog, hidden);
}

// --- the stored catalog at start

ShareStore::Computed ShareStore::compute(std::optional<ShareCatalog> catalog, const QList<Folder> &folders,
                                         const ShareSkipList &skip)
{
    // Works only on its arguments, because readIndex() calls it on a pool thread, where the
    // store's members must not be touched.
    Computed out;
    if (!catalog)
        return out;
    out.catalog = named(*catalog, folders);
    // The skipped keys come first, since the lookup is built without them.
    out.skipped = skippedKeys(out.catalog, skip);
    out.lookup = lookup(out.catalog, out.skipped);
    return out;
}

// Takes in the result of either kind of start. In the background case the store is already in use,
// so the catalog is adopted with signals; during construction the members are set quietly. A
// successful read without a catalog goes straight to settling the states.
void ShareStore::applyLoaded(Result<Computed, ShareIndexError> loaded, bool background, const ShareSkipList &skip)
{
    if (!loaded) {
        // The unreadable index is put aside before anything new is written, and the outcome
        // becomes part of the message.
        const auto kept = m_storage.preserveUnreadable(m_clock());
        setLoadProblem(unreadable(loaded.error().errorDescription(), kept));
    } else if (loaded->catalog) {
        Computed &c = *loaded;
        if (background) {
            // Folders removed while the catalog was read leave it now.
            const bool allConfigured = std::all_of(c.catalog->folders.cbegin(), c.catalog->folders.cend(),
                                                   [this](const ShareIndex &i) { return folder(i.rootPath); });
            // The whole result is computed again instead of just dropping a folder, because the
            // lookup holds folder positions, which shift when one leaves.
            if (!allConfigured)
                c = compute(std::move(c.catalog), m_folders, skip);
            adopt(std::move(*c.catalog), std::move(c.lookup), std::move(c.skipped));
        } else {
            m_skipped = std::move(c.skipped);
            m_byTTH = std::move(c.lookup);
            keepCatalog(std::move(c.catalog));
        }
        // A list written under another ID (an older run's random one) is written again.
        if (m_catalog)
            if (auto cid = newClientID(*m_catalog)) {
                ShareCatalog next = *m_catalog;
                next.cid = *cid;
                enqueue(StorageStep{std::move(next)});
            }
    }
    // Runs last, as the states depend on the catalog just set. After a failed read each folder is
    // waiting and can be indexed anew.
    settleStates();
}

QCoro::Task<> ShareStore::readIndex(QPointer<ShareStore> self, Work work)
{
    ShareWorkEnd end{work};
    // Copies taken before the first suspension; the pool thread reads these and never the store.
    const ShareIndexStorage storage = self->m_storage;
    const QList<Folder> folders = self->m_folders;
    const ShareSkipList skip = self->m_skip;
    QFuture<Result<Computed, ShareIndexError>> reading =
        QtConcurrent::run([storage, folders, skip]() -> Result<Computed, ShareIndexError> {
            auto loaded = storage.load();
            if (!loaded)
                return Result<Computed, ShareIndexError>::failure(loaded.error());
            return compute(std::move(*loaded), folders, skip);
        });
    // A small index can be read before this point is reached, and awaiting a finished future
    // goes straight on: the catalog would then land inside the constructor, before anyone could
    // connect, and the loading phase would never be seen. The result always comes from the loop.
    co_await QCoro::sleepFor(0ms);
    auto loaded = co_await reading;
    if (!self || work->isCancelled())
        co_return;
    // Cleared before the queued refresh below, which would otherwise take this finished read for a
    // running job and start none.
    if (self->m_job == work)
        self->m_job.reset();
    self->applyLoaded(std::move(loaded), true, skip);
    // Emptied first so that refresh() checks each path against the folders again; those removed
    // during loading drop out.
    const QStringList queued = std::exchange(self->m_pending, {});
    if (!queued.isEmpty())
        self->refresh(queued);
}

// --- refreshing and indexing

void ShareStore::refresh()
{
    QStringList paths;
    for (const Folder &f : std::as_const(m_folders))
        paths << f.path;
    refresh(paths);
}

void ShareStore::refreshIfDue(const QDateTime &now)
{
    // An interval below one minute turns the schedule off, and a pass under way is not started
    // over.
    if (m_refreshMinutes < 1 || m_folders.isEmpty() || m_phase.kind == Phase::Kind::indexing)
        return;
    // With 30 minutes the refresh is due from 1800 seconds on. `m_lastRefresh` moves only when a
    // pass ends unpaused, so a paused one stays due.
    if (m_lastRefresh.secsTo(now) >= qint64(m_refreshMinutes) * 60)
        refresh();
}

// Queues the configured folders among `paths`, then either starts a job or lets the running one
// pick them up. `m_pending` holds a path once, and keeps it while it is being indexed, so asking
// again in that time is seen as a second request.
void ShareStore::refresh(const QStringList &paths)
{
    for (const QString &p : paths) {
        if (!folder(p))
            continue;
        if (!m_pending.contains(p))
            m_pending << p;
        else if (p == m_indexing)
            m_indexAgain.insert(p); // the pass under way read the folder's settings before this
    }
    // During loading the queue is kept for readIndex(), which calls back here once the phase has
    // changed.
    if (m_phase.kind == Phase::Kind::loading || m_pending.isEmpty())
        return;
    // Withdraws a pause the running job has not acted on yet. The job stays cancelled, but
    // runJob() then restarts the queue instead of dropping it.
    m_pausing = false;
    // Only a new pass starts from zero; folders added to a running one keep its progress and
    // failures.
    if (!m_job) {
        m_passProgress.clear();
        m_passFailures.clear();
    }
    for (const QString &p : std::as_const(m_pending))
        setFolderState(p, FolderState::waiting());
    setPhase(Phase::indexing(passSum()));
    if (!m_job) {
        // Set before the call, since runJob() starts running at once and compares `m_job` with its
        // own work.
        m_job = std::make_shared<ShareWork>();
        runJob(QPointer<ShareStore>(this), m_job);
    }
}

// Only asks: the states and the phase change in runJob(), once the current folder has stopped and
// the writer is done.
void ShareStore::pause()
{
    if (m_phase.kind != Phase::Kind::indexing || !m_job)
        return;
    m_pausing = true;
    m_job->cancel();
}

// Indexes the queued folders one after another, waits for the storage writer, and then ends the
// pass or goes round again if more was queued meanwhile. After each wait it has to check that the
// store still exists, and that `m_job` is still this work before changing the shared state.
QCoro::Task<> ShareStore::runJob(QPointer<ShareStore> self, Work work)
{
    ShareWorkEnd end{work};
    for (;;) {
        while (self && !work->isCancelled() && !self->m_pending.isEmpty()) {
            const QString path = self->m_pending.first();
            if (self->m_job == work)
                self->m_indexing = path;
            co_await index(self, work, path);
            if (!self)
                co_return;
            if (self->m_indexing == path)
                self->m_indexing.clear();
            // A folder cut short by a pause that a refresh then withdrew stays queued for the
            // job that follows; a forgotten job leaves the queue to the store. One asked for
            // again while it was indexed (a single file added to it) is indexed once more.
            const bool withdrawn = work->isCancelled() && !self->m_pausing;
            // Removed in any case, so that the request does not carry over to a later round.
            const bool again = self->m_indexAgain.remove(path);
            if (self->m_job == work && !withdrawn && !again)
                self->m_pending.removeAll(path);
        }
        // A loop, because a new writer may have started by the time this one has ended. The local
        // copy keeps the work alive after drainStorage() resets `m_writer`.
        while (self && self->m_writer) {
            const Work writer = self->m_writer;
            co_await writer->joined();
        }
        // A job forgotten when the last folder went must leave the store's newer state alone.
        if (!self || self->m_job != work)
            co_return;
        // A job that is neither cancelled nor pausing and has folders queued falls through to
        // another round under the same work.
        if (work->isCancelled() || self->m_pausing || self->m_pending.isEmpty()) {
            const bool pausing = self->m_pausing;
            // Has to come before the refresh() below, which starts a new job only when `m_job` is
            // empty; this one may be cancelled for good.
            self->m_job.reset();
            self->m_pausing = false;
            if (pausing) {
                for (const QString &p : std::as_const(self->m_pending))
                    self->setFolderState(p, FolderState::paused(std::nullopt));
                // A pause empties the queue, so the paused folders are taken up again only by
                // another refresh.
                self->m_pending.clear();
                self->setPhase(Phase::paused(self->passSum()));
            } else if (!self->m_pending.isEmpty()) {
                // A refresh asked for after a pause, before this job saw the pause: the folders
                // it queued get a new job instead of waiting for the next refresh.
                self->refresh(std::exchange(self->m_pending, {}));
            } else {
                self->m_lastRefresh = self->m_clock();
                self->setPhase(self->summaryPhase());
            }
            co_return;
        }
    }
}

// Brings one folder up to date and passes the changed catalog to the writer. The store can change
// during the long wait for the indexer, so afterwards the job, the folder and the newest catalog
// are all looked up again.
QCoro::Task<> ShareStore::index(QPointer<ShareStore> self, Work work, QString path)
{
    const Folder *configured = self->folder(path);
    if (!configured)
        co_return;
    // A copy, as the pointer may not outlive a change to `m_folders` during the wait.
    const Folder folder = *configured;
    const auto newest = self->newestCatalog();
    std::optional<ShareIndex> previous;
    qint64 others = 0;
    if (newest)
        for (const ShareIndex &i : newest->folders) {
            if (i.rootPath == path && !previous)
                previous = i;
            else
                others += i.entries.size();
        }
    const qint64 previousCount = previous ? previous->entries.size() : 0;
    self->setFolderState(path, FolderState::hashing({previousCount, previousCount, 0, 0, 0}));
    // What the other folders leave of the limit, never below zero. If the limit were 100, 30
    // entries elsewhere would leave 70, and 120 would leave 0.
    const qint64 limit = others > kFileLimit ? 0 : kFileLimit - others;
    ShareIndexer::Progress progress = [self, path](const ShareIndexProgress &p) {
        // A removed folder has no state any more; setting one from a late report would bring it
        // back.
        if (!self || !self->m_folderStates.contains(path))
            return;
        self->m_passProgress.insert(path, p);
        self->setFolderState(path, FolderState::hashing(p));
        // Once the phase has moved on from indexing, a late report must not turn it back.
        if (self->m_phase.kind == Phase::Kind::indexing)
            self->setPhase(Phase::indexing(self->passSum()));
    };
    // Noted now, because `previous` is moved into the indexer on the next step.
    const bool hadPrevious = previous.has_value();
    const std::stop_token stop = work->stop.get_token();
    auto outcome = co_await ShareIndexer::update(std::move(previous), folder.name, path, self->m_helpers, folder.only,
                                                 self->m_skip, self->m_trees, limit, progress, stop);
    // The store is gone or has let go of this job, so the outcome belongs to nobody.
    if (!self || self->m_job != work)
        co_return;
    if (!outcome) {
        if (!self->m_folderStates.contains(path))
            co_return;
        if (isCancellation(outcome.error())) {
            // A cancelled folder is no failure: it is paused if it had an index before, and
            // waiting if it had none.
            self->setFolderState(path, hadPrevious ? FolderState::paused(std::nullopt) : FolderState::waiting());
        } else {
            const QString text = L10n::tr(ShareIndexer::userText(outcome.error()));
            self->setFolderState(path, FolderState::failed(text));
            self->m_passFailures << folder.name + QStringLiteral(": ") + text;
        }
        co_return;
    }
    if (!self->folder(path))
        co_return;
    // Read again, since another write may have been queued while the indexer ran; the catalog from
    // before the wait would undo it.
    auto again = self->newestCatalog();
    const ShareIndex *before = again ? again->folder(path) : nullptr;
    // An index equal to the newest one is not written, which spares a save and a new list revision
    // for a folder without changes.
    if (!(hadPrevious && before && *before == outcome->index)) {
        ShareCatalog next;
        if (again) {
            next = std::move(*again);
        } else {
            const auto cid = ShareCatalog::randomCID();
            // Without an ID no first catalog can be made, so the folder fails although its
            // indexing succeeded.
            if (!cid) {
                const QString text = ShareIndexError::writeFailed().errorDescription();
                self->setFolderState(path, FolderState::failed(text));
                self->m_passFailures << folder.name + QStringLiteral(": ") + text;
                co_return;
            }
            next.version = 3;
            next.cid = *cid;
        }
        auto at = std::find_if(next.folders.begin(), next.folders.end(),
                               [&](const ShareIndex &i) { return i.rootPath == path; });
        // Appending is enough for a new folder, as write() puts the folders in their configured
        // order.
        if (at != next.folders.end())
            *at = outcome->index;
        else
            next.folders.append(outcome->index);
        // `false` because new indexing results do not make the published list stale; peers keep
        // getting the present one until the save is done.
        self->write(next, false);
    }
    if (outcome->complete) {
        self->setFolderState(path, FolderState::ready());
    } else {
        const auto p = self->m_passProgress.constFind(path);
        // The files still to do, where a report exists: 45 done of 120 leaves 75. The maximum
        // keeps the number from going negative when more were done than the total says.
        self->setFolderState(path, FolderState::paused(p == self->m_passProgress.constEnd()
                                                           ? std::nullopt
                                                           : std::optional<qint64>(std::max<qint64>(
                                                                 0, p->filesTotal - p->filesDone))));
    }
}

// --- the storage writer

void ShareStore::write(const ShareCatalog &catalog, bool hides)
{
    // Brings a catalog into line with the present folders before it is queued. With folders A and
    // B, a catalog holding B, C and A becomes A, B: C is dropped, and both take their configured
    // names.
    QHash<QString, int> position;
    for (int i = 0; i < m_folders.size(); ++i)
        position.insert(m_folders[i].path, i);
    QList<ShareIndex> kept;
    for (const ShareIndex &index : catalog.folders)
        if (position.contains(index.rootPath))
            kept.append(index);
    std::stable_sort(kept.begin(), kept.end(), [&](const ShareIndex &a, const ShareIndex &b) {
        return position.value(a.rootPath) < position.value(b.rootPath);
    });
    for (ShareIndex &index : kept)
        index.name = m_folders[position.value(index.rootPath)].name;
    // When something is being hidden, the list stops being served right away rather than after the
    // save. The check for an existing mark limits this to one revision per stale period.
    if (hides && !m_listStale) {
        m_listStale = true;
        bumpRevision();
    }
    ShareCatalog next;
    next.version = catalog.version;
    next.cid = catalog.cid;
    next.folders = std::move(kept);
    enqueue(StorageStep{std::move(next)});
}

// Gives an ID only if it is to replace the catalog's own. No source, no ID, an empty one or the
// same one all mean that nothing has to change.
std::optional<QString> ShareStore::newClientID(const ShareCatalog &catalog) const
{
    if (!m_clientID)
        return std::nullopt;
    auto id = m_clientID();
    if (!id || id->isEmpty() || *id == catalog.cid)
        return std::nullopt;
    return id;
}

void ShareStore::enqueue(StorageStep step)
{
    if (step.write)
        if (auto cid = newClientID(*step.write))
            step.write->cid = *cid;
    // There is room for one waiting step, and a newer one replaces it. Nothing is lost by that as
    // long as each step carries the whole catalog, built on newestCatalog().
    m_nextStep = std::move(step);
    if (!m_writer) {
        m_writer = std::make_shared<ShareWork>();
        drainStorage(QPointer<ShareStore>(this), m_writer);
    }
}

// Writes the steps strictly one at a time until none is left. `m_writer` is set for as long as it
// runs, which is what keeps enqueue() from starting a second one and what runJob() waits on.
QCoro::Task<> ShareStore::drainStorage(QPointer<ShareStore> self, Work work)
{
    ShareWorkEnd end{work};
    for (;;) {
        if (!self)
            co_return;
        if (!self->m_nextStep) {
            // Reset before the revision signal, so a slot that queues another step gets a new
            // writer instead of relying on this one, which is about to end.
            self->m_writer.reset();
            // The mark is lifted only with the queue empty; a waiting step may hide more files.
            if (self->m_listStale) {
                self->m_listStale = false;
                self->bumpRevision();
            }
            co_return;
        }
        // Moved to `m_inFlight`, so newestCatalog() still finds the step while it is being
        // written.
        self->m_inFlight = std::exchange(self->m_nextStep, std::nullopt);
        co_await perform(self, *self->m_inFlight);
        // Cleared only after perform() has adopted the result; any earlier, newestCatalog() would
        // fall back to the catalog before it.
        if (self)
            self->m_inFlight.reset();
    }
}

QCoro::Task<> ShareStore::perform(QPointer<ShareStore> self, StorageStep step)
{
    // Everything the pool thread needs is copied here, on the store's side.
    const ShareIndexStorage storage = self->m_storage;
    // A step without a catalog clears the storage.
    if (!step.write) {
        QFuture<void> clearing = QtConcurrent::run([storage] { storage.clear(); });
        co_await clearing;
        co_return;
    }
    const ShareSkipList skip = self->m_skip;
    const QSet<QString> singles = self->singlesSet();
    const quint64 clears = self->m_clears;
    using Stored = Result<Computed, SaveFailure>;
    QFuture<Stored> saving = QtConcurrent::run([catalog = *step.write, skip, singles, storage]() -> Stored {
        // The skipped keys and the lookup are worked out only after a successful save, and here
        // rather than on the event loop because they walk the whole catalog.
        if (auto saved = save(catalog, skip, singles, storage); !saved)
            return Stored::failure(saved.error());
        Computed c;
        c.catalog = catalog;
        c.skipped = skippedKeys(c.catalog, skip);
        c.lookup = lookup(c.catalog, c.skipped);
        return c;
    });
    auto stored = co_await saving;
    // A catalog written before the last folder went is not brought back.
    if (!self || self->m_clears != clears)
        co_return;
    if (!stored) {
        self->setPhase(Phase::failed(stored.error().description()));
        co_return;
    }
    self->adopt(std::move(*stored->catalog), std::move(stored->lookup), std::move(stored->skipped));
}

// --- outdated entries

void ShareStore::markOutdated(const ShareIndex &folderIndex, const ShareIndex::Entry &entry, bool wholeFolder)
{
    if (!m_catalog)
        return;
    // The caller's index may be older than the present catalog, so the folder is looked up again
    // by its root.
    const ShareIndex *index = m_catalog->folder(folderIndex.rootPath);
    if (!index)
        return;
    const auto found = index->entries.constFind(entry.path);
    // An entry that differs from the catalog's has been indexed anew since the caller saw it; the
    // new one must not be marked for the old one's sake.
    if (found == index->entries.constEnd() || !(*found == entry))
        return;
    // The outdated bytes grow by the entries newly marked: no walk over the whole share.
    const auto mark = [&](const ShareIndex::Entry &e) {
        const QString key = entryKey(index->rootPath, e.path);
        if (m_outdated.contains(key))
            return;
        m_outdated.insert(key);
        m_outdatedBytes += e.identity.size;
    };
    // If a folder has three entries and one is already marked, marking the whole folder raises the
    // count from 1 to 3 and the bytes by the other two sizes.
    if (wholeFolder) {
        for (const ShareIndex::Entry &e : index->entries)
            mark(e);
    } else {
        mark(*found);
    }
    // Nothing new was marked, so the rebuild over the whole catalog and the signal are spared.
    if (m_outdated.size() == m_outdatedCount)
        return;
    m_outdatedCount = m_outdated.size();
    // Done before the signal, so that slots calling file() no longer find the marked entries. The
    // marks last until setCatalog() clears them.
    rebuildLookup();
    emit outdatedCountChanged();
}
