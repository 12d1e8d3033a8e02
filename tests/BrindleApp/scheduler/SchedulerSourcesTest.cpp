// More sources for queued files: received lists, search answers and awaited people.
#include "SchedulerFixtures.h"

using namespace schedfixtures;

// Four nodes of the list carry queued files, but two of them carry the same one, so three entries
// match. Matching an entry and adding a source to it are reported separately: the third entry
// matches, yet gains nothing because it knows the owner already.
TEST(SchedulerListSources, AThousandNodeListReportsProgressAndAddsItsOwnerOnce)
{
    Rig rig(0);
    const QUuid one = rig.add(1, QStringLiteral("alice"));
    const QUuid two = rig.add(2, QStringLiteral("alice"));
    const QUuid three = rig.add(3, QStringLiteral("alice"));
    // The owner is a source of the third already, on another path.
    ASSERT_EQ(rig.store->addSources({DownloadSource{hub('A'), QStringLiteral("owner"), QStringLiteral("old/path")}}, three), 1);
    // Each pair is a node's index and the number of the queued file it carries. Index 10 lies in
    // the first 512 nodes, while 700, 701 and 900 lie beyond it, which is what the progress counts
    // below rely on. File 2 appears twice in a row to show which path wins.
    const DCFileList list = listOf(999, {{10, 1}, {700, 2}, {701, 2}, {900, 3}});
    std::vector<std::tuple<qint64, qint64, qint64>> reports;
    const RemoteFileListSource owner{QUuid::createUuid(), hub('A'), QStringLiteral("owner")};
    // The callback gets nodes done, nodes in all and entries matched so far. The false argument
    // leaves known sources as they are; the retry test further down passes true to end their
    // waits.
    const auto matched = syncwait::wait(rig.scheduler->match(
        list, owner, false, [&](qint64 a, qint64 b, qint64 c) { reports.emplace_back(a, b, c); }));
    EXPECT_EQ(matched.matched, (QSet<QUuid>{one, two, three}));
    // Entry two appears once although nodes 700 and 701 both carry its file, and entry three is
    // missing because its owner was there before.
    EXPECT_EQ(matched.added, (QList<QUuid>{one, two}));
    EXPECT_EQ(matched.full, 0);
    const qint64 total = list.nodeCount();
    ASSERT_EQ(reports.size(), 2u); // the clock stands still: the first chunk, then the end
    // After 512 nodes only index 10 has been met, hence one match. The last report counts three
    // and not four, since it counts entries and not nodes.
    EXPECT_EQ(reports.front(), std::make_tuple(qint64(512), total, qint64(1)));
    EXPECT_EQ(reports.back(), std::make_tuple(total, total, qint64(3)));
    // Returns the path kept for the owner in one entry, or an empty string if the owner is no
    // source of it. The id must still be queued, because the entry is read without a check.
    const auto sourceOf = [&](const QUuid &id) {
        const auto entry = rig.store->queue().entry(id);
        for (const DownloadSource &s : entry->sources)
            if (s.nickname == QStringLiteral("owner"))
                return s.remotePath;
        return QString();
    };
    // The first node of a file decides the path: 700 comes before 701, so the later copy does not
    // replace it.
    EXPECT_TRUE(sourceOf(two).endsWith(QStringLiteral("f700.bin"))) << sourceOf(two).toStdString();
    // Node 900 offers a newer path for the third file, but a source that is already known keeps
    // the one it had.
    EXPECT_EQ(sourceOf(three), QStringLiteral("old/path"));

    // A list whose origin hub is unknown adds nobody anywhere, and the awaited source of the
    // same nickname (its hub empty too) keeps its path.
    const DownloadSource awaited{QString(), QStringLiteral("ghost"), QStringLiteral("keep/me.bin")};
    ASSERT_EQ(rig.store->addSources({awaited}, one), 1);
    // Here the retry argument is true, the more intrusive of the two modes, and an empty origin
    // hub still matches nothing. Otherwise the owner's empty hub and nickname would look the same
    // as the awaited source.
    const auto nowhere = syncwait::wait(
        rig.scheduler->match(list, RemoteFileListSource{QUuid::createUuid(), QString(), QStringLiteral("ghost")}, true));
    EXPECT_TRUE(nowhere.matched.isEmpty());
    // This loop checks a ghost only where it finds one, so it would also pass if the awaited
    // source had vanished. The check of the awaited nicknames after it rules that out.
    for (const QUuid &id : {one, two, three}) {
        const auto entry = rig.store->queue().entry(id);
        ASSERT_TRUE(entry);
        for (const DownloadSource &s : entry->sources) {
            if (s.nickname == QStringLiteral("ghost")) {
                EXPECT_EQ(s.remotePath, QStringLiteral("keep/me.bin"));
            }
        }
    }
    EXPECT_EQ(rig.store->queue().awaiting().keys(), QStringList{QStringLiteral("ghost")});
}

