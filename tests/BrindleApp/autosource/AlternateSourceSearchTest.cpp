// The alternate-source search with a real queue store and scheduler and hubs of the test's own:
// its settings, the choice of the file a round searches, a round's answers, and list matching.
#include "AutoSourceFixtures.h"
#include "BrindleApp/autosource/AutoSourceSettings.h"
#include "BrindleApp/downloadfrontend/FrontEndFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace autosource;
using Policy = AlternateSourceSearch::Policy;

// Everything one test needs, wired together. The search is built on references to the rig's store,
// scheduler and settings, so rig is declared before it and outlives it. The hubs are shared,
// because fetches handed to the search hold them too.
struct Fixture {
    schedfixtures::Rig rig{1};
    std::shared_ptr<FakeHubs> hubs = std::make_shared<FakeHubs>();
    std::unique_ptr<AlternateSourceSearch> search;

    // Without a policy the search takes its interval from the settings. With on left true the loop
    // is already switched on when the test body begins.
    explicit Fixture(std::optional<Policy> policy = quick(), bool on = true)
    {
        make(policy);
        search->setOn(on);
    }
    // Replaces the search over the same queue and settings, as a restart would, with nothing
    // remembered from earlier rounds. The old one is destroyed first, so two searches are not
    // attached to the scheduler at once. The new one isn't switched on here; a test that needs
    // that calls setOn() afterwards.
    void make(std::optional<Policy> policy)
    {
        search.reset();
        search = std::make_unique<AlternateSourceSearch>(*rig.store, *rig.scheduler, hubs, *rig.defaults, policy);
    }
    // Runs one round directly and blocks until its coroutine has finished, so a test need not wait
    // for the loop's interval.
    std::optional<AlternateSourceSearch::Outcome> round()
    {
        return syncwait::wait(search->round());
    }
    // The reference stays good when further hubs are added, since the vector holds pointers, but
    // ends when the test clears hubs.
    FakeHub &hub(char name = 'A')
    {
        hubs->hubs.push_back(std::make_shared<FakeHub>(schedfixtures::hub(name)));
        return *hubs->hubs.back();
    }
    // The id must still be in the queue: the entry is dereferenced unchecked.
    QString nameOf(const QUuid &id) const { return rig.store->queue().entry(id)->job.selection.remoteName; }
};

// An answer that fits the job by both size and root. Tests spoil one field of it at a time to show
// which answers are refused.
HubSearchResult answer(const QString &nick, const SingleDownloadJob &job, const QString &path)
{
    HubSearchResult r;
    r.id = QUuid::createUuid().toString();
    r.nick = nick;
    r.path = path;
    r.size = job.selection.size;
    r.tth = job.selection.tth.base32();
    return r;
}

} // namespace

