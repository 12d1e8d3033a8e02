// Slow sources and storage blocks, on a fake clock with fake downloads.
#include "SchedulerFixtures.h"

#include "BrindleApp/foundation/FileSize.h"

using namespace schedfixtures;
using Report = SingleDownloadRunner::SourceReport;
using Activity = DownloadQueueScheduler::SourceActivity;

namespace {

// Builds a report of a source that is transferring. An empty speed means it has not been measured
// yet, which the scheduler treats differently from a slow one.
Report transferring(std::optional<double> speed)
{
    auto r = Report::of(Report::Kind::transferring);
    r.bytesPerSecond = speed;
    return r;
}

} // namespace

// A source is dropped when it has been slower than 1024 bytes a second for fifteen seconds while
// another person serves the same file at 1024 or more. The cases sit on and around these limits,
// and each gets a fresh rig so that no rest carries over.
TEST(SchedulerSlowSources, ASlowSourceIsDroppedOnlyNextToAFasterPersonAfterFifteenSeconds)
{
    // One pair of speeds with the waiting time and the expected outcome. The last field is empty
    // unless the download itself offers a live speed.
    struct Case {
        const char *what;
        std::optional<double> slow, fast;
        std::chrono::seconds after;
        char fastHub; // the companion's hub; 'A' with another nickname, 'B' the same nickname
        bool dropped;
        std::optional<double> measured = std::nullopt; // the slow one's live speed in its download
    };
    // The limit falls on different sides for the two roles: 1024 is not slow for the source
    // examined, yet fast enough for the companion. A missing speed also differs: it protects the
    // examined source, but makes the companion useless as a faster one. A live 300 fills in for
    // the missing report and leads to a drop, while a live 1024 does not.
    const Case cases[] = {
        {"settled", 100, 5000, 15s, 'A', true},
        {"too early", 100, 5000, 10s, 'A', false},
        {"exactly the limit is not slow", 1024, 5000, 20s, 'A', false},
        {"a companion at exactly the limit is fast", 100, 1024, 20s, 'A', true},
        {"an unmeasured source is never dropped", std::nullopt, 5000, 20s, 'A', false},
        {"an unmeasured companion counts as 0", 100, std::nullopt, 20s, 'A', false},
        {"the fast one is the same person elsewhere", 100, 5000, 20s, 'B', false},
        {"a first segment too slow to end is judged live", std::nullopt, 5000, 20s, 'A', true, 300},
        {"a live measure at the limit is not slow", std::nullopt, 5000, 20s, 'A', false, 1024},
    };
    for (const Case &c : cases) {
        Rig rig(3);
        auto j = job(rig.downloads(), 1, QStringLiteral("alice"), hub('A'));
        ASSERT_TRUE(rig.store->add(j));
        // With 'B' the companion is alice again on another hub. A person is not compared with
        // herself, so even 5000 against 100 drops nothing.
        const auto companion = c.fastHub == 'B' ? source(QStringLiteral("alice"), 'B') : source(QStringLiteral("bob"));
        ASSERT_EQ(rig.store->addSources({companion, source(QStringLiteral("carol"))}, j.id), 2);
        rig.settle();
        ASSERT_TRUE(rig.startedIDs().contains(j.id)) << c.what;
        // Taken before the reports. The fake clock stands still from here on, so the waiting time
        // of each case is counted from one fixed instant.
        const Instant began = rig.clock;
        if (c.measured) {
            // Stands for a connection whose report carries no speed yet: the scheduler then has to
            // ask the download for its live measure.
            SingleDownloadRunner::Connection live;
            live.phase = SingleDownloadRunner::Connection::Phase::transferring;
            live.source = source(QStringLiteral("alice"));
            live.bytesPerSecond = c.measured;
            rig.started.front()->live = {live};
        }
        rig.scheduler->note(Report::of(Report::Kind::connecting), companion, j.id);
        rig.scheduler->note(transferring(c.slow), source(QStringLiteral("alice")), j.id);
        rig.scheduler->note(transferring(c.fast), companion, j.id);
        // The later time is passed in and the rig's clock does not move, so 15 seconds go by
        // without any real waiting.
        rig.scheduler->dropSlowSources(began + c.after);
        const auto active = rig.scheduler->activeSources().value(j.id);
        EXPECT_EQ(!active.contains(source(QStringLiteral("alice"))), c.dropped) << c.what;
        // A drop has to show in three places: the source is no longer active, the counter rises,
        // and the download itself is told to let it go.
        EXPECT_EQ(rig.scheduler->droppedSlow(), c.dropped ? 1 : 0) << c.what;
        EXPECT_EQ(rig.started.front()->dropped.size(), c.dropped ? 1u : 0u) << c.what;
        EXPECT_TRUE(active.contains(companion)) << c.what;
        if (c.dropped) {
            const auto h = rig.scheduler->sourceHealth().value(j.id).value(source(QStringLiteral("alice")));
            // The rest of 120 seconds runs from the scheduler's own clock, not from the later time
            // handed to the check.
            EXPECT_EQ(*h.retryAt - rig.clock, 120s) << c.what;
            EXPECT_EQ(h.problem, L10n::tr(ru("Слишком медленно: меньше {0}/с", FileSize::text(1024))));
        }
    }
}

