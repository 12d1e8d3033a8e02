// Moving a queue folder: partial files follow the "Incomplete" rule, refusals touch nothing,
// downloads that will not stop refuse the move, and a job's state is checked before its files
// move.
#include "BrindleApp/queueops/StoreFixtures.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>

using namespace opsfixtures;
using Refusal = DownloadQueueStore::QueueMoveRefusal;

namespace {

void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file and folder below `root` with its content, links as their target.
std::map<QString, QByteArray> tree(const QString &root)
{
    std::map<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        out[path] = info.isSymLink() ? ("-> " + info.symLinkTarget().toUtf8()) : info.isDir() ? QByteArray("<dir>") : read(path);
    }
    return out;
}

Result<DownloadQueueStore::QueueMove, DownloadQueueStore::QueueMoveError> move(DownloadQueueStore &store, const QString &folder,
                                                                               const QString &into)
{
    return syncwait::wait(store.moveFolder(folder, into));
}

std::optional<Refusal> refusal(const Result<DownloadQueueStore::QueueMove, DownloadQueueStore::QueueMoveError> &r)
{
    if (r.ok())
        return std::nullopt;
    if (const auto *refused = std::get_if<Refusal>(&r.error()))
        return *refused;
    return std::nullopt;
}

struct MoveRig : Rig {
    std::unique_ptr<DownloadQueueStore> store;
    // `stopWait`: how long a move waits for a download that will not stop.
    explicit MoveRig(std::optional<std::chrono::milliseconds> stopWait = std::nullopt)
    {
        auto o = options();
        if (stopWait)
            o.moveStopWait = *stopWait;
        store = make(std::move(o));
        until([&] { return !store->restoring(); });
    }
    ~MoveRig() { stop(*store); }
    SingleDownloadJob add(const QString &folder, qint64 n)
    {
        SingleDownloadJob j = job(folder, n);
        EXPECT_TRUE(store->add(j).ok());
        return j;
    }
    QString target(const QUuid &id) const { return store->queue().entry(id)->target; }
    bool held(const QUuid &id) const { return store->queue().entry(id)->held; }
};

} // namespace

TEST(QueueMove, PartialFilesMoveBetweenIncompleteAndTheirFileAcrossTheRoot)
{
    MoveRig rig;
    const QString root = SingleDownloadDestination::downloadsRoot();
    const QString album = root + QStringLiteral("/Album");
    const SingleDownloadJob a = rig.add(album, 1);
    const SingleDownloadJob b = rig.add(album + QStringLiteral("/CD1"), 2);
    const QString partialA = a.destination->partialPath(a.id);
    EXPECT_TRUE(partialA.startsWith(root + QStringLiteral("/Incomplete/")));
    write(partialA, "partial bytes");
    write(b.destination->path(), "finished");
    write(album + QStringLiteral("/cover.jpg"), "cover");
    const QString out = rig.dir.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(out);

    const auto moved = move(*rig.store, album, out);
    ASSERT_TRUE(moved.ok()) << DownloadQueueStore::errorDescription(moved.error()).toStdString();
    EXPECT_EQ(*moved, (DownloadQueueStore::QueueMove{2, 1, {}}));
    EXPECT_EQ(rig.target(a.id), out + QStringLiteral("/Album/") + a.destination->fileName);
    const SingleDownloadDestination movedA{out + QStringLiteral("/Album"), a.destination->fileName};
    EXPECT_EQ(read(movedA.partialPath(a.id)), QByteArray("partial bytes"));
    EXPECT_EQ(movedA.partialPath(a.id), movedA.legacyPartialPath(a.id));
    EXPECT_FALSE(QFileInfo::exists(partialA));
    EXPECT_EQ(read(out + QStringLiteral("/Album/CD1/") + b.destination->fileName), QByteArray("finished"));
    EXPECT_EQ(read(out + QStringLiteral("/Album/cover.jpg")), QByteArray("cover"));
    EXPECT_FALSE(QFileInfo::exists(album));
    EXPECT_FALSE(rig.held(a.id));

    // And back into the root: the partial file returns to "Incomplete".
    const auto back = move(*rig.store, out + QStringLiteral("/Album"), root);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(read(partialA), QByteArray("partial bytes"));
    EXPECT_EQ(rig.target(a.id), album + QLatin1Char('/') + a.destination->fileName);
}

