// Routes to people and their schedule counters, nicknames awaited without a hub, meeting,
// switching and adding sources, removing a person, and the same-file lookups.
#include "BrindleApp/queue/DownloadQueue.h"
#include "QueueFixtures.h"
#include "QueueIndexCheck.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace queuefixtures;
using State = SingleDownloadState;

// These nicknames play two roles: paired with hub1 or hub2 a name forms a route key, while a
// source with an empty hub puts the name on the awaited list instead. The constants hold no state,
// since each test below builds its own queue.
const QString anna = QStringLiteral("anna");
const QString bob = QStringLiteral("bob");
const QString carl = QStringLiteral("carl");

DownloadPerson person(const QString &hub, const QString &nick) { return DownloadPerson{hub, nick}; }

// What the scheduler keeps per person: the picks it saw and the counter they were built at.
struct Shortlist {
    quint64 version = 0;
    std::vector<QUuid> picks;

    // Records the counter together with the ids that are eligible at that moment, so an entry on
    // hold leaves a version but no pick. A person without routes gives an empty list, because
    // value() on a missing key returns an empty set. Picks follow the iteration order of a QSet,
    // so comparing them with a literal vector is only stable for a single id.
    static Shortlist build(const DownloadQueue &q, const DownloadPerson &p)
    {
        Shortlist s{q.routeScheduleVersion(p), {}};
        for (const QUuid &id : q.routes().value(p))
            if (q.find(id)->isEligible())
                s.picks.push_back(id);
        return s;
    }
    // Tests equality rather than order: any difference makes the shortlist stale, including a
    // counter that was dropped from the table together with its person.
    bool current(const DownloadQueue &q, const DownloadPerson &p) const { return version == q.routeScheduleVersion(p); }
};

TEST(DownloadQueueRoutes, InsertRoutesPeopleAndAwaitsNicknames)
{
    DownloadQueue q;
    const auto e = entry({.sources = {source(hub1, anna), source(hub2, bob), source({}, carl)}});
    ASSERT_TRUE(q.insert(e).ok());
    EXPECT_EQ(q.routes().value(person(hub1, anna)), QSet<QUuid>{e.id()});
    EXPECT_EQ(q.routes().value(person(hub2, bob)), QSet<QUuid>{e.id()});
    // Three sources give only two routes, because carl's source names no hub. He is reachable
    // through awaiting() until a meeting supplies one.
    EXPECT_EQ(q.routes().size(), 2);
    // A first insert takes a person without a counter to 1. Later tests rely on this starting
    // point when they reason about counters that come back.
    EXPECT_EQ(q.routeScheduleVersion(person(hub1, anna)), 1u);
    EXPECT_EQ(q.routeScheduleVersion(person(hub2, bob)), 1u);
    EXPECT_EQ(q.awaiting().value(carl).ids, QSet<QUuid>{e.id()});
    EXPECT_EQ(q.awaiting().value(carl).nickname, carl);
    expectConsistent(q);
}

