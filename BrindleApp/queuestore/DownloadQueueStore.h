#pragma once
// The one owner of the download queue while the application runs. It lives on the main thread:
// it restores the saved queue at launch, hands every change to the journal writer, mirrors the
// queue into the queue engine for the list, runs the user's queue edits and stops in order at
// quit. Hubs, peer sessions and download runners reach it through the small interfaces below,
// so it can be driven without a network.
#include "BrindleApp/downloads/SingleDownloadFailure.h"
#include "BrindleApp/downloads/SingleDownloadJournal.h"
#include "BrindleApp/downloads/SingleDownloadPolicy.h"
#include "BrindleApp/downloads/runner/SingleDownloadRunner.h"
#include "BrindleApp/foundation/HashTreeStore.h"
#include "BrindleApp/import/LegacyProfile.h"
#include "BrindleApp/peers/PeerFileListError.h"
#include "BrindleApp/history/CompletedDownloadIndex.h"
#include "BrindleApp/platform/HandBack.h"
#include "BrindleApp/queue/DownloadLayout.h"
#include "BrindleApp/queue/DownloadQueue.h"
#include "BrindleApp/queue/DownloadQueueJournal.h"
#include "BrindleApp/queue/DownloadQueueRowModel.h"
#include "BrindleApp/queuestore/DownloadQueueStoreImport.h"
#include "BrindleApp/queuestore/DownloadQueueStoreLaunch.h"
#include "BrindleApp/queuestore/DownloadQueueStoreNeeds.h"
#include "BrindleApp/queuestore/DownloadQueueStoreProjection.h"
#include "BrindleApp/queuestore/DownloadQueueStoreRecords.h"
#include "BrindleApp/queuestore/DownloadQueueStoreSelection.h"
#include "BrindleApp/queuestore/DownloadQueueStoreSettings.h"
#include "BrindleApp/queuestore/DownloadQueueStoreTexts.h"
#include "BrindleApp/queuestore/DownloadQueueStoreTidy.h"
#include "BrindleApp/queuestore/DownloadQueueStoreTiming.h"
#include "QueueCore/QueueEngine.h"
#include "QueueCore/QuerySnapshot.h"
#include "QueueCore/QueueFolder.h"
#include "QueueCore/QueueRow.h"
#include "QueueCore/QueueSort.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

class UserDefaults;

class DownloadQueueStore : public QObject {
    Q_OBJECT
public:
    using Runner = QueueStoreRunner;
    using SessionPool = QueueStoreSessionPool;
    using HubUser = QueueStoreHubUser;
    using HubPeople = QueueStoreHubPeople;
    using Hubs = QueueStoreHubs;

