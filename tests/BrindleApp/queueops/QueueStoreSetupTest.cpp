// The store's settings, restore at launch, journal writer and ordered stop.
#include "StoreFixtures.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/downloads/SingleDownloadPartialFile.h"

#include <QElapsedTimer>

#include <atomic>
#include <system_error>
#include <thread>

using namespace opsfixtures;
using namespace std::chrono_literals;

TEST(QueueStoreSettings, FilesAtOnceAndPoolSlotsFromStoredValues)
{
    struct Case {
        QVariant stored;
        int files;
        int slotCount; // 5: the pool's own value, left alone
    };
    const Case cases[] = {{qint64(0), 1, 8},    {qint64(1), 1, 8},     {qint64(3), 3, 8},    {qint64(4), 4, 8},
                          {qint64(5), 5, 10},   {qint64(99), 99, 198}, {qint64(100), 100, 200},
                          {qint64(150), 100, 200}, {qint64(-7), 1, 8}, {QStringLiteral("5"), 3, 5}, {QVariant(), 3, 5}};
    for (const Case &c : cases) {
        Rig rig;
        if (c.stored.isValid())
            rig.defaults->setValue(QStringLiteral("downloads.filesAtOnce.v1"), c.stored);
        auto store = rig.make();
        EXPECT_EQ(store->filesAtOnce(), c.files) << c.stored.toString().toStdString();
        EXPECT_EQ(rig.pool->slotCount, c.slotCount) << c.stored.toString().toStdString();
        stop(*store);
    }
}

TEST(QueueStoreSettings, FlagsReadBooleansAndStoredNumbers)
{
    struct Case {
        QVariant stored;
        bool value;
    };
    const Case cases[] = {{true, true}, {false, false}, {qint64(0), false}, {qint64(1), true},
                          {qint64(2), true}, {QStringLiteral("NO"), true}, {QVariant(), true}};
    for (const Case &c : cases) {
        Rig rig;
        if (c.stored.isValid())
            rig.defaults->setValue(QStringLiteral("downloads.priorityBySize.v1"), c.stored);
        auto store = rig.make();
        EXPECT_EQ(store->setsPriorityBySize(), c.value) << c.stored.toString().toStdString();
        stop(*store);
    }
}

TEST(QueueStoreSettings, FolderModeAndOlderFlag)
{
    struct Case {
        QVariant mode;
        QVariant perPerson;
        DownloadLayout::Mode expected;
    };
    using M = DownloadLayout::Mode;
    const Case cases[] = {{QStringLiteral("byCollection"), false, M::byCollection},
                          {QStringLiteral("ByCollection"), false, M::asChosen},
                          {QStringLiteral("nonsense"), true, M::byPerson},
                          {QVariant(), QVariant(), M::byPerson},
                          {QStringLiteral("asChosen"), true, M::asChosen}};
    for (const Case &c : cases) {
        Rig rig;
        if (c.mode.isValid())
            rig.defaults->setValue(QStringLiteral("downloads.folderMode.v1"), c.mode);
        if (c.perPerson.isValid())
            rig.defaults->setValue(QStringLiteral("downloads.folderPerPerson.v1"), c.perPerson);
        auto store = rig.make();
        EXPECT_EQ(store->folderMode(), c.expected) << c.mode.toString().toStdString();
        stop(*store);
    }
}

