// Passes, picks and the failure memory of the scheduler, on a fake clock with fake downloads.
#include "SchedulerFixtures.h"

#include "AppLocalization/L10n.h"

#include "BrindleApp/foundation/TigerBase32.h"
#include "BrindleApp/platform/ThreadStart.h"

#include <atomic>
#include <thread>

using namespace schedfixtures;
using Report = SingleDownloadRunner::SourceReport;

TEST(SchedulerPicks, OneFilePerPersonBestFirstWithinTheFilesAtOnceLimit)
{
    Rig rig(3);
    const QUuid normal = rig.add(1, QStringLiteral("alice"), 'A', QueuePriority::normal);
    const QUuid highest = rig.add(2, QStringLiteral("alice"), 'A', QueuePriority::highest);
    rig.add(3, QStringLiteral("alice"), 'A', QueuePriority::high);
    const QUuid bobFirst = rig.add(4, QStringLiteral("bob"), 'A', QueuePriority::low);
    rig.add(5, QStringLiteral("bob"), 'A', QueuePriority::low);
    rig.settle();
    // Each person gives one file: alice her highest, bob the earlier of his two equal ones.
    EXPECT_EQ(rig.startedIDs(), (QSet<QUuid>{highest, bobFirst}));
    EXPECT_EQ(rig.store->running().size(), 2);
    Q_UNUSED(normal);

    // With one slot, only the better of two persons' picks starts.
    Rig one(1);
    one.add(1, QStringLiteral("carol"), 'A', QueuePriority::low);
    const QUuid better = one.add(2, QStringLiteral("dave"), 'A', QueuePriority::high);
    one.settle();
    EXPECT_EQ(one.startedIDs(), QSet<QUuid>{better});
}

TEST(SchedulerPicks, AFileTwoPeopleServeStartsOnceAndTheSecondPersonTakesItsNext)
{
    Rig rig(3);
    auto shared = job(rig.downloads(), 1, QStringLiteral("alice"), hub('A'));
    ASSERT_TRUE(rig.store->add(shared, QueuePriority::highest));
    ASSERT_EQ(rig.store->addSources({source(QStringLiteral("bob"))}, shared.id), 1);
    const QUuid alices = rig.add(2, QStringLiteral("alice"));
    const QUuid bobs = rig.add(3, QStringLiteral("bob"));
    rig.settle();
    rig.scheduler->scheduleSoon(true); // whoever did not get the shared file gets their own next
    rig.settle();
    // Once the shared file's transfer holds alice's session, her next one is made ready behind it.
    rig.scheduler->note(Report::of(Report::Kind::transferring), source(QStringLiteral("alice")), shared.id);
    rig.settle();
    // Every file started once: bob's on bob, and alice's next one behind the shared file she
    // serves, to follow it on her session.
    ASSERT_EQ(rig.started.size(), 3u);
    EXPECT_EQ(rig.startedIDs(), (QSet<QUuid>{shared.id, alices, bobs}));
    QHash<QString, int> serving;
    for (const auto &sources : rig.scheduler->activeSources()) {
        QSet<QString> people;
        for (auto it = sources.constBegin(); it != sources.constEnd(); ++it)
            people.insert(it.key().nickname);
        for (const QString &person : people)
            ++serving[person];
    }
    EXPECT_EQ(serving.value(QStringLiteral("bob")), 1);
    EXPECT_EQ(serving.value(QStringLiteral("alice")), 2);
    rig.scheduler->scheduleSoon(true);
    rig.settle();
    EXPECT_EQ(rig.started.size(), 3u);
}

namespace {
// alice's session carries `head`: it ends its transfer and the next file ready behind it begins.
void turnPasses(Rig &rig, const QUuid &head, const QUuid &next)
{
    rig.scheduler->note(Report::of(Report::Kind::finished), source(QStringLiteral("alice")), head);
    rig.scheduler->note(Report::of(Report::Kind::transferring), source(QStringLiteral("alice")), next);
    rig.settle();
}
} // namespace