TEST(QueueMove, RefusedMovesLeaveEveryFileAsItWas)
{
    MoveRig rig;
    const QString base = rig.dir.filePath(QStringLiteral("disk"));
    const QString folder = base + QStringLiteral("/Queue/Album");
    const SingleDownloadJob a = rig.add(folder, 1);
    rig.add(folder + QStringLiteral("/Inner"), 2);
    write(a.destination->partialPath(a.id), "part");
    write(folder + QStringLiteral("/cover.jpg"), "cover");
    const QString place = base + QStringLiteral("/Place");
    QDir().mkpath(place);
    write(base + QStringLiteral("/file"), "plain");
    QFile::link(place, base + QStringLiteral("/link"));
    // Another queued file already goes where a.bin would land.
    const QString taken = base + QStringLiteral("/Taken");
    SingleDownloadJob clash = job(taken + QStringLiteral("/Album"), 77);
    clash.destination->fileName = a.destination->fileName;
    ASSERT_TRUE(rig.store->add(clash).ok());
    QDir().mkpath(taken);
    // A loose file would land on an existing one.
    const QString covered = base + QStringLiteral("/Covered");
    write(covered + QStringLiteral("/Album/cover.jpg"), "other cover");
    // The finished name is taken on disk.
    const QString onDisk = base + QStringLiteral("/OnDisk");
    write(onDisk + QStringLiteral("/Album/") + a.destination->fileName, "someone else's");

    struct Case {
        const char *what;
        QString folder;
        QString into;
        Refusal expected;
    };
    const std::vector<Case> cases{
        {"no job there", base + QStringLiteral("/Place"), base, {Refusal::Kind::nothingThere}},
        {"its parent", folder, base + QStringLiteral("/Queue"), {Refusal::Kind::insideItself}},
        {"itself", folder, folder, {Refusal::Kind::insideItself}},
        {"inside itself", folder, folder + QStringLiteral("/Inner"), {Refusal::Kind::insideItself}},
        {"missing place", folder, base + QStringLiteral("/nowhere"), {Refusal::Kind::notADirectory}},
        {"a file", folder, base + QStringLiteral("/file"), {Refusal::Kind::notADirectory}},
        {"a link to a folder", folder, base + QStringLiteral("/link"), {Refusal::Kind::notADirectory}},
        {"queued elsewhere", folder, taken, {Refusal::Kind::nameTaken, a.destination->fileName}},
        {"a file on disk", folder, onDisk, {Refusal::Kind::nameTaken, a.destination->fileName}},
        {"a loose file", folder, covered, {Refusal::Kind::nameTaken, QStringLiteral("cover.jpg")}},
    };
    const auto before = tree(rig.dir.path() + QStringLiteral("/disk"));
    const auto incompleteBefore = tree(SingleDownloadDestination::downloadsRoot());
    for (const Case &c : cases) {
        const auto r = move(*rig.store, c.folder, c.into);
        EXPECT_EQ(refusal(r), std::optional<Refusal>(c.expected)) << c.what;
        EXPECT_EQ(tree(rig.dir.path() + QStringLiteral("/disk")), before) << c.what;
        EXPECT_FALSE(rig.held(a.id)) << c.what;
    }
    EXPECT_EQ(tree(SingleDownloadDestination::downloadsRoot()), incompleteBefore);
}

TEST(QueueMove, ADownloadThatWillNotStopRefusesTheMoveAndReleasesItsHold)
{
    MoveRig rig(std::chrono::milliseconds(300));
    const QString folder = rig.dir.filePath(QStringLiteral("q/Album"));
    const SingleDownloadJob running = rig.add(folder, 1);
    const SingleDownloadJob userHeld = rig.add(folder, 2);
    rig.store->pause({userHeld.id});
    write(running.destination->partialPath(running.id), "part");
    attachRunner(*rig.store, running.id, true);
    const QString place = rig.dir.filePath(QStringLiteral("place"));
    QDir().mkpath(place);
    const auto before = tree(rig.dir.filePath(QStringLiteral("q")));

    const auto r = move(*rig.store, folder, place);
    EXPECT_EQ(refusal(r), (std::optional<Refusal>(Refusal{Refusal::Kind::busy, {}, 1})));
    EXPECT_FALSE(rig.held(running.id));
    EXPECT_TRUE(rig.held(userHeld.id));
    EXPECT_EQ(tree(rig.dir.filePath(QStringLiteral("q"))), before);
    rig.store->runnerEnded(running.id);
}