TEST(QueueStoreSettings, ValuesSurviveARestartAndConstructionWritesNothing)
{
    Rig rig;
    {
        auto store = rig.make();
        EXPECT_TRUE(rig.defaults->dictionaryRepresentation().isEmpty());
        store->setFilesAtOnce(0);
        EXPECT_EQ(store->filesAtOnce(), 1);
        EXPECT_EQ(rig.pool->slotCount, 8);
        store->setFilesAtOnce(500);
        EXPECT_EQ(store->filesAtOnce(), 100);
        EXPECT_EQ(rig.pool->slotCount, 200);
        store->setFilesAtOnce(7);
        store->setPriorityBySize(false);
        store->setDropsSlowSources(false);
        store->setFolderMode(DownloadLayout::Mode::byCollection);
        store->setDownloadRoot(rig.dir.path());
        stop(*store);
    }
    UserDefaults reread(rig.dir.filePath(QStringLiteral("settings")));
    DownloadQueueStore::Options o = rig.options();
    o.defaults = &reread;
    auto store = rig.make(o);
    EXPECT_EQ(store->filesAtOnce(), 7);
    EXPECT_EQ(rig.pool->slotCount, 14);
    EXPECT_FALSE(store->setsPriorityBySize());
    EXPECT_FALSE(store->dropsSlowSources());
    EXPECT_EQ(store->folderMode(), DownloadLayout::Mode::byCollection);
    EXPECT_EQ(store->downloadRoot(), rig.dir.path());
    // A root that disappeared reads as "ask each time".
    reread.set(QStringLiteral("downloads.root.v1"), rig.dir.filePath(QStringLiteral("gone")));
    stop(*store);
    auto again = rig.make(o);
    EXPECT_FALSE(again->downloadRoot());
    stop(*again);
}

TEST(QueueStoreSettings, GivenArgumentsAndRetryLadder)
{
    Rig rig;
    rig.defaults->set(QStringLiteral("downloads.resumeAtLaunch.v1"), true);
    auto o = rig.options();
    o.resumesAtLaunch = false;
    o.skipsDuplicates = false;
    auto store = rig.make(o);
    EXPECT_FALSE(store->resumesAtLaunch());
    EXPECT_FALSE(store->skipsDuplicates());
    EXPECT_EQ(store->scheduleRequests(), 0);
    EXPECT_EQ(rig.defaults->boolValue(QStringLiteral("downloads.resumeAtLaunch.v1")), true);
    EXPECT_EQ(store->sourceRetry(), (std::vector<std::chrono::milliseconds>{60s, 120s, 300s}));
    stop(*store);
}

TEST(QueueStoreClosures, SamePersonAndReachable)
{
    Rig rig;
    const QString a = QStringLiteral("adc://a.example:1511"), b = QStringLiteral("adc://b.example:1511");
    auto store = rig.make();
    const DownloadSource onA{a, QStringLiteral("zed"), {}}, onB{b, QStringLiteral("zed"), {}};
    struct Case {
        std::optional<qint64> shareA, shareB;
        bool same;
    };
    for (const Case c : {Case{5'000'000, 7'000'000, false}, Case{5'000'000, 5'000'000, true}, Case{0, 7'000'000, true},
                         Case{std::nullopt, 7'000'000, true}}) {
        rig.hubs->users.clear();
        if (c.shareA)
            rig.hubs->users[a].insert(QStringLiteral("zed"), {*c.shareA, false});
        if (c.shareB)
            rig.hubs->users[b].insert(QStringLiteral("zed"), {*c.shareB, false});
        EXPECT_EQ(rig.pool->rule(onA, onB), c.same);
    }
    EXPECT_FALSE(rig.pool->rule(onA, DownloadSource{a, QStringLiteral("other"), {}}));
    // Reachability: no hub store, a passive user where we are passive too, an unlisted user.
    rig.hubs->users.clear();
    EXPECT_TRUE(store->isReachable(onA));
    rig.hubs->users[a].insert(QStringLiteral("zed"), {1, true});
    EXPECT_FALSE(store->isReachable(onA));
    rig.hubs->active.insert(a);
    EXPECT_TRUE(store->isReachable(onA));
    EXPECT_FALSE(store->isReachable(DownloadSource{a, QStringLiteral("nobody"), {}}));
    stop(*store);
}

