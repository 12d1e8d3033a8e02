#pragma once
// Downloads one queued file from up to `sourcesPerFile` peers at once into its partial file:
// one worker per source, segments sized by each source's speed, every block checked against
// the file's Tiger tree before it counts, checkpoints of what is secured, the whole file's TTH
// checked at the end and the file moved into place without replacing anything. Lives on the
// main thread; everything outside (peers, the tree helper, the queue, the scheduler) is reached
// through the replaceable operations of `Dependencies`.
#include "BrindleApp/downloads/SingleDownloadError.h"
#include "BrindleApp/downloads/SingleDownloadFailure.h"
#include "BrindleApp/downloads/SingleDownloadFailureError.h"
#include "BrindleApp/downloads/SingleDownloadJob.h"
#include "BrindleApp/downloads/SingleDownloadPartialFile.h"
#include "BrindleApp/downloads/SingleDownloadPolicy.h"
#include "BrindleApp/filelists/RemoteFileListSource.h"
#include "BrindleApp/foundation/HashTree.h"
#include "BrindleApp/foundation/HashTreeChecker.h"
#include "BrindleApp/foundation/HashTreeError.h"
#include "BrindleApp/foundation/TigerTreeRoot.h"
#include "BrindleApp/foundation/TigerTreeVerificationError.h"
#include "BrindleApp/peers/PeerFileListError.h"
#include "BrindleApp/peers/PeerOffer.h"
#include "BrindleApp/peers/TaskCancel.h"
#include "BrindleApp/platform/HelperRunError.h"
#include "BrindleApp/platform/ThreadStart.h"
#include "BrindleApp/queue/ByteRanges.h"
#include "BrindleApp/queue/DownloadSource.h"
#include "BrindleApp/queue/PartialLayout.h"
#include "BrindleApp/remotelists/HubFileListError.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <variant>
#include <vector>

enum class PeerSessionPoolError;

class SingleDownloadRunner {
public:
    using Clock = std::chrono::steady_clock;
    using Range = ByteRanges::Range;

    // One live source connection as the transfer views show it.
    struct Connection {
        enum class Phase : unsigned char { connecting, tree, transferring, checking };
        Phase phase = Phase::connecting;
        std::optional<double> bytesPerSecond; // the source's live speed
        DownloadSource source;
        std::optional<Range> segment;
        qint64 delivered = 0;
        bool secure = false;
        // Whether data is flowing on it now: what the sidebar's count of moving files counts.
        bool movesData() const { return phase == Phase::transferring && bytesPerSecond && *bytesPerSecond > 0; }
        friend bool operator==(const Connection &, const Connection &) = default;
    };

    // What a running download tells the scheduler about one source.
    struct SourceReport {
        enum class Kind : unsigned char { transferring, failed, connecting, finished, badData, fileUnavailable };
        Kind kind = Kind::connecting;
        std::optional<double> bytesPerSecond; // transferring
        // failed:
        SingleDownloadFailure failure = SingleDownloadFailure::peerRejected;
        bool noSlots = false;
        bool unreachable = false;
        std::optional<qint64> queuePosition;
        std::optional<QString> detail;
        bool routeOnly = false;

        static SourceReport of(Kind kind) { return SourceReport{kind}; }
        friend bool operator==(const SourceReport &, const SourceReport &) = default;
    };

    // The run was cancelled by its owner, or a worker was stopped.
    struct Cancelled {
        friend bool operator==(Cancelled, Cancelled) = default;
    };
    using Error = std::variant<PeerFileListError, HubFileListError, SingleDownloadError, SingleDownloadFailureError,
                               TigerTreeVerificationError, HashTreeError, PeerSessionPoolError, Cancelled,
                               HelperRunError, std::error_code>;
    template <typename T>
    using Outcome = Result<T, Error>;
    using Progress = std::function<void(qint64)>; // a running total, any thread

    struct Candidate {
        DownloadSource source;
        RemoteFileListSource live;
        // The source's one session carries another file now: this file's request goes out on it
        // as soon as that file's transfer ends (see `Dependencies::sessionFree`).
        bool behind = false;
    };

