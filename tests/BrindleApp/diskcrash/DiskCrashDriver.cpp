// The child of the crash-point test: the download queue as the application builds it (the queue
// store on its database, the scheduler with the production runner, the transfer history that
// records every finished file) on the profile under $HOME, fed by a local uploader. Five things
// differ, so that a run of a scenario flushes and records as often as any other however loaded
// the machine: a download writes its checkpoint only at each segment's end, the queue writes that
// checkpoint only with its next change written at once (never by its timer, but in `checkpoint`,
// where nothing else changes until the timer has written it), a download's segments
// are sized by the file alone (never by the source's speed), finished files are recorded one at a
// time, and added files are added one after another; an import's files, and a moved folder's, run
// one after another, each in one segment.
//   DiskCrashDriver <work folder> <uploader port> <action> [bytes]
// The files to download are in <work folder>/plan.txt, one "<name>\t<size>\t<base32 root>" a
// line, optionally followed by "\t<nick>\t<port>" of another uploader that serves it; a name
// may lie in a folder below the download root ("Album/a.bin"). Actions:
//   add        queue the planned files one at a time, each once the one before is recorded and its
//              row deleted, and run until the queue is empty
//   take       as add, and another program takes the first file's name while its download is checked
//              (once the row that says every byte is done is on disk), in one step: a file of its
//              own linked to that name
//   pause-at   queue every planned file, run until each partial file reaches [bytes], quit as the user would
//   resume     start as the application starts and run until the queue is empty or nothing runs
//   resume-in-turn  start, let the restored files go one at a time as import does, run as add
//   remove     start, remove every entry as the user would, quit
//   remove-running  start, name each entry restored ("restored <file name>"), wait until every
//              entry that may run is running, remove every entry (noted by the file "removed" in
//              the work folder), quit (a source named "away" is never reached)
//   forget     start, remove every finished download from the history, quit
//   quit       start, quit
//   press-resume start, resume every held entry as the user would, run until the queue is empty
//              or nothing runs
//   free-resume as press-resume, once another program gave up the first file's name it had
//              taken (the user's resume noted by the file "resumed" in the work folder)
//   import     start, import the other client's queue in <work folder>/other/Queue.xml with its
//              begun downloads, let the imported files and the restored one go one at a time (by name,
//              each as "resume" does, once the one before is recorded and its row deleted), run as add
//   import-restoring  as import, while the saved queue is still read in the background: the
//              read waits until the imported files are in the queue
//   checkpoint queue the first planned file with the queue's own checkpoint timer, let its first
//              segment's checkpoint be written by that timer alone (the uploader holds the rest
//              until the file "checkpointed" in the work folder says that write is over), run as add
//   vanish     queue the first planned file, delete its partial file once its first segment's
//              checkpoint is in the queue (the uploader holds the rest until the files "flushed"
//              and "checkpointed" in the work folder say so), run as add
//   move       start with downloads not resumed at launch, move the queue folder Album of the download
//              root into $HOME/Moved (or KX_MOVE_INTO), let its files go one at a time as import does,
//              run as add; with KX_MOVE_MAY_LEAVE=1 files the move left behind go on where they are
// It ends with 0 when the queue it leaves is empty, 3 when entries were left that nothing ran.
// KX_DISK_STEP_LOG and KX_DISK_CRASH_AT (read by the disk steps themselves) list and crash it.
// With KX_DISK_FAULT=enospc|eio|erofs|dirflush (the disk, or only its folder flushes, fails from a
// step on, as the preloaded file-call layer makes it) it writes every problem the user is shown
// to <work folder>/problems.txt, one "<where>\t<text>" a line (an entry's problem, the queue's
// message, the history's message, the queue's notice that downloads wait for space or for folder
// access), and once one has been shown for a second it stops waiting and
// quits as the user would.
#include "BrindleApp/app/shell/FinishedDownloads.h"
#include "BrindleApp/app/shell/SharedPeerSessionPool.h"
#include "BrindleApp/downloads/runner/LocalSources.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/platform/XdgPaths.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"
#include "support/SyncWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <deque>
#include <future>
#include <limits>
#include <thread>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The one hub the uploader is known on, always connected.
struct LocalHubs : QueueStoreHubs {
    std::optional<bool> isConnected(const QString &) const override { return true; }
    std::optional<QueueStoreHubUser> listedUser(const QString &, const QString &) const override { return std::nullopt; }
    QStringList connectedHubs() const override { return {kxtest::kLocalHub}; }
    bool hasStore(const QString &) const override { return true; }
    bool isActiveMode(const QString &) const override { return true; }
    std::optional<QueueStoreHubPeople> nmdcPeople(const QString &) const override { return std::nullopt; }
};