TEST(SchedulerBatches, APersonsNextFilesAreMadeReadyBehindTheFileItsSessionCarriesAndRefilledInBatches)
{
    constexpr qsizetype ahead = DownloadQueueScheduler::readyAhead;
    // One file at once: the files waiting behind alice's session take no place of the limit.
    Rig rig(1);
    std::vector<QUuid> files{rig.add(0, QStringLiteral("alice"), 'A', QueuePriority::high)};
    for (int i = 1; i < ahead + 4; ++i)
        files.push_back(rig.add(i, QStringLiteral("alice")));
    const QUuid bobs = rig.add(100, QStringLiteral("bob"));
    rig.settle();
    ASSERT_EQ(rig.startedIDs(), QSet<QUuid>{files[0]});
    // Nothing is made ready while the session is still being opened.
    rig.scheduler->scheduleSoon(true);
    rig.settle();
    ASSERT_EQ(rig.started.size(), 1u);

    // As the first file's transfer begins, its next files start in one pass, in queue order, each
    // with alice's session to wait for and no other source of hers while it is carried.
    rig.scheduler->note(Report::of(Report::Kind::transferring), source(QStringLiteral("alice")), files[0]);
    rig.settle();
    ASSERT_EQ(rig.started.size(), size_t(1 + ahead));
    for (qsizetype i = 1; i <= ahead; ++i) {
        const auto &behind = *rig.started[size_t(i)];
        EXPECT_EQ(behind.job.id, files[size_t(i)]) << i;
        const auto waits = behind.hooks.sources.next({});
        ASSERT_TRUE(waits) << i;
        EXPECT_TRUE(waits->behind) << i;
        EXPECT_EQ(waits->source.nickname, QStringLiteral("alice"));
        EXPECT_FALSE(behind.hooks.sources.next({source(QStringLiteral("bob"))})) << i;
        EXPECT_EQ(rig.scheduler->waitingOn(files[size_t(i)]), (DownloadPerson{hub('A'), QStringLiteral("alice")}));
    }
    EXPECT_EQ(rig.scheduler->counted(), 1);
    EXPECT_FALSE(rig.startedIDs().contains(bobs)); // the one place is alice's running file's

    // The batch is full: another pass adds nothing; nor does one while more than half are left.
    rig.scheduler->scheduleSoon(true);
    rig.settle();
    EXPECT_EQ(rig.started.size(), size_t(1 + ahead));
    for (qsizetype i = 1; i < ahead / 2; ++i)
        turnPasses(rig, files[size_t(i - 1)], files[size_t(i)]);
    EXPECT_EQ(rig.started.size(), size_t(1 + ahead));
    // Half of them gone: the rest of alice's files are made ready together.
    turnPasses(rig, files[size_t(ahead / 2 - 1)], files[size_t(ahead / 2)]);
    EXPECT_EQ(rig.started.size(), files.size());
    EXPECT_EQ(rig.startedIDs().size(), qsizetype(files.size()));
}

TEST(SchedulerBatches, FilesOfAnySizeAreFollowedOnTheirSession)
{
    for (const qint64 size : {qint64(65536), qint64(65537), qint64(1) << 30}) {
        Rig rig(3);
        auto carried = job(rig.downloads(), 1, QStringLiteral("alice"), hub('A'));
        carried.selection.size = size;
        ASSERT_TRUE(rig.store->add(carried, QueuePriority::high));
        rig.add(2, QStringLiteral("alice"));
        rig.settle();
        ASSERT_EQ(rig.started.size(), 1u) << size;
        rig.scheduler->note(Report::of(Report::Kind::transferring), source(QStringLiteral("alice")), carried.id);
        rig.settle();
        EXPECT_EQ(rig.started.size(), 2u) << size;
    }
}

TEST(SchedulerBatches, AFileWaitingBehindASessionIsGivenBackWhenAnotherSourceIsFreeOrItsPersonFails)
{
    Rig rig(3);
    rig.unreachable = {QStringLiteral("bob")};
    const QUuid head = rig.add(0, QStringLiteral("alice"), 'A', QueuePriority::high);
    const QUuid shared = rig.add(1, QStringLiteral("alice"));
    ASSERT_EQ(rig.store->addSources({source(QStringLiteral("bob"))}, shared), 1);
    const QUuid own = rig.add(2, QStringLiteral("alice"));
    rig.settle();
    rig.scheduler->note(Report::of(Report::Kind::transferring), source(QStringLiteral("alice")), head);
    rig.settle();
    ASSERT_EQ(rig.startedIDs(), (QSet<QUuid>{head, shared, own}));
    const auto download = [&](const QUuid &id) {
        for (const auto &d : rig.started)
            if (d->job.id == id)
                return d;
        return std::shared_ptr<FakeDownload>();
    };
    ASSERT_TRUE(rig.scheduler->waitingOn(shared));

    // bob comes back: the file he shares leaves alice's batch for him at the next pass.
    rig.unreachable.clear();
    rig.scheduler->scheduleSoon(true);
    rig.settle();
    EXPECT_FALSE(rig.scheduler->waitingOn(shared));
    ASSERT_EQ(download(shared)->dropped.size(), 1u);
    EXPECT_EQ(download(shared)->dropped.front().nickname, QStringLiteral("alice"));
    const auto taken = download(shared)->hooks.sources.next({});
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->source.nickname, QStringLiteral("bob"));
    EXPECT_FALSE(taken->behind);
    // alice's own file stays in her batch, until alice fails for want of slots: then it is given
    // back too, and takes no source of hers while she rests; nothing is held against the file.
    ASSERT_TRUE(rig.scheduler->waitingOn(own));
    EXPECT_TRUE(download(own)->dropped.empty());
    rig.scheduler->note(failed(true, false), source(QStringLiteral("alice")), head);
    EXPECT_FALSE(rig.scheduler->waitingOn(own));
    ASSERT_EQ(download(own)->dropped.size(), 1u);
    EXPECT_FALSE(download(own)->hooks.sources.next({}));
    EXPECT_EQ(rig.scheduler->sourceHealth().value(own).value(source(QStringLiteral("alice"))).failures, 0);
}