    struct Trees {
        // The job's stored leaves, and their save: the read runs with the start steps
        // (`Dependencies::startSteps`), the save where `Dependencies::startThread` runs it, never
        // on the main thread.
        std::function<std::optional<QStringList>(const QUuid &)> load;
        std::function<void(const QUuid &, const HashTree &)> save;
        std::function<QCoro::Task<Outcome<QByteArray>>(PeerOffer, SingleDownloadSelection, const TaskCancel *)> fetch;
        // A cancel ends the validation (its helper run is ended) and answers `Cancelled`.
        std::function<QCoro::Task<Outcome<HashTree>>(QStringList, qint64, TigerTreeRoot, const TaskCancel *)>
            validate;
        // The same, proven where the checks of the partial file (the first argument) are made,
        // so that proving it starts nothing of its own. Optional; without it `validate` is used.
        std::function<QCoro::Task<Outcome<HashTree>>(QString, QStringList, qint64, TigerTreeRoot, const TaskCancel *)>
            validateBeside;
        // A cancel ends the check (its helper run is ended) and answers `Cancelled`.
        std::function<QCoro::Task<Outcome<HashTreeChecker::BlockCheck>>(QString, HashTree, HashTree::Range,
                                                                        const TaskCancel *)>
            check;
        // No more checks of this partial file: what keeps them ready may go. Optional.
        std::function<void(const QString &)> endChecks;
        // The whole-file check of a partial file with its tree, made where its blocks are checked,
        // so it needs nothing started after the transfer: the root of the bytes on disk now.
        // Optional; without it `Dependencies::verify` makes the check.
        std::function<QCoro::Task<Outcome<TigerTreeRoot>>(QString, HashTree, const TaskCancel *)> verify;
    };

    struct Sources {
        std::function<std::optional<Candidate>(const QSet<DownloadSource> &)> next;
        std::function<void(const DownloadSource &, const SourceReport &)> report;
    };

    struct SegmentPolicy {
        int sourcesPerFile = 4;
        std::chrono::milliseconds target = std::chrono::seconds(30);
        qint64 maximumBytes = 67'108'864;
        qint64 firstBytes = 1'048'576;
        std::chrono::milliseconds shortRest = std::chrono::seconds(2);
    };

    using StartThread = ::StartThread;

    struct Dependencies {
        std::function<QCoro::Task<Outcome<PeerOffer>>(RemoteFileListSource, QUuid, const TaskCancel *)> rendezvous;
        std::function<QCoro::Task<Outcome<qint64>>(PeerOffer, SingleDownloadSelection, Range,
                                                   SingleDownloadPartialFile::Handle, Progress, const TaskCancel *)>
            transfer;
        std::function<QCoro::Task<Outcome<TigerTreeRoot>>(QString, qint64, TigerTreeRoot, const TaskCancel *)> verify;
        SingleDownloadPolicy policy;
        qint64 checkpointEvery = 4'194'304;
        std::function<void(const SingleDownloadJob &, const SingleDownloadPartialFile::Identity &, const ByteRanges &)>
            checkpoint;
        std::optional<Trees> trees;
        bool failover = false;
        std::function<void(const PeerOffer &, bool reusable)> release;
        // Resolves once the source's session no longer carries another download; false when
        // cancelled. Awaited by a worker whose candidate is `behind`. Optional.
        std::function<QCoro::Task<bool>(RemoteFileListSource, const TaskCancel *)> sessionFree;
        std::optional<Sources> sources;
        SegmentPolicy segments;
        qint64 reservedSpace = 0;
        // Flushes and closes a copy of the partial file's descriptor away from the main thread;
        // answers the errno, 0 when it worked. Unset: `flushAside` with `startThread`.
        std::function<QCoro::Task<int>(int)> flush;
        // Where the partial file's disk steps run (its making, the lookups of a resume, flushes,
        // the move into place): the production record queues them on one long-lived thread, in
        // order. Unset: `detachedThread`. Each step must end by itself: nothing waits there for
        // the main thread.
        StartThread startThread;
        // Where a download's start steps run (the destination's check, the partial file's making
        // or the lookups of a resume, the stored tree's read): one long-lived thread of their own
        // in the production record, so that the next file is ready while the previous one is
        // still flushed and moved into place. A run awaits each of its steps, so its own order
        // holds; other jobs' steps touch other files. Unset: `startThread`.
        StartThread startSteps;
        // A tree helper that could not answer (it was killed, crashed, answered nonsense or could
        // not be started) says nothing of the file: every ask of a helper is made this many times
        // in all, with a new helper each time and `checkRetryDelay` between, before the run gives
        // up for now and pauses with every byte, its done ranges and its stored tree kept.
        int checkTries = 3;
        std::chrono::milliseconds checkRetryDelay = std::chrono::seconds(3);
        // A line for the download's log (checks that failed and were tried again). Optional.
        std::function<void(const QString &)> note;
        // Saves the queue's row of the job now, with the partial file's identity when there is
        // one, and answers once it is in the database (false when it could not be written). A new
        // download saves its row as started before its partial file is made, and the file's
        // identity before any byte goes into it: a process ended in between leaves either no file
        // or an empty one at the job's own place, which the next start takes up as its own.
        // Optional.
        std::function<QCoro::Task<bool>(SingleDownloadJob, std::optional<SingleDownloadPartialFile::Identity>)> saveRow;
    };