TEST(QueueStoreLifecycle, StopAllLeavesNothingPendingAndTheDatabaseHoldsEveryChange)
{
    Rig rig;
    EXPECT_FALSE(DownloadQueueStore::hasPendingWork());
    auto store = rig.make();
    std::vector<QUuid> ids;
    for (int i = 0; i < 30; ++i) {
        const auto j = job(rig.downloads(), i);
        ASSERT_TRUE(store->add(j));
        ids.push_back(j.id);
    }
    store->pause({ids[0], ids[1]});
    store->setPriority(QueuePriority::highest, {ids[2]});
    store->remove({ids[3]});
    store->persistSoon();
    EXPECT_TRUE(DownloadQueueStore::hasPendingWork());
    syncwait::wait([&]() -> QCoro::Task<int> {
        co_await DownloadQueueStore::stopAll(rig.pool);
        co_return 0;
    }());
    EXPECT_FALSE(DownloadQueueStore::hasPendingWork());
    EXPECT_EQ(rig.pool->closed, 1);
    const auto saved = rig.saved();
    ASSERT_EQ(saved.size(), 29u);
    QHash<QUuid, DownloadQueueJournal::Entry> byID;
    for (const auto &e : saved)
        byID.insert(e.jobID, e);
    EXPECT_TRUE(byID[ids[0]].held);
    EXPECT_EQ(byID[ids[2]].priority, int(QueuePriority::highest));
    EXPECT_FALSE(byID.contains(ids[3]));

    // A refused quit restarts the store: it schedules again and counts for the next quit.
    ASSERT_TRUE(store->stopped());
    const int requests = store->scheduleRequests();
    store->restart();
    EXPECT_FALSE(store->stopped());
    EXPECT_GT(store->scheduleRequests(), requests);
    store->remove({ids[4]});
    store->persistSoon();
    EXPECT_TRUE(DownloadQueueStore::hasPendingWork());
    stop(*store);
    EXPECT_FALSE(DownloadQueueStore::hasPendingWork());
}

TEST(QueueStoreLifecycle, RestartHoldsAreReleasedOnlyWithResumeAtLaunch)
{
    for (const bool resume : {true, false}) {
        Rig rig;
        auto record = storefixtures::record(1, rig.downloads());
        record.state = DownloadQueueJournal::StateKind::paused;
        ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).write({record}, {}, 2));
        auto o = rig.options();
        o.resumesAtLaunch = resume;
        auto store = rig.make(o);
        const auto entry = store->queue().entry(record.jobID);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->restartHold, !resume) << resume;
        EXPECT_EQ(store->scheduleRequests() > 0, resume);
        stop(*store);
    }
}

TEST(QueueStoreLifecycle, FilesAddedDuringABackgroundRestoreAreKept)
{
    Rig rig;
    std::vector<DownloadQueueJournal::Entry> records;
    for (int i = 0; i < 2000; ++i)
        records.push_back(storefixtures::record(i, rig.downloads()));
    ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).write(records, {}, 2000));
    auto o = rig.options();
    o.backgroundRestoreBytes = 1; // any saved queue is read in the background
    auto store = rig.make(o);
    ASSERT_TRUE(store->restoring());
    EXPECT_EQ(store->scheduleRequests(), 0);
    const auto early = job(rig.downloads(), 100'000);
    ASSERT_TRUE(store->add(early));
    ASSERT_TRUE(until([&] { return !store->restoring(); }));
    EXPECT_EQ(store->queue().count(), 2001);
    EXPECT_TRUE(store->queue().entry(early.id));
    stop(*store);
    EXPECT_EQ(rig.saved().size(), 2001u);
}

TEST(QueueStoreLifecycle, ARestoreWithNoThreadToSpareFinishesOnTheCallingThread)
{
    // A system with no thread to give, for the background read or only for its preparing
    // workers: the restore still ends with every row, and the store stops.
    const struct {
        const char *name;
        int threadsGiven;
    } cases[] = {{"no thread at all", 0}, {"the reader but no worker", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::vector<DownloadQueueJournal::Entry> records;
        for (int i = 0; i < 4000; ++i)
            records.push_back(storefixtures::record(i, rig.downloads()));
        ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).write(records, {}, 4000));
        auto o = rig.options();
        o.backgroundRestoreBytes = 1;
        auto given = std::make_shared<std::atomic<int>>(0);
        const int limit = c.threadsGiven;
        o.startThread = [given, limit](std::function<void()> run) {
            if (given->fetch_add(1) >= limit)
                throw std::system_error(EAGAIN, std::generic_category());
            std::thread(std::move(run)).detach();
        };
        auto store = rig.make(o);
        ASSERT_TRUE(until([&] { return !store->restoring(); }));
        EXPECT_EQ(store->queue().count(), 4000);
        stop(*store);
    }
}