TEST(SchedulerBatches, APausedOrRemovedFileLeavesTheBatchAndTheNextRefillTakesAnother)
{
    constexpr qsizetype ahead = DownloadQueueScheduler::readyAhead;
    for (const bool removal : {false, true}) {
        Rig rig(1);
        std::vector<QUuid> files{rig.add(0, QStringLiteral("alice"), 'A', QueuePriority::high)};
        for (int i = 1; i <= ahead + 1; ++i)
            files.push_back(rig.add(i, QStringLiteral("alice")));
        rig.settle();
        rig.scheduler->note(Report::of(Report::Kind::transferring), source(QStringLiteral("alice")), files[0]);
        rig.settle();
        ASSERT_EQ(rig.started.size(), size_t(1 + ahead)) << removal;
        // Half the batch paused or removed by the user: their runs end, and the batch is refilled
        // with alice's last file.
        QSet<QUuid> gone;
        for (qsizetype i = 1; i <= ahead / 2; ++i)
            gone.insert(files[size_t(i)]);
        if (removal)
            rig.store->remove(gone);
        else
            rig.store->pause(gone);
        rig.settle();
        for (const QUuid &id : gone) {
            EXPECT_FALSE(rig.scheduler->waitingOn(id)) << removal;
            EXPECT_FALSE(rig.store->running().contains(id)) << removal;
        }
        rig.scheduler->scheduleSoon(true);
        rig.settle();
        EXPECT_TRUE(rig.startedIDs().contains(files.back())) << removal;
        EXPECT_EQ(rig.started.size(), size_t(2 + ahead)) << removal;
    }
}

TEST(SchedulerPicks, ShortlistIsCompleteAtSixtyFourAndNotAtSixtyFive)
{
    for (const int count : {64, 65}) {
        Rig rig(0); // nothing starts; the pick is asked directly
        for (int i = 0; i < count; ++i)
            rig.add(i, QStringLiteral("alice"));
        DownloadQueueScheduler::HubReach reach;
        const auto picked = syncwait::wait(rig.scheduler->pick(1, reach, rig.clock));
        EXPECT_EQ(picked.size(), 1u) << count;
        const auto list = rig.scheduler->shortlists().value(DownloadPerson{hub('A'), QStringLiteral("alice")});
        EXPECT_EQ(list.picks.size(), 64u) << count;
        EXPECT_EQ(list.complete, count == 64) << count;
    }
}

TEST(SchedulerPicks, AnEntryHeldForRestartStartsOnceResumed)
{
    Rig rig(3, [](DownloadQueueStore::Options &o) { o.resumesAtLaunch = false; });
    auto record = storefixtures::record(1, rig.downloads());
    record.sources = {DownloadSource{hub('A'), QStringLiteral("alice"), record.remotePath}};
    rig.store.reset(); // the saved queue is read by a fresh store
    rig.scheduler.reset();
    ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).write({record}, {}, 2));
    auto o = rig.options();
    o.resumesAtLaunch = false;
    o.connected = [](const RemoteFileListSource &) { return true; };
    o.reachable = [](const DownloadSource &) { return true; };
    rig.store = rig.make(o);
    DownloadQueueScheduler::Options s;
    s.now = [&] { return rig.clock; };
    s.makeDownload = [&](SingleDownloadJob j, const DownloadQueueEntry &, DownloadQueueScheduler::Hooks h) {
        auto d = std::make_shared<FakeDownload>();
        d->job = std::move(j);
        d->hooks = std::move(h);
        rig.started.push_back(d);
        return d;
    };
    rig.scheduler = std::make_unique<DownloadQueueScheduler>(rig.store.get(), std::move(s));
    rig.settle();
    ASSERT_TRUE(rig.store->queue().entry(record.jobID)->restartHold);
    EXPECT_TRUE(rig.started.empty());
    rig.store->resume({record.jobID});
    rig.settle();
    EXPECT_EQ(rig.startedIDs(), QSet<QUuid>{record.jobID});
}

TEST(SchedulerPasses, RequestsCoalesceAndAFruitlessPassStartsAQuietPeriod)
{
    const Instant t0 = Instant{} + 1h;
    struct Case {
        std::chrono::milliseconds took;
        std::chrono::milliseconds quietAfter;
    };
    for (const Case c : {Case{100ms, 2000ms}, Case{1000ms, 4000ms}, Case{0ms, 2000ms}, Case{600ms, 2400ms}})
        EXPECT_EQ(DownloadQueueScheduler::quietEnd(t0, t0 + c.took), t0 + c.took + c.quietAfter) << c.took.count();

    Rig rig(3);
    rig.unreachable.insert(QStringLiteral("alice"));
    const int before = rig.scheduler->passes();
    for (int i = 0; i < 20; ++i)
        rig.scheduler->scheduleSoon(true);
    rig.settle();
    EXPECT_EQ(rig.scheduler->passes(), before + 1); // many urgent requests in one turn: one pass
    rig.add(1, QStringLiteral("alice"));
    rig.settle();
    const int fruitless = rig.scheduler->passes();
    ASSERT_TRUE(rig.scheduler->quietUntil());
    EXPECT_EQ(*rig.scheduler->quietUntil(), rig.clock + 2s); // the fake clock stood still
    // Quiet: non-urgent requests start nothing until the period ends.
    rig.scheduler->scheduleSoon(false);
    rig.scheduler->scheduleSoon(false);
    rig.settle();
    EXPECT_EQ(rig.scheduler->passes(), fruitless);
    rig.unreachable.clear();
    rig.clock += 2s;
    EXPECT_TRUE(opsfixtures::until([&] { return rig.scheduler->passes() == fruitless + 1; }));
    rig.settle();
    EXPECT_EQ(rig.started.size(), 1u);
}

