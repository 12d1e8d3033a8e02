#pragma once
// The one owner of the download queue while the application runs. It lives on the main thread:
// it restores the saved queue at launch, hands every change to the journal writer, mirrors the
// queue into the queue engine for the list, runs the user's queue edits and stops in order at
// quit. Hubs, peer sessions and download runners reach it through the small interfaces below,
// so it can be driven without a network.
#include "BrindleApp/downloads/SingleDownloadPolicy.h"
#include "BrindleApp/downloads/SingleDownloadRunner.h"
#include "BrindleApp/foundation/HashTreeStore.h"
#include "BrindleApp/import/LegacyProfile.h"
#include "BrindleApp/queue/DownloadLayout.h"
#include "BrindleApp/queue/DownloadQueue.h"
#include "BrindleApp/queue/DownloadQueueJournal.h"
#include "BrindleApp/queue/DownloadQueueRowModel.h"
#include "QueueCore/QueueEngine.h"
#include "QueueCore/QueueFolder.h"
#include "QueueCore/QueueRow.h"
#include "QueueCore/QueueSort.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

class UserDefaults;

// What the queue store needs from the rest of the application.

// A running download as the store sees it: it can be asked to pause (it then ends on its
// own) or cancelled outright. The scheduler attaches runners; tests attach fakes.
class QueueStoreRunner {
public:
    virtual ~QueueStoreRunner() = default;
    virtual void requestPause() = 0;
    virtual void cancel() = 0;
};

// The peer-session pool the downloads share.
class QueueStoreSessionPool {
public:
    virtual ~QueueStoreSessionPool() = default;
    virtual int maximum() const = 0;
    virtual void setMaximum(int slots) = 0;
    virtual void setSamePerson(std::function<bool(const DownloadSource &, const DownloadSource &)> rule) = 0;
    virtual QCoro::Task<> closeAll() = 0;
};