TEST(DownloadQueueRoutes, CounterMovesOnlyWhenCandidatesMayHaveGrown)
{
    const auto a = person(hub1, anna), b = person(hub2, bob);
    struct Case {
        const char *label;
        // The entry passed here is the test's own copy. A case that edits its sources changes
        // nothing in the queue until it calls rewrite or update, whereas the setters address the
        // queued entry by id.
        std::function<void(DownloadQueue &, DownloadQueueEntry &)> change;
        quint64 moves; // by how much both counters move
    };
    const std::vector<Case> cases{
        {"only a remote path changes",
         [](DownloadQueue &q, DownloadQueueEntry &e) {
             e.sources[0].remotePath = QStringLiteral("elsewhere");
             q.rewrite(e);
         },
         0},
        {"sources re-ordered",
         [](DownloadQueue &q, DownloadQueueEntry &e) {
             // The same two people remain, so the routes stay equal, yet both counters move by
             // one. The path edit in the case before leaves them alone.
             std::swap(e.sources[0], e.sources[1]);
             q.rewrite(e);
         },
         1},
        {"priority", [](DownloadQueue &q, DownloadQueueEntry &e) { q.setPriority(QueuePriority::high, {e.id()}); }, 1},
        {"hold", [](DownloadQueue &q, DownloadQueueEntry &e) { q.setHeld(true, {e.id()}); }, 0},
        {"problem", [](DownloadQueue &q, DownloadQueueEntry &e) { q.setProblem(QStringLiteral("x"), e.id()); }, 0},
        {"progress only",
         [](DownloadQueue &q, DownloadQueueEntry &e) {
             auto job = e.job;
             job.state = State::paused(10, SingleDownloadPauseReason::user);
             q.update(job);
         },
         0},
    };
    for (const auto &c : cases) {
        DownloadQueue q;
        auto e = entry({.sources = {source(hub1, anna), source(hub2, bob)}, .state = State::paused(10, SingleDownloadPauseReason::user)});
        ASSERT_TRUE(q.insert(e).ok());
        const auto routes = q.routes();
        // Read after the insert, so that the move caused by inserting is not counted as part of
        // the case.
        const quint64 va = q.routeScheduleVersion(a), vb = q.routeScheduleVersion(b);
        c.change(q, e);
        EXPECT_EQ(q.routeScheduleVersion(a), va + c.moves) << c.label;
        EXPECT_EQ(q.routeScheduleVersion(b), vb + c.moves) << c.label;
        // None of the cases adds or drops a person, so the route table must come out identical
        // even where the counters moved.
        EXPECT_EQ(q.routes(), routes) << c.label;
        expectConsistent(q);
    }

    // Releasing a hold makes the entry eligible again: every person's counter moves.
    DownloadQueue q;
    const auto e = entry({.sources = {source(hub1, anna), source(hub2, bob)}});
    ASSERT_TRUE(q.insert(e).ok());
    q.setHeld(true, {e.id()});
    // Taken while the entry is already held, so the difference measured below belongs to the
    // release alone. Holding only shrinks what can be picked and moves no counter; releasing can
    // add a candidate that a cached shortlist lacks, so it must move one.
    const quint64 before = q.routeScheduleVersion(a);
    q.setHeld(false, {e.id()});
    EXPECT_EQ(q.routeScheduleVersion(a), before + 1);
}

TEST(DownloadQueueRoutes, RemovalDropsEmptySetsAndTheirCounters)
{
    DownloadQueue q;
    const auto a = person(hub1, anna), b = person(hub2, bob);
    const auto first = entry({.sources = {source(hub1, anna), source(hub2, bob)}});
    // A different name and content keep this entry clear of the first one's target. It shares only
    // anna, so removing the first entry leaves her one route and bob none.
    const auto second = entry({.name = QStringLiteral("two.bin"), .sources = {source(hub1, anna)}, .content = 2});
    ASSERT_TRUE(q.insert(first).ok());
    ASSERT_TRUE(q.insert(second).ok());
    const quint64 va = q.routeScheduleVersion(a), vb = q.routeScheduleVersion(b);
    const auto cachedB = Shortlist::build(q, b);

    ASSERT_TRUE(q.remove({first.id()}, {}).ok());
    EXPECT_EQ(q.routes().value(a), QSet<QUuid>{second.id()});
    EXPECT_FALSE(q.routes().contains(b));
    EXPECT_EQ(q.routeScheduleVersion(a), va) << "removal moves no counter";
    // A person nobody routes to keeps no counter, so churning people cannot grow the table...
    EXPECT_FALSE(q.routeScheduleVersions().contains(b));
    // The cached version can no longer equal the counter once bob's has been dropped, so the
    // shortlist that still lists the removed id is rejected without any counter having been moved.
    EXPECT_FALSE(cachedB.current(q, b));
    // ... and when they come back their counter starts above anything a cached shortlist holds.
    ASSERT_TRUE(q.insert(entry({.name = QStringLiteral("three.bin"), .sources = {source(hub2, bob)}, .content = 3})).ok());
    // One insert had brought bob to 1, which is also the version in cachedB. If his counter
    // restarted at 1, the old shortlist would pass as current while naming an entry that is gone,
    // so the new value has to be strictly greater.
    EXPECT_GT(q.routeScheduleVersion(b), vb);
    EXPECT_FALSE(cachedB.current(q, b));
    expectConsistent(q);
}