TEST(SchedulerPasses, AFullHouseEndsAPassWithoutPickingOrGoingQuiet)
{
    Rig rig(1);
    rig.add(1, QStringLiteral("alice"));
    rig.settle();
    ASSERT_EQ(rig.started.size(), 1u);
    rig.add(2, QStringLiteral("bob"));
    rig.settle();
    EXPECT_EQ(rig.started.size(), 1u);
    EXPECT_FALSE(rig.scheduler->quietUntil());
    // The end of the running download frees the slot for bob.
    rig.started[0]->result = ending(rig.started[0]->job, SingleDownloadState::completed());
    EXPECT_TRUE(opsfixtures::until([&] { return rig.started.size() == 2u; }));
    EXPECT_FALSE(rig.store->queue().entry(rig.started[0]->job.id)); // a completed file leaves the queue
}

// The tree of a download that is over goes where the scheduler's option sends it (in the
// application, the downloads' disk thread): the end of the run on the main thread deletes no file
// itself. Without the option the store deletes it at once. A paused download keeps its tree.
TEST(SchedulerEnds, AnOverDownloadsTreeIsHandedToTheRemovalAndAPausedOneKeepsIt)
{
    for (const bool handed : {true, false}) {
        SCOPED_TRACE(handed ? "handed to the removal" : "no removal given");
        std::vector<QUuid> handedOver;
        Rig rig(3, {}, [&](DownloadQueueScheduler::Options &o) {
            if (handed)
                o.removeTree = [&handedOver](const QUuid &id) { handedOver.push_back(id); };
        });
        const QUuid done = rig.add(1, QStringLiteral("alice"));
        const QUuid paused = rig.add(2, QStringLiteral("bob"));
        rig.settle();
        ASSERT_EQ(rig.started.size(), 2u);
        HashTree tree;
        tree.size = 2 * 1024;
        tree.leaves = {*TigerBase32::encode(QByteArray(24, '\1')), *TigerBase32::encode(QByteArray(24, '\2'))};
        for (const QUuid &id : {done, paused})
            ASSERT_TRUE(rig.store->trees().save(tree, id));
        for (const auto &d : rig.started)
            d->result = ending(d->job, d->job.id == done ? SingleDownloadState::completed()
                                                         : SingleDownloadState::paused(0, SingleDownloadPauseReason::user));
        // The paused one's end is settled once it no longer runs, or runs again.
        ASSERT_TRUE(opsfixtures::until([&] {
            return !rig.store->queue().entry(done) && (rig.started.size() > 2 || !rig.store->running().contains(paused));
        }));
        EXPECT_EQ(QFileInfo::exists(rig.store->trees().path(done)), handed);
        EXPECT_TRUE(QFileInfo::exists(rig.store->trees().path(paused)));
        EXPECT_EQ(handedOver, handed ? std::vector<QUuid>{done} : std::vector<QUuid>{});
    }
}

TEST(SchedulerFailures, TheBackOffLadderClimbsSixtyOneTwentyThreeHundred)
{
    Rig rig(3);
    const QUuid id = rig.add(1, QStringLiteral("alice"));
    rig.settle();
    ASSERT_EQ(rig.started.size(), 1u);
    const auto alice = source(QStringLiteral("alice"));
    for (const auto step : {60s, 120s, 300s, 300s}) {
        rig.scheduler->note(failed(false, false), alice, id);
        const auto h = rig.scheduler->sourceHealth().value(id).value(alice);
        ASSERT_TRUE(h.retryAt);
        EXPECT_EQ(*h.retryAt - rig.clock, step);
        EXPECT_EQ(h.retryDate, rig.wall.addSecs(std::chrono::seconds(step).count()));
        EXPECT_FALSE(rig.scheduler->personRest().contains(DownloadPerson{alice.hubAddress, alice.nickname}));
    }
    EXPECT_EQ(rig.scheduler->sourceHealth().value(id).value(alice).failures, 4);
    ASSERT_TRUE(rig.scheduler->nextRetry());
    EXPECT_EQ(*rig.scheduler->nextRetry(), rig.clock + 300s);
}

TEST(SchedulerFailures, NoSlotsRestsThePersonOnEveryHubWhereTheNicknameIsTheSamePerson)
{
    struct Case {
        std::optional<qint64> shareA, shareB;
        bool restsOnB;
    };
    for (const Case c : {Case{{}, {}, true}, Case{5000, 5000, true}, Case{5000, 0, true}, Case{5000, 7000, false}}) {
        Rig rig(3);
        if (c.shareA)
            rig.shares.insert(hub('A') + QStringLiteral(" alice"), *c.shareA);
        if (c.shareB)
            rig.shares.insert(hub('B') + QStringLiteral(" alice"), *c.shareB);
        const QUuid onA = rig.add(1, QStringLiteral("alice"), 'A');
        rig.add(2, QStringLiteral("alice"), 'B');
        rig.settle();
        ASSERT_TRUE(rig.startedIDs().contains(onA));
        rig.scheduler->note(failed(true, false), source(QStringLiteral("alice"), 'A'), onA);
        const auto &rest = rig.scheduler->personRest();
        const auto a = rest.value(DownloadPerson{hub('A'), QStringLiteral("alice")});
        ASSERT_TRUE(a.retryAt);
        EXPECT_EQ(*a.retryAt - rig.clock, 120s);
        EXPECT_TRUE(a.acrossHubs);
        EXPECT_EQ(rest.contains(DownloadPerson{hub('B'), QStringLiteral("alice")}), c.restsOnB);
        // The slot refusal is no ladder step: the source waits the same 120 s.
        EXPECT_EQ(*rig.scheduler->sourceHealth().value(onA).value(source(QStringLiteral("alice"), 'A')).retryAt -
                      rig.clock,
                  120s);
    }
}

