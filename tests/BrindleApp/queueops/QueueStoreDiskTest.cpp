// The queue's rows against the files on disk across starts and removals: what the queue
// database holds (read with SQLite) and what the folders hold, never only the queue in memory.
#include "StoreFixtures.h"

#include "BrindleApp/downloads/SingleDownloadPartialFile.h"
#include "BrindleApp/queue/QueueFileMove.h"

#include <atomic>
#include <thread>

#include <sys/stat.h>

using namespace opsfixtures;

namespace {

using StateKind = DownloadQueueJournal::StateKind;
using Identity = SingleDownloadPartialFile::Identity;

const QByteArray diskBytes = "partial bytes"; // 13 bytes

Identity identityOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {qint64(st.st_dev), quint64(st.st_ino)};
}

// A paused row whose own partial file holds `diskBytes`, of a download of that size.
DownloadQueueJournal::Entry diskRow(int n, const QString &dir)
{
    auto r = storefixtures::record(n, dir);
    r.state = StateKind::paused;
    r.size = diskBytes.size();
    const QString partial = SingleDownloadDestination{dir, r.fileName}.partialPath(r.jobID);
    QDir().mkpath(QFileInfo(partial).path());
    storefixtures::put(partial, diskBytes);
    r.partial = identityOf(partial);
    return r;
}

QString partialOf(const DownloadQueueJournal::Entry &r)
{
    return SingleDownloadDestination{r.directory, r.fileName}.partialPath(r.jobID);
}

QString destinationOf(const DownloadQueueJournal::Entry &r)
{
    return SingleDownloadDestination{r.directory, r.fileName}.path();
}

// Rows in the queue database, counted by SQLite itself.
qint64 rowsOnDisk(const Rig &rig)
{
    const QString path = DownloadQueueJournal(rig.queueFolder()).databasePath();
    if (!QFile::exists(path))
        return 0;
    storefixtures::Raw raw(path);
    return raw.number(QStringLiteral("SELECT COUNT(*) FROM entries"));
}

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// A file that passed its whole-file check is recorded as finished exactly once wherever it was
// put (its destination, or a free name beside a taken one), and its row's deletion is written,
// whether downloads resume at launch or not; a record that did not reach the disk keeps the row
// for the next start.
TEST(QueueStoreDisk, AFileThatPassedItsCheckIsRecordedOnceAndItsRowDeleted)
{
    enum class Place { destination, beside };
    const struct Case {
        Place place;
        std::optional<bool> resumesAtLaunch; // unset: the default setting
        bool firstRecordFails;
    } cases[] = {
        {Place::destination, std::nullopt, false}, {Place::destination, false, false},
        {Place::beside, std::nullopt, false},      {Place::beside, false, false},
        {Place::destination, std::nullopt, true},  {Place::beside, std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "beside=" << (c.place == Place::beside) << " resume="
                                        << (c.resumesAtLaunch ? int(*c.resumesAtLaunch) : -1)
                                        << " firstRecordFails=" << c.firstRecordFails);
        Rig rig;
        const QString dir = rig.downloads();
        QDir().mkpath(dir);
        // The row as the save at the start of the whole-file check leaves it: every byte done.
        auto r = diskRow(1, dir);
        r.layout = PartialLayout::ranges;
        r.done = ByteRanges({{0, r.size}});
        QString landed = destinationOf(r);
        if (c.place == Place::beside) {
            storefixtures::put(landed, "someone else's");
            landed = SingleDownloadPartialFile::besideName(landed, 1);
        }
        ASSERT_TRUE(QFile::rename(partialOf(r), landed));
        ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).write({r}, {}, 5));
        ASSERT_EQ(rowsOnDisk(rig), 1);

        int calls = 0;
        std::vector<DownloadQueueStore::FinishedDownload> recorded;
        for (int start = 0; start < 3; ++start) {
            SCOPED_TRACE(start);
            auto o = rig.options();
            o.resumesAtLaunch = c.resumesAtLaunch;
            o.recordFinished = [&](const DownloadQueueStore::FinishedDownload &f, std::function<void(bool)> written) {
                if (++calls == 1 && c.firstRecordFails)
                    return written(false);
                recorded.push_back(f);
                written(true);
            };
            auto store = rig.make(o);
            EXPECT_FALSE(store->queue().entry(r.jobID));
            stop(*store);
            EXPECT_EQ(rowsOnDisk(rig), start == 0 && c.firstRecordFails ? 1 : 0);
        }
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded.front().job.id, r.jobID);
        EXPECT_EQ(recorded.front().job.destination->path(), landed);
        EXPECT_EQ(contentOf(landed), diskBytes);
        EXPECT_FALSE(QFile::exists(partialOf(r)));
    }
}