TEST(DownloadQueueRoutes, ManyPeopleComingAndGoingLeaveNoTrace)
{
    DownloadQueue q;
    // Fifty rounds of 200 entries make 10,000 inserts, each with one routed nickname and one
    // awaited alias. The round number is part of each name, so nobody returns in a later round and
    // anything left behind would pile up.
    for (int round = 0; round < 50; ++round) {
        QSet<QUuid> ids;
        for (int i = 0; i < 200; ++i) {
            const QString nick = QStringLiteral("user-%1-%2").arg(round).arg(i);
            // The content number is round * 1000 + i with i below 200, so no two entries share
            // one: round 3, i 7 gives 3007. Names are unique as well, which keeps each insert from
            // being refused over its target.
            auto e = entry({.name = QStringLiteral("f%1-%2").arg(round).arg(i),
                            .sources = {source(hub1, nick), source({}, nick + QStringLiteral("-alias"))},
                            .content = quint64(round * 1000 + i)});
            // The id is read before the entry is moved into the queue, since a moved-from entry
            // must not be relied on afterwards.
            ids.insert(e.id());
            ASSERT_TRUE(q.insert(std::move(e)).ok());
        }
        ASSERT_TRUE(q.remove(ids, {}).ok());
    }
    EXPECT_TRUE(q.routes().isEmpty());
    EXPECT_TRUE(q.routeScheduleVersions().isEmpty());
    EXPECT_TRUE(q.awaiting().isEmpty());
    EXPECT_TRUE(q.files().isEmpty());
    EXPECT_TRUE(q.targets().isEmpty());
    EXPECT_EQ(q.textCount(), 0) << "hubs, nicknames and folders leave with their last entry";
}

TEST(DownloadQueueRoutes, ReleasedRestartHoldsAreOfferedAgain)
{
    // Restored entries wait behind a restart hold; a shortlist built then has nothing to pick.
    DownloadQueue q;
    const auto a = person(hub1, anna);
    auto e = entry({.sources = {source(hub1, anna)}, .state = State::paused(0, SingleDownloadPauseReason::restart)});
    e.restartHold = true;
    // Recording is switched off around the insert, the way entries restored from storage should
    // leave no change marks. The marks are then cleared as well, so the checks on unsaved() and
    // touched() at the end see only what the release did.
    q.setRecordsChanges(false);
    ASSERT_TRUE(q.insert(e).ok());
    q.setRecordsChanges(true);
    q.clearChangeMarks();
    const auto cached = Shortlist::build(q, a);
    EXPECT_TRUE(cached.picks.empty());

    q.releaseRestartHolds();
    // The cached list is empty but was correct when built. Only a moved counter tells its holder
    // to look again, otherwise the released entry would never be picked from it.
    EXPECT_FALSE(cached.current(q, a)) << "the cached empty shortlist must not stay current";
    const auto rebuilt = Shortlist::build(q, a);
    EXPECT_EQ(rebuilt.picks, std::vector<QUuid>{e.id()});
    // The hold is never stored, so releasing it writes nothing.
    EXPECT_TRUE(q.unsaved().isEmpty());
    // The two kinds of marks differ here: the target is reported as touched although nothing about
    // the entry needs to be saved.
    EXPECT_TRUE(q.touched().contains(e.target));
    EXPECT_EQ(q.restartHeldCount(), 0);
    expectConsistent(q);
}