// Two files run side by side with the same speeds, 10 against 9000. Only the one served by two
// different people can lose a source, and only while the setting is on.
TEST(SchedulerSlowSources, OnePersonsFileIsNeverExaminedAndTheSettingTurnsTheCheckOff)
{
    for (const bool setting : {true, false}) {
        Rig rig(3);
        rig.store->setDropsSlowSources(setting);
        auto j = job(rig.downloads(), 1, QStringLiteral("alice"), hub('A'));
        ASSERT_TRUE(rig.store->add(j));
        // Two people: examined only while the setting is on.
        ASSERT_EQ(rig.store->addSources({source(QStringLiteral("bob"))}, j.id), 1);
        // Carol on two hubs makes two sources but one person, so there is nobody else to take over
        // her slow route.
        auto lone = job(rig.downloads(), 2, QStringLiteral("carol"), hub('A'));
        ASSERT_TRUE(rig.store->add(lone));
        ASSERT_EQ(rig.store->addSources({source(QStringLiteral("carol"), 'B')}, lone.id), 1);
        rig.settle();
        ASSERT_EQ(rig.started.size(), 2u);
        rig.scheduler->note(Report::of(Report::Kind::connecting), source(QStringLiteral("bob")), j.id);
        rig.scheduler->note(transferring(10), source(QStringLiteral("alice")), j.id);
        rig.scheduler->note(transferring(9000), source(QStringLiteral("bob")), j.id);
        rig.scheduler->note(Report::of(Report::Kind::connecting), source(QStringLiteral("carol"), 'B'), lone.id);
        rig.scheduler->note(transferring(10), source(QStringLiteral("carol")), lone.id);
        rig.scheduler->note(transferring(9000), source(QStringLiteral("carol"), 'B'), lone.id);
        // Thirty seconds is well past the fifteen-second limit, so a source kept here is kept
        // because of the person or the setting and not because it was too early.
        rig.scheduler->dropSlowSources(rig.clock + 30s);
        // With the setting on, alice is dropped from the first file; the second file never adds to
        // the count.
        EXPECT_EQ(rig.scheduler->droppedSlow(), setting ? 1 : 0);
        EXPECT_EQ(rig.scheduler->activeSources().value(lone.id).size(), 2);
    }
}

// Closing a connection by hand gives the source the same 120-second rest as a slow drop, but the
// counter of slow drops stays at 0.
TEST(SchedulerSlowSources, ClosingAConnectionRestsTheSourceWithoutCountingItSlow)
{
    Rig rig(3);
    const QUuid id = rig.add(1, QStringLiteral("alice"));
    rig.settle();
    // An unknown file and source must be ignored. The single drop counted below shows that this
    // call did not reach the running download.
    rig.scheduler->closeConnection(source(QStringLiteral("nobody")), QUuid::createUuid()); // not queued
    rig.scheduler->closeConnection(source(QStringLiteral("alice")), id);
    EXPECT_EQ(rig.started.front()->dropped.size(), 1u);
    EXPECT_EQ(*rig.scheduler->sourceHealth().value(id).value(source(QStringLiteral("alice"))).retryAt - rig.clock, 120s);
    EXPECT_EQ(rig.scheduler->droppedSlow(), 0);
}