// A removal is on disk before the file goes: at every moment a row in the database still has its
// file, and a running download is removed only once its run has ended.
// A file that passed its check but found its name taken goes to a free name beside, not away.
TEST(QueueStoreDisk, ARemovalIsWrittenBeforeItsFileGoes)
{
    Rig rig;
    const QString dir = rig.downloads();
    QDir().mkpath(dir);
    auto paused = diskRow(1, dir);
    paused.layout = PartialLayout::ranges;
    paused.done = ByteRanges({{0, 7}});
    auto collided = diskRow(2, dir);
    collided.state = StateKind::failed;
    collided.failure = QStringLiteral("destinationCollision");
    collided.layout = PartialLayout::ranges;
    collided.done = ByteRanges({{0, collided.size}});
    storefixtures::put(destinationOf(collided), "someone else's");
    ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).write({paused, collided}, {}, 5));

    auto o = rig.options();
    o.resumesAtLaunch = false;
    auto store = rig.make(o);
    ASSERT_TRUE(store->queue().entry(paused.jobID));
    ASSERT_TRUE(store->queue().entry(collided.jobID));
    ASSERT_EQ(store->queue().entry(collided.jobID)->job.state.kind(), SingleDownloadState::Kind::failed);

    store->remove({paused.jobID, collided.jobID});
    const QString beside = SingleDownloadPartialFile::besideName(destinationOf(collided), 1);
    bool rowWithoutFile = false;
    const bool settled = until([&] {
        const auto saved = rig.saved();
        for (const auto &row : saved) {
            if (row.jobID == paused.jobID && !QFile::exists(partialOf(paused)))
                rowWithoutFile = true;
            if (row.jobID == collided.jobID && !QFile::exists(partialOf(collided)) && !QFile::exists(beside))
                rowWithoutFile = true;
        }
        return saved.empty() && !QFile::exists(partialOf(paused)) && QFile::exists(beside);
    });
    EXPECT_TRUE(settled);
    EXPECT_FALSE(rowWithoutFile) << "a row in the database whose file was already gone";
    EXPECT_FALSE(QFile::exists(partialOf(collided)));
    EXPECT_EQ(contentOf(beside), diskBytes) << "the checked file is named beside its taken name";
    EXPECT_EQ(contentOf(destinationOf(collided)), QByteArray("someone else's"));

    // A running download is paused, never cancelled (a cancel discards its file before anything
    // is written). Its removal is on disk at once, with a mark naming the file the run writes
    // to, so a process ended before the run has stopped never brings it back; the file itself
    // stays until the run has ended.
    const auto j = job(dir, 3);
    ASSERT_TRUE(store->add(j));
    ASSERT_TRUE(until([&] { return rowsOnDisk(rig) == 1; }));
    const QString running = j.destination->partialPath(j.id);
    storefixtures::put(running, "bytes of the run");
    auto runner = attachRunner(*store, j.id, true);
    store->remove({j.id});
    EXPECT_EQ(runner->pauses, 1);
    (void)syncwait::wait(store->savedNow());
    const auto marks = [&] {
        storefixtures::Raw raw(DownloadQueueJournal(rig.queueFolder()).databasePath());
        return raw.number(QStringLiteral("SELECT COUNT(*) FROM removals"));
    };
    EXPECT_EQ(rowsOnDisk(rig), 0) << "the removal waited for the run to end before it was written";
    EXPECT_EQ(marks(), 1);
    EXPECT_TRUE(QFile::exists(running)) << "the file went while its run could still write";
    store->runnerEnded(j.id);
    EXPECT_FALSE(store->queue().entry(j.id));
    EXPECT_TRUE(until([&] { return !QFile::exists(running) && marks() == 0; }));
    stop(*store);
    EXPECT_EQ(rowsOnDisk(rig), 0);
}