TEST(DownloadQueueMeet, Cases)
{
    const QUuid connection = QUuid::createUuid();
    {
        DownloadQueue q;
        ASSERT_TRUE(q.insert(entry({.sources = {source({}, carl)}})).ok());
        EXPECT_TRUE(q.meet(carl, QString(), std::nullopt, connection).empty()) << "no hub, no meeting";
        EXPECT_EQ(q.find(q.sequence().front())->sources.size(), 1u);
    }
    {
        // Ids come back in the order of their upper-case text, whatever the queue order.
        DownloadQueue q;
        std::vector<QUuid> ids;
        for (int i = 0; i < 12; ++i) {
            auto e = entry({.name = QStringLiteral("m%1").arg(i), .sources = {source({}, carl)}, .content = quint64(i)});
            ids.push_back(e.id());
            ASSERT_TRUE(q.insert(std::move(e)).ok());
        }
        // One call meets all twelve waiting entries. The returned order has to be predictable, so
        // it is compared with a sorted copy and not as a set.
        const auto met = q.meet(carl, hub1, std::nullopt, connection);
        auto expected = ids;
        // The sort goes by upper-case text without braces, because the comparison operators of
        // QUuid are not defined in terms of that text and could give another order.
        std::sort(expected.begin(), expected.end(), [](const QUuid &x, const QUuid &y) {
            return x.toString(QUuid::WithoutBraces).toUpper() < y.toString(QUuid::WithoutBraces).toUpper();
        });
        EXPECT_EQ(met, expected);
        for (const QUuid &id : ids) {
            const auto e = q.find(id);
            // Still one source and not two: the source without a hub is replaced by the one with
            // hub1 and does not stay beside it.
            ASSERT_EQ(e->sources.size(), 1u);
            EXPECT_EQ(e->sources[0], source(hub1, carl));
        }
        EXPECT_TRUE(q.awaiting().isEmpty());
        EXPECT_EQ(q.routes().value(person(hub1, carl)).size(), 12);
        expectConsistent(q);
    }
    {
        // An entry that no longer waits for the name is dropped from its list and not returned.
        DownloadQueue q;
        auto e = entry({.sources = {source({}, carl)}});
        ASSERT_TRUE(q.insert(e).ok());
        e.sources = {source(hub2, bob)};
        q.rewrite(e); // the setter alone leaves the awaited list as it was
        ASSERT_TRUE(q.awaiting().contains(carl));
        // The stale name costs nothing but this lookup: carl is still listed before the call, the
        // entry no longer has him, so the result is empty and the list disappears with it.
        EXPECT_TRUE(q.meet(carl, hub1, std::nullopt, connection).empty());
        EXPECT_FALSE(q.awaiting().contains(carl));
    }
    {
        // A full entry gets no new source, yet it waited and is returned.
        DownloadQueue q;
        std::vector<DownloadSource> full;
        for (int i = 0; i < 64; ++i)
            full.push_back(source(hub2, QStringLiteral("p%1").arg(i)));
        // The sources hold 64 other people, so the entry waits for carl only through the source
        // its job is using, which has a nickname but no address. An awaited name can therefore
        // come from the job as well as from the list.
        const RemoteFileListSource nickOnly{QUuid::createUuid(), {}, carl};
        auto e = entry({.sources = full, .current = nickOnly});
        ASSERT_TRUE(q.insert(e).ok());
        EXPECT_EQ(q.meet(carl, hub1, std::nullopt, connection), std::vector<QUuid>{e.id()});
        // The count stays at 64, which shows that being returned by meet does not imply that a
        // source was added.
        EXPECT_EQ(q.find(e.id())->sources.size(), 64u);
    }
    {
        // A source known by client identifier is met under another name, and the job is bound to it.
        DownloadQueue q;
        const QString key = QStringLiteral("CID:") + root(7);
        const RemoteFileListSource nickOnly{QUuid::createUuid(), {}, key};
        auto e = entry({.sources = {source({}, key)}, .state = State::paused(0, SingleDownloadPauseReason::restart),
                        .current = nickOnly});
        ASSERT_TRUE(q.insert(e).ok());
        // The key under which the entry waited and the name to store are separate arguments here.
        // When the third one is given it replaces the key in the source and in the job; with
        // nullopt, as in the blocks above, the awaited name itself is kept.
        EXPECT_EQ(q.meet(key, hub1, QStringLiteral("dora"), connection), std::vector<QUuid>{e.id()});
        const auto met = q.find(e.id());
        EXPECT_EQ(met->sources, std::vector<DownloadSource>{source(hub1, QStringLiteral("dora"))});
        EXPECT_EQ(met->job.selection.source.nickname, QStringLiteral("dora"));
        EXPECT_EQ(met->job.selection.source.connectionID, connection);
        EXPECT_EQ(met->job.selection.remotePath, QString());
        expectConsistent(q);
    }
    {
        // Awaited names compare canonically; the source keeps the spelling it was met under.
        DownloadQueue q;
        // This spelling is a plain e followed by the combining accent U+0301, while the meeting
        // uses the single character U+00E9. QString's own equality treats them as different, so
        // the match depends on canonical comparison.
        ASSERT_TRUE(q.insert(entry({.sources = {source({}, QStringLiteral("Jose\u0301"))}})).ok());
        EXPECT_EQ(q.meet(QStringLiteral("Jos\u00e9"), hub1, std::nullopt, connection).size(), 1u);
        EXPECT_EQ(q.find(q.sequence().front())->sources.front().nickname, QStringLiteral("Jos\u00e9"));
    }
}