// An entry holds at most 64 sources. When it is full, a newcomer gets in only if somebody has more
// than one route to give up; the test runs once with such people and once without.
TEST(SchedulerListSources, AFullEntryGivesUpASpareRouteOfThePersonWithTheMostRoutes)
{
    for (const bool spareRoutes : {false, true}) {
        Rig rig(0);
        const QUuid id = rig.add(1, QStringLiteral("alice"));
        std::vector<DownloadSource> sources;
        // Alice takes one place in both runs. With spare routes the sum is 1 + 58 + 3 for multi +
        // 2 for duo = 64; without them it is 1 + 63 = 64.
        const int singles = spareRoutes ? 58 : 63;
        for (int i = 0; i < singles; ++i)
            sources.push_back(DownloadSource{hub('A'), QStringLiteral("p%1").arg(i), QStringLiteral("x")});
        if (spareRoutes)
            for (const char h : {'B', 'C', 'D'})
                sources.push_back(DownloadSource{hub(h), QStringLiteral("multi"), QStringLiteral("x")});
        if (spareRoutes)
            for (const char h : {'B', 'C'})
                sources.push_back(DownloadSource{hub(h), QStringLiteral("duo"), QStringLiteral("x")});
        rig.store->addSources(sources, id);
        // The entry has to be exactly full here. With one place free the newcomer would simply be
        // added and no route would have to go.
        ASSERT_EQ(rig.store->queue().entry(id)->sources.size(), 64u);
        const RemoteFileListSource owner{QUuid::createUuid(), hub('A'), QStringLiteral("newcomer")};
        const auto matched = syncwait::wait(rig.scheduler->match(listOf(3, {{0, 1}}), owner, false));
        const auto after = rig.store->queue().entry(id)->sources;
        EXPECT_EQ(after.size(), 64u);
        const bool hasMultiD = std::find(after.begin(), after.end(), source(QStringLiteral("multi"), 'D')) != after.end();
        if (spareRoutes) {
            // One route leaves and one source enters, so the size stays at 64. Duo also has a
            // route to spare, but multi has three against two and therefore pays; duo must still
            // have both.
            EXPECT_EQ(matched.added, QList<QUuid>{id});
            EXPECT_FALSE(hasMultiD); // the last route of the person with three
            EXPECT_EQ(std::count_if(after.begin(), after.end(),
                                    [](const DownloadSource &s) { return s.nickname == QStringLiteral("duo"); }),
                      2);
        } else {
            // Everybody has a single route here, so nobody may be pushed out: the entry is counted
            // as full and the newcomer is turned away.
            EXPECT_EQ(matched.full, 1);
            EXPECT_TRUE(matched.added.isEmpty());
        }
        EXPECT_EQ(after.front().nickname, QStringLiteral("alice")); // the entry's own person stays
    }
}