// A removal written with its row's deletion is finished by the next start, for the very file it
// names only: the file goes (or, having passed its check, takes a free name beside its taken
// destination), the entry stays gone, and the mark is settled.
TEST(QueueStoreDisk, AStartFinishesEachWrittenRemovalForItsOwnFileOnly)
{
    Rig rig;
    const DownloadQueueJournal journal(rig.queueFolder());
    const QString files = rig.downloads();
    QDir().mkpath(files);
    const auto identity = identityOf;
    struct Case {
        const char *what;
        bool recorded;    // the mark holds the file's identity
        bool replaced;    // another file took the path after the mark was written
        bool linked;      // the file has a second name
        bool placed;      // that name is the one beside its taken destination (a placement a power cut left half done)
        qint64 size;      // the download's size; the file holds 10 bytes
        bool keep;        // the file passed its whole-file check
        bool gone;        // expected: nothing is left at the path
    };
    const Case cases[] = {
        {"its own file", true, false, false, false, 10, false, true},
        {"another file at its path", true, true, false, false, 10, false, false},
        {"its file with a second name", true, false, true, false, 10, false, false},
        {"no identity recorded, its own place", false, false, false, false, 10, false, true},
        {"no identity recorded, longer than the download", false, false, false, false, 9, false, false},
        {"a file that passed its check", true, false, false, false, 10, true, true},
        {"a file that passed its check, already placed beside", true, false, true, true, 10, true, true},
        {"a file that passed its check, with a second name elsewhere", true, false, true, false, 10, true, false},
    };
    std::vector<DownloadQueueJournal::Entry> rows;
    std::vector<DownloadQueueJournal::Removal> marks;
    QSet<QUuid> ids;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case &c = cases[i];
        auto row = storefixtures::record(i, files);
        const QString partial = files + QStringLiteral("/%1.part").arg(i);
        storefixtures::put(partial, "0123456789");
        const QString destination = files + u'/' + row.fileName;
        if (c.keep)
            storefixtures::put(destination, "someone else's");
        marks.push_back({row.jobID, partial, destination, c.recorded ? identity(partial) : Identity{}, c.size, c.keep});
        if (c.replaced) {
            // Made while the first still exists, so it cannot be given the same inode.
            storefixtures::put(files + QStringLiteral("/other"), "another file");
            ASSERT_EQ(::rename(QFile::encodeName(files + QStringLiteral("/other")).constData(),
                               QFile::encodeName(partial).constData()), 0);
        }
        if (c.linked) {
            const QString other = c.placed ? SingleDownloadPartialFile::besideName(destination, 1) : partial + QStringLiteral(".link");
            ASSERT_EQ(::link(QFile::encodeName(partial).constData(), QFile::encodeName(other).constData()), 0);
        }
        rows.push_back(row);
        ids.insert(row.jobID);
    }
    ASSERT_TRUE(journal.write(rows, {}, 0).ok());
    ASSERT_TRUE(journal.write({}, ids, 0, marks).ok());
    const auto marksLeft = [&] {
        storefixtures::Raw raw(journal.databasePath());
        return raw.number(QStringLiteral("SELECT COUNT(*) FROM removals"));
    };
    auto o = rig.options();
    o.resumesAtLaunch = false;
    auto store = rig.make(o);
    EXPECT_EQ(store->queue().count(), 0) << "a removed entry came back";
    EXPECT_TRUE(until([&] { return marksLeft() == 0; })) << "the marks are settled";
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(!QFile::exists(marks[size_t(i)].partialPath), c.gone) << c.what;
        if (c.keep && c.gone) {
            EXPECT_EQ(contentOf(SingleDownloadPartialFile::besideName(marks[size_t(i)].destination, 1)), "0123456789") << c.what;
            EXPECT_FALSE(QFile::exists(SingleDownloadPartialFile::besideName(marks[size_t(i)].destination, 2))) << c.what;
            EXPECT_EQ(contentOf(marks[size_t(i)].destination), "someone else's") << c.what;
        }
    }
    stop(*store);
}