TEST(DownloadQueueSources, SwitchSource)
{
    DownloadQueue q;
    const RemoteFileListSource current{QUuid::createUuid(), hub1, anna};
    auto e = entry({.sources = {source(hub1, anna), source(hub2, bob, QStringLiteral("B/x.bin"))},
                    .state = State::paused(7, SingleDownloadPauseReason::sourceLost), .current = current});
    ASSERT_TRUE(q.insert(e).ok());
    const QUuid connection = QUuid::createUuid();
    // The source passed in has no path, while the entry's stored source for bob has B/x.bin. The
    // entry is matched by person, and the job then takes the path from the argument, hence the
    // empty path expected below.
    ASSERT_TRUE(q.switchSource(e.id(), source(hub2, bob), connection).ok());
    const auto switched = q.find(e.id());
    EXPECT_EQ(switched->job.selection.source, (RemoteFileListSource{connection, hub2, bob}));
    EXPECT_EQ(switched->job.selection.remotePath, QString()) << "the given source's path is used";
    // Switching rebinds the job but does not start it: it stays paused at 7 bytes with the same
    // reason.
    EXPECT_EQ(switched->job.state, e.job.state);

    const auto unknown = q.switchSource(e.id(), source(hub2, carl), connection);
    ASSERT_FALSE(unknown.ok());
    // An entry that exists but does not list carl answers with the same error value as an unknown
    // id would suggest, so callers cannot tell the two apart by it. std::get also checks that the
    // error holds this alternative, as it throws otherwise.
    EXPECT_EQ(std::get<DownloadQueueError>(unknown.error().error), DownloadQueueError::unknownEntry);
    EXPECT_FALSE(q.switchSource(QUuid::createUuid(), source(hub2, bob), connection).ok());

    auto running = e.job;
    running.state = State::transferring(7);
    q.update(running);
    // Anna is a listed source, so the refusal comes from the job's state alone: the error names a
    // transition from transferring that the job does not allow.
    const auto refused = q.switchSource(e.id(), source(hub1, anna), connection);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(std::get<SingleDownloadError>(refused.error().error),
              SingleDownloadError::invalidTransition("transferring", "resume"));
}