// The setting is stored in whole minutes while the policy holds a duration, so both sides are
// checked. Stored values outside the accepted choices fall back to two minutes: 3 gives 120
// seconds, while 5 gives 300.
TEST(AlternateSourceSearch, TheIntervalSettingAndTheSwitchAreReadAndWrittenOnlyWhenTheyChange)
{
    const struct {
        std::optional<qint64> stored;
        qint64 seconds;
    } cases[] = {{std::nullopt, 120}, {0, 120}, {3, 120}, {60, 120}, {1, 60}, {2, 120}, {5, 300}, {10, 600}};
    for (const auto &c : cases) {
        Fixture f(std::nullopt, false);
        // The setting is written after the fixture has built its first search, so make() below is
        // needed to have it read by a new one.
        if (c.stored)
            f.rig.defaults->set(AlternateSourceSearch::intervalKey, *c.stored);
        f.make(std::nullopt);
        // A case with nothing stored shows as -1 in a failure message, which tells it apart from
        // the stored 0.
        EXPECT_EQ(f.search->policy().interval, std::chrono::seconds(c.seconds)) << c.stored.value_or(-1);
        EXPECT_FALSE(f.search->isOn());
        EXPECT_FALSE(f.search->loopRunning());
    }

    Fixture f(std::nullopt, false);
    AlternateSearchSettings pane(*f.search);
    // Seven minutes is not one of the accepted choices, and two equals the default already in
    // force. Neither may leave a key behind, or a default would be frozen into the settings.
    f.search->setIntervalMinutes(7);
    f.search->setIntervalMinutes(2);
    EXPECT_FALSE(f.rig.defaults->contains(AlternateSourceSearch::intervalKey)) << "invalid or unchanged: nothing written";
    f.search->setIntervalMinutes(10);
    EXPECT_EQ(f.rig.defaults->integer(AlternateSourceSearch::intervalKey), 10);
    EXPECT_EQ(pane.intervalSeconds(), 600);
    EXPECT_FALSE(f.search->loopRunning()) << "changing the interval while off starts nothing";
    // The pane goes through the same search object, so its switch must both start the loop and
    // store the choice.
    pane.setOn(true);
    EXPECT_TRUE(f.search->loopRunning());
    EXPECT_EQ(f.rig.defaults->boolValue(AlternateSourceSearch::onKey), true);

    // A given policy of half a minute counts as one minute.
    Policy halfMinute = quick();
    // Thirty seconds can't be written as whole minutes. Choosing one minute then counts as no
    // change: the policy keeps its 30 seconds and no key is stored.
    halfMinute.interval = 30'000ms;
    Fixture g(halfMinute, false);
    g.search->setIntervalMinutes(1);
    EXPECT_EQ(g.search->policy().interval, 30'000ms);
    EXPECT_FALSE(g.rig.defaults->contains(AlternateSourceSearch::intervalKey));
}

// Here the loop itself runs the rounds, with the interval cut to 40 ms. No hub is added, so a
// finished round shows as an outcome with zero hubs.
TEST(AlternateSourceSearch, TheLoopExploresReserveHubsBeforeARoundOnlyWithSomethingQueued)
{
    Policy fast = quick();
    fast.interval = 40ms;
    Fixture f(fast);
    // The condition is false throughout, so this just lets events run for 300 ms, about seven
    // intervals.
    opsfixtures::until([] { return false; }, 300); // several intervals
    EXPECT_EQ(f.hubs->reserves, 0) << "an empty queue: no reserve step";
    EXPECT_FALSE(f.search->last()) << "an empty queue: no outcome";

    // Alice is made unreachable before the file is added, so the file can't start and stays queued
    // for the loop to find.
    f.rig.unreachable.insert(QStringLiteral("alice"));
    f.rig.add(1, QStringLiteral("alice"));
    ASSERT_TRUE(opsfixtures::until([&] { return f.search->last().has_value(); }, 5000));
    EXPECT_GE(f.hubs->reserves, 1);
    EXPECT_EQ(f.search->last()->hubs, 0);
    EXPECT_FALSE(f.search->searching());

    f.search->setOn(false);
    EXPECT_FALSE(f.search->loopRunning());
    // The count is taken after switching off; the 150 ms that follow would hold three more
    // intervals if the loop still ran.
    const int reserves = f.hubs->reserves;
    opsfixtures::until([] { return false; }, 150);
    EXPECT_EQ(f.hubs->reserves, reserves) << "switched off: no further rounds";
}

// The four files cover one state each: downloading, waiting for the slot, without a reachable
// person, and paused. No hub is added, so each round ends at once, yet its outcome still names the
// file it chose.
TEST(AlternateSourceSearch, ARoundPrefersFilesNobodyCanServeThenIdleFilesThenDownloadsShortOfPeople)
{
    Fixture f;
    f.rig.unreachable.insert(QStringLiteral("gone"));
    const QUuid busy = f.rig.add(1, QStringLiteral("busy"));
    // The busy file has to occupy the slot before the next is added, otherwise either of them
    // could be the one that runs.
    f.rig.settle();
    ASSERT_FALSE(f.rig.scheduler->activeSources().value(busy).isEmpty()) << "the only file slot serves it";
    const QUuid idle = f.rig.add(2, QStringLiteral("idle"));
    const QUuid nobody = f.rig.add(3, QStringLiteral("gone"));
    const QUuid held = f.rig.add(4, QStringLiteral("gone"));
    // The paused file has nobody reachable either. Without the pause it would compete for first
    // place; its absence from the picks shows that held files are passed over.
    f.rig.store->pause({held});
    f.rig.settle();

    QStringList picked;
    // A file searched lately is skipped while another candidate is left. Three rounds use up the
    // three candidates, and the fourth begins again with the most urgent one.
    for (int i = 0; i < 4; ++i)
        picked << f.round()->file;
    EXPECT_EQ(picked, (QStringList{f.nameOf(nobody), f.nameOf(idle), f.nameOf(busy), f.nameOf(nobody)}));
    // The memory was emptied when no candidate remained, so it holds the fourth round's file
    // alone, not three or four.
    EXPECT_EQ(f.search->recent().size(), 1) << "all were searched lately: the memory starts again";

    // A download that has enough people is never searched.
    Policy one = quick();
    // With one person counting as enough, the busy file's single active source takes it out of the
    // choice. Two candidates remain, so the third round already returns to the first. The new
    // search also starts with an empty memory, which makes the order predictable.
    one.sources = 1;
    f.make(one);
    f.search->setOn(true);
    picked.clear();
    for (int i = 0; i < 3; ++i)
        picked << f.round()->file;
    EXPECT_EQ(picked, (QStringList{f.nameOf(nobody), f.nameOf(idle), f.nameOf(nobody)}));
}

// Follows six answers from one hub through a round. Two count, both from bob; the others fail on
// the user's own nick, a different size, being a folder, or lacking a root. Hence found is 2 and
// added is 1.
TEST(AlternateSourceSearch, ARoundAddsTheAnsweringPeopleAndHandsTheirListsToListMatching)
{
    LogLines log;
    Fixture f;
    f.rig.unreachable.insert(QStringLiteral("alice"));
    const QUuid id = f.rig.add(1, QStringLiteral("alice"));
    const SingleDownloadJob job = f.rig.store->queue().entry(id)->job;
    FakeHub &a = f.hub('A');
    auto other = job;
    // One byte more is enough to refuse the answer, although its root is the same.
    other.selection.size += 1;
    auto folder = answer(QStringLiteral("dave"), job, QStringLiteral("Music"));
    folder.isDirectory = true;
    auto noTree = answer(QStringLiteral("erin"), job, QStringLiteral("x"));
    noTree.tth.reset();
    a.answers = {answer(QStringLiteral("bob"), job, QStringLiteral("Music\\Album//track.flac")),
                 answer(QStringLiteral("bob"), job, QStringLiteral("/Other/track.flac")),
                 answer(QStringLiteral("me"), job, QStringLiteral("mine")),
                 answer(QStringLiteral("carol"), other, QStringLiteral("bigger")), folder, noTree};
    FakeHub &gone = f.hub('B');
    // This hub is connected but declines the search, so it isn't counted in the outcome's hubs.
    gone.takes = false;

    const auto outcome = f.round();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->hubs, 1);
    EXPECT_EQ(outcome->found, 2);
    EXPECT_EQ(outcome->added, 1);
    // The value returned to the caller and the one kept for display must be the same outcome.
    EXPECT_EQ(f.search->last(), outcome);
    EXPECT_FALSE(f.search->searching());
    ASSERT_EQ(a.queued.size(), 1u);
    // The search asks for the root itself, not for the file's name.
    EXPECT_EQ(a.queued[0].query, job.selection.tth.base32());
    EXPECT_EQ(a.closed, 1);
    EXPECT_TRUE(a.workspace.documents().empty());
    EXPECT_EQ(gone.closed, 1) << "a hub that does not take the search has its document closed at once";
    const auto entry = f.rig.store->queue().entry(id);
    ASSERT_EQ(entry->sources.size(), 2u);
    // This comparison passes with an empty path, so two sources are equal by hub and nick whatever
    // their paths. That is why bob's second answer adds nothing, and why the path needs its own
    // check below.
    EXPECT_EQ(entry->sources[1], (DownloadSource{schedfixtures::hub('A'), QStringLiteral("bob"), QString()}));
    // The first answer's path is the one kept, brought into one form: the backslash becomes a
    // slash, the doubled slash is merged and a leading slash is added.
    EXPECT_EQ(entry->sources[1].remotePath, QStringLiteral("/Music/Album/track.flac"));
    EXPECT_EQ(log.starting(QStringLiteral("search=start hubs=1 pendingLists=0")), 1);
    EXPECT_EQ(log.starting(QStringLiteral("search=complete hubs=1 answers=2 added=1")), 1);
    // Bob was offered to list matching twice, and is asked for once.
    ASSERT_TRUE(opsfixtures::until([&] { return !f.hubs->fetched.empty(); }));
    EXPECT_EQ(f.hubs->fetched.size(), 1u);
    EXPECT_EQ(f.hubs->fetched[0].nickname, QStringLiteral("bob"));

    // Without a hub the round ends at once, without a line in the log.
    f.hubs->hubs.clear();
    const auto empty = f.round();
    EXPECT_EQ(std::tuple(empty->hubs, empty->found, empty->added), std::tuple(0, 0, 0));
    // Still the two lines of the first round, its start and its completion.
    EXPECT_EQ(log.starting(QStringLiteral("search=")), 2);
}