// A held entry (its row failed a check: its name was taken) that the user lets go keeps its own
// file, its identity and its done ranges through any number of restarts, and its removal
// deletes that file.
TEST(QueueStoreDisk, AHeldEntryKeepsItsFileAndRangesThroughRestarts)
{
    Rig rig;
    const QString dir = rig.downloads();
    QDir().mkpath(dir);
    auto r = diskRow(1, dir);
    r.layout = PartialLayout::ranges;
    r.done = ByteRanges({{0, 7}});
    storefixtures::put(destinationOf(r), "someone else's");
    ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).write({r}, {}, 5));

    for (int start = 0; start < 4; ++start) {
        SCOPED_TRACE(start);
        auto store = rig.make();
        const auto entry = store->queue().entry(r.jobID);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->partial, r.partial);
        EXPECT_EQ(entry->done, r.done);
        if (start == 0) {
            EXPECT_TRUE(entry->held);
            ASSERT_TRUE(QFile::remove(destinationOf(r)));
            store->resume({r.jobID});
        }
        if (start == 3)
            store->remove({r.jobID});
        stop(*store);
        const auto saved = rig.saved();
        if (start == 3) {
            EXPECT_TRUE(saved.empty());
            continue;
        }
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved.front().partial, r.partial);
        EXPECT_EQ(saved.front().done, r.done);
        EXPECT_EQ(contentOf(partialOf(r)), diskBytes);
    }
    EXPECT_FALSE(QFile::exists(partialOf(r)));
    EXPECT_EQ(storefixtures::filesIn(dir), QStringList());
}

// A file at a job's own place that no recorded identity names yet (a copy begun for an imported
// download whose row was written first, a process ended before the copy's identity was saved) is
// taken up as the entry's own with nothing counted done, never left for a start to refuse, and
// its removal deletes it.
TEST(QueueStoreDisk, AFileAtItsJobsPlaceWithoutARecordedIdentityIsTakenUpAsItsOwn)
{
    Rig rig;
    const QString dir = rig.downloads();
    QDir().mkpath(dir);
    auto r = diskRow(1, dir);
    r.state = StateKind::queued;
    r.partial = {};
    const Identity copy = identityOf(partialOf(r));
    ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).write({r}, {}, 5));

    auto store = rig.make();
    const auto entry = store->queue().entry(r.jobID);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->partial, copy);
    EXPECT_TRUE(entry->doneRanges().isEmpty());
    EXPECT_FALSE(entry->problem);
    stop(*store);
    ASSERT_EQ(rig.saved().size(), 1u);

    // Taken up again at the next start, and removed with its file.
    store = rig.make();
    ASSERT_TRUE(store->queue().entry(r.jobID));
    EXPECT_EQ(store->queue().entry(r.jobID)->partial, copy);
    store->remove({r.jobID});
    stop(*store);
    EXPECT_TRUE(rig.saved().empty());
    EXPECT_FALSE(QFile::exists(partialOf(r)));
}

// A queue-folder move writes the rows naming the new places before any partial file moves; a
// process ended after the rows and before a file moved leaves a noted move that the next start
// finishes, so each row finds its file with what it holds.
TEST(QueueStoreDisk, AQueueFolderMoveNamesTheNewPlaceBeforeItsFilesGoThere)
{
    Rig rig;
    const QString from = rig.dir.filePath(QStringLiteral("Elsewhere/Album"));
    const QString into = rig.dir.filePath(QStringLiteral("Moved"));
    QDir().mkpath(from);
    QDir().mkpath(into);
    std::vector<DownloadQueueJournal::Entry> rows;
    for (int n = 1; n <= 2; ++n) {
        auto r = diskRow(n, from);
        r.layout = PartialLayout::ranges;
        r.done = ByteRanges({{0, 7}});
        rows.push_back(r);
    }
    ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).write(rows, {}, 5));
    auto o = rig.options();
    o.resumesAtLaunch = false;
    auto store = rig.make(o);
    const QString target = into + QStringLiteral("/Album");

    // Watched from another thread: the moment a partial file is at its new place, its row in the
    // database must name that place already.
    std::atomic<bool> watching{true};
    std::atomic<int> rowBehind{0};
    std::atomic<int> seen{0};
    const QString database = DownloadQueueJournal(rig.queueFolder()).databasePath();
    std::thread watcher([&] {
        std::vector<QString> newPlaces;
        for (const auto &r : rows)
            newPlaces.push_back(SingleDownloadDestination{target, r.fileName}.partialPath(r.jobID));
        while (watching) {
            for (size_t i = 0; i < rows.size(); ++i) {
                if (!QFile::exists(newPlaces[i]))
                    continue;
                ++seen;
                storefixtures::Raw raw(database);
                const qint64 named = raw.number(
                    QStringLiteral("SELECT COUNT(*) FROM entries e JOIN folders f ON f.id = e.folder WHERE f.path = '%1'")
                        .arg(target));
                if (named >= 0 && named < qint64(rows.size()))
                    ++rowBehind;
            }
        }
    });
    const auto moved = syncwait::wait(store->moveFolder(from, into));
    watching = false;
    watcher.join();
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->moved, 2);
    for (const auto &r : rows)
        EXPECT_EQ(contentOf(SingleDownloadDestination{target, r.fileName}.partialPath(r.jobID)), diskBytes);
    EXPECT_EQ(rowBehind.load(), 0) << "a partial file at a place its row did not name yet";
    stop(*store);
    store.reset();

    // The next start after a process ended between the rows and the files: the rows name the new
    // place, the files are still at the old one, and the move is noted.
    std::vector<DownloadQueueJournal::Entry> after = rig.saved();
    ASSERT_EQ(after.size(), 2u);
    const QString back = rig.dir.filePath(QStringLiteral("Back/Album"));
    QDir().mkpath(back);
    std::vector<DownloadQueueJournal::PartialMove> notes;
    for (auto &r : after) {
        ASSERT_EQ(r.directory, target);
        const QString now = SingleDownloadDestination{target, r.fileName}.partialPath(r.jobID);
        const QString old = SingleDownloadDestination{back, r.fileName}.partialPath(r.jobID);
        ASSERT_TRUE(QFile::rename(now, old));
        notes.push_back({r.jobID, old, now});
    }
    ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).noteMoves(notes));
    store = rig.make(o);
    for (const auto &r : after) {
        const auto entry = store->queue().entry(r.jobID);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->partial, r.partial);
        EXPECT_EQ(entry->done, ByteRanges({{0, 7}}));
        EXPECT_FALSE(entry->problem) << entry->problem->toStdString();
        EXPECT_EQ(contentOf(SingleDownloadDestination{target, r.fileName}.partialPath(r.jobID)), diskBytes);
    }
    EXPECT_EQ(storefixtures::filesIn(back), QStringList());
    stop(*store);
}

