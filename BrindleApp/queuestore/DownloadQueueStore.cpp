#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/downloads/SingleDownloadDestinationCheck.h"
#include "BrindleApp/foundation/NextTurnYield.h"
#include "BrindleApp/platform/DiskSteps.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QThreadPool>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

QString failureText(const DownloadQueueJournal::Failure &failure)
{
    return L10n::tr(failure.message());
}

// The entries a restore left out, by why: the paths of those whose place another entry holds
// (the first five named), the count of those the full queue refused.
std::optional<QString> leftOutText(const std::vector<DownloadQueueJournal::RestoreNotes::LeftOut> &leftOut)
{
    QStringList placeTaken;
    qsizetype full = 0;
    for (const auto &entry : leftOut) {
        if (entry.reason == DownloadQueueError::duplicateDestination)
            placeTaken << entry.target;
        else
            ++full;
    }
    QStringList parts;
    if (!placeTaken.isEmpty()) {
        QStringList named;
        for (qsizetype i = 0; i < placeTaken.size() && i < 5; ++i)
            named << QStringLiteral("«") + placeTaken[i] + QStringLiteral("»");
        QString line = named.join(QStringLiteral(", "));
        if (placeTaken.size() > 5)
            line = L10n::tr(ru("{0} и ещё {1}", line, QString::number(placeTaken.size() - 5)));
        parts << L10n::tr(ru("Не попали в очередь, их место занято другой загрузкой: {0}", line));
    }
    if (full > 0)
        parts << L10n::tr(ru("Не попали в очередь, она заполнена: {0}", QString::number(full)));
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" · "));
}

} // namespace

QString DownloadQueueStore::movedLeftText(const QStringList &left)
{
    QString line = left.mid(0, 3).join(QStringLiteral("; "));
    if (left.size() > 3)
        line = L10n::tr(ru("{0} и ещё {1}", line, QString::number(left.size() - 3)));
    return L10n::tr(ru("Перенос папки очереди закончен не весь: {0}", line));
}

std::map<DownloadQueueStore *, QPointer<DownloadQueueStore>> &DownloadQueueStore::instances()
{
    static std::map<DownloadQueueStore *, QPointer<DownloadQueueStore>> registry;
    return registry;
}

