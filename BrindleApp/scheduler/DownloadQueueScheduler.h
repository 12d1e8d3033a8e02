#pragma once
// Turns the download queue into running downloads. Any change that may let a file start asks
// for a pass; requests are coalesced into one pass at a time (and one follow-up), and a pass that
// found nothing keeps non-urgent requests quiet for a while. A pass takes at most one file per
// free person, the best by priority and queue order, up to the files-at-once limit, and starts a
// download for each from the best usable source; a person whose session carries a file gets its
// next files made ready behind it, to follow one another on that session. What happens to each source is remembered:
// failures wait on a back-off ladder, a source without free slots rests its person on every hub,
// bad data and missing files take the source out for that file. Main thread only.
#include "BrindleApp/downloads/runner/SingleDownloadRunner.h"
#include "BrindleApp/foundation/HashTreeStore.h"
#include "BrindleApp/queue/DownloadPerson.h"
#include "BrindleApp/queue/QueueSchedulePick.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "BrindleApp/import/LegacySourceMatcher.h"
#include "BrindleApp/queue/LegacySource.h"
#include "BrindleApp/search/SearchResultGroups.h"
#include "QueueCore/DCFileList.h"

class HubBrowserStore;
class HubRegistry;
class PeerSessionPool;
class SearchCenter;
class SearchDocument;
struct DownloadQueueEntry;

// What matching one received file list against the queue did.
struct QueueListMatch {
    QSet<QUuid> matched;   // every unfinished entry whose file the list holds
    QList<QUuid> added;    // the entries that gained the list's owner, in list order
    qint64 full = 0;       // entries that could not take the owner: 64 sources, none to give up
};

// One started download as the scheduler drives it: the runner in production, fakes in tests.
class ScheduledDownload {
public:
    virtual ~ScheduledDownload() = default;
    // Runs to the end and gives the final job.
    virtual QCoro::Task<SingleDownloadJob> run() = 0;
    virtual void pause() = 0;
    virtual ByteRanges done() const = 0;
    virtual std::optional<SingleDownloadRunner::Error> refusal() const = 0;
    virtual std::optional<SingleDownloadPartialFile::Identity> partialIdentity() const = 0;
    virtual PartialLayout layout() const = 0;
    virtual double elapsed() const = 0;
    // Stops one source's work and hands its ranges to the others.
    virtual void drop(const DownloadSource &source) = 0;
    // New sources or cleared marks: look for a source again now.
    virtual void wake() {}
    // What the views read while it runs: the current job and each source's connection; fakes may
    // tell nothing.
    virtual std::optional<SingleDownloadJob> job() const { return std::nullopt; }
    virtual std::vector<SingleDownloadRunner::Connection> connections() const { return {}; }
    virtual bool movesData() const
    {
        const auto all = connections();
        return std::any_of(all.cbegin(), all.cend(), [](const auto &c) { return c.movesData(); });
    }
    // Read when the run has ended: whether it threw its whole file away after a failed TTH check
    // and started over, and the sources whose bytes it kept, first-counted first.
    virtual bool startedOver() const { return false; }
    // Its partial file was gone when it resumed: it started again from nothing.
    virtual bool startedAfresh() const { return false; }
    // Why it paused although nothing was proven against its bytes (the tree helper could not
    // check them, a disk read or write failed): the problem the user is shown.
    virtual std::optional<QString> pausedProblem() const { return std::nullopt; }
    virtual std::vector<DownloadSource> servedBy() const { return {}; }
};