TEST(SchedulerFailures, UnreachableClimbsTheLadderOnThatHubAlone)
{
    Rig rig(3);
    const QUuid onA = rig.add(1, QStringLiteral("alice"), 'A');
    rig.add(2, QStringLiteral("alice"), 'B');
    rig.settle();
    ASSERT_TRUE(rig.startedIDs().contains(onA));
    const DownloadPerson a{hub('A'), QStringLiteral("alice")};
    for (const auto step : {60s, 120s, 300s}) {
        rig.scheduler->note(failed(false, true), source(QStringLiteral("alice"), 'A'), onA);
        EXPECT_EQ(*rig.scheduler->personRest().value(a).retryAt - rig.clock, step);
        EXPECT_FALSE(rig.scheduler->personRest().value(a).acrossHubs);
        EXPECT_FALSE(rig.scheduler->personRest().contains(DownloadPerson{hub('B'), QStringLiteral("alice")}));
    }
    // A transfer from the person ends the rest.
    auto transferring = Report::of(Report::Kind::transferring);
    transferring.bytesPerSecond = 5000;
    rig.scheduler->note(transferring, source(QStringLiteral("alice"), 'A'), onA);
    EXPECT_FALSE(rig.scheduler->personRest().contains(a));
}

TEST(SchedulerFailures, BadDataAndMissingFilesTakeTheSourceOutForThatFile)
{
    Rig rig(3);
    auto shared = job(rig.downloads(), 1, QStringLiteral("alice"), hub('A'));
    ASSERT_TRUE(rig.store->add(shared));
    ASSERT_EQ(rig.store->addSources({source(QStringLiteral("alice"), 'B'), source(QStringLiteral("bob"))}, shared.id),
              2);
    rig.settle();
    ASSERT_TRUE(rig.startedIDs().contains(shared.id));
    rig.scheduler->note(Report::of(Report::Kind::badData), source(QStringLiteral("alice"), 'A'), shared.id);
    const auto health = rig.scheduler->sourceHealth().value(shared.id);
    EXPECT_TRUE(health.value(source(QStringLiteral("alice"), 'A')).bad);
    EXPECT_TRUE(health.value(source(QStringLiteral("alice"), 'B')).bad); // the same person elsewhere
    EXPECT_FALSE(health.contains(source(QStringLiteral("bob"))));
    rig.scheduler->note(Report::of(Report::Kind::fileUnavailable), source(QStringLiteral("bob")), shared.id);
    EXPECT_TRUE(rig.scheduler->sourceHealth().value(shared.id).value(source(QStringLiteral("bob"))).unavailable);
    const auto entry = rig.store->queue().entry(shared.id);
    EXPECT_FALSE(rig.scheduler->candidate(*entry, {}, rig.clock, nullptr));
}

TEST(SchedulerSources, StandInConnectionsStayOnePerHub)
{
    Rig rig(0);
    const QUuid first = rig.scheduler->uncachedHubConnection(hub('C'));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(rig.scheduler->uncachedHubConnection(hub('C')), first);
    EXPECT_EQ(rig.scheduler->standInConnections().size(), 1);
}