// A person who is resting would normally keep the file from starting. Matching a list from that
// same person with the retry argument set clears both the person's rest and the source's own retry
// time, so the next pass can start the file again.
TEST(SchedulerListSources, RetryingKnownSourcesEndsTheirWaitButNotABadOnes)
{
    Rig rig(3);
    const QUuid id = rig.add(1, QStringLiteral("alice"));
    rig.settle();
    ASSERT_EQ(rig.started.size(), 1u);
    // The failure is reported while the download still runs, and only then does the download end.
    // That way the rest is already recorded when the entry goes back to waiting, and nothing
    // restarts it in between.
    rig.scheduler->note(failed(true, false), source(QStringLiteral("alice")), id);
    rig.started.front()->result = ending(rig.started.front()->job, SingleDownloadState::paused(0, SingleDownloadPauseReason::sourceLost));
    EXPECT_TRUE(opsfixtures::until([&] { return rig.store->running().isEmpty(); }));
    // Confirms that there is a rest to lift; without it the later checks would pass even if the
    // match had done nothing.
    ASSERT_TRUE(rig.scheduler->personRest().contains(DownloadPerson{hub('A'), QStringLiteral("alice")}));
    // The owner has the hub and nickname of the source already queued, so this match is about
    // retrying a known source, not about adding one.
    const RemoteFileListSource owner{QUuid::createUuid(), hub('A'), QStringLiteral("alice")};
    syncwait::wait(rig.scheduler->match(listOf(2, {{1, 1}}), owner, true));
    EXPECT_FALSE(rig.scheduler->personRest().contains(DownloadPerson{hub('A'), QStringLiteral("alice")}));
    EXPECT_FALSE(rig.scheduler->sourceHealth().value(id).value(source(QStringLiteral("alice"))).retryAt);
    rig.settle();
    EXPECT_EQ(rig.started.size(), 2u); // started again at once
}

// An answer counts only if it is a file of the same size and the same hash as the queued one. Each
// rejected answer is a copy of the good one with one decisive field changed, so a failure points
// at the rule that broke.
TEST(SchedulerSearchSources, AnswersOfAQueuedFileBecomeItsSourcesWithCleanPaths)
{
    Rig rig(0);
    const QUuid id = rig.add(1, QStringLiteral("alice"));
    std::vector<SearchSource> answers(3);
    answers[0].result.nick = QStringLiteral("bob");
    // After C++ escaping this is two backslashes, then two slashes. The stored path turns
    // backslashes into slashes, reduces each run to one and gains a leading slash.
    answers[0].result.path = QStringLiteral("Share\\\\Music//f.bin");
    answers[0].result.size = 1000;
    answers[0].result.tth = rootText(1);
    answers[0].hub.address = hub('B');
    answers[1] = answers[0];
    answers[1].result.size = 999; // another file
    answers[1].result.nick = QStringLiteral("carol");
    answers[2] = answers[0];
    answers[2].result.isDirectory = true;
    answers[2].result.nick = QStringLiteral("dave");
    int discovered = 0;
    // Set before the answers are handed over, so that it sees them. It must fire for bob alone,
    // not for the two rejected answers.
    rig.scheduler->onDiscoveredSearchSource = [&](const SearchSource &) { ++discovered; };
    rig.scheduler->takeSearchSources(answers);
    const auto sources = rig.store->queue().entry(id)->sources;
    // Alice and bob: carol's size is off by one byte and dave's answer is a directory, so neither
    // becomes a source.
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources.back(), source(QStringLiteral("bob"), 'B'));
    EXPECT_EQ(sources.back().remotePath, QStringLiteral("/Share/Music/f.bin"));
    EXPECT_EQ(discovered, 1);
}