    // The largest file whose tree the peers keep as its root alone (their smallest leaf block is
    // 64 KiB, as ours is): its tree could add nothing to the whole-file check, so none is asked.
    static constexpr qint64 kLargestWithoutTree = 65536;

    SingleDownloadRunner(SingleDownloadJob job, ByteRanges done, PartialLayout layout,
                         std::optional<SingleDownloadPartialFile::Identity> expectedIdentity, Dependencies dependencies,
                         std::function<void(const SingleDownloadJob &)> onChange);
    ~SingleDownloadRunner();
    SingleDownloadRunner(const SingleDownloadRunner &) = delete;
    SingleDownloadRunner &operator=(const SingleDownloadRunner &) = delete;

    // Drives the whole download; never fails: the returned job carries the outcome. The runner
    // must stay alive until it returns.
    QCoro::Task<SingleDownloadJob> run();
    // Ends the run with the job paused and every byte kept, also while the file or its resumed
    // blocks are being checked or a tree is validated: the check is given up (its helper ended)
    // and runs again when the job resumes.
    void pause();
    void drop(const DownloadSource &source);
    // Looks at its sources again now: new sources, cleared marks or a returning person.
    void lookAgain() { wake(); }

    const SingleDownloadJob &job() const { return m_job; }
    const ByteRanges &done() const { return m_done; }
    PartialLayout layout() const { return m_layout; }
    const std::optional<HashTree> &tree() const { return m_tree; }
    const QHash<DownloadSource, double> &speeds() const { return m_speeds; }
    const std::vector<DownloadSource> &servedBy() const { return m_servedBy; }
    const std::optional<Error> &refusal() const { return m_refusal; }
    std::optional<SingleDownloadFailure> sourceFailure() const { return m_sourceFailure; }
    bool startedOver() const { return m_startedOver; }
    // The resumed job's partial file was gone (deleted, or with its folder): this run started it
    // again from nothing.
    bool startedAfresh() const { return m_startedAfresh; }
    // Why the run paused although nothing was proven against its bytes (the tree helper could not
    // check them after several tries or is not installed, the disk could not be read or written):
    // the text the user is shown. The job resumes as one paused at a quit does.
    const std::optional<QString> &pausedProblem() const { return m_pausedProblem; }
    std::optional<SingleDownloadPartialFile::Identity> partialIdentity() const;
    double elapsed() const;
    std::vector<Connection> connections() const;
    // Whether any of `connections()` moves data, read without making (or sorting) them.
    bool movesData() const;