TEST(SchedulerPicks, ListsAndStandInsOfPeopleAndHubsNoLongerQueuedAreLetGo)
{
    Rig rig(0);
    QSet<QUuid> ids;
    for (int i = 0; i < 100; ++i) {
        auto j = job(rig.downloads(), i, QStringLiteral("p%1").arg(i), QStringLiteral("adc://127.0.1.%1:1511").arg(i + 1));
        ASSERT_TRUE(rig.store->add(j));
        ids.insert(j.id);
    }
    DownloadQueueScheduler::HubReach reach;
    syncwait::wait(rig.scheduler->pick(1, reach, rig.clock));
    EXPECT_EQ(rig.scheduler->shortlists().size(), 100);
    EXPECT_EQ(rig.scheduler->standInConnections().size(), 100);
    // Records of files that wait and rests of people that ran out.
    for (const QUuid &id : ids)
        rig.scheduler->noteFailure(source(QStringLiteral("x")), id, false, QStringLiteral("x"), std::nullopt, false,
                                   std::nullopt, std::nullopt, std::nullopt);
    rig.scheduler->restPerson(DownloadSource{QStringLiteral("adc://127.0.1.1:1511"), QStringLiteral("p0"), {}}, 1s,
                              std::nullopt, false, std::nullopt, std::nullopt, std::nullopt);
    rig.scheduler->restPerson(DownloadSource{QStringLiteral("adc://127.0.1.2:1511"), QStringLiteral("p1"), {}}, 1h,
                              std::nullopt, false, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(rig.scheduler->sourceHealth().size(), 100);
    EXPECT_EQ(rig.store->queue().routeScheduleVersions().size(), 100);
    rig.store->remove(ids);
    rig.add(1000, QStringLiteral("last"));
    rig.clock += 2s;
    DownloadQueueScheduler::HubReach again;
    syncwait::wait(rig.scheduler->pick(1, again, rig.clock));
    EXPECT_EQ(rig.scheduler->shortlists().size(), 1);
    EXPECT_EQ(rig.scheduler->standInConnections().size(), 1);
    EXPECT_EQ(rig.store->queue().routeScheduleVersions().size(), 1);
    EXPECT_TRUE(rig.scheduler->sourceHealth().isEmpty());
    // A rest still running is kept: the person may come back through another file.
    const DownloadPerson stillResting{QStringLiteral("adc://127.0.1.2:1511"), QStringLiteral("p1")};
    EXPECT_EQ(rig.scheduler->personRest().keys(), QList<DownloadPerson>{stillResting});
}

TEST(SchedulerFailures, TheSameNicknameOnAnotherHubSharesBadDataUnlessBothSharesDiffer)
{
    struct Case {
        std::optional<qint64> shareA, shareB;
        bool samePerson;
    };
    for (const Case c : {Case{{}, {}, true}, Case{5000, {}, true}, Case{5000, 5000, true}, Case{5000, 0, true},
                         Case{5000, 7000, false}}) {
        Rig rig(3);
        if (c.shareA)
            rig.shares.insert(hub('A') + QStringLiteral(" alice"), *c.shareA);
        if (c.shareB)
            rig.shares.insert(hub('B') + QStringLiteral(" alice"), *c.shareB);
        const QUuid id = rig.add(1, QStringLiteral("alice"), 'A');
        ASSERT_EQ(rig.store->addSources({source(QStringLiteral("alice"), 'B')}, id), 1);
        rig.settle();
        ASSERT_TRUE(rig.startedIDs().contains(id));
        EXPECT_EQ(rig.scheduler->peopleCount(*rig.store->queue().entry(id)), c.samePerson ? 1 : 2);
        rig.scheduler->note(Report::of(Report::Kind::badData), source(QStringLiteral("alice"), 'A'), id);
        const auto health = rig.scheduler->sourceHealth().value(id);
        EXPECT_TRUE(health.value(source(QStringLiteral("alice"), 'A')).bad);
        EXPECT_EQ(health.value(source(QStringLiteral("alice"), 'B')).bad, c.samePerson);
        // Another person on B stays usable for this file; the same one does not.
        EXPECT_EQ(rig.scheduler->candidate(*rig.store->queue().entry(id), {}, rig.clock, nullptr).has_value(),
                  !c.samePerson);
    }
}

TEST(SchedulerFailures, RestingPeopleAreListedEarliestRetryFirstWithTheirReason)
{
    Rig rig(3);
    const QUuid alice = rig.add(1, QStringLiteral("alice"));
    rig.add(2, QStringLiteral("alice"));
    const QUuid bob = rig.add(3, QStringLiteral("bob"));
    rig.add(4, QStringLiteral("frank"));
    rig.settle();
    ASSERT_TRUE(rig.startedIDs().contains(alice) && rig.startedIDs().contains(bob));
    rig.scheduler->note(failed(true, false), source(QStringLiteral("alice")), alice);
    auto lost = failed(false, true);
    lost.detail = QStringLiteral("timed out");
    rig.scheduler->note(lost, source(QStringLiteral("bob")), bob);
    rig.scheduler->restPerson(source(QStringLiteral("frank")), 90s, std::nullopt, false, std::nullopt, std::nullopt,
                              std::nullopt);
    // Resting but queued for nothing, or a rest that has run out: not listed.
    rig.scheduler->restPerson(source(QStringLiteral("dave")), 600s, QStringLiteral("x"), false, std::nullopt,
                              std::nullopt, std::nullopt);
    rig.scheduler->restPerson(source(QStringLiteral("frank"), 'B'), 1s, QStringLiteral("x"), false, std::nullopt,
                              std::nullopt, std::nullopt);
    rig.add(5, QStringLiteral("frank"), 'B');
    rig.clock += 2s;

    const auto rows = rig.scheduler->restingPeople(100);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].person.nickname, QStringLiteral("bob"));
    EXPECT_EQ(rows[0].problem, title(SingleDownloadFailure::peerRejected) + QStringLiteral(" · timed out"));
    EXPECT_EQ(rows[0].retry, rig.wall.addSecs(60));
    EXPECT_EQ(rows[1].person.nickname, QStringLiteral("frank"));
    EXPECT_EQ(rows[1].problem, L10n::tr(ru("Не ответил")));
    EXPECT_EQ(rows[2].person.nickname, QStringLiteral("alice"));
    EXPECT_EQ(rows[2].problem, PeerFileListError(PeerFileListError::Kind::noSlots).errorDescription());
    EXPECT_EQ(rows[2].files, 2);
    EXPECT_EQ(rows[2].id(), hub('A') + QChar(0x0001) + QStringLiteral("alice"));
    EXPECT_EQ(rig.scheduler->restingPeople(2).size(), 2u);
    EXPECT_TRUE(rig.scheduler->restingPeople(0).empty());
}