// Covers who may be matched again within the hour. A person is told apart by nick and, where
// known, by share size, so the same nick on two hubs counts as one person until the sizes differ.
TEST(AlternateSourceSearch, ListsMatchAgainstTheQueueOncePerPersonAndHour)
{
    LogLines log;
    Fixture f;
    f.rig.unreachable.insert(QStringLiteral("alice"));
    const QUuid id = f.rig.add(7, QStringLiteral("alice"));
    const auto job = f.rig.store->queue().entry(id)->job;
    // The file is built from the same number, 7, as the queued job, which gives it the same root.
    // The list has three nodes: root, folder and file, with the file at index 2.
    const DCFileList list = frontend::list(frontend::folder(QStringLiteral("Share"), frontend::file(QStringLiteral("same.bin"), job.selection.size, 7)));
    ASSERT_EQ(*list.tth(2), job.selection.tth.base32());
    // Each fetch from here on gets this list at once, so what the test counts is whether a fetch
    // happens at all.
    f.hubs->answer = [&](const RemoteFileListSource &) { return std::optional(Result<DCFileList, FileListFailure>(list)); };

    const auto bob = person(QStringLiteral("bob"));
    // The fetch runs later, from the matching task, so it holds its own copy of the person and a
    // share in the hubs.
    f.search->considerList(bob, false, [hubs = f.hubs, bob](std::stop_token s) { return hubs->fetchList(bob, s); });
    ASSERT_TRUE(opsfixtures::until([&] { return log.starting(QStringLiteral("list=matched")) == 1; }));
    EXPECT_EQ(log.kept.filter(QStringLiteral("list=matched")).front(), QStringLiteral("list=matched nodes=3 matches=1 added=1 full=0"));
    EXPECT_EQ(f.rig.store->queue().entry(id)->sources.size(), 2u);

    // Bob again on the same hub or another one (shares unknown: the same person): not fetched again.
    f.search->considerList(bob, false, [hubs = f.hubs, bob](std::stop_token s) { return hubs->fetchList(bob, s); });
    // An empty fetch function will do, because the request is refused before it could be called.
    f.search->considerList(person(QStringLiteral("bob"), 'B'), false, {});
    EXPECT_EQ(f.search->pendingLists(), 0);
    // ... unless both hubs show different shares for him.
    f.rig.shares.insert(schedfixtures::hub('A') + QStringLiteral(" bob"), 10);
    f.rig.shares.insert(schedfixtures::hub('B') + QStringLiteral(" bob"), 20);
    f.search->considerList(person(QStringLiteral("bob"), 'B'), false,
                           [hubs = f.hubs](std::stop_token s) { return hubs->fetchList(person(QStringLiteral("bob"), 'B'), s); });
    EXPECT_EQ(f.search->pendingLists(), 1);
    ASSERT_TRUE(opsfixtures::until([&] { return log.starting(QStringLiteral("list=matched")) == 2; }));

    // An opened list is matched without a download, also twice within the hour.
    const qsizetype fetches = qsizetype(f.hubs->fetched.size());
    f.search->matchOpenedList(list, bob);
    // The first match must be finished before the list is offered again, so that the second offer
    // is judged on its own.
    ASSERT_TRUE(opsfixtures::until([&] { return log.starting(QStringLiteral("list=matched")) == 3; }));
    f.search->matchOpenedList(list, bob);
    ASSERT_TRUE(opsfixtures::until([&] { return log.starting(QStringLiteral("list=matched")) == 4; }));
    EXPECT_EQ(qsizetype(f.hubs->fetched.size()), fetches);

    // Switched off, nothing is considered.
    f.search->setOn(false);
    // Zed has not been seen before, so the hourly limit can't be what keeps him out; it is the
    // switch.
    f.search->matchOpenedList(list, person(QStringLiteral("zed")));
    EXPECT_EQ(f.search->pendingLists(), 0);
}