// A begun download's partial file copied and put back in its own place while the application was
// closed (a restore from a backup): the start takes it as the entry's own, keeps the ranges it
// had, and writes the identity the file has now, so every later start knows it as it is.
TEST(QueueStoreDisk, APartialPutBackUnderANewInodeKeepsItsBytesAndItsNewIdentityIsWritten)
{
    Rig rig;
    const QString dir = rig.downloads();
    QDir().mkpath(dir);
    auto r = diskRow(1, dir);
    r.layout = PartialLayout::ranges;
    r.done = ByteRanges({{0, 7}});
    ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).write({r}, {}, 5));
    const QString place = partialOf(r);
    ASSERT_TRUE(QFile::copy(place, place + QStringLiteral(".backup")));
    ASSERT_TRUE(QFile::remove(place));
    ASSERT_TRUE(QFile::rename(place + QStringLiteral(".backup"), place));
    const Identity now = identityOf(place);
    ASSERT_NE(now, r.partial);

    auto o = rig.options();
    o.resumesAtLaunch = false;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        auto store = rig.make(o);
        const auto entry = store->queue().entry(r.jobID);
        ASSERT_TRUE(entry);
        EXPECT_FALSE(entry->problem) << entry->problem->toStdString();
        EXPECT_FALSE(entry->held);
        EXPECT_EQ(entry->partial, now);
        EXPECT_EQ(entry->done, r.done);
        stop(*store);
        const auto saved = rig.saved();
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved.front().partial, now) << "the new identity was not written";
        EXPECT_EQ(saved.front().done, r.done);
        EXPECT_EQ(contentOf(place), diskBytes);
    }
}