// Below the home folder the area is the first folder under it, however deep the path goes, so one
// refusal covers everything inside Downloads.
TEST(SchedulerStorage, AccessAreasFollowTheHomesFoldersElseTheDisk)
{
    const QString home = QStringLiteral("/home/x");
    EXPECT_EQ(DownloadQueueScheduler::accessArea(QStringLiteral("/home/x/Downloads/Music"), home),
              QStringLiteral("/home/x/Downloads"));
    EXPECT_EQ(DownloadQueueScheduler::accessArea(QStringLiteral("/home/x/Downloads"), home),
              QStringLiteral("/home/x/Downloads"));
    EXPECT_EQ(DownloadQueueScheduler::accessArea(QStringLiteral("/home/x/Documents/a/b"), home),
              QStringLiteral("/home/x/Documents"));
    // The name has to match as a whole folder: this path begins with the same letters as Downloads
    // but is a neighbour of it.
    EXPECT_NE(DownloadQueueScheduler::accessArea(QStringLiteral("/home/x/Downloadsold/a"), home),
              QStringLiteral("/home/x/Downloads"));
    // A file system's area is its mount point: /proc is one of its own.
    EXPECT_EQ(DownloadQueueScheduler::diskArea(QStringLiteral("/proc/self/not-there/a")), QStringLiteral("/proc"));
}

// Follows one space block from its creation to its end as the free room goes from 0 to 3 GB and
// then to 6 GB. The block keeps the largest need, and a file that fits in the measured room may
// start even while the block stands.
TEST(SchedulerStorage, SpaceBlocksMergeAreMeasuredAgainAndLetWhatFits)
{
    // The scheduler reads this variable through its callback, so assigning to it changes what the
    // next measurement finds. It is declared first in order to outlive the scheduler.
    qint64 free = 0;
    constexpr qint64 GB = 1'000'000'000;
    Rig rig(0, {});
    // The rig's own scheduler goes first, so that the store never has two at a time and the new
    // one can use the test's free-space figure.
    rig.scheduler.reset();
    DownloadQueueScheduler::Options s;
    s.now = [&] { return rig.clock; };
    s.freeSpace = [&](const QString &) -> std::optional<qint64> { return free; };
    // With no margin the needed size is compared with the free room as it stands, which keeps the
    // sums below exact.
    s.freeSpaceMargin = 0;
    s.makeDownload = [&](SingleDownloadJob j, const DownloadQueueEntry &, DownloadQueueScheduler::Hooks) {
        auto d = std::make_shared<FakeDownload>();
        d->job = std::move(j);
        rig.started.push_back(d);
        return d;
    };
    rig.scheduler = std::make_unique<DownloadQueueScheduler>(rig.store.get(), std::move(s));
    auto &sched = *rig.scheduler;
    const QString folder = rig.downloads();
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    sched.blockStorage(SingleDownloadError::Kind::insufficientSpace, folder, 5 * GB, a);
    // A subfolder is on the same disk, so this joins the existing block. The need stays at 5 GB,
    // the larger of the two and not the sum of 7, and both ids wait on it.
    sched.blockStorage(SingleDownloadError::Kind::insufficientSpace, folder + QStringLiteral("/sub"), 2 * GB, b);
    ASSERT_EQ(sched.storageBlocks().size(), 1);
    EXPECT_EQ(sched.storageBlocks().front().needed, 5 * GB);
    EXPECT_EQ(sched.storageBlocks().front().waiting, (QSet<QUuid>{a, b}));
    EXPECT_EQ(sched.storageNotice(), L10n::tr(ru("Ждут места: нужно {0}, доступно {1}", FileSize::text(5 * GB),
                                                 FileSize::text(0))));

    // An entry on that disk needing 1 GB waits while the room is 0.
    auto j = job(folder, 1, QStringLiteral("alice"), hub('A'));
    j.selection.size = GB;
    ASSERT_TRUE(rig.store->add(j));
    const auto entry = *rig.store->queue().entry(j.id);
    EXPECT_FALSE(sched.storageLets(entry, rig.clock));
    // It says what it waits for, not that it is simply queued.
    EXPECT_EQ(rig.store->statusText(entry), L10n::tr(ru("Ждёт места на диске")));
    // Measured again after a minute: 3 GB is less than 5 GB, so the block stays without waiters
    // and the 1 GB file may start.
    free = 3 * GB;
    // The step matches the interval between measurements; the look that follows reads the free
    // room again.
    rig.clock += 60s;
    sched.lookAtStorage(rig.clock);
    ASSERT_EQ(sched.storageBlocks().size(), 1);
    // 3 GB does not cover the 5 GB asked for, so the block remains. Its waiters are released all
    // the same, and 1 GB fits in the 3 GB now known.
    EXPECT_EQ(sched.storageBlocks().front().room, 3 * GB);
    EXPECT_TRUE(sched.storageBlocks().front().waiting.isEmpty());
    EXPECT_TRUE(sched.storageLets(entry, rig.clock));
    // Room for what it needs lifts the block at the next look.
    free = 6 * GB;
    rig.clock += 60s;
    sched.lookAtStorage(rig.clock);
    // 6 GB covers the needed 5 GB. With the block gone, the notice, its help and the entry's
    // waiting text must all disappear with it.
    EXPECT_TRUE(sched.storageBlocks().isEmpty());
    EXPECT_FALSE(sched.storageNotice());
    EXPECT_FALSE(sched.storageNoticeHelp());
    EXPECT_NE(rig.store->statusText(entry), L10n::tr(ru("Ждёт места на диске")));
}