TEST(DownloadQueueSources, AddSources)
{
    DownloadQueue q;
    auto e = entry({.sources = {source(hub1, anna, QStringLiteral("a/x"))}});
    ASSERT_TRUE(q.insert(e).ok());
    q.takeUnsaved();
    // Neither offer counts. Anna at hub1 is already listed, and another path does not make her a
    // new source; the second offer has no nickname. The result is the number added, and the stored
    // path a/x is not overwritten by b/y.
    EXPECT_EQ(q.addSources({source(hub1, anna, QStringLiteral("b/y")), source(hub1, QString())}, e.id()), 0);
    EXPECT_TRUE(q.unsaved().contains(e.id())) << "written back even when nothing was added";
    EXPECT_EQ(q.find(e.id())->sources.front().remotePath, QStringLiteral("a/x"));
    EXPECT_EQ(q.addSources({source(hub2, bob)}, QUuid::createUuid()), 0);

    // A job without a source is bound to its first one.
    EXPECT_EQ(q.addSources({source(hub2, bob)}, e.id()), 1);
    // First means first in the stored list, not the source just added: bob is new, yet the job is
    // bound to anna with her path a/x.
    EXPECT_EQ(q.find(e.id())->job.selection.source.address, hub1);
    EXPECT_EQ(q.find(e.id())->job.selection.source.nickname, anna);
    EXPECT_EQ(q.find(e.id())->job.selection.remotePath, QStringLiteral("a/x"));

    // A full entry swaps only what the chooser names, never the source in use.
    std::vector<DownloadSource> full;
    for (int i = 0; i < 64; ++i)
        full.push_back(source(hub2, QStringLiteral("p%1").arg(i)));
    const RemoteFileListSource inUse{QUuid::createUuid(), hub2, QStringLiteral("p0")};
    auto f = entry({.name = QStringLiteral("full.bin"), .sources = full, .content = 9, .current = inUse});
    ASSERT_TRUE(q.insert(f).ok());
    EXPECT_EQ(q.addSources({source(hub1, carl)}, f.id()), 0) << "no chooser";
    const DownloadQueue::Chooser current = [](const DownloadQueueEntry &, const DownloadSource &) {
        // The chooser names p0, which the job is using, so the swap is refused and the call
        // reports 0 although a candidate was given.
        return std::optional<DownloadSource>(source(hub2, QStringLiteral("p0")));
    };
    EXPECT_EQ(q.addSources({source(hub1, carl)}, f.id(), current), 0);
    const DownloadQueue::Chooser fifth = [](const DownloadQueueEntry &, const DownloadSource &) {
        return std::optional<DownloadSource>(source(hub2, QStringLiteral("p5")));
    };
    // Swapping p5 for carl counts as one added source. The newcomer goes to the end instead of
    // taking p5's place, and the total stays at 64.
    EXPECT_EQ(q.addSources({source(hub1, carl)}, f.id(), fifth), 1);
    // The result of find is kept in a local so that the reference to its sources stays valid for
    // the checks that follow.
    const auto swapped = q.find(f.id());
    const auto &sources = swapped->sources;
    EXPECT_EQ(sources.size(), 64u);
    EXPECT_EQ(sources.back(), source(hub1, carl));
    EXPECT_FALSE(q.find(f.id())->containsSource(source(hub2, QStringLiteral("p5"))));
    expectConsistent(q);
}

TEST(DownloadQueueSources, RemovePerson)
{
    DownloadQueue empty;
    // An empty queue gives three empty results even with a default-constructed callback.
    const auto none = empty.removePerson(anna, {});
    EXPECT_TRUE(none.removedFrom.empty() && none.onlySource.isEmpty() && none.activeNow.isEmpty());

    DownloadQueue q;
    const RemoteFileListSource onAnna{QUuid::createUuid(), hub1, anna};
    // The four entries each reach a different outcome: anna is the sole source, can be dropped, is
    // reported active by the callback, or is tied to a transfer in progress.
    const auto only = entry({.name = QStringLiteral("only"), .sources = {source(hub1, anna)}, .content = 1});
    const auto moved = entry({.name = QStringLiteral("moved"),
                              .sources = {source(hub1, anna), source({}, carl), source(hub2, bob, QStringLiteral("b"))},
                              .state = State::paused(3, SingleDownloadPauseReason::user), .content = 2, .current = onAnna});
    const auto active = entry({.name = QStringLiteral("active"), .sources = {source(hub2, anna), source(hub2, bob)},
                               .content = 3});
    const auto stuck = entry({.name = QStringLiteral("stuck"), .sources = {source(hub1, anna), source(hub2, bob)},
                              .state = State::transferring(3), .content = 4, .current = onAnna});
    for (const auto &e : {only, moved, active, stuck})
        ASSERT_TRUE(q.insert(e).ok());
    // Removal goes by nickname across hubs, which is why the active entry, where anna sits on
    // hub2, is considered along with those on hub1. The callback only protects that one entry.
    const auto removal = q.removePerson(anna, [&](const DownloadQueueEntry &e, const DownloadSource &) {
        return e.id() == active.id();
    });
    EXPECT_EQ(removal.removedFrom, std::vector<QUuid>{moved.id()});
    // The stuck entry has a second source and is still reported here: its job is transferring from
    // anna and cannot be given bob instead, so for now she cannot be taken away.
    EXPECT_EQ(removal.onlySource, (QSet<QUuid>{only.id(), stuck.id()}));
    EXPECT_EQ(removal.activeNow, QSet<QUuid>{active.id()});
    const auto m = q.find(moved.id());
    // Of three sources carl and bob remain. Carl comes first but has no hub, so the job goes to
    // bob and takes his path.
    EXPECT_EQ(m->sources.size(), 2u);
    EXPECT_EQ(m->job.selection.source.address, hub2) << "a source with a hub is preferred";
    EXPECT_EQ(m->job.selection.source.nickname, bob);
    EXPECT_EQ(m->job.selection.remotePath, QStringLiteral("b"));
    EXPECT_EQ(q.find(stuck.id())->sources.size(), 2u) << "a running job cannot be moved";
    expectConsistent(q);
}