TEST(SchedulerAwaited, AnAwaitedNicknameIsBoundWhenThatUserIsSeen)
{
    // Declared before the rig because the store's callback holds a reference to it; locals are
    // destroyed in reverse order, so the string outlives the store.
    QString seenOn;
    Rig rig(0, [&](DownloadQueueStore::Options &o) {
        o.seenPerson = [&](const QString &nick) -> std::optional<QString> {
            return nick == QStringLiteral("zed") && !seenOn.isEmpty() ? std::optional<QString>(seenOn) : std::nullopt;
        };
    });
    const QUuid id = rig.add(1, QStringLiteral("alice"));
    ASSERT_EQ(rig.store->addSources({DownloadSource{QString(), QStringLiteral("zed"), QStringLiteral("a/b.bin")}}, id), 1);
    // Nobody has seen zed yet, so the pass binds nobody and the source stays without a hub.
    EXPECT_EQ(rig.scheduler->meetAwaitedPeople(), 0);
    seenOn = hub('C');
    // Changing the string tells the scheduler nothing by itself. This call is what makes it ask
    // again where the awaited people are.
    rig.scheduler->sourcesMayHaveChanged();
    EXPECT_TRUE(opsfixtures::until([&] {
        const auto s = rig.store->queue().entry(id)->sources;
        return std::find(s.begin(), s.end(), source(QStringLiteral("zed"), 'C')) != s.end();
    }));
    EXPECT_TRUE(rig.store->queue().awaiting().isEmpty());
}

TEST(SchedulerSources, NewSourcesWakeTheRunningDownloadOfTheirFileOnly)
{
    // Only one of the two files gets to run, which gives the steps both a running and a waiting
    // target.
    Rig rig(1);
    const QUuid running = rig.add(1, QStringLiteral("alice"));
    const QUuid waiting = rig.add(2, QStringLiteral("alice"));
    rig.settle();
    ASSERT_EQ(rig.started.size(), 1u);
    ASSERT_EQ(rig.started.front()->job.id, running);
    // Refers to the download itself, which the rig's shared pointer keeps alive, so the reference
    // does not depend on the list of started downloads staying put.
    const auto &download = *rig.started.front();
    const RemoteFileListSource lister{QUuid::createUuid(), hub('A'), QStringLiteral("dan")};
    std::vector<SearchSource> answers(1);
    answers[0].result.nick = QStringLiteral("carol");
    answers[0].result.path = QStringLiteral("f.bin");
    answers[0].result.size = 1000;
    answers[0].result.tth = rootText(1);
    answers[0].hub.address = hub('B');
    // One action and the number of extra wakes it must cause in the running download.
    struct Step {
        const char *what;
        std::function<void()> act;
        int wakes;
    };
    // The steps share one rig and their order matters: bob must be added before he can be repeated
    // or marked unavailable, and frank before his mark can be lifted.
    const Step steps[] = {
        {"a source added by hand", [&] { rig.scheduler->addSources({source(QStringLiteral("bob"))}, running); }, 1},
        {"the same source again changes nothing", [&] { rig.scheduler->addSources({source(QStringLiteral("bob"))}, running); }, 0},
        {"a source for a file not running", [&] { rig.scheduler->addSources({source(QStringLiteral("eve"))}, waiting); }, 0},
        {"a search answer", [&] { rig.scheduler->takeSearchSources(answers); }, 1},
        {"a received list", [&] { syncwait::wait(rig.scheduler->match(listOf(3, {{2, 1}}), lister, false)); }, 1},
        {"an unavailable mark lifted", [&] {
             // Bob is known by now, and adding him again caused no wake two steps into the table.
             // This time it does, because the file becomes available from him again.
             rig.scheduler->note(SingleDownloadRunner::SourceReport::of(SingleDownloadRunner::SourceReport::Kind::fileUnavailable),
                                 source(QStringLiteral("bob")), running);
             rig.scheduler->addSources({source(QStringLiteral("bob"))}, running);
         }, 1},
        {"hubs or peers changed", [&] { rig.scheduler->sourcesMayHaveChanged(); }, 1},
        // The store's door (what the file-list and search front ends use) leads to the same place.
        {"a source added through the store", [&] { rig.store->addSources({source(QStringLiteral("frank"))}, running); }, 1},
        {"an unavailable mark lifted through the store", [&] {
             rig.scheduler->note(SingleDownloadRunner::SourceReport::of(SingleDownloadRunner::SourceReport::Kind::fileUnavailable),
                                 source(QStringLiteral("frank")), running);
             rig.store->addSources({source(QStringLiteral("frank"))}, running);
         }, 1},
    };
    for (const Step &step : steps) {
        // The counter is never reset between steps, so each step is judged by the difference it
        // makes.
        const int before = download.wakes;
        step.act();
        EXPECT_EQ(download.wakes - before, step.wakes) << step.what;
    }
}