    struct QueueAutomation {
        double slowBytesPerSecond = 1024.0;
        std::chrono::milliseconds interval{10'000};
        std::chrono::milliseconds settle{15'000};
        qint64 minimumPeople = 2;
        std::chrono::milliseconds rest{120'000};
        qint64 smallUpTo = 10'485'760;
    };

    // A download whose file is in place: what the history of finished transfers keeps of it.
    struct FinishedDownload {
        SingleDownloadJob job; // completed, with its destination
        QList<DownloadSource> servedBy; // none: the job's chosen source stands for them
        double elapsed = 0;
    };
    // Enters a finished download into the history and the index of files downloaded before,
    // once per job id however often it is called, and answers `written` (later, on this thread,
    // or at once) with whether the record is on disk. The entry's row is deleted on disk only
    // after a true answer, so a process ended in between records the file at the next start; a
    // false answer keeps the row for that next start. Nothing here waits for the disk.
    using FinishedRecorder = std::function<void(const FinishedDownload &, std::function<void(bool written)> written)>;

    struct Options {
        std::shared_ptr<Hubs> hubs;         // may be null: every hub answer is then the "gone" one
        DownloadQueueJournal journal;
        std::shared_ptr<SessionPool> pool;  // required
        UserDefaults *defaults = nullptr;   // required
        std::optional<bool> resumesAtLaunch;
        std::optional<bool> skipsDuplicates;
        std::vector<std::chrono::milliseconds> sourceRetry;
        std::function<bool(const RemoteFileListSource &)> connected;
        std::function<std::optional<qint64>(const DownloadSource &)> shownShare;
        std::function<std::optional<QString>(const QString &)> seenPerson;
        std::function<QHash<QString, HubPeople>()> hubPeople;
        std::function<bool(const DownloadSource &)> reachable;
        QueueAutomation automation;
        qint64 backgroundRestoreBytes = 2'097'152;
        // Starts the threads of a background restore (unset: threads of their own). Without a
        // thread the restore runs on the calling thread.
        StartThread startThread;
        bool projectsWhileHidden = false;
        // Scheduling belongs to the scheduler; until it is attached, requests are only counted.
        std::function<void(bool urgent)> scheduler;
        // The older single-download journal whose interrupted download is carried over once.
        std::optional<SingleDownloadJournal> legacy;
        // Binding awaited people to the users of the connected hubs, run by the meet.
        std::function<void()> meetAwaitedPeople;
        // How long a burst of hub and pool changes is gathered into one meet.
        std::chrono::milliseconds meetDelay{250};
        // How long a running download's checkpoint may wait before it is written by itself:
        // checkpoints that come close together go in one commit, and a change written at once
        // takes the waiting one with it sooner.
        std::chrono::milliseconds checkpointDelay{1000};
        // How long a move of a queue folder waits for the folder's downloads to stop before it
        // is refused.
        std::chrono::milliseconds moveStopWait{30'000};
        // Unset: finished downloads leave the queue without a record.
        FinishedRecorder recordFinished;
    };

    // --- folder batches
    // An empty file of a folder download that was not made: `error` is the system's error
    // number, or 0 when its folder could not be made without a link on the way.
    struct EmptyFileRefusal {
        QString path;
        int error = 0;
        friend bool operator==(const EmptyFileRefusal &, const EmptyFileRefusal &) = default;
    };
    struct FolderAddResult {
        QList<QUuid> added;
        QList<QUuid> sourced;
        QStringList skipped;          // already queued, and the entry gained no new source
        QStringList downloadedBefore; // refused: the index of files downloaded before knows them
        QStringList conflicting;
        QStringList refused;
        QStringList createdEmpty;
        QStringList existing;
        QList<EmptyFileRefusal> notMade;
    };
    struct PreparedBatch {
        std::vector<std::pair<QString, SingleDownloadJob>> jobs;
        QStringList refused;
        QSet<QString> unusable;
        QStringList createdEmpty;
        QStringList existing;
        QStringList conflicting;
        QList<EmptyFileRefusal> notMade;
    };
    // Creates the folders the jobs need, once each; a folder that cannot be made is unusable
    // and its jobs are refused at insertion.
    static PreparedBatch prepare(std::vector<std::pair<QString, SingleDownloadJob>> jobs);

    static constexpr qsizetype writeBatch = 5000;
    // Room for copies of this many entries stays with the store between writes.
    static constexpr qsizetype keptCopies = 64;
    // How long a quit waits for the history records of finished files before their rows.
    static constexpr qint64 heldDeletionWaitMs = 30'000;
    // A write that failed (a full or read-only disk) is tried again after the first pause,
    // doubled at every failure up to the last; a success starts over from the first.
    static constexpr std::chrono::milliseconds firstWriteRetry{1'000};
    static constexpr std::chrono::milliseconds lastWriteRetry{30'000};
    // Jobs of a folder slice inserted between two yields: at about ten microseconds a job (the
    // checks, the entry, the insert) a piece stays near a millisecond of the main thread's time.
    static constexpr qsizetype readPiece = 100;
    // Longest stretch of a long main-thread walk (change sets) before it yields.
    static constexpr qint64 sliceMilliseconds = 5;
    // The same for the journal writer's reads of entries: the first stretch, which runs in the
    // turn of whoever asked for the write, and each one after a yield.
    static constexpr qint64 firstReadNanoseconds = 300'000;
    static constexpr qint64 readNanoseconds = 1'000'000;
    static constexpr qsizetype pageSize = 256;
    static constexpr qsizetype sliceSize = 10'000;
    // Paths handled at most between two yields of the main thread while a change set is built.
    static constexpr qsizetype projectionChunk = 2'000;
    static inline const SingleDownloadPolicy restorePolicy{};

    explicit DownloadQueueStore(Options options, QObject *parent = nullptr);
    ~DownloadQueueStore() override;

    // --- the registry of live stores and quitting
    static bool hasPendingWork();
    static QCoro::Task<> stopAll(std::shared_ptr<SessionPool> shared);
    QCoro::Task<> stop();
    // Undoes stop() when the quit it was for was refused: the store counts as live again and
    // asks the scheduler to start what waits.
    void restart();
    QCoro::Task<> flushJournal();
    // Writes this entry's row ahead of every other waiting row and answers, once that write is
    // done, whether it reached the database. Other pending rows (a large add) are not waited for.
    QCoro::Task<bool> rowSaved(QUuid id);
    // Records a finished download (see FinishedRecorder): the deletion of its row is held back
    // until the record is on disk, and dropped for good when the record could not be written.
    void recordFinished(const FinishedDownload &finished);
    // The same for a finished download no longer in the queue: `row` is what its row becomes
    // when the record fails ("finished, to be recorded"), so it is never queued again.
    void recordFinished(const FinishedDownload &finished, const DownloadQueueEntry &row);
    // Writes every unsaved row and answers whether they all reached the database.
    QCoro::Task<bool> savedNow();

    // --- state
    const DownloadQueue &queue() const { return *m_queue; }
    bool restoring() const { return m_restoring; }
    bool stopped() const { return m_stopped; }
    std::optional<QString> message() const { return m_message; }
    // Shows a text of a command that works on the queue from outside (a source search that
    // could not start) where the queue's own messages show.
    void report(const QString &text) { setMessage(text); }
    const QList<DownloadQueueRowModel> &rows() const { return m_projection.rows(); }
    const QList<QueueRow> &page() const { return m_projection.page(); }
    qint64 totalCount() const { return m_projection.totalCount(); }
    int revision() const { return m_projection.revision(); }
    qint64 engineRevision() const { return m_projection.engineRevision(); }
    const QSet<qint64> &selectedRowIDs() const { return m_projection.selectedRowIDs(); }
    void setSelectedRowIDs(QSet<qint64> ids) { m_projection.setSelectedRowIDs(std::move(ids)); }
    QSet<QUuid> running() const;
    // How many downloads running now move data on a connection: the sidebar reads it at every
    // turn the queue changes in, so no connection, name or text is made for it.
    qint64 movingDownloads() const;
    QueueEngine &engine() { return *m_engine; }
    const HashTreeStore &trees() const { return m_trees; }
    const std::vector<std::chrono::milliseconds> &sourceRetry() const { return m_sourceRetry; }
    int scheduleRequests() const { return m_scheduleRequests; }
    bool hasWriter() const { return m_writer; }
    const QSet<QUuid> &pendingRows() const { return m_pendingRows; }
    const QSet<QUuid> &pendingRemovals() const { return m_pendingRemovals; }
    bool isProjecting() const { return m_projection.isProjecting(); }

    // --- settings
    bool skipsDuplicates() const { return m_settings.skipsDuplicates(); }
    bool dropsSlowSources() const { return m_settings.dropsSlowSources(); }
    bool resumesAtLaunch() const { return m_settings.resumesAtLaunch(); }
    bool setsPriorityBySize() const { return m_settings.setsPriorityBySize(); }
    int filesAtOnce() const { return m_settings.filesAtOnce(); }
    DownloadLayout::Mode folderMode() const { return m_settings.folderMode(); }
    std::optional<QString> downloadRoot() const { return m_settings.downloadRoot(); }
    // Hands the download roots to the destination check, which walks down from them.
    void publishRoots() const { m_settings.publishRoots(); }
    void setSkipsDuplicates(bool on) { m_settings.setSkipsDuplicates(on); }
    void setDropsSlowSources(bool on) { m_settings.setDropsSlowSources(on); }
    void setResumesAtLaunch(bool on) { m_settings.setResumesAtLaunch(on); }
    void setPriorityBySize(bool on) { m_settings.setPriorityBySize(on); }
    void setFilesAtOnce(int count) { m_settings.setFilesAtOnce(count); }
    void setFolderMode(DownloadLayout::Mode mode) { m_settings.setFolderMode(mode); }
    void setDownloadRoot(const std::optional<QString> &path) { m_settings.setDownloadRoot(path); }
    static bool usableRoot(const QString &path) { return DownloadQueueStoreSettings::usableRoot(path); }
    // Peer-session slots for a files-at-once value: at least 8, else twice the value.
    static int poolSlots(qint64 filesAtOnce) { return DownloadQueueStoreSettings::poolSlots(filesAtOnce); }

    // --- the hub-facing closures, as installed
    bool isConnected(const RemoteFileListSource &source) const { return m_connected(source); }
    std::optional<qint64> shownShare(const DownloadSource &source) const { return m_shownShare(source); }
    std::optional<QString> seenPerson(const QString &nickname) const { return m_seenPerson(nickname); }
    QHash<QString, HubPeople> hubPeople() const { return m_hubPeople(); }
    bool isReachable(const DownloadSource &source) const { return m_reachable(source); }
    bool isSamePerson(const DownloadSource &a, const DownloadSource &b) const;

    // --- adding
    QueuePriority priority(const SingleDownloadJob &job, std::optional<QueuePriority> asked) const;
    Result<Unit, DownloadQueueError> add(const SingleDownloadJob &job, std::optional<QueuePriority> asked = {});
    // The batch in small pieces with a turn of the event loop between them and a short pause
    // after each slice, so the main thread stays free however large the batch.
    QCoro::Task<FolderAddResult> addInBackground(PreparedBatch prepared, std::optional<QueuePriority> asked,
                                                 bool held, qsizetype slice,
                                                 std::function<void(qsizetype, qsizetype)> progress = {});

    // --- edits
    void pause(const QSet<QUuid> &ids);
    void resume(const QSet<QUuid> &ids);
    // "Continue all": lifts every hold a restart left, and nothing else.
    void releaseRestartHolds();
    void setPriority(QueuePriority priority, const QSet<QUuid> &ids);
    void remove(const QSet<QUuid> &ids);
    void removeFolder(const QString &folder);
    QSet<QUuid> jobIDs(const QSet<qint64> &rows) const;
    QSet<QUuid> jobIDs(const QString &underFolder) const;

    // --- running downloads (attached by the scheduler)
    void attachRunner(const QUuid &id, std::shared_ptr<Runner> runner);
    // The runner of a job ended; a removal that waited for it happens now.
    void runnerEnded(const QUuid &id);

    // --- persistence
    void persist();
    void persistSoon();
    // A hub connected or went: what the views say of its sources ("Готов", "Хаб не подключён")
    // is read again, though the queue itself did not change.
    void hubsChanged() { changed(); }

    // --- the list
    void setListWatchers(int count) { m_projection.setListWatchers(count); }
    void setSearch(const QString &text) { m_projection.setSearch(text); }
    void setFolderFilter(const std::optional<QString> &folder) { m_projection.setFolderFilter(folder); }
    void setSort(QueueSort sort, bool ascending) { m_projection.setSort(sort, ascending); }
    void setPageIndex(qint64 index) { m_projection.setPageIndex(index); }
    void project(bool forceQuery) { m_projection.project(forceQuery); }
    // Opening a folder: the list shows only it, from its first page.
    void showFolder(const std::optional<QString> &folder) { m_projection.showFolder(folder); }

    // --- the folder outline
    void setFolderWatchers(int count) { m_projection.setFolderWatchers(count); }
    // The top folders, and the folders below each folder, as the engine last gave them.
    const QList<QueueFolder> &folderRoots() const { return m_projection.folderRoots(); }
    QList<QueueFolder> folderChildren(const QString &folder) const { return m_projection.folderChildren(folder); }
    qint64 folderTreeVersion() const { return m_projection.folderTreeVersion(); }
    bool foldersStale() const { return m_projection.foldersStale(); }
    // One page of the files lying directly in a folder.
    QCoro::Task<QList<QueueRow>> outlineFiles(QString folder, QueueSort sort, bool ascending, qint64 offset)
    {
        return m_projection.outlineFiles(std::move(folder), sort, ascending, offset);
    }
    // Resolves once no projection pass is running or requested (for callers that must see the
    // list current, and for tests).
    QCoro::Task<> projectionSettled() { return m_projection.projectionSettled(); }

signals:
    void willChange();
    void restoreFinished();

private:
    struct Batch {
        PreparedBatch prepared;
        std::optional<QueuePriority> priority;
        bool held = false;
        qsizetype next = 0;
        FolderAddResult result;
        QHash<QString, QString> taken;
        // A batch at its start: the prepared lists carried into the result.
        static Batch of(PreparedBatch prepared, std::optional<QueuePriority> asked, bool held);
    };

    void installCallbacks(Options &options);
    // The saved queue as read, with what the read folded together or left out.
    struct Restored {
        Result<std::unique_ptr<DownloadQueue>, DownloadQueueJournal::Failure> queue;
        DownloadQueueJournal::RestoreNotes notes;
        // Entries whose file stands in place, taken out of the queue: recorded before their rows go.
        std::vector<DownloadQueueEntry> finished;
    };
    // Reads and tidies the saved queue; runs on the main thread or on a worker.
    static Restored readSaved(const DownloadQueueJournal &journal, bool release, const StartThread &start = {});
    void startRestore();
    void installRestored(Restored restored);
    // The entry's partial file, whole, is now its destination file.
    static bool standsAtDestination(const DownloadQueueEntry &entry);
    static void releaseHolds(DownloadQueue &queue);
    // Finished entries leave a restored queue (answered, to be recorded); its restart holds go
    // when resuming at launch.
    static std::vector<DownloadQueueEntry> tidyRestored(DownloadQueue &queue, bool release);
    void setMessage(const QString &text);
    void changed();
    void noticeProgress();
    void scheduleSoon(bool urgent);
    void insert(Batch &batch, qsizetype upTo);
    DownloadQueueEntry newEntry(const SingleDownloadJob &job, QueuePriority priority, bool held,
                                bool withSource) const;
    static DownloadSource sourceOf(const SingleDownloadJob &job);
    void stopForPause(const QUuid &id);
    static void deletePartial(const DownloadQueueEntry &entry);
    static bool passedItsCheck(const DownloadQueueEntry &entry);
    // What removing the entry must do on disk: nothing when it names no file of its own (or its
    // file is in place at its destination).
    static std::optional<DownloadQueueJournal::Removal> removalOf(const DownloadQueueEntry &entry);
    // Takes the entries out of the queue and notes the removal each needs written with its row's
    // deletion; then, once written, their files go.
    void takeOut(const QSet<QUuid> &ids);
    static QCoro::Task<> removeWhenWritten(QPointer<DownloadQueueStore> self,
                                           std::shared_ptr<const std::vector<DownloadQueueEntry>> gone);
    // On a worker: the files of written removals are dealt with, the trees go, then the marks
    // are settled.
    static QCoro::Task<> finishOnDisk(QPointer<DownloadQueueStore> self, std::vector<DownloadQueueJournal::Removal> marks,
                                      QSet<QUuid> trees);

    // --- steps the disk refused
    // A removed download's file or tree, a folder move's note or the old single-download journal
    // whose step the disk refused (a folder's flush failed, a file could not go): each is tried
    // again while the application runs, after the first pause of a failed write and then doubled
    // at every try up to the last, and said beside the queue until it holds on the disk. A quit
    // leaves what is still refused to the next start, as before.
    struct RefusedSteps {
        std::vector<DownloadQueueJournal::Removal> removals;
        QSet<QUuid> trees;
        // The file each removed download named, as the user is told of it.
        QHash<QUuid, QString> names;
        bool moveNote = false;
        std::optional<SingleDownloadJournal> legacy;
        bool empty() const { return removals.empty() && trees.isEmpty() && !moveNote && !legacy; }
    };
    void retryRefusedLater();
    void showRefused();
    static QCoro::Task<> retryRefused(QPointer<DownloadQueueStore> self);
    static QCoro::Task<bool> retryMoveNote(QPointer<DownloadQueueStore> self);

    void startWriting();
    static QCoro::Task<> writerLoop(QPointer<DownloadQueueStore> self);
    // Reads the entries of `part` a few milliseconds at a time and writes them with `deleting`
    // off the main thread; tells whoever waits for one of these rows.
    static QCoro::Task<std::optional<DownloadQueueJournal::Failure>>
    writeSlice(QPointer<DownloadQueueStore> self, QList<QUuid> part, QSet<QUuid> deleting);
    void answerRowWaiters(bool written);
    void recordFinishedRow(const FinishedDownload &finished, std::optional<DownloadQueueEntry> row);
    void releaseDeletion(const QUuid &id, bool written);
    // After a failed write: tries the pending rows again later, with a growing pause.
    void retryWritesLater();
    // After a failed record: asks for the records of finished files again later.
    void retryRecordsLater();

    static std::map<DownloadQueueStore *, QPointer<DownloadQueueStore>> &instances();
    template <typename T>
    static void releaseAway(std::shared_ptr<T> value)
    {
        QueueStepTiming::releaseAway(std::move(value));
    }

public:
    // Timing lines for the slow steps of the queue (see QueueStepTiming).
    using TimedStep = QueueStepTiming::TimedStep;
    template <typename F>
    static decltype(auto) timed(const QString &label, F &&body)
    {
        return QueueStepTiming::timed(label, std::forward<F>(body));
    }

private:
    friend class DownloadQueueStoreSettings;
    DownloadQueueStoreSettings m_settings;
    std::shared_ptr<Hubs> m_hubs;
    std::shared_ptr<SessionPool> m_pool;
    DownloadQueueJournal m_journal;
    HashTreeStore m_trees;
    // Shared with a running projection pass, which may outlive the store by one engine call.
    std::shared_ptr<QueueEngine> m_engine = std::make_shared<QueueEngine>(DownloadQueue::maximumEntries);
    std::unique_ptr<DownloadQueue> m_queue = std::make_unique<DownloadQueue>();
    QueueAutomation m_automation;
    std::vector<std::chrono::milliseconds> m_sourceRetry;
    bool m_projectsWhileHidden;
    qint64 m_backgroundRestoreBytes;
    StartThread m_startThread;
    std::function<void(bool)> m_scheduler;
    // Set by the attached scheduler: the slow-source check follows the setting at once.
    std::function<void(bool on)> m_slowCheck;

    std::function<bool(const RemoteFileListSource &)> m_connected;
    std::function<std::optional<qint64>(const DownloadSource &)> m_shownShare;
    std::function<std::optional<QString>(const QString &)> m_seenPerson;
    std::function<QHash<QString, HubPeople>()> m_hubPeople;
    std::function<bool(const DownloadSource &)> m_reachable;

    FinishedRecorder m_recordFinished;
    bool m_restoring = false;
    // Entries removed while a background restore reads the saved queue: the read may bring their
    // rows back, written before the removal, and the restored queue must not hold them again.
    QSet<QUuid> m_removedWhileRestoring;
    bool m_stopped = false;
    bool m_quietly = false;
    bool m_progressPending = false;
    std::optional<QString> m_message;
    int m_scheduleRequests = 0;

    // Writer state.
    QSet<QUuid> m_pendingRows;
    QSet<QUuid> m_pendingRemovals;
    bool m_writer = false;
    bool m_writeFailed = false;
    // The room of the last slice's copies, emptied by the write that used them: the slices of a
    // pass copy into it without allocating; it is freed off this thread when the writer stops.
    std::shared_ptr<PackedQueueEntries::Copies> m_spareCopies;
    QTimer m_persistTimer;
    // Rows a start waits for, written before the next slice of whatever else is pending.
    QSet<QUuid> m_urgentRows;
    QHash<QUuid, std::vector<HandBack<bool>::Giver>> m_rowWaiters;
    // Finished entries whose row deletion waits for the history's answer; deletions taken by
    // the writer meanwhile are parked, and those whose record failed are never written.
    QSet<QUuid> m_heldDeletions;
    QSet<QUuid> m_parkedRemovals;
    QSet<QUuid> m_keptRows;
    // Finished downloads whose record is not on disk yet: what to record again, and the row
    // they are written as meanwhile (state completed, with the file's identity); a restore
    // records such a row and never queues it.
    struct Unrecorded {
        FinishedDownload finished;
        std::optional<DownloadQueueEntry> row;
    };
    QHash<QUuid, Unrecorded> m_unrecorded;
    QTimer m_writeRetry;
    std::chrono::milliseconds m_writeRetryPause = firstWriteRetry;
    QTimer m_recordRetry;
    std::chrono::milliseconds m_recordRetryPause = firstWriteRetry;
    // The text of the last failed write while it stands in `message`, cleared by a success.
    std::optional<QString> m_writeProblem;
    // The same for a finished file whose history record waits.
    std::optional<QString> m_recordProblem;
    // Steps the disk refused, tried again by `m_refusedRetry`; the text said of them while it
    // stands in `message`.
    RefusedSteps m_refused;
    QTimer m_refusedRetry;
    std::chrono::milliseconds m_refusedRetryPause = firstWriteRetry;
    bool m_retryingRefused = false;
    std::optional<QString> m_refusedProblem;
    // Folder moves under way: a kept note is not tried again meanwhile.
    int m_moving = 0;

    // Runners.
    QHash<QUuid, std::shared_ptr<Runner>> m_runners;
    QSet<QUuid> m_pendingRemoval;
    // Removals whose files wait for their rows' deletion to be written.
    int m_removing = 0;
    // The removal each removed entry's row deletion is written with, until that write is done.
    QHash<QUuid, DownloadQueueJournal::Removal> m_removalMarks;

    // The list and the folder outline.
    friend class DownloadQueueStoreProjection;
    DownloadQueueStoreProjection m_projection{*this};

    // --- importing another client's queue
public:
    bool importing() const { return m_import.importing(); }
    // A dry run (apply false) only counts; applying adds the files held for restart, carrying
    // begun downloads over. The reader's error leaves the queue unchanged. A file whose target
    // `carries` turns down is listed in the plan's `outside` by a dry run and left out by an
    // applying one (any thread may ask it).
    QCoro::Task<Result<LegacyProfile::Plan, LegacyProfile::Trouble>>
    importQueue(QString from, QHash<QString, QString> names, QHash<QString, QString> hubs, bool apply, bool replace,
                std::map<QString, LegacyProfile::BegunDownload> begun,
                std::function<bool(const QString &)> carries = {})
    {
        return m_import.importQueue(std::move(from), std::move(names), std::move(hubs), apply, replace,
                                    std::move(begun), std::move(carries));
    }
    static constexpr qsizetype importChunkBytes = DownloadQueueStoreImport::importChunkBytes;
    static constexpr qsizetype importYieldEvery = DownloadQueueStoreImport::importYieldEvery;
    using Adopted = DownloadQueueStoreImport::Adopted;
    static std::optional<Adopted> adopt(const LegacyProfile::BegunDownload &begun, const SingleDownloadJob &job,
                                        const SingleDownloadDestination &destination,
                                        const QString &downloadsRoot = SingleDownloadDestination::downloadsRoot())
    {
        return DownloadQueueStoreImport::adopt(begun, job, destination, downloadsRoot);
    }

signals:
    void importingChanged();

private:
    friend class DownloadQueueStoreImport;
    DownloadQueueStoreImport m_import{*this};

    // --- more sources for a queued file, moving a queue folder, tidying, the people in the queue
public:
    // Adds the sources the entry lacks; the number added. Persists and schedules when any was new.
    int addSources(const std::vector<DownloadSource> &offered, const QUuid &id);

    struct QueueMoveRefusal {
        // `unfinished`: an earlier move is under way, or not finished on the disk (its note kept).
        enum class Kind : unsigned char { nameTaken, busy, nothingThere, insideItself, notADirectory, unfinished };
        Kind kind = Kind::nothingThere;
        QString name;   // nameTaken
        qint64 count = 0; // busy
        QString errorDescription() const;
        friend bool operator==(const QueueMoveRefusal &, const QueueMoveRefusal &) = default;
    };
    using QueueMoveError = std::variant<QueueMoveRefusal, SingleDownloadError>;
    static QString errorDescription(const QueueMoveError &error);
    struct QueueMove {
        qint64 moved = 0;
        qint64 filesMoved = 0;
        QStringList left;
        // Why files stayed where they were (each with its name), when the disk refused a step.
        QStringList problems;
        friend bool operator==(const QueueMove &, const QueueMove &) = default;
    };
    // Moves the queue folder (as the outline names it) into `into`, with the jobs' finished and
    // partial files and every other file in it. Refusals come before anything is touched. Every
    // file it will move is noted before the first moves, so a start after a process ended midway
    // finishes the move (see DownloadQueueJournal::noteMoves).
    QCoro::Task<Result<QueueMove, QueueMoveError>> moveFolder(QString folder, QString into);
    // The files a move left where they were, with why, as one line.
    static QString movedLeftText(const QStringList &left);

    using QueueTidy = ::QueueTidy;
    const std::optional<QueueTidy> &tidy() const { return m_tidying.tidy(); }
    void measureTidy() { m_tidying.measureTidy(); }
    QCoro::Task<> measureTidyForSettings() { return m_tidying.measureTidyForSettings(); }
    // Ends a measurement still running; the last finished one stays.
    void cancelTidyMeasurement() { m_tidying.cancelTidyMeasurement(); }
    // Each writes the list of what it removes first (a new file beside the queue database) and
    // removes nothing when that fails. The list's path, or nothing when there was nothing to do.
    Result<std::optional<QString>, QString> removeDuplicates() { return m_tidying.removeDuplicates(); }
    Result<std::optional<QString>, QString> removeHopeless() { return m_tidying.removeHopeless(); }
    qint64 orderBySize() { return m_tidying.orderBySize(); }
    static QueuePriority sizePriority(qint64 size) { return DownloadQueueStoreTidy::sizePriority(size); }

    using QueuePerson = ::QueuePerson;
    using QueuePeopleSummary = ::QueuePeopleSummary;
    void measurePeople() { m_tidying.measurePeople(); }
    const QueuePeopleSummary &peopleSummary() const { return m_tidying.peopleSummary(); }

signals:
    void tidyChanged();
    void peopleChanged();

private:
    friend class DownloadQueueStoreTidy;
    DownloadQueueStoreTidy m_tidying{*this};
    std::chrono::milliseconds m_moveStopWait;

public:

    // --- what the views show of sources and people
    using SourceStanding = QueueSourceStanding;
    static std::optional<SourceStanding> standing(int raw) { return DownloadQueueStoreTexts::standing(raw); }
    using SourceHealth = QueueSourceHealth;
    using SourceActivity = QueueSourceActivity;
    using Records = QueueSourceRecords;
    using RecordKeeper = QueueRecordKeeper;
    // A keeper without records gives the records back to the store, emptied, with the real clocks.
    void keepRecordsIn(RecordKeeper keeper)
    {
        emit willChange();
        m_records.keepIn(std::move(keeper));
    }
    using LiveDownload = QueueLiveDownload;
    using SourceState = QueueSourceState;
    using PersonState = QueuePersonState;
    // Writes into whichever records are kept now (tests of the views without a scheduler).
    void setSourceHealth(const QUuid &job, const DownloadSource &source, std::optional<SourceHealth> health)
    {
        emit willChange();
        m_records.setSourceHealth(job, source, std::move(health));
    }
    void setPersonRest(const DownloadPerson &person, std::optional<SourceHealth> rest)
    {
        emit willChange();
        m_records.setPersonRest(person, std::move(rest));
    }
    void setActivity(const QUuid &job, const DownloadSource &source, std::optional<SourceActivity> activity)
    {
        emit willChange();
        m_records.setActivity(job, source, std::move(activity));
    }
    const QHash<QUuid, QHash<DownloadSource, SourceHealth>> &sourceHealth() const { return m_records.kept().health; }
    const QHash<QUuid, QHash<DownloadSource, SourceActivity>> &activeSources() const { return m_records.kept().active; }

    QString statusText(const DownloadQueueEntry &entry) const { return m_texts.statusText(entry); }
    QString sourceProblems(const DownloadQueueEntry &entry, const QDateTime &now) const
    {
        return m_texts.sourceProblems(entry, now);
    }
    std::vector<std::vector<DownloadSource>> people(const DownloadQueueEntry &entry) const
    {
        return m_texts.people(entry);
    }
    SourceState sourceState(const DownloadSource &source, const DownloadQueueEntry &entry) const
    {
        return m_texts.sourceState(source, entry);
    }
    PersonState personState(const std::vector<DownloadSource> &person, const DownloadQueueEntry &entry) const
    {
        return m_texts.personState(person, entry);
    }
    bool isServing(const std::vector<DownloadSource> &person, const QUuid &job) const
    {
        return m_texts.isServing(person, job);
    }
    std::vector<LiveDownload> liveDownloads() const { return m_texts.liveDownloads(); }
    ByteRanges doneRanges(const DownloadQueueEntry &entry) const { return m_texts.doneRanges(entry); }
    std::optional<qint64> claimedShare(const RemoteFileListSource &source) const
    {
        return m_texts.claimedShare(source);
    }
    std::optional<qint64> reportedSlots(const DownloadPerson &person) const { return m_texts.reportedSlots(person); }
    // The title the hub's window shows, else the host of the address, else the text itself.
    QString displayedHubTitle(const QString &hub) const { return hubTitle(hub); }
    // The row model of one engine row and its job, if any.
    DownloadQueueRowModel rowModel(const QueueRow &row, const std::optional<QUuid> &job) const
    {
        return m_texts.rowModel(row, job);
    }
    // A hub as the views name it: its window's title, else its host, else the address as stored.
    QString hubTitle(const QString &hub) const { return m_texts.hubTitle(hub); }
    // The store's text for a row's status, shared with the queue table.
    static std::optional<DownloadQueueRowModel::RowState> rowState(const std::optional<DownloadQueueEntry> &entry,
                                                                   bool running)
    {
        return DownloadQueueStoreTexts::rowState(entry, running);
    }
    static QString connectionStatus(const std::vector<SingleDownloadRunner::Connection> &connections)
    {
        return DownloadQueueStoreTexts::connectionStatus(connections);
    }

private:
    DownloadQueueStoreRecords m_records;
    friend class DownloadQueueStoreTexts;
    DownloadQueueStoreTexts m_texts{*this};

public:
    // --- the continuous list, its selection and revealing a job
    bool preparingList() const { return m_selection.preparingList(); }
    bool listUpdating() const { return m_selection.listUpdating(); }
    bool resolvingSelection() const { return m_selection.resolvingSelection(); }
    qint64 listGeneration() const { return m_selection.listGeneration(); }
    qint64 pageIndex() const { return m_projection.pageIndex(); }
    const QString &search() const { return m_projection.search(); }
    const std::optional<QString> &folderFilter() const { return m_projection.folderFilter(); }
    QueueSort sort() const { return m_projection.sort(); }
    bool ascending() const { return m_projection.ascending(); }
    // Positions, in the current snapshot, of the rows selected in the continuous table (ascending).
    const QList<qint64> &listSelection() const { return m_selection.listSelection(); }
    const QSet<QUuid> &continuousJobs() const { return m_selection.continuousJobs(); }
    bool continuousList() const { return m_selection.continuousList(); }
    // The queue table exists: from now on the list is the continuous one.
    void useContinuousList() { m_selection.useContinuousList(); }
    const std::optional<QuerySnapshot> &listSnapshot() const { return m_selection.listSnapshot(); }
    qint64 listRevealVersion() const { return m_selection.listRevealVersion(); }
    std::optional<qint64> listRevealIndex() const { return m_selection.listRevealIndex(); }
    // One page of the continuous list; empty for a snapshot no longer shown, or while a new one
    // is on its way.
    QCoro::Task<QList<DownloadQueueRowModel>> listRows(qint64 offset, QuerySnapshot snapshot)
    {
        return m_selection.listRows(offset, std::move(snapshot));
    }
    void selectListRows(QList<qint64> positions) { m_selection.selectListRows(std::move(positions)); }
    void selectLoadedListRows(QList<qint64> positions, const QList<DownloadQueueRowModel> &rows)
    {
        m_selection.selectLoadedListRows(std::move(positions), rows);
    }
    void selectOutlineFiles(const QSet<QUuid> &jobs) { m_selection.selectOutlineFiles(jobs); }
    void reveal(const QUuid &job) { m_selection.reveal(job); }
    // The folder rows shown above the files of the list.
    QList<QueueFolder> childFolders() const { return m_selection.childFolders(); }
    // The download a listed file row stands for, if it is still queued.
    std::optional<QUuid> jobOf(const QueueRow &row) const { return m_selection.jobOf(row); }

private:
    friend class DownloadQueueStoreSelection;
    DownloadQueueStoreSelection m_selection{*this};

public:
    // --- launch, hubs and history
    // Hubs or the peer-session pool changed: every running download looks again at once, and
    // one meet of awaited people with one scheduling request follows a short while later
    // however many changes arrive meanwhile.
    void sourcesMayHaveChanged() { m_launch.sourcesMayHaveChanged(); }
    // Drops a nickname as a source from every job (on every hub at once), keeping it where it is
    // the only source or is serving now.
    QueuePersonRemoval removeEverywhere(const QString &nickname) { return m_launch.removeEverywhere(nickname); }
    // Drops the sources of one person from one job, never its last source nor an active one.
    void removePerson(const std::vector<DownloadSource> &sources, const QUuid &job)
    {
        m_launch.removePerson(sources, job);
    }
    bool meetPending() const { return m_launch.meetPending(); }
    // The transfer history is there: files downloaded before are refused when duplicates are
    // skipped. A history without its index refuses every file it would have to check.
    void attachHistory(std::shared_ptr<CompletedDownloadIndex> completed)
    {
        m_launch.attachHistory(std::move(completed));
    }

    // --- files on disk
    // A prepared batch whose empty files are created at once (pairs of relative path and place).
    static PreparedBatch prepare(std::vector<std::pair<QString, SingleDownloadJob>> jobs,
                                 const std::vector<std::pair<QString, SingleDownloadDestination>> &emptyFiles);
    // Removes every folder below `folder`, and the folder itself, that holds nothing at all.
    // False when the folder's removal may not survive a power cut.
    static bool pruneEmptyFolders(const QString &folder);

private:
    static void makeEmpty(const std::vector<std::pair<QString, SingleDownloadDestination>> &emptyFiles,
                          PreparedBatch &batch);
    friend class DownloadQueueStoreLaunch;
    DownloadQueueStoreLaunch m_launch;

    // The download scheduler keeps its own state but edits the queue through the store.
    friend class DownloadQueueScheduler;
};