    // How an error that ended a source's work is held against it, and whether it concerns the
    // way to the peer rather than the peer's answer.
    static std::optional<SingleDownloadFailure> sourceFailure(const Error &error);
    static bool routeFailure(const Error &error);
    // The failure a run ends with for an error.
    static SingleDownloadFailure classify(const Error &error);
    static QString describe(const Error &error);
    // The tree helper failed to make a check (killed, crashed, no or no sensible answer, could not
    // be started): nothing is known of the file or the tree, and the check may be made again.
    static bool helperFault(const Error &error);
    // The tree does not fit the file (the helper found its leaves do not make the file's root, or
    // they are no tree of its size): it says nothing of the bytes. The tree is dropped and another
    // asked of the sources; with none left the download goes on without one.
    static bool treeUnfit(const Error &error);
    // An error that ends a run but proves nothing against the bytes received: a helper that could
    // not check them or is not installed, a disk that could not be read or written, a partial
    // file the helper could not open or found shorter or longer than expected, or one that is no
    // longer ours. The run pauses with what the file can still hold kept, and this is the text the
    // user is shown. None for the others. Only bytes proven wrong and the user's cancel end a
    // download for good.
    static std::optional<QString> nothingProven(const Error &error);
    static Error fromPartial(const SingleDownloadPartialFile::Error &error);
    // Flushes and closes `descriptor` where `start` runs it; the main thread never waits for the disk.
    static QCoro::Task<int> flushAside(int descriptor, StartThread start = {});
    // Runs `work` on a thread `start` starts and answers what it returns; the main thread never
    // waits for it. When no thread can be started for it, `notRun` is called instead (at once)
    // with the errno, and the answer is the negative errno. An unset `start`: `detachedThread`.
    // On a thread without an event loop, where nothing could resume the wait, `work` runs here.
    static QCoro::Task<int> aside(StartThread start, std::function<int()> work, std::function<void(int)> notRun = {});
    // What `work` answers, made on a thread `start` starts; when no thread can be had, made here.
    template <typename T>
    static QCoro::Task<T> offMainThread(StartThread start, std::function<T()> work)
    {
        auto answer = std::make_shared<std::optional<T>>();
        auto running = aside(std::move(start), [answer, work] {
            answer->emplace(work());
            return 0;
        });
        co_await std::move(running);
        // Answered once the thread's work is done; unanswered only when it never ran.
        if (*answer)
            co_return std::move(**answer);
        co_return work();
    }

    // The speed of one source's bytes, as shown on its connection row.
    struct Meter;

private:
    struct Completion;
    struct Segment;
    struct Settling;
    struct Worker;
    struct PendingTree;
    struct WorkerPhase {
        Connection::Phase phase = Connection::Phase::connecting;
        bool secure = false;
    };
    Connection connection(const DownloadSource &source, const WorkerPhase &worker, Clock::time_point now) const;

    using Failure = std::optional<Error>; // nothing: success

    // Lifecycle and supervision.
    QCoro::Task<Failure> start();
    QCoro::Task<Failure> resume();
    // Where this run's start steps go (see `Dependencies::startSteps`).
    StartThread startStepsThread() const;
    Failure resumeWith(SingleDownloadPartialFile::Outcome<SingleDownloadPartialFile::Handle> reopened, bool nameTaken,
                       SingleDownloadPartialFile::Outcome<qint64> length, std::optional<qint64> free);
    QCoro::Task<Failure> finish();
    QCoro::Task<Failure> download();
    QCoro::Task<Outcome<bool>> supervise(qint64 size);
    QCoro::Task<> tearDown();
    void settle(const Error &error);
    void cleanUp();
    void wake();
    QCoro::Task<> nextWake();
    void publishProgress();
    Failure apply(const SingleDownloadTransition &transition);
    void suspend(SingleDownloadPauseReason reason);
    void checkpointFlushing();
    // Done ranges cut to what the partial file can hold now: another program may have cut it.
    void keepWhatTheFileHolds();
    // The tree did not fit the file (see treeUnfit): the run goes on without it and asks the
    // sources not yet asked for theirs.
    void dropTree();
    QString partialPath() const;
    // The stored tree validated again; nothing when there is no stored tree or it is proven wrong
    // (it is then not used).
    QCoro::Task<Outcome<std::optional<HashTree>>> storedTree();
    QCoro::Task<Outcome<TigerTreeRoot>> wholeFileCheck();