TEST(QueueStoreLifecycle, AFileAddedDuringABackgroundRestoreAtASavedPlaceMeetsTheSavedEntry)
{
    // The saved entry keeps its place. The same file joins it with its source; a different file
    // lends it nothing, stays out, and the user is told where.
    for (const bool sameFile : {true, false}) {
        SCOPED_TRACE(sameFile ? "the same file" : "another file");
        Rig rig;
        std::vector<DownloadQueueJournal::Entry> records;
        for (int i = 0; i < 2000; ++i)
            records.push_back(storefixtures::record(i, rig.downloads()));
        const auto saved = records[7];
        ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).write(records, {}, 2000));
        auto o = rig.options();
        o.backgroundRestoreBytes = 1;
        auto store = rig.make(o);
        ASSERT_TRUE(store->restoring());
        auto early = job(rig.downloads(), 7, saved.size, QStringLiteral("bob"));
        if (!sameFile)
            early.selection.tth = *TigerTreeRoot::validating(queuefixtures::root(99'999));
        ASSERT_TRUE(store->add(early));
        ASSERT_TRUE(until([&] { return !store->restoring(); }));
        EXPECT_EQ(store->queue().count(), 2000);
        EXPECT_FALSE(store->queue().entry(early.id));
        const auto kept = store->queue().entry(saved.jobID);
        ASSERT_TRUE(kept);
        const bool hasBob = std::any_of(kept->sources.begin(), kept->sources.end(),
                                        [](const DownloadSource &s) { return s.nickname == QStringLiteral("bob"); });
        EXPECT_EQ(hasBob, sameFile);
        const std::optional<QString> told = sameFile
            ? std::nullopt
            : std::optional<QString>(L10n::tr(ru("Не попали в очередь, их место занято другой загрузкой: {0}",
                                                 QStringLiteral("«") + early.destination->path() + QStringLiteral("»"))));
        EXPECT_EQ(store->message(), told);
        stop(*store);
        const auto rows = rig.saved();
        EXPECT_EQ(rows.size(), 2000u);
        EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [&](const auto &r) { return r.jobID == early.id; }));
    }
}

namespace {
// 2,000 saved rows read back in the background, and the row of `early`, as the writer stores it
// when the file is added while the read runs and the read reaches that row.
std::unique_ptr<DownloadQueueStore> restoringWithRowOf(Rig &rig, const SingleDownloadJob &early)
{
    std::vector<DownloadQueueJournal::Entry> records;
    for (int i = 0; i < 2000; ++i)
        records.push_back(storefixtures::record(i, rig.downloads()));
    const auto earlyRow = DownloadQueueJournal::entry(DownloadQueueEntry::make(
        early, QueuePriority::normal, 2000, {DownloadSource{early.selection.source.address, early.selection.source.nickname,
                                                          early.selection.remotePath}}));
    EXPECT_TRUE(earlyRow);
    if (earlyRow)
        records.push_back(*earlyRow);
    EXPECT_TRUE(DownloadQueueJournal(rig.queueFolder()).write(records, {}, 2001));
    auto o = rig.options();
    o.backgroundRestoreBytes = 1;
    auto store = rig.make(o);
    EXPECT_TRUE(store->restoring());
    return store;
}
} // namespace

TEST(QueueStoreLifecycle, AnEarlyEntryTheRestoreReadBackKeepsItsRow)
{
    // The writer stored the early entry's row before the background read reached it: the read
    // brings the same entry back, and its row must stay.
    Rig rig;
    const auto early = job(rig.downloads(), 100'000);
    auto store = restoringWithRowOf(rig, early);
    ASSERT_TRUE(store->restoring());
    ASSERT_TRUE(store->add(early));
    ASSERT_TRUE(until([&] { return !store->restoring(); }));
    EXPECT_EQ(store->queue().count(), 2001);
    ASSERT_TRUE(store->queue().entry(early.id));
    EXPECT_FALSE(store->pendingRemovals().contains(early.id));
    stop(*store);
    const auto rows = rig.saved();
    EXPECT_EQ(rows.size(), 2001u);
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const auto &r) { return r.jobID == early.id; }))
        << "the entry stayed in memory but lost its row";
}