// A person no connection ever reaches: a download with only them as its source waits, never started.
const QString unreachable = QStringLiteral("away");

struct Planned {
    QString name;
    qint64 size = 0;
    TigerTreeRoot root;
    QString nick = QStringLiteral("up1");
    quint16 port = 0;
};

// The other client's contacts in the imported queue: the uploader by its CID.
const QString otherClientCID = QStringLiteral("UP1CIDUP1CIDUP1CIDUP1CIDUP1CIDUP1CIDUP1");

std::vector<Planned> plan(const QString &work)
{
    std::vector<Planned> out;
    QFile f(work + QStringLiteral("/plan.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> w = line.split('\t');
        if (w.size() != 3 && w.size() != 5)
            continue;
        if (auto root = TigerTreeRoot::validating(QString::fromLatin1(w[2]))) {
            out.push_back({QString::fromUtf8(w[0]), w[1].toLongLong(), *root});
            if (w.size() == 5) {
                out.back().nick = QString::fromUtf8(w[3]);
                out.back().port = quint16(w[4].toUInt());
            }
        }
    }
    return out;
}

SingleDownloadJob jobFor(const Planned &p)
{
    const qsizetype slash = p.name.lastIndexOf(u'/');
    const QString fileName = p.name.mid(slash + 1);
    const QString folder = SingleDownloadDestination::downloadsRoot() + (slash < 0 ? QString() : u'/' + p.name.left(slash));
    auto selection = SingleDownloadSelection::make(RemoteFileListSource{QUuid(), kxtest::kLocalHub, p.nick},
                                                   QStringLiteral("/") + p.name, fileName, p.size, p.root.base32());
    return SingleDownloadJob::make(selection.value()).authorizedFor(SingleDownloadDestination{folder, fileName});
}

// How far the entry's partial file reaches: the runner writes each segment from its start on.
qint64 written(const DownloadQueueEntry &e)
{
    if (!e.job.destination)
        return 0;
    return QFileInfo(e.job.destination->partialPath(e.job.id, {}, SingleDownloadDestination::downloadsRoot())).size();
}

// Another program takes the first file's name while its whole file is checked, once the row that
// says every byte is done is on disk: it makes its file aside and links it to the name in one step.
// The check itself runs meanwhile.
QCoro::Task<SingleDownloadRunner::Outcome<TigerTreeRoot>> takingTheName(
    QPointer<DownloadQueueStore> store, QString work, QString partial, std::shared_ptr<bool> taken,
    QCoro::Task<SingleDownloadRunner::Outcome<TigerTreeRoot>> check)
{
    std::optional<SingleDownloadJob> job;
    const QString root = SingleDownloadDestination::downloadsRoot();
    for (const DownloadQueueEntry &e : store ? store->queue().entries() : std::vector<DownloadQueueEntry>{})
        if (!*taken && e.job.destination && e.job.destination->partialPath(e.job.id, {}, root) == partial)
            job = e.job;
    if (job) {
        *taken = true;
        auto saving = store->rowSaved(job->id);
        if (co_await std::move(saving)) {
            const QString aside = work + QStringLiteral("/other");
            QFile other(aside);
            if (other.open(QIODevice::WriteOnly) && other.write("another program's file") > 0 && other.flush())
                (void)::link(QFile::encodeName(aside).constData(), QFile::encodeName(job->destination->path()).constData());
        }
    }
    co_return co_await std::move(check);
}

// What the user sees of a failing disk, while the test makes it fail: set by main.
std::function<bool()> problemShownLongEnough = [] { return false; };

// The profile's folders, made by this driver as the set-up of a test, never by the code under
// test: flushed into their parents, so a power cut takes nothing of them. True when flushed.
bool flushFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    return flushed;
}
void madeDurably(const QString &folder)
{
    QDir().mkpath(folder);
    for (QString below = folder; below.size() > 1 && below.startsWith(QDir::homePath()); below = QFileInfo(below).path())
        flushFolder(QFileInfo(below).path());
}