// The pending list holds sixteen requests. When it is full, a newcomer takes the place of a retry,
// or else of the later request of someone waiting twice; with neither present the newcomer is
// refused.
TEST(AlternateSourceSearch, AFullPendingListGivesWayToANewPersonOnlyFromARetryOrARepeatedPerson)
{
    Fixture f;
    const auto never = [](const RemoteFileListSource &) -> std::optional<Result<DCFileList, FileListFailure>> {
        return std::nullopt;
    };
    f.hubs->answer = [](const RemoteFileListSource &s) -> std::optional<Result<DCFileList, FileListFailure>> {
        if (s.nickname == QStringLiteral("p0"))
            return Result<DCFileList, FileListFailure>::failure(HubFileListError::Kind::busy);
        return std::nullopt;
    };
    const auto offer = [&](const RemoteFileListSource &s) {
        f.search->considerList(s, false, [hubs = f.hubs, s](std::stop_token t) { return hubs->fetchList(s, t); });
    };
    offer(person(QStringLiteral("p0")));
    // The second half of each pending pair marks a retry. With the retry wait of a minute, p0
    // stays in the list for the rest of this part.
    ASSERT_TRUE(opsfixtures::until([&] {
        const auto p = f.search->pendingRequests();
        return p.size() == 1 && p[0].second;
    })) << "a busy peer's request comes back as a retry";
    f.hubs->answer = never;
    // Fifteen fresh people join it before the matching task looks again.
    for (int i = 1; i < 16; ++i)
        offer(person(QStringLiteral("p%1").arg(i)));
    ASSERT_EQ(f.search->pendingLists(), 16);
    offer(person(QStringLiteral("new")));
    auto pending = f.search->pendingRequests();
    ASSERT_EQ(pending.size(), 16u);
    // The newcomer joins at the end; the retry it displaced is gone and the size stays 16.
    EXPECT_EQ(pending.back().first.nickname, QStringLiteral("new"));
    EXPECT_TRUE(std::none_of(pending.begin(), pending.end(), [](const auto &p) { return p.first.nickname == QStringLiteral("p0"); }));

    // No retry left: a sixteenth person is refused, unless someone waits twice (on two hubs).
    offer(person(QStringLiteral("late")));
    EXPECT_EQ(f.search->pendingRequests().back().first.nickname, QStringLiteral("new"));
    // Switching off and on empties the pending list, so the second part starts from zero.
    f.search->setOn(false);
    f.search->setOn(true);
    for (int i = 0; i < 15; ++i)
        offer(person(QStringLiteral("q%1").arg(i), i == 14 ? 'B' : 'A'));
    // The sixteenth request is q0 again on another hub. This is the repeat that may be given up
    // when the list is full.
    offer(person(QStringLiteral("q0"), 'B'));
    EXPECT_EQ(f.search->pendingLists(), 16);
    offer(person(QStringLiteral("last")));
    pending = f.search->pendingRequests();
    EXPECT_EQ(pending.back().first.nickname, QStringLiteral("last"));
    EXPECT_FALSE(f.search->listMatchAfter().contains(AlternateSourceSearch::listKey(person(QStringLiteral("q0"), 'B'))))
        << "the repeated person's later request is forgotten";
    // Only the later of q0's two requests made room; the first still waits.
    EXPECT_EQ(std::count_if(pending.begin(), pending.end(), [](const auto &p) { return p.first.nickname == QStringLiteral("q0"); }), 1);
}