TEST(QueueStoreLifecycle, ASavedQueueThatCouldNotBeOpenedAtLaunchComesBackAtTheNext)
{
    // Another connection holds the saved queue for the whole busy wait while it is read at
    // launch: the run goes on without it and says why, and what the run writes leaves the saved
    // entry to the next launch.
    Rig rig;
    const DownloadQueueJournal journal(rig.queueFolder());
    const auto saved = storefixtures::record(1, rig.downloads());
    ASSERT_TRUE(journal.write({saved}, {}, 2));
    DownloadQueueDatabase::forget(journal.databasePath()); // a new launch opens the file afresh
    auto other = std::make_unique<storefixtures::Raw>(journal.databasePath());
    ASSERT_EQ(other->exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE")), SQLITE_OK);
    auto o = rig.options();
    o.backgroundRestoreBytes = 1;
    auto store = rig.make(o);
    ASSERT_TRUE(store->restoring());
    const auto later = job(rig.downloads(), 100'000);
    ASSERT_TRUE(store->add(later));
    ASSERT_TRUE(until([&] { return !store->restoring(); }, 60'000));
    EXPECT_TRUE(store->message());
    EXPECT_FALSE(store->queue().entry(saved.jobID));
    other.reset();
    stop(*store);
    store.reset();

    DownloadQueueDatabase::forget(journal.databasePath());
    auto next = rig.make();
    EXPECT_TRUE(next->queue().entry(saved.jobID)) << "the saved entry is lost";
    EXPECT_TRUE(next->queue().entry(later.id)) << "the entry added in the failed run is lost";
    stop(*next);
}

TEST(QueueStoreLifecycle, AFileAddedAgainAtASavedPlaceAfterAFailedLaunchLeavesTheSavedProgress)
{
    // The saved queue holds a paused file with bytes on disk. A launch cannot open it and goes
    // on without it; in that run a file is added again at the same place, and its row is stored
    // beside the saved one, read first at the next launch. That launch keeps the entry with the
    // progress; the same file joins it, a different one is left out and the user is told.
    struct Case {
        const char *name;
        bool sameFile;
    };
    for (const Case c : {Case{"the same file", true}, Case{"another file", false}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const DownloadQueueJournal journal(rig.queueFolder());
        QDir().mkpath(rig.downloads());
        auto saved = storefixtures::record(1, rig.downloads());
        saved.order = 5;
        saved.state = DownloadQueueJournal::StateKind::paused;
        saved.done = ByteRanges({{0, 400}});
        {
            auto partial = SingleDownloadPartialFile::create(
                SingleDownloadDestination{rig.downloads(), saved.fileName}.partialPath(saved.jobID));
            ASSERT_TRUE(partial.ok());
            ASSERT_TRUE((*partial)->write(QByteArray(400, 'x'), 0, 400).ok());
            saved.partial = (*partial)->identity();
        }
        ASSERT_TRUE(journal.write({saved}, {}, 6));
        DownloadQueueDatabase::forget(journal.databasePath());

        auto other = std::make_unique<storefixtures::Raw>(journal.databasePath());
        ASSERT_EQ(other->exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE")), SQLITE_OK);
        auto o = rig.options();
        o.backgroundRestoreBytes = 1;
        auto store = rig.make(o);
        ASSERT_TRUE(until([&] { return !store->restoring(); }, 60'000));
        ASSERT_FALSE(store->queue().entry(saved.jobID));
        other.reset();
        auto again = job(rig.downloads(), 1, saved.size, QStringLiteral("bob"));
        if (!c.sameFile)
            again.selection.tth = *TigerTreeRoot::validating(queuefixtures::root(99));
        ASSERT_EQ(again.destination->path(), rig.downloads() + QLatin1Char('/') + saved.fileName);
        ASSERT_TRUE(store->add(again));
        stop(*store);
        store.reset();
        ASSERT_EQ(rig.saved().size(), 2u);

        DownloadQueueDatabase::forget(journal.databasePath());
        auto next = rig.make();
        const auto kept = next->queue().entry(saved.jobID);
        ASSERT_TRUE(kept) << "the saved entry with its progress is gone";
        EXPECT_EQ(kept->partial, saved.partial);
        EXPECT_EQ(kept->doneRanges(), ByteRanges({{0, 400}}));
        EXPECT_FALSE(next->queue().entry(again.id));
        const bool hasBob = std::any_of(kept->sources.begin(), kept->sources.end(),
                                        [](const DownloadSource &s) { return s.nickname == QStringLiteral("bob"); });
        EXPECT_EQ(hasBob, c.sameFile) << "a source of the same file joins the kept entry, another file's does not";
        const std::optional<QString> told = c.sameFile
            ? std::nullopt
            : std::optional<QString>(L10n::tr(ru("Не попали в очередь, их место занято другой загрузкой: {0}",
                                                 QStringLiteral("«") + again.destination->path() + QStringLiteral("»"))));
        EXPECT_EQ(next->message(), told);
        stop(*next);
        next.reset();
        // The same file's row went with the merge, in the same write as the kept entry's new
        // source; a different file's row stays for a launch at which the place is free.
        const auto rows = rig.saved();
        const auto rowOf = [&](const QUuid &id) {
            return std::find_if(rows.begin(), rows.end(), [&](const auto &r) { return r.jobID == id; });
        };
        ASSERT_NE(rowOf(saved.jobID), rows.end());
        EXPECT_EQ(rowOf(again.id) != rows.end(), !c.sameFile);
        EXPECT_EQ(rowOf(saved.jobID)->sources.size(), c.sameFile ? 2u : 1u);
    }
}

TEST(QueueStoreLifecycle, AFileAddedAndRemovedDuringABackgroundRestoreStaysRemoved)
{
    // The file is added while the saved queue is read, its row is stored and read back, and the
    // user removes it before the read ends: the restored queue does not bring it back.
    Rig rig;
    const auto early = job(rig.downloads(), 100'000);
    auto store = restoringWithRowOf(rig, early);
    ASSERT_TRUE(store->restoring());
    ASSERT_TRUE(store->add(early));
    store->remove({early.id});
    ASSERT_FALSE(store->queue().entry(early.id));
    ASSERT_TRUE(until([&] { return !store->restoring(); }));
    EXPECT_EQ(store->queue().count(), 2000);
    EXPECT_FALSE(store->queue().entry(early.id));
    stop(*store);
    const auto rows = rig.saved();
    EXPECT_EQ(rows.size(), 2000u);
    EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [&](const auto &r) { return r.jobID == early.id; }));
}

TEST(QueueStoreLifecycle, StopWaitsForEveryRunnerAndNeverCancelsOne)
{
    // However long a download takes to end after the pause (a long file check, a slow disk),
    // quitting waits for it: a cancel would throw its partial file away.
    for (const auto late : {std::chrono::milliseconds(0), std::chrono::milliseconds(1500)}) {
        SCOPED_TRACE(late.count());
        Rig rig;
        auto store = rig.make();
        const auto j = job(rig.downloads(), 1);
        ASSERT_TRUE(store->add(j));
        auto runner = attachRunner(*store, j.id);
        runner->endsAfter = late;
        EXPECT_TRUE(DownloadQueueStore::hasPendingWork());
        QElapsedTimer waited;
        waited.start();
        stop(*store);
        EXPECT_GE(waited.elapsed(), late.count());
        EXPECT_EQ(runner->pauses, 1);
        EXPECT_TRUE(store->running().isEmpty());
        EXPECT_FALSE(DownloadQueueStore::hasPendingWork());
        ASSERT_EQ(rig.saved().size(), 1u);
        EXPECT_EQ(rig.saved().front().jobID, j.id);
    }
}

TEST(QueueStoreWriter, AFailedWriteKeepsEverythingPendingUntilTheNextPersist)
{
    // A few single adds, and one folder add of more rows than a journal batch holds: the pass
    // that fails on its first batch keeps that batch and every later one pending.
    for (const qint64 files : {qint64(3), DownloadQueueStore::writeBatch + 7}) {
        SCOPED_TRACE(files);
        Rig rig;
        auto store = rig.make();
        // The queue folder's place is taken by a file: no database can be made there.
        QDir().rmpath(rig.queueFolder());
        QFile::remove(DownloadQueueJournal(rig.queueFolder()).databasePath());
        QDir(rig.queueFolder()).removeRecursively();
        storefixtures::put(rig.queueFolder(), "x");
        if (files < 10) {
            for (int i = 0; i < files; ++i)
                ASSERT_TRUE(store->add(job(rig.downloads(), i)));
        } else {
            const auto added = syncwait::wait(store->addInBackground(
                DownloadQueueStore::prepare(folderJobs(rig.downloads(), files)), std::nullopt, false,
                DownloadQueueStore::sliceSize));
            ASSERT_EQ(added.added.size(), files);
        }
        ASSERT_TRUE(until([&] { return !store->hasWriter(); }));
        EXPECT_TRUE(store->message());
        EXPECT_EQ(store->pendingRows().size(), files);
        QFile::remove(rig.queueFolder());
        store->persist();
        ASSERT_TRUE(until([&] { return !store->hasWriter(); }, 30'000));
        EXPECT_TRUE(store->pendingRows().isEmpty());
        EXPECT_EQ(qint64(rig.saved().size()), files);
        stop(*store);
    }
}

TEST(QueueStoreWriter, AnEntryChangedWhileItsRowIsWrittenEndsInItsNewestStateOnDisk)
{
    // A folder add of more rows than a journal batch holds is being written when some of its
    // entries change again (before or after the pass copied them), and a single file's row is
    // on its way when its entry changes: the change follows in a later write. Each change touches another part of
    // an entry's packed form: its numbers, its flags, its sources and their texts.
    struct Change {
        const char *name;
        std::function<void(DownloadQueueStore &, const QUuid &)> make;
        std::function<void(const DownloadQueueEntry &)> check;
    };
    const DownloadSource added{QStringLiteral("adc://other.example:1511"), QStringLiteral("zed"),
                               QStringLiteral("Elsewhere/file.bin")};
    const std::vector<Change> changes = {
        {"priority", [](DownloadQueueStore &s, const QUuid &id) { s.setPriority(QueuePriority::highest, {id}); },
         [](const DownloadQueueEntry &e) { EXPECT_EQ(e.priority, QueuePriority::highest); }},
        {"pause", [](DownloadQueueStore &s, const QUuid &id) { s.pause({id}); },
         [](const DownloadQueueEntry &e) { EXPECT_TRUE(e.held); }},
        {"source", [&](DownloadQueueStore &s, const QUuid &id) { EXPECT_EQ(s.addSources({added}, id), 1); },
         [&](const DownloadQueueEntry &e) {
             ASSERT_EQ(e.sources.size(), 2u);
             EXPECT_EQ(e.sources[0].nickname, QStringLiteral("alice"));
             EXPECT_EQ(e.sources[0].remotePath, e.job.selection.remotePath);
             EXPECT_EQ(e.sources[1], added);
         }},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        Rig rig;
        QList<QUuid> ids;
        {
            auto store = rig.make();
            const qint64 files = DownloadQueueStore::writeBatch + 7;
            const auto result = syncwait::wait(store->addInBackground(
                DownloadQueueStore::prepare(folderJobs(rig.downloads(), files)), std::nullopt, false,
                DownloadQueueStore::sliceSize));
            ASSERT_EQ(result.added.size(), files);
            // The add's end started the write of its rows.
            ASSERT_TRUE(store->hasWriter());
            ids = {result.added.front(), result.added[files / 2], result.added.back()};
            for (const QUuid &id : std::as_const(ids))
                change.make(*store, id);
            ASSERT_TRUE(until([&] { return !store->hasWriter(); }, 30'000));
            // A single add's write copies its entry at once: the change comes after the copy,
            // while the write is on its way.
            const auto single = job(rig.downloads(), files);
            ASSERT_TRUE(store->add(single));
            ASSERT_TRUE(store->hasWriter());
            change.make(*store, single.id);
            ids.append(single.id);
            ASSERT_TRUE(until([&] { return !store->hasWriter(); }, 30'000));
            stop(*store);
        }
        auto reopened = rig.make();
        ASSERT_TRUE(until([&] { return !reopened->restoring(); }, 30'000));
        EXPECT_EQ(reopened->queue().count(), DownloadQueueStore::writeBatch + 8);
        for (const QUuid &id : std::as_const(ids)) {
            const auto entry = reopened->queue().entry(id);
            ASSERT_TRUE(entry);
            change.check(*entry);
        }
        stop(*reopened);
    }
}