// A queue-folder move whose renames reached the disk while the write of its rows did not (as a
// power cut can leave it): the rows name the old places, the files are at the new ones, and the
// move is noted. The next start puts each file back where its row names it, keeping its bytes,
// and the emptied folder the move left goes.
TEST(QueueStoreDisk, ANotedMoveWhoseRowsWereLostPutsTheFilesWhereTheRowsNameThem)
{
    Rig rig;
    const QString from = rig.dir.filePath(QStringLiteral("Elsewhere/Album"));
    const QString target = rig.dir.filePath(QStringLiteral("Moved/Album"));
    QDir().mkpath(from);
    QDir().mkpath(target);
    std::vector<DownloadQueueJournal::Entry> rows;
    std::vector<DownloadQueueJournal::PartialMove> notes;
    for (int n = 1; n <= 2; ++n) {
        auto r = diskRow(n, from);
        r.layout = PartialLayout::ranges;
        r.done = ByteRanges({{0, 7}});
        const QString now = SingleDownloadDestination{target, r.fileName}.partialPath(r.jobID);
        ASSERT_TRUE(QFile::rename(partialOf(r), now));
        notes.push_back({r.jobID, partialOf(r), now});
        rows.push_back(r);
    }
    ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).write(rows, {}, 5));
    // A folder the move emptied, with an emptied subfolder, as a move ended before its tidying
    // leaves it.
    const QString leftover = rig.dir.filePath(QStringLiteral("Old/Album"));
    QDir().mkpath(leftover + QStringLiteral("/Disc 1"));
    notes.push_back({QUuid(), leftover, target});
    ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).noteMoves(notes));

    auto o = rig.options();
    o.resumesAtLaunch = false;
    auto store = rig.make(o);
    for (const auto &r : rows) {
        const auto entry = store->queue().entry(r.jobID);
        ASSERT_TRUE(entry);
        EXPECT_FALSE(entry->problem) << entry->problem->toStdString();
        EXPECT_EQ(entry->partial, r.partial);
        EXPECT_EQ(entry->done, r.done);
        EXPECT_EQ(contentOf(partialOf(r)), diskBytes);
    }
    EXPECT_EQ(storefixtures::filesIn(target), QStringList()) << "a file no row names";
    EXPECT_FALSE(QFileInfo::exists(leftover)) << "the emptied old folder was left";
    EXPECT_TRUE(QFileInfo::exists(from)) << "a folder that still holds files went";
    stop(*store);
}

// A folder move that a process ended midway, with finished files (no row names them) beside the
// downloads' partial files, noted as the move notes it before its first file moves. With its rows
// written (they name the new place) and some files moved, the next start finishes the move from
// the note: every file in the new folder, a copy across volumes whose original's deletion was
// lost drops the original, a copy cut short is dropped and made again, and the emptied old
// folder goes; a file whose new name another file took stays where it is, and the start says so.
// With the rows not written yet the same note moves nothing: each row keeps its file.
TEST(QueueStoreDisk, AFolderMoveEndedMidwayIsFinishedFromItsNoteWithItsFinishedFiles)
{
    for (const bool rowsWritten : {true, false}) {
        SCOPED_TRACE(rowsWritten ? "rows written" : "rows not written");
        Rig rig;
        const QString from = rig.dir.filePath(QStringLiteral("Old/Album"));
        const QString target = rig.dir.filePath(QStringLiteral("New/Album"));
        QDir().mkpath(from + QStringLiteral("/CD2"));
        std::vector<DownloadQueueJournal::Entry> rows;
        std::vector<DownloadQueueJournal::PartialMove> notes;
        for (int n = 1; n <= 4; ++n) {
            auto r = diskRow(n, from);
            r.layout = PartialLayout::ranges;
            r.done = ByteRanges({{0, 7}});
            const SingleDownloadDestination moved{target, r.fileName};
            notes.push_back({r.jobID, partialOf(r), moved.partialPath(r.jobID)});
            rows.push_back(r);
        }
        QStringList finished;
        for (int n = 1; n <= 6; ++n)
            finished << QStringLiteral("done-%1.bin").arg(n);
        finished << QStringLiteral("CD2/inner.bin") << QStringLiteral("both.bin") << QStringLiteral("late.bin")
                 << QStringLiteral("name\twith a tab.bin");
        for (const QString &name : std::as_const(finished)) {
            storefixtures::put(from + u'/' + name, "finished " + name.toUtf8());
            notes.push_back({QUuid(), from + u'/' + name, target + u'/' + name, true});
        }
        storefixtures::put(from + QStringLiteral("/cover.jpg"), "cover");
        notes.push_back({QUuid(), from + QStringLiteral("/cover.jpg"), target + QStringLiteral("/cover.jpg"), true});
        notes.push_back({QUuid(), from, target});
        ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).noteMoves(notes));
        if (rowsWritten) {
            // The state the move left: its rows, the first two partial files and three finished
            // files moved, a copy across volumes placed (its original still there), another cut
            // short, and a file of someone else's at the new name of the cover.
            QDir().mkpath(target + QStringLiteral("/CD2"));
            for (auto &r : rows)
                r.directory = target;
            for (int i = 0; i < 2; ++i)
                ASSERT_TRUE(QFile::rename(notes[size_t(i)].from, notes[size_t(i)].to));
            for (int n = 0; n < 3; ++n)
                ASSERT_TRUE(QFile::rename(from + u'/' + finished[n], target + u'/' + finished[n]));
            ASSERT_TRUE(QFile::copy(from + QStringLiteral("/both.bin"), target + QStringLiteral("/both.bin")));
            storefixtures::put(queuefilemove::copyName(target + QStringLiteral("/late.bin")), "fini");
            storefixtures::put(target + QStringLiteral("/cover.jpg"), "someone else's cover");
        }
        ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).write(rows, {}, 5));

        auto o = rig.options();
        o.resumesAtLaunch = false;
        auto store = rig.make(o);
        const QString place = rowsWritten ? target : from;
        for (const auto &r : rows) {
            const auto entry = store->queue().entry(r.jobID);
            ASSERT_TRUE(entry);
            EXPECT_FALSE(entry->problem) << entry->problem->toStdString();
            EXPECT_EQ(entry->target, place + u'/' + r.fileName);
            EXPECT_EQ(entry->done, r.done);
            EXPECT_EQ(contentOf(SingleDownloadDestination{place, r.fileName}.partialPath(r.jobID)), diskBytes);
        }
        for (const QString &name : std::as_const(finished))
            EXPECT_EQ(contentOf(place + u'/' + name), "finished " + name.toUtf8()) << name.toStdString();
        EXPECT_FALSE(QFileInfo::exists(queuefilemove::copyName(target + QStringLiteral("/late.bin"))));
        EXPECT_FALSE(QFileInfo::exists(rig.queueFolder() + QStringLiteral("/moving-partials")))
            << "the finished move's note was kept";
        if (rowsWritten) {
            EXPECT_EQ(storefixtures::filesIn(from), QStringList{QStringLiteral("cover.jpg")});
            EXPECT_FALSE(QFileInfo::exists(from + QStringLiteral("/CD2"))) << "an emptied old folder was left";
            EXPECT_EQ(contentOf(from + QStringLiteral("/cover.jpg")), "cover");
            EXPECT_EQ(contentOf(target + QStringLiteral("/cover.jpg")), "someone else's cover");
            EXPECT_TRUE(store->message() && store->message()->contains(QStringLiteral("cover.jpg")))
                << store->message().value_or(QStringLiteral("no message")).toStdString();
        } else {
            EXPECT_FALSE(QFileInfo::exists(target)) << "a move whose rows were not written moved files";
            EXPECT_FALSE(store->message()) << store->message()->toStdString();
        }
        stop(*store);
    }
}