class DownloadQueueScheduler : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    using Instant = Clock::time_point;

    // The per-(file, source) and per-person memory of failures, and what each source of a running
    // job does: kept here, read by the store for the views' texts.
    using SourceHealth = DownloadQueueStore::SourceHealth;
    using SourceActivity = DownloadQueueStore::SourceActivity;

    // A person's best eligible entries, kept between passes while the person's part of the queue
    // is unchanged.
    struct ScheduleShortlist {
        quint64 version = 0;
        std::vector<QueueSchedulePick> picks;
        bool complete = false;
    };

    // Answers about hubs and people, asked at most once per pass.
    struct HubReach {
        QHash<QString, bool> connected;
        QHash<DownloadPerson, bool> people;
        QHash<QString, QUuid> connections;
    };

    // What a started download tells the queue: more sources and their fates, each change of
    // the job, and what is secured on disk.
    struct Hooks {
        SingleDownloadRunner::Sources sources;
        std::function<void(const SingleDownloadJob &)> changed;
        std::function<void(const SingleDownloadJob &, const SingleDownloadPartialFile::Identity &, const ByteRanges &)>
            checkpoint;
        qint64 reservedSpace = 0; // what other running downloads on the same disk still need
        std::function<void(const QString &)> note; // a line for the download's log
        // Saves the entry's row now (see SingleDownloadRunner::Dependencies::saveRow).
        std::function<QCoro::Task<bool>(SingleDownloadJob, std::optional<SingleDownloadPartialFile::Identity>)> saveRow;
    };
    // Makes the download for a job: the job to run, its queue entry and the hooks.
    using MakeDownload = std::function<std::shared_ptr<ScheduledDownload>(SingleDownloadJob job,
                                                                          const DownloadQueueEntry &entry, Hooks hooks)>;

    struct Options {
        MakeDownload makeDownload;
        std::function<Instant()> now;            // the monotonic clock; tests pass a fake one
        std::function<QDateTime()> wallClock;
        // The open hub store's connection for an address, if any.
        std::function<std::optional<QUuid>(const QString &hub)> hubConnection;
        std::function<QUuid()> connectionID;     // a fresh stand-in connection identifier
        // Bytes free at a folder; nothing when it cannot be read.
        std::function<std::optional<qint64>(const QString &)> freeSpace;
        qint64 freeSpaceMargin = SingleDownloadPolicy{}.freeSpaceMargin;
        std::chrono::milliseconds storageLookAgain{60'000};
        QString home; // the user's home folder; empty: the real one
        // Deletes the stored tree of a download that is over. The production one runs it on the
        // downloads' disk thread, behind any step of that job still queued there; unset, the
        // queue's tree store deletes it at once.
        std::function<void(const QUuid &)> removeTree;
    };

    // One row of the people who rest before anybody downloads from them again.
    struct RestingPerson {
        DownloadPerson person;
        QString problem;
        QDateTime retry;
        qint64 files = 0; // queued files routed to the person
        QString id() const { return person.hub + QChar(0x0001) + person.nickname; }
        friend bool operator==(const RestingPerson &, const RestingPerson &) = default;
    };

    // What the application gives the scheduler: its queue, the shared peer sessions, the hub
    // registry (its stores, and its changes: a hub or a user came or went) or else just the open
    // hub stores (asked afresh each time), and the search centre whose answers feed the queue.
    struct Production {
        DownloadQueueStore *queue = nullptr;
        PeerSessionPool *pool = nullptr;
        HubRegistry *registry = nullptr;
        std::function<std::vector<HubBrowserStore *>()> hubs;
        SearchCenter *search = nullptr;
        // The hub store a live source's connection belongs to; without it, the open store signed
        // in at the source's address.
        std::function<HubBrowserStore *(const RemoteFileListSource &)> resolve;
    };

    // A place downloads wait for: a disk without room (a space block, `room` present) or a
    // folder the application may not write into (an access block).
    struct StorageBlock {
        QString area;
        QString name;
        std::optional<qint64> room;
        qint64 needed = 0;
        Instant lookAgain;
        QSet<QUuid> waiting;
        // For an access block: the folders whose writes were refused, looked at again when it is due.
        QStringList folders;
        friend bool operator==(const StorageBlock &, const StorageBlock &) = default;
    };

    static constexpr qsizetype shortlistSize = 64;
    static constexpr qsizetype candidateSize = 8;
    static constexpr qsizetype scanBatch = 128;
    static constexpr qsizetype shortlistLimit = 8192;
    // Stand-in connections kept for hubs no queued source names any more, before they are let go.
    static constexpr qsizetype standInSpare = 64;
    static constexpr std::chrono::milliseconds minimumQuiet{2000};
    static constexpr std::chrono::milliseconds slotRest{120'000};
    static constexpr std::chrono::milliseconds progressEvery{500};
    // Longest main-thread stretch of a pass over unchanged people before it yields.
    static constexpr std::chrono::milliseconds sliceLength{4};
    // Longest main-thread stretch of a pass's launches before it yields.
    static constexpr std::chrono::microseconds launchSliceLength{500};

    DownloadQueueScheduler(DownloadQueueStore *store, Options options, QObject *parent = nullptr);
    ~DownloadQueueScheduler() override;

    // The application's scheduler over its stores. Hub stores are matched by their canonical
    // address; a peer-pool change lets running downloads look for sources again.
    static std::unique_ptr<DownloadQueueScheduler> production(Production parts, QObject *parent = nullptr);
    // The production download: a runner with the given dependencies record (copied per job).
    static MakeDownload runnerDownloads(std::function<SingleDownloadRunner::Dependencies()> dependencies);
    // The application's record: peers through the hubs `resolve` finds and the shared session
    // pool, leaves kept in the queue's tree store and checked by the tree helper.
    static std::function<SingleDownloadRunner::Dependencies()>
    productionDependencies(PeerSessionPool &pool, std::function<HubBrowserStore *(const RemoteFileListSource &)> resolve,
                           HashTreeStore trees);

    // --- passes
    void scheduleSoon(bool urgent);
    // When a pass that took from `start` to `end` and picked nothing lets non-urgent requests
    // through again.
    static Instant quietEnd(Instant start, Instant end);
    std::optional<Instant> quietUntil() const { return m_quietUntil; }
    int passes() const { return m_passes; }
    bool passPending() const { return m_passTask; }
    // Resolves once no pass is queued or running and no ended run waits to be settled (for tests
    // and callers that need the result).
    QCoro::Task<> settled();

    // --- picking and sources
    QCoro::Task<std::vector<QUuid>> pick(qint64 free, HubReach &reach, Instant now);
    // `mayWait`: a source whose one session carries other downloads over the same hub route, with
    // room behind them (see readyAhead), is taken too, as a candidate `behind` them.
    std::optional<SingleDownloadRunner::Candidate> candidate(const DownloadQueueEntry &entry,
                                                             const QSet<DownloadSource> &excluding, Instant now,
                                                             HubReach *reach, bool mayWait = false);
    bool personMayServe(const DownloadPerson &person, HubReach &reach, Instant now);
    std::vector<DownloadSource> routeOrder(const DownloadQueueEntry &entry,
                                           const QHash<DownloadSource, SourceHealth> &health) const;
    QUuid uncachedHubConnection(const QString &hub);
    // How downloads other than `job` use the source's person: not at all, only downloads over the
    // very same hub route (whose session next files may wait for; `files` tells how many, and
    // `transferring` whether one of them transfers now), or over another route too.
    enum class PersonUse { free, onRoute, busy };
    PersonUse personUse(const DownloadSource &source, const QUuid &job, qsizetype *files = nullptr,
                        bool *transferring = nullptr) const;
    // Files made ready behind the one a person's session carries, each waiting for its turn on
    // that session. A file of 16 KiB transfers in a few milliseconds, but making one ready (its
    // row written, its partial file made, its request queued) costs a pass, a queue-writer
    // transaction and a turn of a busy main thread, 20-40 ms on a loaded machine: eight ready files
    // keep the session busy over that time. They are refilled once half have gone, so each refill
    // writes its rows in one transaction. Files waiting so do not count against the files-at-once
    // limit: they hold no session and transfer nothing until their turn.
    static constexpr qsizetype readyAhead = 8;
    // Whether a download waits for its turn on a person's session, and for whose.
    std::optional<DownloadPerson> waitingOn(const QUuid &job) const;
    // Running downloads that count against the files-at-once limit.
    qsizetype counted() const { return m_runs.size() - m_waiting.size(); }
    // The shared peer sessions: a place for the person now, and an idle session no one else uses
    // (it carries a new download at once, without the hub).
    bool poolHasRoom(const DownloadSource &source) const;
    bool hasIdleSession(const DownloadSource &source) const;
    const QHash<DownloadPerson, ScheduleShortlist> &shortlists() const { return m_shortlists; }
    // Full looks at a person's entries so far (the cost a short list saves).
    qint64 scans() const { return m_scans; }
    const QHash<QString, QUuid> &standInConnections() const { return m_standIns; }

    // --- running downloads
    void launch(const QUuid &id);
    const QHash<QUuid, QHash<DownloadSource, SourceActivity>> &activeSources() const { return m_active; }

    // --- slow sources
    void watchForSlowSources();
    // Ends the check now; a loop still asleep sees a newer generation and leaves.
    void stopSlowCheck();
    bool slowCheckRunning() const { return m_slowCheck; }
    void dropSlowSources(Instant now);
    void closeConnection(const DownloadSource &source, const QUuid &job);
    qint64 droppedSlow() const { return m_droppedSlow; }
    // The entry's sources counted as people (the same nickname on two hubs is one person unless
    // both hubs announce different positive shares).
    qsizetype peopleCount(const DownloadQueueEntry &entry) const;

    // --- storage
    // The mount point a path lies on (its nearest existing folder's file system).
    static QString diskArea(const QString &path);
    // diskArea of a folder, kept while the folder's nearest existing ancestor and its file system
    // stay the same: each lookup of the area reads the system's whole mount table, and every start
    // asks for the folder of each running download.
    QString folderArea(const QString &folder);
    // The home's Downloads, Desktop or Documents folder a path lies in; else its disk, except
    // that on the root file system the folder itself.
    static QString accessArea(const QString &path, const QString &home);
    bool covers(const StorageBlock &block, const QString &path);
    void blockStorage(const SingleDownloadError &error, const QString &folder, qint64 needing, const QUuid &job);
    // Space blocks measure their disk again when due, access blocks look whether their folders can
    // be written again; a block whose cause went is lifted.
    void lookAtStorage(Instant now);
    static bool writable(const QString &folder);
    void liftAccessBlocks(const QString &path);
    bool storageLets(const DownloadQueueEntry &entry, Instant now);
    // A block that holds the entry back now: its disk has too little room, or its folder cannot
    // be written. Shown as the entry's state.
    std::optional<SingleDownloadPauseReason> storageWait(const DownloadQueueEntry &entry);
    qint64 room(const QString &path);
    qint64 reservedSpace(const QString &path);
    std::optional<QString> storageNotice() const;
    std::optional<QString> storageNoticeHelp() const;
    const QList<StorageBlock> &storageBlocks() const { return m_blocks; }

    // --- more sources: received lists, search answers, people who turn up
    // Merges the sources into the job's entry (after taking over rests of the same person);
    // the number added. Persists, re-projects and asks for a pass when anything changed.
    int addSources(const std::vector<DownloadSource> &sources, const QUuid &job);
    // Which of the entry's sources a new one may replace when the entry is full: a spare route
    // of a person reachable by several, never the entry's own person or an active source.
    std::optional<DownloadSource> replacementSource(const DownloadQueueEntry &entry, const DownloadSource &fresh);
    using MatchProgress = std::function<void(qint64 examined, qint64 total, qint64 matched)>;
    QCoro::Task<QueueListMatch> match(DCFileList list, RemoteFileListSource owner, bool retryKnownSources,
                                      MatchProgress progress = {});
    static constexpr qsizetype matchChunk = 512;
    void inheritPeerRest(const DownloadSource &source);
    bool restoreUnavailableSources(const std::vector<DownloadSource> &sources, const QUuid &job);
    void observeSearches(SearchCenter &center);
    void followSources(SearchDocument &document, const QUuid &job);
    // Answers of hub searches that are queued files become their sources.
    void takeSearchSources(const std::vector<SearchSource> &answers);
    static DownloadSource searchSource(const SearchSource &answer);
    std::function<void(const SearchSource &)> onDiscoveredSearchSource;
    // Hubs or peers changed: look for awaited people a moment later.
    void sourcesMayHaveChanged();
    qint64 meetAwaitedPeople();
    const LegacySourceMatcher &legacyMatcher() const { return m_legacyMatcher; }
    static constexpr std::chrono::milliseconds meetDelay{250};
    static constexpr qint64 hashBudget = 20'000;

    // --- failures
    void note(const SingleDownloadRunner::SourceReport &report, const DownloadSource &source, const QUuid &job);
    void noteFailure(const DownloadSource &source, const QUuid &job, bool bad, const QString &problem,
                     std::optional<std::chrono::milliseconds> rest, bool acrossHubs,
                     std::optional<PeerFileListError> slotProblem, std::optional<SingleDownloadFailure> failure,
                     std::optional<QString> detail);
    void recordUnavailable(const DownloadSource &source, const QUuid &job);
    void restPerson(const DownloadSource &source, std::optional<std::chrono::milliseconds> rest,
                    std::optional<QString> problem, bool acrossHubs, std::optional<PeerFileListError> slotProblem,
                    std::optional<SingleDownloadFailure> failure, std::optional<QString> detail);
    // A step of the back-off ladder for a failure count (1 is the first failure).
    std::chrono::milliseconds ladder(qint64 failures) const;
    const QHash<QUuid, QHash<DownloadSource, SourceHealth>> &sourceHealth() const { return m_health; }
    // How many times a job's whole file failed its TTH check and was started over; kept across
    // pauses, dropped when the job ends for good or leaves the queue.
    qint64 wholeFileMismatches(const QUuid &job) const { return m_wholeFileMismatches.value(job); }
    static constexpr qint64 mismatchesBeforeNotice = 3;
    const QHash<DownloadPerson, SourceHealth> &personRest() const { return m_rest; }

    // --- the people the queue rests on, for the transfers list
    // People whose rest still runs and who have queued files, earliest retry first, at most `limit`.
    std::vector<RestingPerson> restingPeople(qsizetype limit) const;
    // Ends the rests of these people at once and asks for an urgent pass; people without a rest
    // are passed over.
    void retryNow(const std::vector<DownloadPerson> &people);
    std::optional<Instant> nextRetry() const { return m_nextRetry; }
    // Running downloads of these jobs look at their sources again.
    void wakeRunners(const QSet<QUuid> &jobs);

signals:
    // A download ended and was settled; `servedBy` are the people whose bytes it kept.
    void downloadEnded(QUuid id, SingleDownloadJob job, QList<DownloadSource> servedBy);
    // A line for the download log about a running download (a check that failed and is tried
    // again); `name` is the file's name.
    void downloadNote(QString name, QString line);
    void storageChanged();

private:
    struct Run {
        std::shared_ptr<ScheduledDownload> download;
        double elapsedAtLaunch = 0;
        // The target its disk area was looked up for, and that area (see reservedSpace).
        QString target;
        QString area;
    };
    // A run ended after restarting its whole file: the entry forgets its bytes, and the third
    // time the entry says another source is needed.
    void startedOver(const QUuid &job);
    class Handle;

    Instant now() const { return m_options.now(); }
    static QCoro::Task<> passTask(QPointer<DownloadQueueScheduler> self);
    static QCoro::Task<> quietWake(QPointer<DownloadQueueScheduler> self, Instant until, quint64 generation);
    QCoro::Task<> schedule();
    void storeShortlist(const DownloadPerson &person, ScheduleShortlist list);
    bool healthBlocks(const QUuid &job, const DownloadPerson &person, Instant now) const;
    bool isRunning(const QUuid &id) const { return m_runs.contains(id); }
    static DownloadSource pooled(const QString &hub, const QString &nickname, const QString &path = {});
    DownloadSource selectionSource(const SingleDownloadJob &job) const;

    void launchFailed(const QUuid &id, const QString &text);
    static QCoro::Task<> runTask(QPointer<DownloadQueueScheduler> self, QUuid id, std::shared_ptr<ScheduledDownload> run);
    // A run's end in two steps, a turn apart: its row and the history's record, then the row's
    // removal, the run forgotten and the next pass asked for.
    void settle(const QUuid &id, const SingleDownloadJob &final, ScheduledDownload &run);
    void finishSettling(const QUuid &id, const SingleDownloadJob &final, ScheduledDownload &run);
    void jobChanged(const QUuid &id, const SingleDownloadJob &job);
    void wakeForRetries();
    void wakeForStorage();
    void meetSoon();
    qint64 meetKnownByCID(const std::vector<LegacySource> &sources);
    std::function<std::optional<DownloadSource>(const DownloadQueueEntry &, const DownloadSource &)> chooser();
    static QCoro::Task<> slowLoop(QPointer<DownloadQueueScheduler> self, quint64 generation);
    static qint64 bytesStillNeeded(const DownloadQueueEntry &entry);
    // A source's speed: the one it reported, else what its running download measures now.
    std::optional<double> speedOf(const QUuid &job, const DownloadSource &source, const SourceActivity &activity) const;

    QPointer<DownloadQueueStore> m_store;
    Options m_options;

    bool m_passTask = false;
    int m_endsToSettle = 0; // runs that ended and are not settled yet
    bool m_passRunning = false;
    bool m_requestedAgain = false;
    bool m_passAfterRestore = false;
    std::optional<Instant> m_quietUntil;
    bool m_quietWake = false;
    quint64 m_quietGeneration = 0;
    int m_passes = 0;

    QHash<DownloadPerson, ScheduleShortlist> m_shortlists;
    std::optional<DownloadPerson> m_lastShortlist;
    qint64 m_scans = 0;
    QHash<QString, QUuid> m_standIns;
    QHash<QUuid, Run> m_runs;
    // Files the last pick took for people whose session carried downloads then: they start
    // behind them. A file taken for a free person never waits behind a download started since.
    QSet<QUuid> m_following;
    // Started downloads whose first source waits for its turn on a person's session.
    QHash<QUuid, DownloadPerson> m_waiting;
    // Waiting downloads given back: they take only a source free now, or end to be started later.
    QSet<QUuid> m_released;
    // Gives a waiting download's turn back (its person failed, or another free source has it).
    void release(const QUuid &job);
    void releaseBatch(const DownloadPerson &person);
    void releaseToFreeSources(HubReach &reach);
    // Whether any running download's source transfers now.
    bool carriesTransfer() const;
    DownloadQueueStore::Records m_records;
    QHash<QUuid, QHash<DownloadSource, SourceActivity>> &m_active = m_records.active;
    QHash<QUuid, QHash<DownloadSource, SourceHealth>> &m_health = m_records.health;
    QHash<DownloadPerson, SourceHealth> &m_rest = m_records.rest;
    QHash<QUuid, qint64> &m_wholeFileMismatches = m_records.wholeFileMismatches;
    QTimer m_retryTimer;
    bool m_slowCheck = false;
    quint64 m_slowGeneration = 0;
    qint64 m_droppedSlow = 0;
    QList<StorageBlock> m_blocks;
    QTimer m_storageTimer;
    struct KnownArea {
        QString probe;      // the folder's nearest existing ancestor (or the folder) when looked up
        quint64 device = 0; // the file system it was on
        QString area;
    };
    QHash<QString, KnownArea> m_areas; // by folder
    bool m_meetPending = false;
    bool m_ownsMeet = false; // the store's meet of awaited people was installed by us
    LegacySourceMatcher m_legacyMatcher;
    std::optional<Instant> m_nextRetry;
};