// What the hubs know about a person: the listed users of the connected hubs.
struct QueueStoreHubUser {
    qint64 share = 0;
    bool isPassive = false;
};
struct QueueStoreHubPeople {
    QString revision;
    QHash<QString, QueueStoreHubUser> users;
};
class QueueStoreHubs {
public:
    virtual ~QueueStoreHubs() = default;
    // Nothing when no store exists for the hub address.
    virtual std::optional<bool> isConnected(const QString &hub) const = 0;
    virtual std::optional<QueueStoreHubUser> listedUser(const QString &hub, const QString &nickname) const = 0;
    // In the registry's order: the canonical address of each connected hub and its scheme.
    virtual QStringList connectedHubs() const = 0;
    virtual bool hasStore(const QString &hub) const = 0;
    virtual bool isActiveMode(const QString &hub) const = 0;
    virtual std::optional<QueueStoreHubPeople> nmdcPeople(const QString &hub) const = 0;
};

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
        bool projectsWhileHidden = false;
        // How long stop() lets running downloads end by themselves before cancelling them.
        std::chrono::milliseconds stopDeadline{5'000};
        // Scheduling belongs to the scheduler; until it is attached, requests are only counted.
        std::function<void(bool urgent)> scheduler;
    };

    // --- folder batches
    struct FolderAddResult {
        QList<QUuid> added;
        QList<QUuid> sourced;
        QStringList skipped;
        QStringList conflicting;
        QStringList refused;
        QStringList createdEmpty;
        QStringList existing;
    };
    struct PreparedBatch {
        std::vector<std::pair<QString, SingleDownloadJob>> jobs;
        QStringList refused;
        QSet<QString> unusable;
        QStringList createdEmpty;
        QStringList existing;
        QStringList conflicting;
    };
    // Creates the folders the jobs need, once each; a folder that cannot be made is unusable
    // and its jobs are refused at insertion.
    static PreparedBatch prepare(std::vector<std::pair<QString, SingleDownloadJob>> jobs);

    static constexpr qsizetype writeBatch = 5000;
    // Entries read for the journal, and jobs of a folder slice inserted, between two yields.
    static constexpr qsizetype readPiece = 1000;
    static constexpr qsizetype pageSize = 256;
    static constexpr qsizetype sliceSize = 10'000;
    // Paths handled between two yields of the main thread while a change set is built.
    static constexpr qsizetype projectionChunk = 4'000;
    static inline const SingleDownloadPolicy restorePolicy{};

    explicit DownloadQueueStore(Options options, QObject *parent = nullptr);
    ~DownloadQueueStore() override;

    // --- the registry of live stores and quitting
    static bool hasPendingWork();
    static QCoro::Task<> stopAll(std::shared_ptr<SessionPool> shared);
    QCoro::Task<> stop();
    QCoro::Task<> flushJournal();

    // --- state
    const DownloadQueue &queue() const { return *m_queue; }
    bool restoring() const { return m_restoring; }
    bool stopped() const { return m_stopped; }
    std::optional<QString> message() const { return m_message; }
    const QList<DownloadQueueRowModel> &rows() const { return m_rows; }
    const QList<QueueRow> &page() const { return m_page; }
    qint64 totalCount() const { return m_totalCount; }
    int revision() const { return m_revision; }
    qint64 engineRevision() const { return m_engineRevision; }
    const QSet<qint64> &selectedRowIDs() const { return m_selectedRowIDs; }
    void setSelectedRowIDs(QSet<qint64> ids);
    QSet<QUuid> running() const;
    QueueEngine &engine() { return *m_engine; }
    const HashTreeStore &trees() const { return m_trees; }
    const std::vector<std::chrono::milliseconds> &sourceRetry() const { return m_sourceRetry; }
    int scheduleRequests() const { return m_scheduleRequests; }
    bool hasWriter() const { return m_writer; }
    const QSet<QUuid> &pendingRows() const { return m_pendingRows; }
    const QSet<QUuid> &pendingRemovals() const { return m_pendingRemovals; }
    bool isProjecting() const { return m_projecting; }

    // --- settings
    bool skipsDuplicates() const { return m_skipsDuplicates; }
    bool dropsSlowSources() const { return m_dropsSlowSources; }
    bool resumesAtLaunch() const { return m_resumesAtLaunch; }
    bool setsPriorityBySize() const { return m_setsPriorityBySize; }
    int filesAtOnce() const { return m_filesAtOnce; }
    DownloadLayout::Mode folderMode() const { return m_folderMode; }
    std::optional<QString> downloadRoot() const { return m_downloadRoot; }
    void setSkipsDuplicates(bool on);
    void setDropsSlowSources(bool on);
    void setResumesAtLaunch(bool on);
    void setPriorityBySize(bool on);
    void setFilesAtOnce(int count);
    void setFolderMode(DownloadLayout::Mode mode);
    void setDownloadRoot(const std::optional<QString> &path);
    static bool usableRoot(const QString &path);
    // Peer-session slots for a files-at-once value: at least 8, else twice the value.
    static int poolSlots(qint64 filesAtOnce);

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
    // The whole batch on the main thread at once.
    FolderAddResult addNow(PreparedBatch prepared, std::optional<QueuePriority> asked);
    // The batch in slices with a short pause after each, so the main thread stays free.
    QCoro::Task<FolderAddResult> addInBackground(PreparedBatch prepared, std::optional<QueuePriority> asked,
                                                 bool held, qsizetype slice,
                                                 std::function<void(qsizetype, qsizetype)> progress = {});

    // --- edits
    void pause(const QSet<QUuid> &ids);
    void resume(const QSet<QUuid> &ids);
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

    // --- the list
    void setListWatchers(int count);
    void setSearch(const QString &text);
    void setFolderFilter(const std::optional<QString> &folder);
    void setSort(QueueSort sort, bool ascending);
    void setPageIndex(qint64 index);
    void project(bool forceQuery);
    // Opening a folder: the list shows only it, from its first page.
    void showFolder(const std::optional<QString> &folder);

    // --- the folder outline
    void setFolderWatchers(int count);
    // The top folders, and the folders below each folder, as the engine last gave them.
    const QList<QueueFolder> &folderRoots() const { return m_folderRoots; }
    QList<QueueFolder> folderChildren(const QString &folder) const { return m_folderContents.value(folder); }
    qint64 folderTreeVersion() const { return m_folderTreeVersion; }
    bool foldersStale() const { return m_foldersStale; }
    // One page of the files lying directly in a folder.
    QCoro::Task<QList<QueueRow>> outlineFiles(QString folder, QueueSort sort, bool ascending, qint64 offset);
    // Resolves once no projection pass is running or requested (for callers that must see the
    // list current, and for tests).
    QCoro::Task<> projectionSettled();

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

    void readSettings(const Options &options);
    void installCallbacks(Options &options);
    void startRestore();
    void installRestored(Result<std::unique_ptr<DownloadQueue>, DownloadQueueJournal::Failure> restored);
    static void releaseHolds(DownloadQueue &queue);
    void setMessage(const QString &text);
    void changed();
    void scheduleSoon(bool urgent);
    void insert(Batch &batch, qsizetype upTo);
    DownloadQueueEntry newEntry(const SingleDownloadJob &job, QueuePriority priority, bool held,
                                bool withSource) const;
    static DownloadSource sourceOf(const SingleDownloadJob &job);
    void stopForPause(const QUuid &id);
    static void deletePartial(const DownloadQueueEntry &entry);

    void startWriting();
    static QCoro::Task<> writerLoop(QPointer<DownloadQueueStore> self);

    static QCoro::Task<> projectionLoop(QPointer<DownloadQueueStore> self);
    QCoro::Task<> applyProjection(bool forceQuery);
    QCoro::Task<QList<QueueCoreChange>> changeList(QSet<QString> touched, QSet<QString> gone);
    QCoro::Task<> remember(QList<QueueCoreChange> changes);
    QList<DownloadQueueRowModel> models() const;
    void refreshFolders();
    static QCoro::Task<> folderLoop(QPointer<DownloadQueueStore> self);
    void failedChangeSet(const QSet<QString> &touched, const QSet<QString> &gone, const QString &text);

    static std::map<DownloadQueueStore *, QPointer<DownloadQueueStore>> &instances();

    UserDefaults *m_settings;
    std::shared_ptr<Hubs> m_hubs;
    std::shared_ptr<SessionPool> m_pool;
    DownloadQueueJournal m_journal;
    HashTreeStore m_trees;
    // Shared with a running projection pass, which may outlive the store by one engine call.
    std::shared_ptr<QueueEngine> m_engine = std::make_shared<QueueEngine>(DownloadQueue::maximumEntries);
    std::unique_ptr<DownloadQueue> m_queue = std::make_unique<DownloadQueue>();
    QueueAutomation m_automation;
    std::vector<std::chrono::milliseconds> m_sourceRetry;
    std::chrono::milliseconds m_stopDeadline;
    bool m_projectsWhileHidden;
    qint64 m_backgroundRestoreBytes;
    std::function<void(bool)> m_scheduler;

    std::function<bool(const RemoteFileListSource &)> m_connected;
    std::function<std::optional<qint64>(const DownloadSource &)> m_shownShare;
    std::function<std::optional<QString>(const QString &)> m_seenPerson;
    std::function<QHash<QString, HubPeople>()> m_hubPeople;
    std::function<bool(const DownloadSource &)> m_reachable;

    bool m_skipsDuplicates = true;
    bool m_dropsSlowSources = true;
    bool m_resumesAtLaunch = true;
    bool m_setsPriorityBySize = true;
    int m_filesAtOnce = 3;
    DownloadLayout::Mode m_folderMode = DownloadLayout::Mode::byPerson;
    std::optional<QString> m_downloadRoot;

    bool m_restoring = false;
    bool m_stopped = false;
    bool m_quietly = false;
    std::optional<QString> m_message;
    int m_scheduleRequests = 0;

    // Writer state.
    QSet<QUuid> m_pendingRows;
    QSet<QUuid> m_pendingRemovals;
    bool m_writer = false;
    bool m_writeFailed = false;
    QTimer m_persistTimer;

    // Runners.
    QHash<QUuid, std::shared_ptr<Runner>> m_runners;
    QSet<QUuid> m_pendingRemoval;

    // Projection state.
    qint64 m_engineRevision = 0;
    QHash<QString, QueueCoreRecord> m_lastRecordByTarget;
    QList<QueueRow> m_page;
    QHash<qint64, QUuid> m_rowJobs;
    QList<DownloadQueueRowModel> m_rows;
    QSet<qint64> m_selectedRowIDs;
    qint64 m_totalCount = 0;
    int m_revision = 0;
    bool m_projecting = false;
    bool m_projectionDirty = false;
    bool m_projectionForceQuery = false;
    int m_listWatchers = 0;
    QString m_search;
    std::optional<QString> m_folderFilter;
    QueueSort m_sort = QueueSort::name;
    bool m_ascending = true;
    qint64 m_pageIndex = 0;
    std::optional<std::pair<qsizetype, QSet<QUuid>>> m_pendingFocus;

    // Folder outline state.
    int m_folderWatchers = 0;
    bool m_foldersStale = true;
    bool m_folderTask = false;
    qint64 m_folderTreeVersion = 0;
    QList<QueueFolder> m_folderRoots;
    QHash<QString, QList<QueueFolder>> m_folderContents;