DownloadQueueStore::DownloadQueueStore(Options options, QObject *parent)
    : QObject(parent), m_settings(*this, options.defaults), m_hubs(options.hubs), m_pool(options.pool),
      m_journal(options.journal), m_trees(QDir(options.journal.directory()).filePath(QStringLiteral("trees"))),
      m_automation(options.automation),
      m_projectsWhileHidden(options.projectsWhileHidden), m_backgroundRestoreBytes(options.backgroundRestoreBytes),
      m_startThread(std::move(options.startThread)),
      m_scheduler(std::move(options.scheduler)),
      m_launch(*this, std::move(options.legacy), std::move(options.meetAwaitedPeople), options.meetDelay)
{
    Q_ASSERT(m_settings.hasDefaults() && m_pool);
    m_settings.read(options.skipsDuplicates, options.resumesAtLaunch);
    m_sourceRetry = options.sourceRetry.empty()
                        ? std::vector<std::chrono::milliseconds>{60'000ms, 120'000ms, 300'000ms}
                        : options.sourceRetry;
    installCallbacks(options);
    m_recordFinished = std::move(options.recordFinished);
    m_moveStopWait = options.moveStopWait;
    instances()[this] = this;
    QPointer<DownloadQueueStore> weak(this);
    m_pool->setSamePerson([weak](const DownloadSource &a, const DownloadSource &b) {
        if (!weak)
            return a.nickname == b.nickname;
        return weak->isSamePerson(a, b);
    });
    m_persistTimer.setSingleShot(true);
    m_persistTimer.setInterval(options.checkpointDelay);
    m_persistTimer.setTimerType(Qt::PreciseTimer);
    // The checkpoints that waited are written by the timer alone when nothing else was written
    // meanwhile: a step of its own, so a crash test can strike the write that follows it.
    connect(&m_persistTimer, &QTimer::timeout, this, [this] {
        DiskStep step("queue.checkpoint");
        persist();
    });
    m_writeRetry.setSingleShot(true);
    connect(&m_writeRetry, &QTimer::timeout, this, [this] {
        if (m_writeFailed)
            persist();
    });
    m_recordRetry.setSingleShot(true);
    connect(&m_recordRetry, &QTimer::timeout, this, [this] {
        std::vector<Unrecorded> again;
        for (auto it = m_unrecorded.cbegin(); it != m_unrecorded.cend(); ++it)
            if (m_keptRows.remove(it.key()))
                again.push_back(it.value());
        for (const Unrecorded &u : again)
            recordFinishedRow(u.finished, u.row);
    });
    m_refusedRetry.setSingleShot(true);
    connect(&m_refusedRetry, &QTimer::timeout, this, [this] { retryRefused(this); });
    startRestore();
    project(true);
    if (resumesAtLaunch() && !m_restoring)
        scheduleSoon(true);
}

DownloadQueueStore::~DownloadQueueStore()
{
    instances().erase(this);
}

// --- the hub-facing closures

void DownloadQueueStore::installCallbacks(Options &options)
{
    // The closures hold the hubs weakly: a late call after the hubs are gone answers the fixed
    // "nothing known" value instead of failing.
    const std::weak_ptr<Hubs> hubs = m_hubs;
    m_connected = options.connected ? std::move(options.connected) : [hubs](const RemoteFileListSource &s) {
        const auto h = hubs.lock();
        return h && h->isConnected(s.address).value_or(false);
    };
    m_shownShare = options.shownShare ? std::move(options.shownShare)
                                      : [hubs](const DownloadSource &s) -> std::optional<qint64> {
        const auto h = hubs.lock();
        if (!h)
            return std::nullopt;
        const auto user = h->listedUser(s.hubAddress, s.nickname);
        return user ? std::optional<qint64>(user->share) : std::nullopt;
    };
    m_seenPerson = options.seenPerson ? std::move(options.seenPerson)
                                      : [hubs](const QString &nickname) -> std::optional<QString> {
        const auto h = hubs.lock();
        if (!h)
            return std::nullopt;
        for (const QString &hub : h->connectedHubs()) {
            if (h->listedUser(hub, nickname))
                return hub;
        }
        return std::nullopt;
    };
    m_hubPeople = options.hubPeople ? std::move(options.hubPeople) : [hubs]() {
        QHash<QString, HubPeople> result;
        const auto h = hubs.lock();
        if (!h)
            return result;
        for (const QString &hub : h->connectedHubs()) {
            if (auto people = h->nmdcPeople(hub))
                result.insert(hub, std::move(*people));
        }
        return result;
    };
    m_reachable = options.reachable ? std::move(options.reachable) : [hubs](const DownloadSource &s) {
        const auto h = hubs.lock();
        if (!h || !h->hasStore(s.hubAddress))
            return true;
        const auto user = h->listedUser(s.hubAddress, s.nickname);
        if (!user)
            return false;
        return h->isActiveMode(s.hubAddress) || !user->isPassive;
    };
}

bool DownloadQueueStore::isSamePerson(const DownloadSource &a, const DownloadSource &b) const
{
    if (a.nickname != b.nickname)
        return false;
    if (a.hubAddress == b.hubAddress)
        return true;
    const auto one = m_shownShare(a);
    const auto two = m_shownShare(b);
    if (!one || !two)
        return true;
    return *one <= 0 || *two <= 0 || *one == *two;
}

// --- restore

void DownloadQueueStore::releaseHolds(DownloadQueue &queue)
{
    // The release leaves no trace in the change sets: the full projection after a restore
    // shows it, and the saved rows are rewritten when each entry next changes.
    queue.setRecordsChanges(false);
    queue.releaseRestartHolds();
    queue.setRecordsChanges(true);
    queue.clearChangeMarks();
}

std::vector<DownloadQueueEntry> DownloadQueueStore::tidyRestored(DownloadQueue &queue, bool release)
{
    std::vector<DownloadQueueEntry> finished;
    // The finished rows' deletion is written by the install, each once its file is recorded;
    // nothing here marks it, so no later clearing of the marks can lose it.
    queue.setRecordsChanges(false);
    timed(QStringLiteral("drop finished"), [&] { return queue.dropFinished(&finished); });
    queue.setRecordsChanges(true);
    if (release)
        timed(QStringLiteral("release holds"), [&] { releaseHolds(queue); });
    return finished;
}

DownloadQueueStore::Restored DownloadQueueStore::readSaved(const DownloadQueueJournal &journal, bool release,
                                                          const StartThread &start)
{
    DownloadQueueJournal::RestoreNotes notes;
    auto queue = timed(QStringLiteral("restore rows"), [&] { return journal.restoreQueue(restorePolicy, &notes, start); });
    std::vector<DownloadQueueEntry> finished;
    if (queue && *queue)
        finished = tidyRestored(**queue, release);
    return Restored{std::move(queue), std::move(notes), std::move(finished)};
}

void DownloadQueueStore::startRestore()
{
    // No download runs yet, so any temporary tree file is one a killed save left.
    m_trees.removeTemporaries();
    if (m_journal.savedBytes() <= m_backgroundRestoreBytes) {
        installRestored(readSaved(m_journal, resumesAtLaunch()));
        m_launch.adoptLegacy();
        return;
    }
    m_restoring = true;
    const DownloadQueueJournal journal = m_journal;
    const bool release = resumesAtLaunch();
    // The restore ends through the continuation below whether the read ran on a thread of its
    // own or, when none could be had, here.
    auto promise = std::make_shared<QPromise<std::shared_ptr<Restored>>>();
    QFuture<std::shared_ptr<Restored>> future = promise->future();
    const StartThread start = m_startThread;
    const auto read = [journal, release, start, promise] {
        promise->start();
        promise->addResult(std::make_shared<Restored>(readSaved(journal, release, start)));
        promise->finish();
    };
    if (tryStartThread(start, read) != 0)
        read();
    QPointer<DownloadQueueStore> weak(this);
    future.then(this, [weak](std::shared_ptr<Restored> r) {
        if (!weak)
            return;
        weak->installRestored(std::move(*r));
        weak->m_launch.adoptLegacy();
        emit weak->willChange();
        weak->m_restoring = false;
        // Rows of files added meanwhile were held back (see startWriting); the merged queue
        // writes them now.
        weak->startWriting();
        weak->project(true);
        if (weak->resumesAtLaunch())
            weak->scheduleSoon(true);
        emit weak->restoreFinished();
    });
}

void DownloadQueueStore::installRestored(Restored restored)
{
    if (!restored.queue) {
        setMessage(failureText(restored.queue.error()));
        return;
    }
    std::unique_ptr<DownloadQueue> saved = std::move(*restored.queue);
    if (!saved)
        return;
    DownloadQueueJournal::RestoreNotes &notes = restored.notes;
    // Removals a process ended before finishing: their entries are not in the saved queue.
    if (!notes.removals.empty())
        finishOnDisk(this, std::move(notes.removals), {});
    // Files added while the saved queue was read (links opened at launch, automatic downloads)
    // join the restored queue instead of vanishing with the empty one it replaces. Where the
    // restored queue already holds the place, the rule of the restore decides, as it does between
    // two saved rows: the saved entry keeps its progress and gains the new entry's sources.
    const std::vector<DownloadQueueEntry> early = m_queue->ordered();
    const QSet<QUuid> earlyRemovals = m_queue->unsavedRemovals();
    for (const DownloadQueueEntry &entry : early) {
        DownloadQueueEntry moved = entry;
        moved.order = std::max<qint64>(saved->nextOrder(), 0);
        if (const auto stored = saved->entry(entry.id())) {
            // The read found the early entry's own row, written meanwhile: it is the same file.
            // What is in memory is newer; it takes the row's place and keeps its row.
            // Either way the row is this entry's own and stays.
            moved.order = stored->order;
            if (saved->remove({entry.id()}, {}) && !saved->insert(moved))
                (void)saved->insert(*stored);
            continue;
        }
        DownloadQueueJournal::restoreInto(*saved, std::move(moved), notes);
        if (saved->entry(entry.id()))
            continue;
        // A row the writer may already have stored for the early entry must go with it, and so
        // does a partial file it made (an imported entry's copied file): nothing would name it.
        notes.merged.remove(entry.id());
        m_pendingRemovals.insert(entry.id());
        m_pendingRows.remove(entry.id());
        deletePartial(entry);
    }
    // A file added and removed again while the queue was read may have been read with it, whether
    // its removal is still unsaved or was saved already.
    const QSet<QUuid> readBack = [&] {
        QSet<QUuid> ids;
        for (const QUuid &id : earlyRemovals + m_removedWhileRestoring)
            if (saved->entry(id))
                ids.insert(id);
        return ids;
    }();
    m_removedWhileRestoring.clear();
    if (!readBack.isEmpty())
        (void)saved->remove(readBack, {});
    emit willChange();
    m_queue = std::move(saved);
    m_pendingRemovals.unite(earlyRemovals);
    // Two rows folded into one are written as one: the kept entry with the sources it gained and
    // the other row's deletion go in the same write. A row left out stays for the next launch.
    for (const QUuid &id : std::as_const(notes.grown))
        if (m_queue->entry(id))
            m_pendingRows.insert(id);
    m_pendingRemovals.unite(notes.merged);
    // Both can be true at once (rows left out of a file that may not be written): say both.
    QStringList said;
    if (const auto text = leftOutText(notes.leftOut))
        said << *text;
    if (notes.readOnly)
        said << L10n::tr(ru("Файл очереди открылся только для чтения: изменения очереди не сохранятся."));
    if (!notes.moveLeft.isEmpty())
        said << movedLeftText(notes.moveLeft);
    if (!said.isEmpty())
        setMessage(said.join(QStringLiteral(" · ")));
    // A folder move the start could not finish: tried again while the application runs.
    if (notes.movesKept) {
        m_refused.moveNote = true;
        if (said.isEmpty())
            showRefused();
        retryRefusedLater();
    }
    // A file moved into place whose row outlived it (the process ended in between) is a finished
    // download: it enters the history now, and only then is its row deleted, with its tree.
    // A record that does not reach the disk keeps the row for the next start's try; a finished
    // entry with nothing to record has its row deleted at once.
    // A tree file no entry claims outlived its row's deletion (the process ended in between).
    // While a row is left out for the next launch, every tree stays: it may be that row's.
    if (notes.leftOut.empty())
        m_trees.removeUnclaimed([this](const QUuid &id) { return m_queue->entry(id).has_value(); });
    // A row written as finished whose file has gone since (moved away by the user) finished all
    // the same: it is recorded too, once (the history knows each job's id), and never queued.
    for (const DownloadQueueEntry &entry : restored.finished) {
        m_trees.remove(entry.id());
        if (!entry.partial || standsAtDestination(entry))
            recordFinished(FinishedDownload{entry.job, {}, entry.elapsed}, entry);
        else
            m_pendingRemovals.insert(entry.id());
    }
    if (!early.empty() || !earlyRemovals.isEmpty() || !notes.grown.isEmpty() || !notes.merged.isEmpty() ||
        !restored.finished.empty())
        persist();
}

bool DownloadQueueStore::standsAtDestination(const DownloadQueueEntry &entry)
{
    struct stat st {};
    return entry.partial && entry.job.destination &&
           ::lstat(QFile::encodeName(entry.job.destination->path()).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           qint64(st.st_dev) == entry.partial->device && quint64(st.st_ino) == entry.partial->inode &&
           qint64(st.st_size) == entry.job.selection.size;
}

void DownloadQueueStore::recordFinished(const FinishedDownload &finished)
{
    std::optional<DownloadQueueEntry> row = m_queue->entry(finished.job.id);
    if (row)
        row->job = finished.job;
    else if (const auto known = m_unrecorded.constFind(finished.job.id); known != m_unrecorded.cend())
        row = known->row;
    if (row)
        recordFinished(finished, *row);
    else if (m_recordFinished)
        recordFinishedRow(finished, std::nullopt);
}

void DownloadQueueStore::recordFinished(const FinishedDownload &finished, const DownloadQueueEntry &row)
{
    if (m_recordFinished)
        recordFinishedRow(finished, row);
}

void DownloadQueueStore::recordFinishedRow(const FinishedDownload &finished, std::optional<DownloadQueueEntry> row)
{
    const QUuid id = finished.job.id;
    m_unrecorded.insert(id, Unrecorded{finished, std::move(row)});
    m_heldDeletions.insert(id);
    QPointer<DownloadQueueStore> self(this);
    m_recordFinished(finished, [self, id](bool written) {
        if (self)
            self->releaseDeletion(id, written);
    });
}

void DownloadQueueStore::releaseDeletion(const QUuid &id, bool written)
{
    if (!m_heldDeletions.remove(id))
        return;
    const bool parked = m_parkedRemovals.remove(id);
    if (!written) {
        // The row stays on disk, written as finished: the next start records it (whether or not
        // the file is still in place) and never queues it again; this session asks again later.
        m_keptRows.insert(id);
        if (const auto unrecorded = m_unrecorded.constFind(id); unrecorded != m_unrecorded.cend()) {
            if (unrecorded->row) {
                m_pendingRemovals.remove(id);
                m_pendingRows.insert(id);
                persist();
            }
            // Said beside the queue too: the history's own text is in its section.
            const auto &destination = unrecorded->finished.job.destination;
            const QString text = L10n::tr(ru("Готовый файл «{0}» пока не записан в историю передач; запись будет повторена.",
                                             destination ? destination->fileName : QString()));
            setMessage(text);
            m_recordProblem = text;
        }
        retryRecordsLater();
        return;
    }
    m_unrecorded.remove(id);
    m_recordRetryPause = firstWriteRetry;
    if (m_recordProblem && m_unrecorded.isEmpty()) {
        if (m_message == m_recordProblem) {
            emit willChange();
            m_message.reset();
        }
        m_recordProblem.reset();
    }
    // The entry has left the queue (or a restore found its file in place): its row goes now.
    if (parked || !m_queue->contains(id)) {
        m_pendingRows.remove(id);
        m_pendingRemovals.insert(id);
    }
    persist();
}

void DownloadQueueStore::retryWritesLater()
{
    if (m_stopped || m_writeRetry.isActive())
        return;
    m_writeRetry.start(m_writeRetryPause);
    m_writeRetryPause = std::min(m_writeRetryPause * 2, lastWriteRetry);
}

void DownloadQueueStore::retryRecordsLater()
{
    if (m_stopped || m_recordRetry.isActive())
        return;
    m_recordRetry.start(m_recordRetryPause);
    m_recordRetryPause = std::min(m_recordRetryPause * 2, lastWriteRetry);
}

QCoro::Task<bool> DownloadQueueStore::savedNow()
{
    QPointer<DownloadQueueStore> self(this);
    auto flushing = flushJournal();
    co_await std::move(flushing);
    co_return self && !self->m_writeFailed && !self->m_restoring;
}

QCoro::Task<bool> DownloadQueueStore::rowSaved(QUuid id)
{
    QPointer<DownloadQueueStore> self(this);
    HandBack<bool> answer;
    m_rowWaiters[id].push_back(answer.giver());
    m_urgentRows.insert(id);
    // A store reading its saved queue writes nothing until the merge; the row goes first after it.
    persist();
    const std::optional<bool> written = co_await answer;
    // A store that went away drops its waiters unanswered.
    co_return self && written.value_or(false);
}

void DownloadQueueStore::answerRowWaiters(bool written)
{
    for (auto it = m_rowWaiters.begin(); it != m_rowWaiters.end(); ++it)
        for (const auto &waiter : it.value())
            waiter.give(written);
    m_rowWaiters.clear();
    if (!written) {
        for (const QUuid &id : std::as_const(m_urgentRows))
            if (!m_pendingRemovals.contains(id))
                m_pendingRows.insert(id);
        m_urgentRows.clear();
    }
}

// --- messages, notifications and scheduling

void DownloadQueueStore::setMessage(const QString &text)
{
    emit willChange();
    m_message = text;
}

void DownloadQueueStore::changed()
{
    if (!m_quietly)
        emit willChange();
}

void DownloadQueueStore::scheduleSoon(bool urgent)
{
    if (m_stopped)
        return;
    ++m_scheduleRequests;
    if (m_scheduler)
        m_scheduler(urgent);
}

// --- runners

void DownloadQueueStore::attachRunner(const QUuid &id, std::shared_ptr<Runner> runner)
{
    emit willChange();
    m_runners.insert(id, std::move(runner));
}

void DownloadQueueStore::runnerEnded(const QUuid &id)
{
    if (!m_runners.remove(id))
        return;
    emit willChange();
    // A removal that waited for the run: the entry holds what the run ended with now.
    if (m_pendingRemoval.remove(id)) {
        takeOut({id});
        project(false);
    }
    scheduleSoon(false);
}

QSet<QUuid> DownloadQueueStore::running() const
{
    QSet<QUuid> ids;
    for (auto it = m_runners.cbegin(); it != m_runners.cend(); ++it)
        ids.insert(it.key());
    return ids;
}

qint64 DownloadQueueStore::movingDownloads() const
{
    qint64 moving = 0;
    for (auto it = m_runners.cbegin(); it != m_runners.cend(); ++it)
        if (m_queue->contains(it.key()) && it.value()->movesData())
            ++moving;
    return moving;
}

// --- the journal writer

void DownloadQueueStore::persist()
{
    m_persistTimer.stop();
    auto [rows, removals] = m_queue->takeUnsaved();
    // Taken over whole when nothing is pending: a folder add hands hundreds of thousands of ids.
    if (!removals.isEmpty())
        m_pendingRows.subtract(removals);
    if (m_pendingRows.isEmpty())
        m_pendingRows = std::move(rows);
    else
        m_pendingRows.unite(rows);
    // An entry removed while its run ends is a deletion on disk already, written with its mark;
    // nothing the run still reports is written, nor takes that deletion's place.
    if (!m_pendingRemoval.isEmpty())
        m_pendingRows.subtract(m_pendingRemoval);
    if (!m_pendingRemovals.isEmpty())
        m_pendingRemovals.subtract(m_pendingRows);
    if (m_pendingRemovals.isEmpty())
        m_pendingRemovals = std::move(removals);
    else
        m_pendingRemovals.unite(removals);
    m_writeFailed = false;
    startWriting();
}

void DownloadQueueStore::persistSoon()
{
    if (m_persistTimer.isActive())
        return;
    m_persistTimer.start();
}

void DownloadQueueStore::startWriting()
{
    // Nothing is written while the saved queue is read in the background: a row written for a
    // file added meanwhile could be read back with the saved rows, and when it comes first for
    // the same place it would push the saved entry, with its progress, out of the restored
    // queue. The rows wait for the merge, which decides what each file keeps.
    if (m_writer || m_restoring || (m_pendingRows.isEmpty() && m_pendingRemovals.isEmpty()))
        return;
    m_writer = true;
    writerLoop(this);
}

QCoro::Task<> DownloadQueueStore::writerLoop(QPointer<DownloadQueueStore> self)
{
    const auto failed = [&self](const std::optional<DownloadQueueJournal::Failure> &failure) {
        // Shown while it lasts: what the user does now is kept in memory and written with the
        // next write that succeeds, tried again by itself.
        const QString text = failureText(*failure);
        self->setMessage(text);
        self->m_writeProblem = text;
        self->m_writeFailed = true;
        self->retryWritesLater();
    };
    // The ids of one slice; its room is kept from slice to slice, as the copies' is (a fresh
    // allocation on the main thread can cost milliseconds while the heap still sorts what a
    // large add let go).
    QList<QUuid> part;
    while (self && !self->m_writeFailed &&
           !(self->m_pendingRows.isEmpty() && self->m_pendingRemovals.isEmpty() && self->m_urgentRows.isEmpty())) {
        // The pending set of a huge add is taken whole, walked a batch at a time (a list of all
        // its ids at once would cost the main thread milliseconds) and freed on a worker.
        auto taken = std::make_shared<QSet<QUuid>>(std::exchange(self->m_pendingRows, {}));
        // Rows a start waits for are written on their own, first, and not again in the pass.
        if (!self->m_urgentRows.isEmpty())
            taken->subtract(self->m_urgentRows);
        auto next = taken->cbegin();
        // After a failure: every row of the pass not yet written is pending again.
        const auto unwritten = [&self, &taken, &next](const QList<QUuid> &part) {
            for (const QUuid &id : part)
                if (!self->m_pendingRemovals.contains(id))
                    self->m_pendingRows.insert(id);
            for (auto it = next; it != taken->cend(); ++it)
                if (!self->m_pendingRemovals.contains(*it))
                    self->m_pendingRows.insert(*it);
        };
        QSet<QUuid> removals = std::exchange(self->m_pendingRemovals, {});
        // A finished entry's row stays until its history record is on disk, and for good when
        // that record could not be written.
        if (!self->m_heldDeletions.isEmpty() || !self->m_keptRows.isEmpty())
            for (auto it = removals.begin(); it != removals.end();) {
                if (self->m_heldDeletions.contains(*it)) {
                    self->m_parkedRemovals.insert(*it);
                    it = removals.erase(it);
                } else if (self->m_keptRows.contains(*it)) {
                    it = removals.erase(it);
                } else {
                    ++it;
                }
            }
        for (bool first = true; first || next != taken->cend(); first = false) {
            // A start waits for its own row: it goes before the next slice of a large pass.
            if (!self->m_urgentRows.isEmpty()) {
                const QSet<QUuid> urgent = std::exchange(self->m_urgentRows, {});
                self->m_pendingRows.subtract(urgent);
                auto writing = writeSlice(self, QList<QUuid>(urgent.cbegin(), urgent.cend()), {});
                const auto failure = co_await std::move(writing);
                if (!self)
                    co_return;
                if (failure) {
                    for (const QUuid &id : urgent)
                        if (!self->m_pendingRemovals.contains(id))
                            self->m_pendingRows.insert(id);
                    unwritten({});
                    // The deletions go with the first slice: not yet written when it failed first.
                    if (first)
                        for (const QUuid &id : std::as_const(removals))
                            if (!self->m_pendingRows.contains(id))
                                self->m_pendingRemovals.insert(id);
                    failed(failure);
                    break;
                }
            }
            part.clear();
            part.reserve(std::min(writeBatch, taken->size()));
            for (; next != taken->cend() && part.size() < writeBatch; ++next)
                part.append(*next);
            const QSet<QUuid> deleting = first ? removals : QSet<QUuid>{};
            if (part.isEmpty() && deleting.isEmpty())
                break;
            auto writing = writeSlice(self, part, deleting);
            const auto failure = co_await std::move(writing);
            if (!self)
                co_return;
            if (failure) {
                unwritten(part);
                for (const QUuid &id : deleting) {
                    if (!self->m_pendingRows.contains(id))
                        self->m_pendingRemovals.insert(id);
                }
                failed(failure);
                break;
            }
            co_await nextTurn();
            if (!self)
                co_return;
        }
        releaseAway(std::move(taken));
    }
    if (self) {
        self->m_writer = false;
        // The room of a large pass is let go off this thread; a small one is kept for the next
        // write (a file's end writes one row).
        if (self->m_spareCopies && self->m_spareCopies->capacity() > keptCopies)
            releaseAway(std::move(self->m_spareCopies));
        // Whoever still waits for a row is told the write failed; the rows stay pending.
        if (self->m_writeFailed) {
            self->answerRowWaiters(false);
        } else {
            self->m_writeRetryPause = firstWriteRetry;
            if (self->m_writeProblem) {
                if (self->m_message == self->m_writeProblem) {
                    emit self->willChange();
                    self->m_message.reset();
                }
                self->m_writeProblem.reset();
            }
        }
    }
}

QCoro::Task<std::optional<DownloadQueueJournal::Failure>>
DownloadQueueStore::writeSlice(QPointer<DownloadQueueStore> self, QList<QUuid> part, QSet<QUuid> deleting)
{
    // Entries are read now, in their current state, a millisecond at a time with a yield between,
    // so a pass over a huge add never holds the main thread for long. The read is a copy of each
    // entry's packed bytes; unpacking it and turning it into a stored record happen with the
    // write, off the main thread, and so does freeing both, so the main thread neither makes nor
    // frees an object per row. One without a stored form (a cancelled job) becomes a deletion so
    // its old row never comes back. Everything goes to the background behind shared pointers:
    // the coroutine frame then holds nothing that a lambda capture moved from.
    auto read = self->m_spareCopies ? std::move(self->m_spareCopies) : std::make_shared<PackedQueueEntries::Copies>();
    read->reserve(part.size());
    // Finished files whose record waits are no longer queued: their rows are written as kept
    // (rare, so the list is made only when there is one).
    std::shared_ptr<std::vector<DownloadQueueEntry>> rows;
    // Whoever waits for one of these rows is answered by this write: it reads the entry as it is
    // now, after the change the waiter made.
    std::vector<HandBack<bool>::Giver> waiters;
    // The first stretch runs in the turn of whoever asked for the write (the end of a folder
    // add, a file's end) and is kept shorter.
    qint64 budget = firstReadNanoseconds;
    QElapsedTimer slice;
    slice.start();
    for (const QUuid &id : std::as_const(part)) {
        if (slice.nsecsElapsed() >= budget) {
            co_await nextTurn();
            if (!self)
                co_return std::nullopt;
            slice.restart();
            budget = readNanoseconds;
        }
        if (!self->m_rowWaiters.isEmpty())
            if (auto waiting = self->m_rowWaiters.take(id); !waiting.empty())
                waiters.insert(waiters.end(), waiting.begin(), waiting.end());
        // An entry whose removal waits for its run to end is already a deletion on disk.
        if (self->m_pendingRemoval.contains(id))
            continue;
        if (self->m_queue->copy(id, *read))
            continue;
        if (const auto unrecorded = self->m_unrecorded.constFind(id);
            unrecorded != self->m_unrecorded.cend() && unrecorded->row && self->m_keptRows.contains(id)) {
            if (!rows)
                rows = std::make_shared<std::vector<DownloadQueueEntry>>();
            rows->push_back(*unrecorded->row);
        }
    }
    // Each removal that deletes a file is written with its row's deletion.
    auto marks = std::make_shared<std::vector<DownloadQueueJournal::Removal>>();
    if (!self->m_removalMarks.isEmpty())
        for (const QUuid &id : deleting)
            if (const auto mark = self->m_removalMarks.constFind(id); mark != self->m_removalMarks.constEnd())
                marks->push_back(*mark);
    const qint64 nextOrder = self->m_queue->nextOrder();
    const DownloadQueueJournal journal = self->m_journal;
    auto write = [journal, read, rows, deleting, nextOrder, marks]() -> std::optional<DownloadQueueJournal::Failure> {
        DownloadQueueJournal::Batch batch;
        batch.removing = deleting;
        batch.entries.reserve(size_t(read->size()) + (rows ? rows->size() : 0));
        const auto store = [&batch](const DownloadQueueEntry &entry) {
            if (auto stored = DownloadQueueJournal::entry(entry))
                batch.entries.push_back(std::move(*stored));
            else
                batch.removing.insert(entry.id());
        };
        for (qsizetype i = 0; i < read->size(); ++i)
            store(read->entry(i));
        // Emptied here, so the texts they hold are let go off the main thread.
        read->clear();
        if (rows) {
            for (const DownloadQueueEntry &entry : *rows)
                store(entry);
            rows->clear();
        }
        auto done = journal.write(batch.entries, batch.removing, nextOrder, *marks);
        if (done)
            return std::nullopt;
        return done.error();
    };
    // Handed back with the loop's other answers: a file's end writes a row, and a future's
    // watcher would cost the main thread several events of its own for each.
    HandBack<std::optional<DownloadQueueJournal::Failure>> writing;
    QThreadPool::globalInstance()->start([write = std::move(write), giver = writing.giver()] { giver.give(write()); });
    const std::optional<std::optional<DownloadQueueJournal::Failure>> answered = co_await writing;
    // A task that ended without its answer wrote nothing that can be relied on.
    const std::optional<DownloadQueueJournal::Failure> failure =
        answered ? *answered
                 : std::optional<DownloadQueueJournal::Failure>(std::make_error_code(std::errc::operation_canceled));
    if (self)
        self->m_spareCopies = std::move(read);
    for (const auto &waiter : waiters)
        waiter.give(!failure && self);
    co_return failure;
}

QCoro::Task<> DownloadQueueStore::flushJournal()
{
    QPointer<DownloadQueueStore> self(this);
    // A queue still being read is merged first, so what is written is what the next launch
    // must find.
    while (self && self->m_restoring)
        co_await QCoro::sleepFor(5ms);
    if (!self)
        co_return;
    self->m_persistTimer.stop();
    self->persist();
    while (self && self->m_writer) {
        co_await QCoro::sleepFor(5ms);
        if (!self || self->m_writeFailed)
            co_return;
        if (!self->m_writer)
            self->startWriting();
    }
}

// --- quitting

bool DownloadQueueStore::hasPendingWork()
{
    for (const auto &[key, store] : instances()) {
        if (!store)
            continue;
        if (!store->m_runners.isEmpty() || store->m_writer || store->m_removing > 0 || !store->m_pendingRows.isEmpty()
            || !store->m_pendingRemovals.isEmpty() || store->m_persistTimer.isActive()
            || !store->m_heldDeletions.isEmpty()
            || !store->m_queue->unsaved().isEmpty() || !store->m_queue->unsavedRemovals().isEmpty())
            return true;
    }
    return false;
}

QCoro::Task<> DownloadQueueStore::stop()
{
    QPointer<DownloadQueueStore> self(this);
    m_stopped = true;
    for (const auto &runner : std::as_const(m_runners))
        runner->requestPause();
    // Every running download ends by itself once it has seen the pause, with its bytes kept and
    // its entry saved as paused; one whose file was being checked is checked again at the next
    // start. Nothing is ever cancelled here: a cancel discards the partial file. Quitting on a
    // signal has the shell's own deadline, which ends the process without removing anything.
    while (self && !self->m_runners.isEmpty())
        co_await QCoro::sleepFor(20ms);
    // Finished files whose history record is on its way: their rows go once it is on disk. A
    // record that does not come in time leaves the row, recorded again at the next start.
    QElapsedTimer waited;
    waited.start();
    while (self && !self->m_heldDeletions.isEmpty() && waited.elapsed() < heldDeletionWaitMs)
        co_await QCoro::sleepFor(20ms);
    if (!self)
        co_return;
    co_await flushJournal();
    // Files of removed entries go once their rows' deletion is written: that is waited for too.
    while (self && self->m_removing > 0)
        co_await QCoro::sleepFor(5ms);
    if (self)
        instances().erase(this);
}

void DownloadQueueStore::restart()
{
    if (!m_stopped)
        return;
    emit willChange();
    m_stopped = false;
    instances()[this] = this;
    scheduleSoon(false);
}

QCoro::Task<> DownloadQueueStore::stopAll(std::shared_ptr<SessionPool> shared)
{
    std::vector<QPointer<DownloadQueueStore>> stores;
    for (const auto &[key, store] : instances())
        stores.push_back(store);
    for (const auto &store : stores) {
        if (store)
            co_await store->stop();
    }
    if (shared)
        co_await shared->closeAll();
}