// One move at a time: a second folder moved while the first still waits for its download to
// stop is refused and touches nothing (its note would take the place of the first's); once the
// first is through, it moves.
TEST(QueueMove, AMoveUnderWayRefusesAnotherUntilItIsThrough)
{
    MoveRig rig(std::chrono::milliseconds(20'000));
    const QString first = rig.dir.filePath(QStringLiteral("q/Album"));
    const QString second = rig.dir.filePath(QStringLiteral("q/Other"));
    const SingleDownloadJob running = rig.add(first, 1);
    const SingleDownloadJob other = rig.add(second, 2);
    write(running.destination->partialPath(running.id), "part");
    write(other.destination->partialPath(other.id), "other part");
    const auto runner = attachRunner(*rig.store, running.id, true);
    const QString place = rig.dir.filePath(QStringLiteral("place"));
    QDir().mkpath(place);

    auto moving = rig.store->moveFolder(first, place);
    ASSERT_TRUE(until([&] { return runner->pauses > 0; }));
    const auto before = tree(second);
    const auto r = move(*rig.store, second, place);
    EXPECT_EQ(refusal(r), (std::optional<Refusal>(Refusal{Refusal::Kind::unfinished})));
    EXPECT_EQ(tree(second), before);
    EXPECT_EQ(rig.target(other.id), other.destination->path());

    rig.store->runnerEnded(running.id);
    const auto firstMoved = syncwait::wait(std::move(moving));
    ASSERT_TRUE(firstMoved.ok()) << DownloadQueueStore::errorDescription(firstMoved.error()).toStdString();
    EXPECT_EQ(firstMoved->moved, 1);
    const auto again = move(*rig.store, second, place);
    ASSERT_TRUE(again.ok()) << DownloadQueueStore::errorDescription(again.error()).toStdString();
    EXPECT_EQ(again->moved, 1);
    const SingleDownloadDestination moved{place + QStringLiteral("/Other"), other.destination->fileName};
    EXPECT_EQ(read(moved.partialPath(other.id)), QByteArray("other part"));
}

TEST(QueueMove, AJobThatIsStillTransferringKeepsItsFilesWhereTheyAre)
{
    MoveRig rig;
    const QString folder = rig.dir.filePath(QStringLiteral("q/Album"));
    const SingleDownloadJob busy = rig.add(folder, 1);
    const SingleDownloadJob idle = rig.add(folder, 2);
    write(busy.destination->partialPath(busy.id), "busy part");
    write(idle.destination->partialPath(idle.id), "idle part");
    // The state as a runner that just ended would have left it, without the runner.
    SingleDownloadJob transferring = busy;
    transferring.state = SingleDownloadState::transferring(9);
    const_cast<DownloadQueue &>(rig.store->queue()).update(transferring);
    const QString place = rig.dir.filePath(QStringLiteral("place"));
    QDir().mkpath(place);

    const auto r = move(*rig.store, folder, place);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->moved, 1);
    EXPECT_EQ(r->left, QStringList{busy.destination->fileName});
    EXPECT_EQ(read(busy.destination->partialPath(busy.id)), QByteArray("busy part"));
    EXPECT_EQ(rig.target(busy.id), busy.destination->path());
    const SingleDownloadDestination movedIdle{place + QStringLiteral("/Album"), idle.destination->fileName};
    EXPECT_EQ(read(movedIdle.partialPath(idle.id)), QByteArray("idle part"));
    EXPECT_TRUE(QFileInfo::exists(folder)); // still holds the busy job's partial file
}

// With downloads not resumed at launch, a restored entry waits for the user's resume: moving its
// folder, or a move refused because another download would not stop, starts nothing the user
// had not started, while a download that was running goes on after either.
TEST(QueueMove, AnEntryWaitingAfterAStartForTheUsersResumeStillWaitsAfterTheMove)
{
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused move" : "move");
        Rig rig;
        const QString folder = rig.dir.filePath(QStringLiteral("q/Album"));
        const SingleDownloadJob waiting = job(folder, 1);
        {
            auto first = rig.make();
            until([&] { return !first->restoring(); });
            ASSERT_TRUE(first->add(waiting).ok());
            stop(*first);
        }
        auto options = rig.options();
        options.resumesAtLaunch = false;
        if (refused)
            options.moveStopWait = std::chrono::milliseconds(300);
        auto store = rig.make(std::move(options));
        until([&] { return !store->restoring(); });
        ASSERT_TRUE(store->queue().entry(waiting.id)->restartHold);
        const SingleDownloadJob running = job(folder, 2);
        ASSERT_TRUE(store->add(running).ok());
        if (refused)
            attachRunner(*store, running.id, true);
        const QString place = rig.dir.filePath(QStringLiteral("place"));
        QDir().mkpath(place);

        const auto moved = move(*store, folder, place);
        EXPECT_EQ(moved.ok(), !refused);
        const auto after = store->queue().entry(waiting.id);
        ASSERT_TRUE(after);
        EXPECT_TRUE(after->restartHold);
        EXPECT_FALSE(store->queue().entry(running.id)->restartHold);
        EXPECT_FALSE(store->queue().entry(running.id)->held);
        if (refused)
            store->runnerEnded(running.id);
        stop(*store);
    }
}