TEST(SchedulerPicks, AtMostSoManyShortListsAndAFullMapKeepsTheSameOnesFromPassToPass)
{
    Rig rig(1);
    const qsizetype people = DownloadQueueScheduler::shortlistLimit + 40;
    DownloadQueueStore::PreparedBatch batch;
    for (qsizetype i = 0; i < people; ++i) {
        auto j = job(rig.downloads(), i, QStringLiteral("p%1").arg(i), hub('A'));
        batch.jobs.emplace_back(j.selection.remoteName, std::move(j));
    }
    opsfixtures::addAll(*rig.store, std::move(batch));
    ASSERT_EQ(rig.store->queue().routes().size(), people);
    rig.settle();
    ASSERT_EQ(rig.started.size(), 1u);
    ASSERT_GE(rig.scheduler->scans(), people - 1);
    EXPECT_EQ(rig.scheduler->shortlists().size(), DownloadQueueScheduler::shortlistLimit);
    // Another pass: only the list stored last in a pass changed hands, so only the people
    // without a list are looked at again and the others' lists are reused.
    const qint64 before = rig.scheduler->scans();
    rig.scheduler->scheduleSoon(true);
    rig.settle();
    EXPECT_LE(rig.scheduler->scans() - before, 42);
    EXPECT_EQ(rig.scheduler->shortlists().size(), DownloadQueueScheduler::shortlistLimit);
}

TEST(SchedulerFailures, AThirdWholeFileMismatchAsksForAnotherSource)
{
    Rig rig;
    const QUuid id = rig.add(1, QStringLiteral("alice"));
    for (qint64 round = 1; round <= DownloadQueueScheduler::mismatchesBeforeNotice; ++round) {
        SCOPED_TRACE(round);
        rig.settle();
        ASSERT_EQ(qint64(rig.started.size()), round);
        FakeDownload &run = *rig.started.back();
        run.restarted = true;
        run.result = ending(run.job, SingleDownloadState::authorized());
        ASSERT_TRUE(opsfixtures::until([&] { return rig.scheduler->wholeFileMismatches(id) == round; }));
        const auto entry = rig.store->queue().entry(id);
        ASSERT_TRUE(entry);
        EXPECT_FALSE(entry->partial) << "the bytes it had are forgotten";
        EXPECT_FALSE(entry->held);
        if (round < DownloadQueueScheduler::mismatchesBeforeNotice)
            EXPECT_FALSE(entry->problem);
        else
            EXPECT_EQ(entry->problem, L10n::tr(ru("TTH не сошёлся три раза, нужен другой источник")));
    }
    // A run that ends for good forgets the count.
    rig.store->resume({id});
    rig.settle();
    ASSERT_EQ(rig.started.size(), 4u);
    FakeDownload &last = *rig.started.back();
    last.result = ending(last.job, SingleDownloadState::completed());
    ASSERT_TRUE(opsfixtures::until([&] { return !rig.store->queue().entry(id); }));
    EXPECT_EQ(rig.scheduler->wholeFileMismatches(id), 0);
}

TEST(SchedulerFailures, ARunPausedWithAProblemKeepsItsBytesAndWaitsForTheUsersResume)
{
    // A run that ends paused although nothing was proven against its bytes (its tree helper could
    // not check them, a write failed) keeps its partial file and done ranges in the entry, which
    // shows why and is not started again in this session until the user resumes it.
    Rig rig;
    const QUuid id = rig.add(1, QStringLiteral("alice"));
    rig.settle();
    ASSERT_EQ(rig.started.size(), 1u);
    FakeDownload &run = *rig.started.back();
    const QString problem = title(SingleDownloadFailure::writeFailed);
    run.problem = problem;
    run.kept = ByteRanges({{0, 600}});
    run.identity = SingleDownloadPartialFile::Identity{7, 42};
    run.result = ending(run.job, SingleDownloadState::paused(600, SingleDownloadPauseReason::restart));
    ASSERT_TRUE(opsfixtures::until([&] { return rig.store->running().isEmpty(); }));
    auto entry = rig.store->queue().entry(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->job.state.kind(), SingleDownloadState::Kind::paused);
    EXPECT_EQ(entry->problem, problem);
    EXPECT_EQ(entry->doneRanges(), ByteRanges({{0, 600}}));
    EXPECT_EQ(entry->partial, run.identity);
    // Passes come and go, the sources' rests end: it waits.
    rig.clock += 1h;
    const int passes = rig.scheduler->passes();
    rig.scheduler->scheduleSoon(true);
    rig.settle();
    EXPECT_GT(rig.scheduler->passes(), passes);
    EXPECT_EQ(rig.started.size(), 1u);

    rig.store->resume({id});
    rig.settle();
    ASSERT_EQ(rig.started.size(), 2u);
    entry = rig.store->queue().entry(id);
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->problem);
    EXPECT_EQ(rig.started.back()->job.state.kind(), SingleDownloadState::Kind::paused) << "it goes on from its bytes";
    EXPECT_EQ(rig.started.back()->job.state.received(), 600);
}