TEST(DownloadQueueSameFile, Lookups)
{
    DownloadQueue q;
    // Order numbers 9, 2 and 1 run against the order of insertion, so the lookups below reveal
    // which of the two they sort by.
    auto first = entry({.name = QStringLiteral("a"), .content = 5, .order = 9});
    auto second = entry({.name = QStringLiteral("b"), .content = 5, .order = 2});
    auto done = entry({.name = QStringLiteral("c"), .state = State::completed(), .content = 5, .order = 1});
    auto other = entry({.name = QStringLiteral("d"), .content = 6});
    for (const auto &e : {first, second, done, other})
        ASSERT_TRUE(q.insert(e).ok());
    const auto tth = *TigerTreeRoot::validating(root(5));
    const auto matched = q.matching(tth, 1000);
    ASSERT_EQ(matched.size(), 3u);
    // Matching by root and size sorts by order number: 1, 2, 9. The finished entry is included
    // here and left out by unfinished.
    EXPECT_EQ(matched[0].id(), done.id());
    EXPECT_EQ(matched[1].id(), second.id());
    EXPECT_EQ(matched[2].id(), first.id());
    EXPECT_EQ(q.unfinished(tth, 1000).size(), 2u);
    EXPECT_TRUE(q.matching(tth, 999).empty());

    // By the root alone: every size, in queue order, and nothing once removed.
    const auto bigger = entry({.name = QStringLiteral("e"), .content = 5, .size = 2000});
    ASSERT_TRUE(q.insert(bigger).ok());
    // Captures the queue by reference, so each call reads its present state and the same lambda
    // serves before and after the removal.
    const auto idsWithRoot = [&] {
        std::vector<QUuid> ids;
        for (const auto &e : q.withRoot(tth))
            ids.push_back(e.id());
        return ids;
    };
    // This lookup follows insertion instead of order numbers, so first, with number 9, leads, and
    // the 2000-byte entry is listed although matching would separate it by size.
    EXPECT_EQ(idsWithRoot(), (std::vector<QUuid>{first.id(), second.id(), done.id(), bigger.id()}));
    ASSERT_TRUE(q.remove({bigger.id()}, {}).ok());
    EXPECT_EQ(idsWithRoot(), (std::vector<QUuid>{first.id(), second.id(), done.id()}));
    EXPECT_TRUE(q.withRoot(*TigerTreeRoot::validating(root(7))).empty());

    // The lookup by job needs both destination and content to agree. Clearing the destination or
    // changing the root in the copies below is enough to find nothing.
    EXPECT_EQ(q.unfinished(first.job)->id(), first.id());
    auto elsewhere = first.job;
    elsewhere.destination.reset();
    EXPECT_FALSE(q.unfinished(elsewhere).has_value());
    auto differentContent = first.job;
    differentContent.selection.tth = *TigerTreeRoot::validating(root(6));
    EXPECT_FALSE(q.unfinished(differentContent).has_value());

    auto groups = q.duplicateGroups();
    ASSERT_EQ(groups.size(), 1u);
    // Three entries share this content, but the completed one is left out, so the group is the two
    // unfinished ones in queue order. A group needs at least two, so removing second dissolves it.
    EXPECT_EQ(groups[0], (std::vector<QUuid>{first.id(), second.id()}));
    ASSERT_TRUE(q.remove({second.id()}, {}).ok());
    EXPECT_TRUE(q.duplicateGroups().empty()) << "a completed twin makes no group";
    expectConsistent(q);
}

} // namespace