public:
    // The store's text for a row's status, shared with the queue table.
    static std::optional<DownloadQueueRowModel::RowState> rowState(const std::optional<DownloadQueueEntry> &entry,
                                                                   bool running);
    static QString connectionStatus(const std::vector<SingleDownloadRunner::Connection> &connections);

    // --- importing another client's queue (DownloadQueueStoreImport.cpp)
public:
    bool importing() const { return m_importing; }
    // A dry run (apply false) only counts; applying adds the files held for restart, carrying
    // begun downloads over. The reader's error leaves the queue unchanged.
    QCoro::Task<Result<LegacyProfile::Plan, LegacyProfile::Trouble>>
    importQueue(QString from, QHash<QString, QString> names, QHash<QString, QString> hubs, bool apply, bool replace,
                std::map<QString, LegacyProfile::BegunDownload> begun);
    static constexpr qsizetype importChunkBytes = 4'194'304;
    static constexpr qsizetype importYieldEvery = 500;

signals:
    void importingChanged();

private:
    struct Adopted {
        SingleDownloadPartialFile::Identity identity;
        ByteRanges done;
        qint64 bytes = 0;
    };
    enum class ImportRefusal { alreadyHere, place };
    static std::optional<Adopted> adopt(const LegacyProfile::BegunDownload &begun, const SingleDownloadJob &job,
                                        const SingleDownloadDestination &destination);
    Result<qint64, ImportRefusal> take(const LegacyProfile::QueuedFile &file, const LegacyProfile::BegunDownload *begun);
    void setImporting(bool on);
    bool m_importing = false;
    // --- more sources for a queued file, moving a queue folder, tidying, the people in the queue