bool waitFor(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !problemShownLongEnough()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // A test that ends early takes its driver with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    const QString work = args[1];
    const quint16 port = quint16(args[2].toUInt());
    const QString action = args[3];
    const qint64 bytes = args.value(4).toLongLong();

    const QString data = QDir::homePath() + QStringLiteral("/data/SingleDownload");
    // The profile's folder is made as the application makes it (a power cut must not take it).
    XdgPaths::makePrivateFolder(data);
    madeDurably(SingleDownloadDestination::downloadsRoot());
    UserDefaults defaults(QDir::homePath() + QStringLiteral("/data/settings"));
    PeerSessionPool peers;

    // As the application builds it: the history before the queue, so a file found in place at
    // the restore is recorded before its row goes.
    TransferHistoryStore history{TransferHistoryJournal(data)};
    DownloadQueueStore::Options o;
    o.hubs = std::make_shared<LocalHubs>();
    o.journal = DownloadQueueJournal(data);
    o.legacy = SingleDownloadJournal(data);
    o.pool = std::make_shared<SharedPeerSessionPool>(peers);
    o.defaults = &defaults;
    o.sourceRetry = {60s, 120s, 300s};
    o.connected = [](const RemoteFileListSource &) { return true; };
    o.reachable = [](const DownloadSource &s) { return s.nickname != unreachable; };
    // A download's checkpoint goes with the next change the queue writes at once (the row that
    // says every byte is done, a pause, a removal, the quit), never by the queue's timer a second
    // after the checkpoint came: a transfer that the machine's load stretches past that second
    // gets a commit of its own for it, one it lacks when it runs fast, so the listing run and a
    // struck run would number their commits differently. A day: no run lasts that long.
    // `checkpoint` keeps the application's own timer: its checkpoint is the step it strikes.
    const bool byTimer = action == QLatin1String("checkpoint");
    if (!byTimer)
        o.checkpointDelay = 24h;
    const std::chrono::milliseconds checkpointDelay = o.checkpointDelay;
    const bool importing = action == QLatin1String("import") || action == QLatin1String("import-restoring");
    // Files let go one at a time, each fetching what it lacks in one segment (see below).
    const bool inTurn = importing || action == QLatin1String("resume-in-turn") || action == QLatin1String("move");
    // Files that finish together are recorded one after another, each once the one before is on
    // disk: the history writes what waits in one commit, so how many commits several files take
    // would depend on how their ends fall against its writes, and the listing run and a struck
    // run would number them differently. Each record takes the same commit and index steps.
    struct OneRecordAtATime {
        std::deque<std::function<void()>> waiting;
        bool writing = false;
        void next()
        {
            writing = !waiting.empty();
            if (writing) {
                auto record = std::move(waiting.front());
                waiting.pop_front();
                record();
            }
        }
    };
    auto records = std::make_shared<OneRecordAtATime>();
    auto recorded = std::make_shared<int>(0);
    o.recordFinished = [records, recorded, record = FinishedDownloads::recorder(history)](
                           const DownloadQueueStore::FinishedDownload &finished, std::function<void(bool)> written) {
        records->waiting.push_back([records, recorded, record, finished, written = std::move(written)] {
            record(finished, [records, recorded, written](bool ok) {
                ++*recorded;
                written(ok);
                records->next();
            });
        });
        if (!records->writing)
            records->next();
    };
    // The saved queue is read on a thread that waits for the import to have added its files.
    auto readMay = std::make_shared<std::promise<void>>();
    if (action == QLatin1String("import-restoring")) {
        o.backgroundRestoreBytes = -1;
        o.startThread = [may = readMay->get_future().share()](std::function<void()> read) {
            std::thread([may, read = std::move(read)] {
                may.wait();
                read();
            }).detach();
        };
    }
    // Nothing restored runs by itself: the files go one at a time, below.
    if (inTurn)
        o.resumesAtLaunch = false;
    auto store = std::make_unique<DownloadQueueStore>(std::move(o));

    // Made once the store is ready (after a folder move, for that action).
    std::unique_ptr<DownloadQueueScheduler> scheduler;
    // Every problem shown while the disk fails, written down as the user would see it.
    const QByteArray fault = qgetenv("KX_DISK_FAULT");
    const bool failingDisk = fault == "enospc" || fault == "eio" || fault == "erofs" || fault == "dirflush";
    QSet<QString> shown;
    QElapsedTimer firstShown;
    QFile problems(work + QStringLiteral("/problems.txt"));
    // What the window showed in a message box of its own (a move that failed).
    QStringList alerted;
    const auto lookForProblems = [&] {
        QStringList now = alerted;
        for (const DownloadQueueEntry &e : store->queue().entries())
            if (e.problem)
                now << (e.job.destination ? e.job.destination->fileName : QString()) + u'\t' + *e.problem;
        if (const auto message = store->message())
            now << QStringLiteral("queue\t") + *message;
        if (const auto &message = history.message())
            now << QStringLiteral("history\t") + *message;
        // A downloads' disk that fills or cannot be written (while the profile's works) shows as
        // the queue's waiting for space or for folder access.
        if (scheduler)
            if (const auto waiting = scheduler->storageNotice())
                now << QStringLiteral("storage\t") + *waiting;
        for (const QString &line : now)
            if (!shown.contains(line) && (problems.isOpen() || problems.open(QIODevice::Append))) {
                shown.insert(line);
                problems.write(line.toUtf8() + '\n');
                problems.flush();
                if (!firstShown.isValid())
                    firstShown.start();
            }
    };
    QTimer watch;
    if (failingDisk) {
        QObject::connect(&watch, &QTimer::timeout, lookForProblems);
        watch.start(20);
        problemShownLongEnough = [&] { return firstShown.isValid() && firstShown.elapsed() > 1000; };
    }
    // A run that ends early (an import that could not copy its begun downloads, a move that
    // failed) still writes down what the user was shown at its end.
    const auto lastLook = qScopeGuard([&] {
        if (failingDisk)
            lookForProblems();
    });

    DownloadQueueScheduler::Options s;
    const QString trees = data + QStringLiteral("/trees");
    const bool take = action == QLatin1String("take");
    auto taken = std::make_shared<bool>(false);
    DownloadQueueStore *const queueStore = store.get();
    QList<std::pair<QString, quint16>> uploaders{{QStringLiteral("up1"), port}};
    for (const Planned &p : plan(work))
        if (p.port != 0)
            uploaders.append({p.nick, p.port});
    s.makeDownload = DownloadQueueScheduler::runnerDownloads([&peers, uploaders, trees, take, taken, queueStore, work,
                                                              inTurn] {
        auto deps = kxtest::localDependencies(peers, uploaders, trees);
        // An imported or restored file fetches what it lacks in one segment: a checkpoint at a
        // segment's end within the file is written when the queue's timer or the next change
        // comes first, as the transfer's speed falls, in a commit of its own or with the check's.
        if (inTurn)
            deps.segments.firstBytes = deps.segments.maximumBytes;
        // A checkpoint is written at each segment's end only, never by the bytes secured within a
        // segment: how many of those come depends on how the block checks' batches and the
        // flushes in flight fall against the transfer, which changes with the machine's load, so
        // the listing run and a struck run would number their flushes and rows differently. The
        // segment-end checkpoint takes the same flush and row write.
        deps.checkpointEvery = std::numeric_limits<qint64>::max();
        // A segment after the first is sized by the source's measured speed (what it sends in the
        // target time): a first megabyte that crawls on a loaded machine makes the rest come in
        // several segments, each with its checkpoint's flush, so a struck run would number its
        // flushes otherwise than the listing run. With a target no speed can fall short of, the
        // rest is one segment as large as the file's share allows, in every run.
        deps.segments.target = std::chrono::hours(1000);
        if (take) {
            deps.verify = [inner = deps.verify, taken, queueStore, work](QString path, qint64 size, TigerTreeRoot root,
                                                                         const TaskCancel *cancel) {
                return takingTheName(queueStore, work, path, taken, inner(path, size, root, cancel));
            };
            if (deps.trees && deps.trees->verify)
                deps.trees->verify = [inner = deps.trees->verify, taken, queueStore, work](
                                         QString path, HashTree tree, const TaskCancel *cancel) {
                    return takingTheName(queueStore, work, path, taken, inner(path, std::move(tree), cancel));
                };
        }
        return deps;
    });
    // A folder moves with nothing running, so its steps come in one order in every run.
    const bool move = action == QLatin1String("move");
    if (!move)
        scheduler = std::make_unique<DownloadQueueScheduler>(store.get(), std::move(s));

    if (importing) {
        const QString queueFile = work + QStringLiteral("/other/Queue.xml");
        auto task = store->importQueue(queueFile, {{otherClientCID, QStringLiteral("up1")}}, {}, true, false,
                                       LegacyProfile::readBegun(queueFile, 1 << 20), {});
        waitFor([&] { return store->queue().count() >= 3 || !store->importing(); }, 60000);
        readMay->set_value();
        auto imported = syncwait::wait(std::move(task));
        // Each begun download goes on from the other client's bytes.
        if (!imported || imported->files != 3 || imported->resumed != 3)
            return 6;
    } else {
        readMay->set_value();
    }
    if (!waitFor([&] { return !store->restoring(); }, 60000))
        return 4;
    const auto letGoInTurn = [&] {
        // The imported files and our own begun one (or the restored ones, or those of the moved
        // folder once it has moved) are let go one at a time, by name, each once the one before
        // is in the history and its row's deletion is on disk: with several running, or one
        // starting while the one before is still recorded, their rows' changes fall into the
        // queue's commits as their timing falls, and a struck run would number those commits
        // otherwise than the listing run.
        const qsizetype total = store->queue().count();
        std::vector<DownloadQueueEntry> order = store->queue().entries();
        const auto nameOf = [](const DownloadQueueEntry &e) { return e.job.destination ? e.job.destination->fileName : QString(); };
        std::sort(order.begin(), order.end(),
                  [&](const DownloadQueueEntry &a, const DownloadQueueEntry &b) { return nameOf(a) < nameOf(b); });
        const auto settled = [&] { return !records->writing && *recorded + store->queue().count() == total; };
        for (const DownloadQueueEntry &e : order) {
            const QUuid id = e.job.id;
            if (!waitFor(settled, 60000) || problemShownLongEnough())
                break;
            (void)syncwait::wait(store->savedNow());
            store->resume({id});
            // Until it is gone, or stopped with a problem or failed.
            waitFor(
                [&] {
                    const auto now = store->queue().entry(id);
                    return !now || now->problem || now->job.state.kind() == SingleDownloadState::Kind::failed;
                },
                120000);
        }
    };
    if (inTurn && !move)
        letGoInTurn();
    if (move) {
        const QString into = qEnvironmentVariableIsEmpty("KX_MOVE_INTO") ? QDir::homePath() + QStringLiteral("/Moved")
                                                                         : qEnvironmentVariable("KX_MOVE_INTO");
        madeDurably(into);
        auto moved = syncwait::wait(store->moveFolder(SingleDownloadDestination::downloadsRoot() + QStringLiteral("/Album"), into));
        // The queue's menu shows a move that failed, or left files behind, in a message box.
        if (!moved)
            alerted << QStringLiteral("move\t") + DownloadQueueStore::errorDescription(moved.error());
        else if (!moved->left.isEmpty())
            alerted << QStringLiteral("move\t") + moved->left.join(QStringLiteral(", "));
        // With the reason each file stayed, as the box says it.
        if (moved)
            for (const QString &problem : moved->problems)
                alerted << QStringLiteral("move\t") + problem;
        // Files the move cannot take (partial files across disks) stay, said, and go on there.
        if (!moved || (moved->moved != 2 && qEnvironmentVariableIntValue("KX_MOVE_MAY_LEAVE") != 1))
            return 6;
        scheduler = std::make_unique<DownloadQueueScheduler>(store.get(), std::move(s));
        letGoInTurn();
    }
    const auto entries = [&] { return store->queue().entries(); };
    bool emptied = true;
    if (action == QLatin1String("pause-at")) {
        for (const Planned &p : plan(work))
            if (!store->add(jobFor(p)))
                return 5;
    } else if (byTimer) {
        // One download whose first segment's checkpoint is written by the queue's timer alone:
        // the uploader holds the transfer at that segment's end until its checkpoint is in the
        // queue (said by the file "flushed" in the work folder), then a few megabytes on (their
        // bytes written, some of them checked, none flushed), so nothing else changes in the
        // queue until the timer fires. Once that write is over (the file "checkpointed") the
        // uploader goes on, and the download runs to its end.
        const std::vector<Planned> planned = plan(work);
        if (planned.empty() || !store->add(jobFor(planned.front())))
            return 5;
        const auto checkpointed = [&] {
            const auto entries = store->queue().entries();
            return !entries.empty() && !entries.front().done.isEmpty();
        };
        // A disk failing before it may refuse the checkpoint's flush (the checkpoint is then not
        // written, and the download goes on): the transfer goes on after a while all the same.
        const bool seen = waitFor(checkpointed, failingDisk ? 5000 : 60000);
        (void)QFile(work + QStringLiteral("/flushed")).open(QIODevice::WriteOnly);
        if (seen && !problemShownLongEnough()) {
            // The timer began when the checkpoint came, before it was seen here: once its time
            // has passed here, it has fired at the next turn, and its write is all that runs.
            QElapsedTimer since;
            since.start();
            waitFor([&] { return since.elapsed() > (checkpointDelay + 100ms).count(); }, 60000);
            QCoreApplication::processEvents();
            waitFor([&] { return !store->hasWriter(); }, 60000);
        }
        (void)QFile(work + QStringLiteral("/checkpointed")).open(QIODevice::WriteOnly);
    } else if (action == QLatin1String("vanish")) {
        // Another program deletes the partial file while its download runs: the uploader holds
        // the transfer at the first segment's end until its checkpoint is in the queue; then the
        // file goes (said by the files "flushed" and "checkpointed"), and the download goes on.
        const std::vector<Planned> planned = plan(work);
        if (planned.empty() || !store->add(jobFor(planned.front())))
            return 5;
        waitFor(
            [&] {
                const auto entries = store->queue().entries();
                return !entries.empty() && !entries.front().done.isEmpty();
            },
            failingDisk ? 5000 : 60000);
        for (const DownloadQueueEntry &e : entries())
            if (e.job.destination)
                QFile::remove(e.job.destination->partialPath(e.job.id, {}, SingleDownloadDestination::downloadsRoot()));
        (void)QFile(work + QStringLiteral("/flushed")).open(QIODevice::WriteOnly);
        (void)QFile(work + QStringLiteral("/checkpointed")).open(QIODevice::WriteOnly);
    } else if (action == QLatin1String("add") || take) {
        // Each file is added once the one before is in the history and its row's deletion is on
        // disk. Added together, they still run one after another, but each one's start overlaps
        // the end of the one before: the previous file's record and row deletion fall against the
        // next one's row writes as the history's thread and the block check happen to go, so those
        // rows share a queue commit in one run and take one each in another, and a struck run
        // would number its commits otherwise than the listing run.
        qsizetype added = 0;
        const auto settled = [&] { return !records->writing && *recorded == added && store->queue().count() == 0; };
        for (const Planned &p : plan(work)) {
            if (added > 0) {
                if (!waitFor(settled, 60000) || problemShownLongEnough())
                    break;
                (void)syncwait::wait(store->savedNow());
            }
            if (!store->add(jobFor(p)))
                return 5;
            ++added;
        }
    }
    if (action == QLatin1String("pause-at")) {
        waitFor(
            [&] {
                for (const DownloadQueueEntry &e : entries())
                    if (written(e) < bytes)
                        return false;
                return true;
            },
            60000);
    } else if (action == QLatin1String("remove")) {
        QSet<QUuid> ids;
        for (const DownloadQueueEntry &e : entries())
            ids.insert(e.job.id);
        store->remove(ids);
        waitFor([&] { return store->running().isEmpty(); }, 30000);
    } else if (action == QLatin1String("remove-running")) {
        for (const DownloadQueueEntry &e : entries())
            std::printf("restored %s\n", qPrintable(e.job.destination ? e.job.destination->fileName : QString()));
        // Until every entry that may run is transferring: one held, failed, stopped with a problem
        // or with no one to reach stays as it is.
        waitFor(
            [&] {
                const QSet<QUuid> running = store->running();
                for (const DownloadQueueEntry &e : entries()) {
                    const bool reachable = std::any_of(e.sources.begin(), e.sources.end(), [](const DownloadSource &s) {
                        return s.nickname != unreachable;
                    });
                    if (!e.held && !e.problem && e.job.state.kind() != SingleDownloadState::Kind::failed && reachable &&
                        (!running.contains(e.job.id) || e.job.state.kind() != SingleDownloadState::Kind::transferring))
                        return false;
                }
                return true;
            },
            20000);
        QSet<QUuid> ids;
        for (const DownloadQueueEntry &e : entries())
            ids.insert(e.job.id);
        // The user's removal noted, so the test knows what must stay gone.
        (void)QFile(work + QStringLiteral("/removed")).open(QIODevice::WriteOnly);
        store->remove(ids);
        waitFor([&] { return store->running().isEmpty(); }, 30000);
    } else if (action == QLatin1String("quit")) {
    } else if (action == QLatin1String("forget")) {
        (void)history.flush();
        QSet<QUuid> ids;
        for (const FinishedTransfer &t : history.entries())
            ids.insert(t.id);
        history.remove(ids);
    } else {
        bool freeing = action == QLatin1String("free-resume");
        if (freeing || action == QLatin1String("press-resume")) {
            const std::vector<Planned> planned = plan(work);
            QFile other(SingleDownloadDestination::downloadsRoot() + u'/' + planned.front().name);
            // On a failing disk the other program may not get its file deleted, or its deletion
            // may not reach the disk (the folder's flush fails): then it has not given up the name,
            // and the user's resume is not the one the scenario asks for. Once it has, the removal
            // is on the disk before the user resumes, so a power cut later cannot hand it the name
            // again.
            if (freeing && other.open(QIODevice::ReadOnly) && other.readAll() == "another program's file") {
                other.close();
                freeing = other.remove() && flushFolder(SingleDownloadDestination::downloadsRoot());
            }
            QSet<QUuid> held;
            for (const DownloadQueueEntry &e : entries())
                if (e.held)
                    held.insert(e.job.id);
            store->resume(held);
            if (freeing)
                (void)QFile(work + QStringLiteral("/resumed")).open(QIODevice::WriteOnly);
        }
        // Until the queue is empty, or nothing has run for a while though entries are left.
        QDeadlineTimer idle(5000);
        waitFor(
            [&] {
                if (store->queue().count() == 0)
                    return true;
                if (!store->running().isEmpty())
                    idle.setRemainingTime(5000);
                return idle.hasExpired();
            },
            240000);
    }
    // Quitting as the application does: the queue stops (running downloads pause and are
    // written), then the history is written out.
    syncwait::wait([&]() -> QCoro::Task<int> {
        co_await store->stop();
        co_return 0;
    }());
    emptied = store->queue().count() == 0;
    if (failingDisk)
        lookForProblems();
    for (const DownloadQueueEntry &e : entries())
        std::printf("left %s %s %s\n", qPrintable(e.job.destination ? e.job.destination->fileName : QString()),
                    qPrintable(e.job.state.name()), qPrintable(e.problem.value_or(QString())));
    scheduler.reset();
    (void)history.flush();
    QCoro::waitFor(peers.closeAll());
    store.reset();
    std::fflush(stdout);
    return emptied ? 0 : 3;
}