// Matching by client identifier needs a hash for the people on the hubs, kept between passes. They
// are worth keeping only while somebody is awaited that way, so a pass that finds no such person
// must empty both tables.
TEST(SchedulerAwaited, ClientIdentifierMatchingLetsGoOfItsHashesOnceNobodyIsAwaitedThatWay)
{
    QHash<QString, DownloadQueueStore::HubPeople> people;
    DownloadQueueStore::HubPeople listed;
    listed.revision = QStringLiteral("r1");
    for (int i = 0; i < 50; ++i)
        listed.users.insert(QStringLiteral("user%1").arg(i), {});
    people.insert(QStringLiteral("dchub://127.0.0.9:4111"), listed);
    // The callback reads the map each time it is asked, and the map is declared before the rig so
    // that it outlives it.
    Rig rig(0, [&](DownloadQueueStore::Options &o) { o.hubPeople = [&] { return people; }; });
    const QUuid id = rig.add(1, QStringLiteral("alice"));
    const QString cid = QStringLiteral("A").repeated(39);
    const DownloadSource byCID{QString(), QStringLiteral("CID:") + cid, QStringLiteral("a.bin")};
    ASSERT_EQ(rig.store->addSources({byCID}, id), 1);
    rig.scheduler->meetAwaitedPeople();
    // The pass had to hash the listed users to look for the identifier. Without this check the
    // empty tables at the end would prove nothing.
    EXPECT_FALSE(rig.scheduler->legacyMatcher().hashed.isEmpty());
    // This entry held the only awaited source, so removing it leaves nobody to match; the next
    // pass then clears the tables.
    rig.store->remove({id});
    ASSERT_TRUE(rig.store->queue().awaiting().isEmpty());
    rig.scheduler->meetAwaitedPeople();
    EXPECT_TRUE(rig.scheduler->legacyMatcher().hashed.isEmpty());
    EXPECT_TRUE(rig.scheduler->legacyMatcher().found.isEmpty());
}

// The file has two people, alice before bob, and the pool's answers decide between them: no room
// rules a person out, an idle session moves a person ahead, and with neither the order of the
// sources counts.
TEST(SchedulerPool, ThePeerSessionsDecideWhoStartsAndAnIdleSessionGoesFirst)
{
    const QString alice = QStringLiteral("alice"), bob = QStringLiteral("bob");
    struct Case {
        const char *what;
        QSet<QString> noRoom, idle, unreachable;
        QString first; // empty: nobody starts
    };
    const Case cases[] = {
        {"list order", {}, {}, {}, alice},
        {"no place for the first person", {alice}, {}, {}, bob},
        {"an idle session first", {}, {bob}, {}, bob},
        {"an idle session serves although its person looks unreachable", {alice}, {bob}, {bob}, bob},
        {"no place for anyone", {alice, bob}, {}, {}, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.pool->noRoom = c.noRoom;
        rig.pool->idle = c.idle;
        rig.unreachable = c.unreachable;
        // Added paused so that nothing can start while alice is the only source. The file is let
        // go only after bob has joined, so the scheduler chooses between both.
        const QUuid id = rig.add(1, alice, 'A', QueuePriority::paused);
        ASSERT_EQ(rig.store->addSources({DownloadSource{hub('A'), bob, QStringLiteral("Share/file-1.bin")}}, id), 1);
        rig.store->setPriority(QueuePriority::normal, {id});
        rig.store->resume({id});
        rig.settle();
        if (c.first.isEmpty()) {
            EXPECT_TRUE(rig.started.empty());
            continue;
        }
        ASSERT_EQ(rig.started.size(), 1u);
        EXPECT_EQ(rig.started.front()->job.selection.source.nickname, c.first);
    }
}