TEST(SchedulerFailures, ARemovedEntryForgetsItsWholeFileMismatches)
{
    Rig rig;
    const QUuid id = rig.add(1, QStringLiteral("alice"));
    rig.settle();
    ASSERT_EQ(rig.started.size(), 1u);
    // The run started over once, then the user paused the file: it no longer runs.
    rig.started.back()->restarted = true;
    rig.store->pause({id});
    ASSERT_TRUE(opsfixtures::until([&] { return rig.scheduler->wholeFileMismatches(id) == 1 && rig.store->running().isEmpty(); }));
    rig.store->remove({id});
    ASSERT_FALSE(rig.store->queue().entry(id));
    EXPECT_EQ(rig.scheduler->wholeFileMismatches(id), 0);
}

namespace {
// The threads a background restore starts (its read and the workers the read starts) wait until
// released: the read waits, however long the test needs.
struct HeldStart {
    struct State {
        std::atomic<bool> released = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    ~HeldStart() { release(); }
    void release() { state->released = true; }
    StartThread starter() const
    {
        return [state = state](std::function<void()> run) {
            std::thread([state, run = std::move(run)] {
                while (!state->released)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                run();
            }).detach();
        };
    }
};

// A launch whose saved queue holds one file and is read in the background, held back until the
// test lets it through; meanwhile the same file is queued again at the same place.
class SchedulerRestore : public ::testing::Test {
protected:
    void SetUp() override
    {
        held = std::make_unique<Rig>(3, [this](DownloadQueueStore::Options &o) {
            // The rig's downloads folder, beside the queue's own.
            auto row = storefixtures::record(1, QFileInfo(o.journal.directory()).path() + QStringLiteral("/Downloads"));
            row.size = 1000; // the very file queued again below: its root and its size
            saved = row.jobID;
            EXPECT_TRUE(o.journal.write({row}, {}, 2));
            o.backgroundRestoreBytes = 1; // any saved queue is read in the background
            o.startThread = pool.starter();
        });
        ASSERT_TRUE(held->store->restoring());
        early = held->add(1, QStringLiteral("alice"));
    }
    // A test that ends early lets the read through too: the rig's quit waits for it.
    void TearDown() override { pool.release(); }

    HeldStart pool;
    QUuid saved;
    QUuid early;
    std::unique_ptr<Rig> held;
};
} // namespace

TEST_F(SchedulerRestore, NothingStartsWhileTheSavedQueueIsReadAndTheRestoredEntryRunsAfterwards)
{
    // The early entry must not start: the restored one takes it over, with its
    // progress, and a download of the early one would go on without an entry.
    Rig &rig = *held;
    rig.settle();
    EXPECT_TRUE(rig.started.empty()) << "a file started while the saved queue was read";
    ASSERT_TRUE(rig.store->restoring());

    pool.release();
    ASSERT_TRUE(opsfixtures::until([&] { return !rig.store->restoring(); }));
    rig.settle();
    // Should the saved entry be missing: what the queue, the store's message and the folder of
    // the saved queue hold (an unreadable file set aside shows there), and which rows it has.
    const auto found = [&] {
        std::string text = "saved " + saved.toString().toStdString() + ", early " + early.toString().toStdString();
        for (const DownloadQueueEntry &entry : rig.store->queue().entries())
            text += "\nentry " + entry.id().toString().toStdString() + " sources " + std::to_string(entry.sources.size())
                + (entry.problem ? " problem " + entry.problem->toStdString() : std::string());
        text += "\nmessage: " + rig.store->message().value_or(QStringLiteral("(none)")).toStdString();
        text += "\nfiles: " + QDir(rig.queueFolder()).entryList(QDir::Files).join(u' ').toStdString();
        for (const auto &row : rig.saved())
            text += "\nrow " + row.jobID.toString().toStdString();
        return text;
    };
    EXPECT_FALSE(rig.store->queue().entry(early)) << found();
    const auto restored = rig.store->queue().entry(saved);
    ASSERT_TRUE(restored) << found();
    EXPECT_EQ(restored->sources.size(), 2u) << "the early entry's source joins the restored one";
    EXPECT_EQ(rig.startedIDs(), QSet<QUuid>{saved});
}

TEST_F(SchedulerRestore, QuittingWhileTheSavedQueueIsReadKeepsTheSavedEntryWithTheNewSource)
{
    // The same file is queued again while the saved queue is read, and the user quits before the
    // read ends. What is saved must be the saved entry, which holds the progress, with the new
    // source: a row of the new entry written beside it would come first at the next launch (it
    // sits at the front of the order) and push the saved one, with its progress, out of the queue.
    Rig &rig = *held;
    bool stopped = false;
    // The closure outlives the call: the coroutine reads its captures after it first waits.
    const auto quit = [&]() -> QCoro::Task<> {
        co_await rig.store->stop();
        stopped = true;
    };
    auto quitting = quit();
    rig.settle();
    EXPECT_FALSE(stopped) << "the quit ended before the saved queue was in";
    pool.release();
    ASSERT_TRUE(opsfixtures::until([&] { return stopped; }));

    const auto rows = rig.saved();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().jobID, saved);
    EXPECT_NE(rows.front().jobID, early);
    EXPECT_EQ(rows.front().sources.size(), 2u) << "the new entry's source joins the saved one";

    // The next launch finds the saved entry, whatever order the rows come back in.
    rig.scheduler.reset();
    rig.store = rig.make();
    ASSERT_TRUE(opsfixtures::until([&] { return !rig.store->restoring(); }));
    EXPECT_TRUE(rig.store->queue().entry(saved));
    EXPECT_FALSE(rig.store->queue().entry(early));
}