// Each gap between two fetch starts shows the time limit of the earlier fetch, since the retry
// wait is zero. With a limit of 100 ms the four gaps should be at least 100, 200, 400 and 400 ms.
TEST(AlternateSourceSearch, AFetchThatTimesOutIsTriedAgainWithADoubledLimitUpToFourTimes)
{
    LogLines log;
    Policy p = quick();
    p.listTimeout = 100ms;
    p.listRetry = 0ms;
    Fixture f(p);
    std::vector<std::chrono::steady_clock::time_point> starts;
    f.hubs->answer = [&](const RemoteFileListSource &) -> std::optional<Result<DCFileList, FileListFailure>> {
        // The fake calls this once as a fetch begins, which makes it a clean point to take the
        // time.
        starts.push_back(std::chrono::steady_clock::now());
        return std::nullopt;
    };
    const auto bob = person(QStringLiteral("bob"));
    f.search->considerList(bob, false, [hubs = f.hubs, bob](std::stop_token t) { return hubs->fetchList(bob, t); });
    ASSERT_TRUE(opsfixtures::until([&] { return starts.size() >= 5; }, 20'000));
    std::vector<qint64> limits;
    for (size_t i = 1; i < starts.size(); ++i)
        limits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(starts[i] - starts[i - 1]).count());
    // Lower bounds hold on a slow machine as well, since a delay can only lengthen a gap. The one
    // upper bound below lies under 800 ms, the gap that one more doubling would give.
    EXPECT_GE(limits[0], 100);
    EXPECT_GE(limits[1], 200);
    EXPECT_GE(limits[2], 400);
    EXPECT_GE(limits[3], 400);
    EXPECT_LT(limits[3], 790) << "the limit stops doubling at four times";
    // By the fifth start, four fetches have timed out and been put back. The line of the newest
    // start isn't relied on, so three retries are enough there.
    EXPECT_GE(log.starting(QStringLiteral("list=failed reason=connection")), 4);
    EXPECT_GE(log.starting(QStringLiteral("list=deferred pending=1")), 4);
    EXPECT_GE(log.starting(QStringLiteral("list=start retry=true pending=0")), 3);

    // Switching off cancels the fetch for good.
    f.search->setOn(false);
    // Switched on again, so that a request which had merely been paused would show itself within
    // the wait below.
    f.search->setOn(true);
    const size_t seen = starts.size();
    opsfixtures::until([] { return false; }, 200);
    EXPECT_EQ(starts.size(), seen);
    EXPECT_EQ(f.search->pendingLists(), 0);
}

// Whether to try again is decided from the reason word alone, so failures that share a word share
// the decision. The same kind name can differ by origin: a busy hub request is retried, while a
// busy peer failure becomes "failed" and is dropped.
TEST(AlternateSourceSearch, FailuresMapToReasonWordsAndOnlySomeAreTriedAgain)
{
    const struct {
        FileListFailure failure;
        const char *word;
        bool again;
    } cases[] = {
        {HubFileListError::Kind::busy, "busy", true},
        {HubFileListError::Kind::sourceDisconnected, "hub-disconnected", true},
        {HubFileListError::Kind::noOffer, "no-offer", true},
        {HubFileListError::refused(QStringLiteral("no")), "failed", false},
        {HubFileListError::Kind::invalidOffer, "failed", false},
        {PeerFileListError::queued(3), "no-slot", true},
        {PeerFileListError::Kind::noSlots, "no-slot", true},
        {PeerFileListError::Kind::connectionFailed, "connection", true},
        {PeerFileListError::Kind::truncated, "connection", true},
        {PeerFileListError::Kind::timeout, "connection", true},
        {PeerFileListError::Kind::busy, "failed", false},
        {PeerFileListError::Kind::cancelled, "failed", false},
        {PeerFileListError::Kind::listTooLarge, "failed", false},
        {FileListFailure::cancelled(), "cancelled", false},
        {HubError(HubError::Kind::invalidAddress), "failed", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AlternateSourceSearch::reason(c.failure), QString::fromLatin1(c.word)) << c.word;
        EXPECT_EQ(AlternateSourceSearch::retryable(AlternateSourceSearch::reason(c.failure)), c.again) << c.word;
    }
}

// Ordinary search answers reach the search through the scheduler's callback. Three are refused in
// turn: the user's own nick, a hub that isn't connected, and a nick with a line break. The fourth
// differs from them just in being valid.
TEST(AlternateSourceSearch, OnlyAnswersOfOtherPeopleOnAConnectedHubReachListMatching)
{
    Fixture f;
    FakeHub &a = f.hub('A');
    SearchSource answer;
    answer.hub.address = a.at;
    answer.result.nick = a.own;
    f.rig.scheduler->onDiscoveredSearchSource(answer);
    answer.result.nick = QStringLiteral("bob");
    answer.hub.address = schedfixtures::hub('C');
    f.rig.scheduler->onDiscoveredSearchSource(answer);
    answer.result.nick = QStringLiteral("bad\nnick");
    answer.hub.address = a.at;
    f.rig.scheduler->onDiscoveredSearchSource(answer);
    EXPECT_EQ(f.search->pendingLists(), 0);
    answer.result.nick = QStringLiteral("bob");
    f.rig.scheduler->onDiscoveredSearchSource(answer);
    ASSERT_EQ(f.search->pendingLists(), 1);
    // The answer carried no connection id, so the one in the request must have been taken from the
    // connected hub with that address.
    EXPECT_EQ(f.search->pendingRequests()[0].first.connectionID, a.connection);
}