    // What a tree helper is asked, as the download's log names it.
    enum class HelperAsk : unsigned char { storedTree, fetchedTree, blocks, wholeFile };
    // The one way every ask of a tree helper goes. A helper that failed to answer (see
    // `helperFault`) says nothing of the file, so the ask is made again with a new helper,
    // `checkTries` in all, `checkRetryDelay` apart; the last failure stands, and the run that ends
    // on it pauses with everything kept (see settle). Any other answer is the caller's. A pause or
    // cancel during a rest answers `Cancelled`.
    template <typename T>
    QCoro::Task<Outcome<T>> askHelper(HelperAsk what, std::function<QCoro::Task<Outcome<T>>()> ask);
    // After the failed try `attempt` of an ask: nothing when it is to be made again, once
    // `checkRetryDelay` has passed (every ask that fails meanwhile waits for the same rest), else
    // the error it answers.
    QCoro::Task<std::optional<Error>> afterFailedAsk(HelperAsk what, Error error, int attempt);
    // The resumed job's partial file is gone while its destination folder is there.
    bool partialGone(const Failure &failure) const;
    // The destination's folder is there (a folder, links followed).
    bool destinationThere() const;
    // The run's partial file is no longer at its place (deleted, or its folder was).
    bool partialAway() const;
    void note(const QString &line) const;
    // A debug line naming the file and the step it reached.
    void step(const char *what) const;
    void armRestTimer(Clock::time_point at);

    // Sources, workers and segments.
    void fill();
    qint64 freeBlocks() const;
    std::vector<Range> freeGaps() const;
    std::optional<Candidate> nextCandidate();
    void startWorker(const Candidate &candidate);
    QCoro::Task<> runWorker(Candidate candidate, std::shared_ptr<Worker> worker);
    QCoro::Task<Failure> work(Candidate candidate, std::shared_ptr<Worker> worker);
    void ended(const DownloadSource &source, const Failure &error);
    std::optional<Range> nextSegment(std::optional<double> speed) const;
    void report(const DownloadSource &source, const SourceReport &report);
    bool hasTree() const { return m_tree && m_tree->leaves.size() >= 2; }
    // Proves the leaves a source sent, asked as every check is; `cancel` is the worker's. The
    // answer goes into `pending`, which is finished then.
    QCoro::Task<> proveTree(std::shared_ptr<PendingTree> pending, const TaskCancel *cancel);
    // What a proven (or refused) tree means for the run: kept and adopted, dropped as unfit, or
    // the error the worker ends on.
    QCoro::Task<Failure> takeTree(std::shared_ptr<PendingTree> pending, const TaskCancel *cancel);
    // The tree of a file that is fetched in one segment anyway may be proven while that segment
    // comes: no byte of it is counted before the tree is taken.
    bool mayProveBeside() const;
    // Waits for the tree still being proven, if any, and takes it.
    QCoro::Task<Failure> pendingTreeTaken(const TaskCancel *cancel);

    // Segment fetch and block checks. A fetch ends when its transfer does; a segment whose bytes
    // all arrived is checked and counted by `secure`, which runs on while its worker already
    // fetches the next one (the fetch hands it back as `settling`).
    struct Fetched {
        Failure failure;
        std::shared_ptr<Settling> settling;
    };
    QCoro::Task<Fetched> fetch(Range range, PeerOffer offer, SingleDownloadSelection selection, DownloadSource source,
                               const TaskCancel *workerCancel);
    QCoro::Task<> secure(std::shared_ptr<Segment> segment, std::shared_ptr<Settling> settling);
    static QCoro::Task<Failure> settled(std::shared_ptr<Settling> settling);
    void progressed(const std::shared_ptr<Segment> &segment, qint64 delivered);
    void count(Range range, Segment &segment);
    void scheduleBlockCheck(const std::shared_ptr<Segment> &segment);
    QCoro::Task<> runBlockCheck(std::shared_ptr<Segment> segment, qint64 first, qint64 last,
                                std::shared_ptr<Completion> completion);
    QCoro::Task<> checkBlocks(qint64 first, qint64 last, std::shared_ptr<Segment> segment);
    void retire(const std::shared_ptr<Segment> &segment);
    // Tells the tree checks that the last checked partial file gets no more checks.
    void endChecks();
    // `path` is the partial file checked from now on: the checks of another one end.
    void checking(const QString &path);
    // Flushes the partial file where `startThread` runs it, so the sessions keep reading and
    // writing meanwhile.
    QCoro::Task<Failure> synchronizeAside();
    // Moves the checked file to `wanted` or a free name beside it where `startThread` runs it: the
    // flushes of its bytes and of its folders' names wait for the disk.
    QCoro::Task<SingleDownloadPartialFile::Outcome<QString>> placeAside(QString wanted);