// A move into a folder on another file system (a tmpfs): the finished files and files no row
// names are copied there, each copy flushed and named before its original goes, with no copy of
// ours left under a name of its own; a download with nothing on disk yet moves with its row; a
// partial file, which only ever moves by a rename, stays where it is with its row naming it
// there, and the move says why.
TEST(QueueMove, AMoveToAnotherFileSystemCopiesTheFilesAndKeepsAPartialWhereItIs)
{
    const QString shm = QStringLiteral("/dev/shm");
    struct stat here {}, there {};
    MoveRig rig;
    if (::stat(QFile::encodeName(rig.dir.path()).constData(), &here) != 0 ||
        ::stat(QFile::encodeName(shm).constData(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at " << shm.toStdString();
    QTemporaryDir other(shm + QStringLiteral("/kx-move-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    const QString album = rig.dir.filePath(QStringLiteral("q/Album"));
    const SingleDownloadJob begun = rig.add(album, 1);
    const SingleDownloadJob fresh = rig.add(album, 2);
    write(begun.destination->partialPath(begun.id), "partial bytes");
    write(album + QStringLiteral("/done.bin"), "finished");
    write(album + QStringLiteral("/CD2/inner.bin"), "inner");

    const auto moved = move(*rig.store, album, other.path());
    ASSERT_TRUE(moved.ok()) << DownloadQueueStore::errorDescription(moved.error()).toStdString();
    const QString target = other.path() + QStringLiteral("/Album");
    EXPECT_EQ(moved->moved, 1);
    EXPECT_EQ(moved->filesMoved, 2);
    EXPECT_EQ(moved->left, QStringList{begun.destination->fileName});
    ASSERT_EQ(moved->problems.size(), 1);
    EXPECT_TRUE(moved->problems.front().contains(begun.destination->fileName)) << moved->problems.front().toStdString();
    EXPECT_EQ(read(target + QStringLiteral("/done.bin")), QByteArray("finished"));
    EXPECT_EQ(read(target + QStringLiteral("/CD2/inner.bin")), QByteArray("inner"));
    EXPECT_FALSE(QFileInfo::exists(album + QStringLiteral("/done.bin")));
    EXPECT_FALSE(QFileInfo::exists(album + QStringLiteral("/CD2/inner.bin")));
    EXPECT_EQ(tree(target).size(), 3u) << "a copy left under a name of its own";
    EXPECT_EQ(rig.target(fresh.id), target + u'/' + fresh.destination->fileName);
    EXPECT_EQ(rig.target(begun.id), begun.destination->path());
    EXPECT_EQ(read(begun.destination->partialPath(begun.id)), QByteArray("partial bytes"));
}

// The row of a paused download with every byte done, recording the file at `file` (by default its
// own partial place) as its own.
DownloadQueueJournal::Entry rowHoldingEveryByte(const QString &directory, QString file, const QByteArray &bytes)
{
    auto r = storefixtures::record(1, directory);
    r.state = DownloadQueueJournal::StateKind::paused;
    r.size = bytes.size();
    if (file.isEmpty())
        file = SingleDownloadDestination{directory, r.fileName}.partialPath(r.jobID);
    write(file, bytes);
    struct stat st {};
    if (::lstat(QFile::encodeName(file).constData(), &st) == 0)
        r.partial = {qint64(st.st_dev), quint64(st.st_ino)};
    r.layout = PartialLayout::ranges;
    r.done = ByteRanges({{0, r.size}});
    return r;
}

// A start of the store on the rig's queue: the finished downloads it recorded (by where their
// file is), once it has deleted their rows. The job must not be in the queue.
std::vector<QString> recordedAtStart(const Rig &rig, const QUuid &job)
{
    std::vector<QString> recorded;
    auto o = rig.options();
    o.resumesAtLaunch = false;
    o.recordFinished = [&](const DownloadQueueStore::FinishedDownload &f, std::function<void(bool)> written) {
        recorded.push_back(f.job.destination ? f.job.destination->path() : QString());
        written(true);
    };
    auto store = rig.make(o);
    EXPECT_TRUE(until([&] { return !store->restoring() && !recorded.empty() && rig.saved().empty(); }));
    if (const auto entry = store->queue().entry(job))
        ADD_FAILURE() << "its own file taken for another's: " << entry->problem.value_or(QString()).toStdString();
    stop(*store);
    return recorded;
}

// A paused download whose file already stands at its name (its placing was refused and could not
// be put back) is known by its recorded identity at the next start, which records it finished.
// Moved with its queue folder, its row keeps knowing it: on another file system too, where the
// copy is another file to the disk.
TEST(QueueMove, ADownloadsFileAtItsNameIsStillItsFileAfterAMoveToAnotherFileSystem)
{
    const QString shm = QStringLiteral("/dev/shm");
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "to another file system" : "within the file system");
        Rig rig;
        QTemporaryDir other(shm + QStringLiteral("/kx-move-XXXXXX"));
        struct stat here {}, there {};
        if (across && (!other.isValid() || ::stat(QFile::encodeName(rig.dir.path()).constData(), &here) != 0 ||
                       ::stat(QFile::encodeName(shm).constData(), &there) != 0 || here.st_dev == there.st_dev))
            GTEST_SKIP() << "no second file system at " << shm.toStdString();
        const QString into = across ? other.path() : rig.dir.filePath(QStringLiteral("elsewhere"));
        QDir().mkpath(into);
        const QString album = rig.dir.filePath(QStringLiteral("q/Album"));
        const QByteArray bytes(4096, 'x');
        const auto r = rowHoldingEveryByte(album, {}, bytes);
        const SingleDownloadDestination at{album, r.fileName};
        ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).write({r}, {}, 5));
        {
            auto o = rig.options();
            o.resumesAtLaunch = false;
            auto store = rig.make(o);
            ASSERT_TRUE(until([&] { return !store->restoring() && store->queue().entry(r.jobID); }));
            ASSERT_TRUE(QFile::rename(at.partialPath(r.jobID), at.path()));
            const auto moved = move(*store, album, into);
            ASSERT_TRUE(moved.ok()) << DownloadQueueStore::errorDescription(moved.error()).toStdString();
            EXPECT_EQ(moved->moved, 1);
            stop(*store);
        }
        const QString placed = into + QStringLiteral("/Album/") + r.fileName;
        EXPECT_EQ(recordedAtStart(rig, r.jobID), std::vector<QString>{placed});
        EXPECT_EQ(read(placed), bytes);
    }
}

// The disk as a process ended during such a move leaves it: the rows name the new folder, the
// file's copy stands at its new name and its original is gone, and the row still records the
// original's identity. The start takes the copy as the row's file and records it finished.
TEST(QueueMove, AStartAfterACopyOutranItsRowKnowsTheCopyAsTheRowsFile)
{
    Rig rig;
    const QString album = rig.dir.filePath(QStringLiteral("q/Album"));
    const QString target = rig.dir.filePath(QStringLiteral("elsewhere/Album"));
    const QByteArray bytes(4096, 'x');
    const QString original = album + QStringLiteral("/file-1.bin");
    const auto r = rowHoldingEveryByte(target, original, bytes);
    ASSERT_EQ(r.fileName, QStringLiteral("file-1.bin"));
    const SingleDownloadDestination old{album, r.fileName}, moved{target, r.fileName};
    const DownloadQueueJournal journal(rig.queueFolder());
    ASSERT_TRUE(journal.write({r}, {}, 5));
    ASSERT_TRUE(journal.noteMoves({{r.jobID, old.partialPath(r.jobID), moved.partialPath(r.jobID)},
                                   {r.jobID, old.path(), moved.path(), true},
                                   {QUuid(), album, target}}));
    QDir().mkpath(target);
    ASSERT_TRUE(QFile::copy(old.path(), moved.path()));
    ASSERT_TRUE(QFile::remove(old.path()));

    EXPECT_EQ(recordedAtStart(rig, r.jobID), std::vector<QString>{moved.path()});
    EXPECT_FALSE(journal.keptMoves()) << "the note stays";
    EXPECT_EQ(read(moved.path()), bytes);
    EXPECT_FALSE(QFileInfo::exists(album));
}