public:
    // Adds the sources the entry lacks; the number added. Persists and schedules when any was new.
    int addSources(const std::vector<DownloadSource> &offered, const QUuid &id);

    struct QueueMoveRefusal {
        enum class Kind : unsigned char { nameTaken, busy, nothingThere, insideItself, notADirectory };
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
        friend bool operator==(const QueueMove &, const QueueMove &) = default;
    };
    // Moves the queue folder (as the outline names it) into `into`, with the jobs' finished and
    // partial files and every other file in it. Refusals come before anything is touched.
    QCoro::Task<Result<QueueMove, QueueMoveError>> moveFolder(QString folder, QString into);
    // How long a move waits for the folder's downloads to stop.
    void setMoveStopWait(std::chrono::milliseconds wait) { m_moveStopWait = wait; }
    // Removes the empty folders under `folder`, deepest first, and the folder itself when empty.
    static void pruneEmptyFolders(const QString &folder);

    struct QueueTidy {
        qint64 hopeless = 0;
        qint64 hopelessBytes = 0;
        qint64 misordered = 0;
        qint64 duplicates = 0;
        qint64 duplicateBytes = 0;
        friend bool operator==(const QueueTidy &, const QueueTidy &) = default;
    };
    // What decides whether a source can still serve: a failure record marked bad, and the user's
    // favourite hubs (reachable later even when not connected now).
    struct TidyLookups {
        std::function<bool(const QUuid &job, const DownloadSource &source)> isBad;
        std::function<bool(const QString &hub)> isFavoriteHub;
    };
    void setTidyLookups(TidyLookups lookups) { m_tidyLookups = std::move(lookups); }
    const std::optional<QueueTidy> &tidy() const { return m_tidy; }
    void measureTidy();
    QCoro::Task<> measureTidyForSettings();
    // Each writes the list of what it removes first (a new file beside the queue database) and
    // removes nothing when that fails. The list's path, or nothing when there was nothing to do.
    Result<std::optional<QString>, QString> removeDuplicates();
    Result<std::optional<QString>, QString> removeHopeless();
    qint64 orderBySize();
    static QueuePriority sizePriority(qint64 size);

    struct QueuePerson {
        QString nickname;
        QSet<QString> hubs;
        qint64 files = 0;
        qint64 bytes = 0;
        qint64 only = 0;
        qint64 held = 0;
        friend bool operator==(const QueuePerson &, const QueuePerson &) = default;
    };
    struct QueuePeopleSummary {
        QList<QueuePerson> people;
        std::optional<QDateTime> measured;
        qint64 walked = 0;
        qint64 awaiting = 0;
    };
    void measurePeople();
    const QueuePeopleSummary &peopleSummary() const { return m_peopleSummary; }

signals:
    void tidyChanged();
    void peopleChanged();

private:
    bool isHopeless(const DownloadQueueEntry &entry) const;
    bool isMisordered(const DownloadQueueEntry &entry) const;
    // Counts the entry into the hopeless and misordered totals.
    void tally(QueueTidy &tidy, const DownloadQueueEntry &entry) const;
    std::optional<QUuid> keeper(const std::vector<QUuid> &group) const;
    // Every entry that removing duplicates would take out, with the id of the entry that stays.
    std::vector<std::pair<QUuid, DownloadQueueEntry>> surplusDuplicates() const;
    Result<QString, QString> writeTidyList(const QString &stem, const QString &text) const;
    static QCoro::Task<> peopleLoop(QPointer<DownloadQueueStore> self, quint64 generation);

    std::chrono::milliseconds m_moveStopWait{30'000};
    TidyLookups m_tidyLookups;
    std::optional<QueueTidy> m_tidy;
    quint64 m_tidyGeneration = 0;
    QueuePeopleSummary m_peopleSummary;
    quint64 m_peopleGeneration = 0;

    // The download scheduler keeps its own state but edits the queue through the store.
    friend class DownloadQueueScheduler;
};