// A start that cannot finish a noted move of a partial file (something else holds its new
// place) never starts the download again from nothing where the row names it: the row is made
// to name the place the file is at, the download keeps its bytes there, and the start says so.
TEST(QueueStoreDisk, ANotedMoveThatCannotBeFinishedLeavesTheRowNamingItsFile)
{
    Rig rig;
    const QString from = rig.dir.filePath(QStringLiteral("Old/Album"));
    const QString target = rig.dir.filePath(QStringLiteral("New/Album"));
    auto r = diskRow(1, from);
    r.layout = PartialLayout::ranges;
    r.done = ByteRanges({{0, 7}});
    const QString oldPartial = partialOf(r);
    const QString newPartial = SingleDownloadDestination{target, r.fileName}.partialPath(r.jobID);
    ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).noteMoves({{r.jobID, oldPartial, newPartial}, {QUuid(), from, target}}));
    r.directory = target;
    ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).write({r}, {}, 5));
    // In the way at the new place: a folder of that name.
    ASSERT_TRUE(QDir().mkpath(newPartial));

    auto o = rig.options();
    o.resumesAtLaunch = false;
    {
        auto store = rig.make(o);
        const auto entry = store->queue().entry(r.jobID);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->target, from + u'/' + r.fileName);
        EXPECT_EQ(entry->partial, r.partial);
        EXPECT_EQ(entry->done, r.done);
        EXPECT_FALSE(entry->problem) << entry->problem->toStdString();
        EXPECT_TRUE(store->message() && store->message()->contains(r.fileName))
            << store->message().value_or(QStringLiteral("no message")).toStdString();
        stop(*store);
    }
    const auto saved = rig.saved();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.front().directory, from) << "the row still names a place its file is not at";
    EXPECT_EQ(contentOf(oldPartial), diskBytes);
    EXPECT_TRUE(QFileInfo::exists(from));
}