// A folder that cannot be written is a stronger obstacle than a full disk, so in the same area the
// access block takes the place of the space block instead of standing beside it.
TEST(SchedulerStorage, AccessBlocksReplaceSpaceBlocksAndLiftWhenADownloadConnects)
{
    Rig rig(0);
    auto &sched = *rig.scheduler;
    const QString home = rig.dir.path();
    const QUuid a = QUuid::createUuid();
    // Folders on the same disk as the space block's.
    sched.blockStorage(SingleDownloadError::Kind::insufficientSpace, home, 10, a);
    // The area is read back from the first block so that the next call hits exactly the same
    // place, whatever disk the temporary folder is on.
    const QString area = sched.storageBlocks().front().area;
    sched.blockStorage(SingleDownloadError::Kind::noPermission, area, 0, a);
    ASSERT_EQ(sched.storageBlocks().size(), 1);
    // Free room means nothing for a folder without access, so the replaced block no longer carries
    // a measurement.
    EXPECT_FALSE(sched.storageBlocks().front().room);

    EXPECT_TRUE(sched.storageNotice()->contains(sched.storageBlocks().front().name));
    // Three places: the banner tells how many.
    sched.blockStorage(SingleDownloadError::Kind::noPermission, QDir::homePath() + QStringLiteral("/Desktop/x"), 0, a);
    sched.blockStorage(SingleDownloadError::Kind::noPermission, QDir::homePath() + QStringLiteral("/Documents/y"), 0, a);
    ASSERT_EQ(sched.storageBlocks().size(), 3);
    EXPECT_TRUE(sched.storageNotice()->endsWith(L10n::tr(ru(" Таких мест: {0}.", QStringLiteral("3")))));
    // Three places give three paragraphs of help, with two blank lines between them.
    EXPECT_EQ(sched.storageNoticeHelp()->count(QStringLiteral("\n\n")), 2);
    // A queued entry in a folder that cannot be written says so instead of waiting as queued.
    auto j = job(QDir::homePath() + QStringLiteral("/Desktop/x"), 1, QStringLiteral("alice"), hub('A'));
    ASSERT_TRUE(rig.store->add(j));
    EXPECT_EQ(rig.store->statusText(*rig.store->queue().entry(j.id)), L10n::tr(ru("Ждёт доступа к папке")));
    // The path is that of a file inside the blocked folder, and it lifts the block of the area
    // around it. The other two areas are untouched, hence two blocks left.
    sched.liftAccessBlocks(QDir::homePath() + QStringLiteral("/Desktop/x/file.bin"));
    EXPECT_EQ(sched.storageBlocks().size(), 2);
}

// Changing the setting takes effect within the call: the test never moves the clock or settles the
// scheduler between a change and its check.
TEST(SchedulerSlowSources, TheSettingStartsAndStopsTheCheckAtOnce)
{
    Rig rig(3);
    rig.add(1, QStringLiteral("alice"));
    rig.settle();
    ASSERT_TRUE(rig.scheduler->slowCheckRunning()); // started with the download
    rig.store->setDropsSlowSources(false);
    EXPECT_FALSE(rig.scheduler->slowCheckRunning());
    rig.store->setDropsSlowSources(false); // unchanged: nothing
    EXPECT_FALSE(rig.scheduler->slowCheckRunning());
    // No new download starts here; the one already running is reason enough to take up the check
    // again.
    rig.store->setDropsSlowSources(true);
    EXPECT_TRUE(rig.scheduler->slowCheckRunning());
    // Off and on again before the old loop wakes: one check keeps running.
    rig.store->setDropsSlowSources(false);
    rig.store->setDropsSlowSources(true);
    EXPECT_TRUE(rig.scheduler->slowCheckRunning());
}