    // Checkpoints, adoption and start-over. A checkpoint is recorded only after a flush of the
    // partial file that began once its ranges were taken, so it never names bytes not yet durable;
    // the flushes run aside, one at a time, the newest ranges replacing any still waiting.
    void checkpoint(bool force);
    void endCheckpointEra();
    QCoro::Task<> recordCheckpoints();
    QCoro::Task<> checkpointsWritten();
    // The proven tree is written where the run's disk steps go while the transfer runs: no range
    // checked against it is recorded, and the run does not end, before it is written.
    void saveTree(HashTree tree);
    QCoro::Task<> treeWritten();
    QCoro::Task<Failure> adopt(HashTree tree, const TaskCancel *cancel);
    void startOver();
    DownloadSource ownSource() const;

    SingleDownloadJob m_job;
    ByteRanges m_done;
    PartialLayout m_layout;
    std::optional<HashTree> m_tree;
    QHash<DownloadSource, double> m_speeds;
    std::vector<DownloadSource> m_servedBy;
    double m_busyTime = 0;
    std::optional<Clock::time_point> m_busySince;
    QHash<DownloadSource, WorkerPhase> m_workerPhases;
    Dependencies m_dependencies;
    std::function<void(const SingleDownloadJob &)> m_onChange;
    SingleDownloadPartialFile::Handle m_partial;
    std::optional<SingleDownloadPartialFile::Identity> m_expectedIdentity;
    std::optional<SingleDownloadPartialFile::Identity> m_knownIdentity;
    bool m_pauseRequested = false;
    bool m_stopping = false;
    qint64 m_lastCheckpoint = 0;
    // Ranges waiting for the recorder, with the era they were taken in. An era ends when a tree is
    // adopted or the file starts over: what was taken before names bytes the new era does not
    // count as secured, so it is never recorded after that.
    struct WantedCheckpoint {
        ByteRanges ranges;
        quint64 era = 0;
    };
    std::optional<WantedCheckpoint> m_checkpointWanted;
    quint64 m_checkpointEra = 0;
    std::shared_ptr<Completion> m_checkpointing; // the running recorder, if any
    std::shared_ptr<Completion> m_treeSaving; // the tree's save still running, if any
    bool m_flushedForSettle = false; // the flush after the last transfer succeeded
    std::vector<std::shared_ptr<Segment>> m_segments;
    QHash<DownloadSource, std::shared_ptr<Worker>> m_workers;
    bool m_treeSettled = false;
    std::shared_ptr<PendingTree> m_pendingTree; // proven while the first segment comes
    QSet<DownloadSource> m_askedForTree;
    QSet<DownloadSource> m_tried;
    QHash<DownloadSource, Clock::time_point> m_resting;
    bool m_connected = false;
    std::optional<Error> m_lastSourceError;
    std::optional<Error> m_fatal;
    std::optional<Error> m_refusal;
    std::optional<SingleDownloadFailure> m_sourceFailure;
    bool m_startedOver = false;
    bool m_startedAfresh = false;
    std::optional<QString> m_pausedProblem;
    // The rest before helper asks are made again, while one runs; every ask that fails joins it.
    std::shared_ptr<Completion> m_helperRest;
    // An ask of a tree helper failed its last try: the run ends, and no other ask tries again.
    bool m_helperGaveUp = false;
    std::optional<QString> m_checkedPath; // the partial file whose blocks were last checked
    QHash<DownloadSource, std::shared_ptr<Meter>> m_meters;

    // The wake-up signal: at most one pending event.
    bool m_waking = false; // the supervision loop exists
    bool m_wakePending = false;
    std::shared_ptr<Completion> m_wakeWaiter;
    std::shared_ptr<int> m_restTimer; // the armed timer's token; dropping it disarms
    // Ends the checks of resumed blocks, the whole-file check and tree validations early, and the
    // rests between helper tries: a pause, since a paused job keeps its bytes and is checked
    // again when it resumes.
    TaskCancel m_checkCancel;
    // Receives posted progress and timers; deleted with the runner, which drops what is pending.
    std::unique_ptr<QObject> m_context;
};
