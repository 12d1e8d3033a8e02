// The session pool and the hub's set-up turns with scripted sessions: places and eviction,
// idle checks, the same person on two hubs, file-list routes, turn order, cancelled waiters and
// a failing set-up that must not block the hub's later ones.
#include "BrindleApp/peers/HubPeerTurns.h"
#include "BrindleApp/peers/PeerSessionPool.h"

#include "support/SyncWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// A session steered by hand: state() reports whatever `now` holds, and the two ways to end it are
// counted apart, so a test can tell an orderly close from a cancel.
struct FakeSession : PeerSessionControl {
    PeerSessionState now{true, true};
    int closes = 0;
    int cancels = 0;
    QCoro::Task<PeerSessionState> state() override { co_return now; }
    QCoro::Task<> close() override
    {
        ++closes;
        now.open = false;
        co_return;
    }
    void cancel() override { ++cancels; now.open = false; }
};

DownloadSource user(const QString &nick, const QString &hub = QStringLiteral("adc://127.0.0.1:1"))
{
    return DownloadSource{hub, nick, {}};
}

// Builds an opener that succeeds at once. `*made` is filled only when the pool really runs the
// opener, so a pointer that is still null afterwards shows that an existing session was reused.
PeerSessionPool::Opener opener(const DownloadSource &u, std::shared_ptr<FakeSession> *made, QUuid hub = {})
{
    return [u, made, hub]() -> QCoro::Task<Result<PeerSessionPool::Lease, PeerFileListError>> {
        auto s = std::make_shared<FakeSession>();
        if (made)
            *made = s;
        co_return std::make_shared<PeerLease>(u, s, hub);
    };
}

// A refusal comes back as null, whatever its reason; tests that care about the reason call lease()
// themselves.
PeerSessionPool::Lease take(PeerSessionPool &pool, const DownloadSource &u, std::shared_ptr<FakeSession> *made = nullptr)
{
    auto r = syncwait::wait(pool.lease(u, {}, true, opener(u, made)));
    return r ? r.value() : nullptr;
}

// Runs the event loop for the whole time, for checks that something does not happen. until() is
// the counterpart for things that should happen and stops as soon as they do.
void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool until(const std::function<bool()> &done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asked once more after the loop, so a condition met in the last round still counts; running
    // out of the five seconds shows as false.
    return done();
}

}

// Users u0 to u7 fill the eight places. Then u3 and u5 go idle, u5 is pinned by a guest, and the
// ninth user has to get u3's place.
TEST(PeerSessionPool, NinthUserIsRefusedUntilAPlaceIsGivenBackAndEvicted)
{
    PeerSessionPool pool;
    std::vector<PeerSessionPool::Lease> leases;
    std::vector<std::shared_ptr<FakeSession>> sessions(8);
    for (int i = 0; i < 8; ++i)
        leases.push_back(take(pool, user(QStringLiteral("u%1").arg(i)), &sessions[i]));
    auto refused = syncwait::wait(pool.lease(user(QStringLiteral("ninth")), {}, true, opener(user(QStringLiteral("ninth")), nullptr)));
    ASSERT_FALSE(refused);
    // std::get throws if the error holds another type, so this also checks that the refusal came
    // from the pool and not from an opener.
    EXPECT_EQ(std::get<PeerSessionPoolError>(refused.error()), PeerSessionPoolError::full);
    EXPECT_FALSE(pool.isAvailable(user(QStringLiteral("ninth"))));

    pool.giveBack(leases[3], true);
    // Sets the two idle start times apart, which makes u3 the one that has been idle longer.
    spin(5);
    pool.giveBack(leases[5], true);
    leases[5]->guests = 1; // a lease carrying a list fetch is never evicted
    EXPECT_TRUE(pool.isAvailable(user(QStringLiteral("ninth"))));
    QSignalSpy changed(&pool, &PeerSessionPool::changed);
    ASSERT_TRUE(take(pool, user(QStringLiteral("ninth"))));
    EXPECT_EQ(sessions[3]->closes, 1);
    EXPECT_EQ(sessions[5]->closes, 0);
    // A null string is the answer for a user who has no slot at all.
    EXPECT_EQ(pool.slotState(user(QStringLiteral("u3"))), QString());
    EXPECT_GE(changed.count(), 2);
    // One evicted and one added: 8 - 1 + 1.
    EXPECT_EQ(pool.count(), 8);
}

TEST(PeerSessionPool, ReuseBusyUserAndGiveBack)
{
    PeerSessionPool pool;
    const auto a = user(QStringLiteral("alice"));
    // A second borrower while the first is opening is refused at once.
    OneShot<bool> gate;
    // Stays in the opening state until the test answers the gate. The gate is captured by copy and
    // the answer given to the test's own copy still arrives, so copies share one state.
    auto slow = [a, gate]() -> QCoro::Task<Result<PeerSessionPool::Lease, PeerFileListError>> {
        co_await gate;
        co_return std::make_shared<PeerLease>(a, std::make_shared<FakeSession>(), QUuid());
    };
    // A QCoro task starts running when it is called, so the slot is already taken and waiting at
    // the gate when the second request comes.
    auto first = pool.lease(a, {}, true, slow);
    auto second = syncwait::wait(pool.lease(a, {}, true, slow));
    ASSERT_FALSE(second);
    EXPECT_EQ(std::get<PeerSessionPoolError>(second.error()), PeerSessionPoolError::userBusy);
    gate.answer(true);
    auto lease = syncwait::wait(std::move(first));
    ASSERT_TRUE(lease);
    // The second argument decides the session's fate: true keeps it open and idle for the next
    // borrower, false ends it and frees the slot.
    pool.giveBack(lease.value(), true);
    EXPECT_TRUE(pool.hasIdleLease(a));
    auto again = syncwait::wait(pool.lease(a, {}, true, opener(a, nullptr)));
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value(), lease.value()); // the same open session
    pool.giveBack(again.value(), false);
    EXPECT_EQ(pool.slotState(a), QString());
    // Giving back with false ends the session through cancel().
    EXPECT_EQ(std::static_pointer_cast<FakeSession>(lease.value()->session)->cancels, 1);
    pool.giveBack(again.value(), true); // no longer held: cancelled, nothing else
    EXPECT_EQ(pool.slotState(a), QString());
}

TEST(PeerSessionPool, IdleSessionsAreClosedAfterTheIdleTimeUnlessBusy)
{
    // The shared pool's real limits are checked by value only; the behaviour is tested on a
    // private pool with a much shorter idle time and a check interval of 20 ms.
    EXPECT_EQ(PeerSessionPool::shared().idleTime, std::chrono::seconds(30));
    EXPECT_EQ(PeerSessionPool::shared().maximum, 8);
    constexpr int idleMs = 300;
    PeerSessionPool pool(8, std::chrono::milliseconds(idleMs), std::chrono::milliseconds(20));
    std::shared_ptr<FakeSession> quiet, busy;
    auto q = take(pool, user(QStringLiteral("q")), &quiet);
    auto b = take(pool, user(QStringLiteral("b")), &busy);
    // Set before the give-back, because from then on the pool may ask for the state at its next
    // check and would close a session that reports itself quiet.
    busy->now.quiet = false;
    // Started before the give-back, so it never shows less than the pool has counted. If it reads
    // under 300 ms after the spin, the pool's idle time cannot have run out either.
    QElapsedTimer idle;
    idle.start();
    pool.giveBack(q, true);
    pool.giveBack(b, true);
    // Longer than one check interval, so at least one check is due while the session is still too
    // young to close.
    spin(30);
    // Not before the idle time (a loaded machine may have let it pass while we spun).
    if (idle.elapsed() < idleMs) {
        EXPECT_EQ(quiet->closes, 0);
    }
    EXPECT_TRUE(until([&] { return quiet->closes == 1; }));
    EXPECT_EQ(pool.slotState(user(QStringLiteral("q"))), QString());
    EXPECT_EQ(busy->closes, 0); // rechecked every interval while busy
    // No new give-back is needed: the repeated check notices the change by itself.
    busy->now.quiet = true;
    EXPECT_TRUE(until([&] { return busy->closes == 1; }));
}

// The two sources differ in hub address and share the nick. The pool takes them for one person, so
// a lease on one hub blocks the other, and an idle session has to make way.
TEST(PeerSessionPool, TheSamePersonOnTwoHubs)
{
    PeerSessionPool pool;
    const auto one = user(QStringLiteral("carol"), QStringLiteral("adc://127.0.0.1:1"));
    const auto two = user(QStringLiteral("carol"), QStringLiteral("dchub://127.0.0.1:2"));
    std::shared_ptr<FakeSession> first;
    auto lease = take(pool, one, &first);
    auto busy = syncwait::wait(pool.lease(two, {}, true, opener(two, nullptr)));
    ASSERT_FALSE(busy);
    EXPECT_EQ(std::get<PeerSessionPoolError>(busy.error()), PeerSessionPoolError::userBusy);
    // isAvailable() has to agree with lease(), or a caller would pick a source that is then
    // refused.
    EXPECT_FALSE(pool.isAvailable(two));
    pool.giveBack(lease, true);
    // The idle session under the other key is closed for the new one.
    ASSERT_TRUE(take(pool, two));
    EXPECT_EQ(first->closes, 1);
    EXPECT_EQ(pool.slotState(one), QString());
}

TEST(PeerSessionPool, FileListRoutes)
{
    PeerSessionPool pool;
    const auto a = user(QStringLiteral("dave"));
    // The last argument says whether the caller is willing to wait. With no session to share, the
    // answer is `own`: an id that reserves the user for a connection the caller opens itself.
    auto own = syncwait::wait(pool.routeForList(a, {}, true, false));
    ASSERT_TRUE(own && own->own);
    EXPECT_EQ(pool.count(), 0); // uncounted
    // The reservation takes none of the pool's places but still marks the hub as in use, until it
    // is released.
    EXPECT_TRUE(pool.usesHub(a.hubAddress));
    // The reservation shuts out downloads from the same user too.
    EXPECT_FALSE(syncwait::wait(pool.lease(a, {}, true, opener(a, nullptr))));
    auto refused = syncwait::wait(pool.routeForList(a, {}, true, false));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), PeerListRouteError::busy);
    // A waiting fetch gets the user once the reservation is released.
    auto waiting = pool.routeForList(a, {}, true, true);
    EXPECT_TRUE(until([&] { return pool.waiterCount(a) == 1; }));
    pool.releaseReservation(a, QUuid::createUuid()); // someone else's id: nothing happens
    EXPECT_EQ(pool.waiterCount(a), 1);
    pool.releaseReservation(a, *own->own);
    auto next = syncwait::wait(std::move(waiting));
    // The waiter gets a reservation of its own with its own id, which has to be released as well
    // before the hub counts as unused.
    ASSERT_TRUE(next && next->own);
    pool.releaseReservation(a, *next->own);
    EXPECT_FALSE(pool.usesHub(a.hubAddress));

    // Riding on an idle, open, quiet session; a second rider without waiting is refused.
    auto lease = take(pool, a);
    pool.giveBack(lease, true);
    auto ride = syncwait::wait(pool.routeForList(a, {}, true, false));
    // An idle session is lent as `shared`. The slot stays "idle" meanwhile, and only the guest
    // count shows that somebody is using it.
    ASSERT_TRUE(ride && ride->shared == lease);
    EXPECT_EQ(lease->guests, 1);
    EXPECT_EQ(pool.slotState(a), QStringLiteral("idle"));
    EXPECT_FALSE(syncwait::wait(pool.routeForList(a, {}, true, false)));
    // The session already has a rider, yet a caller willing to wait is let on at once as the
    // second guest.
    auto second = syncwait::wait(pool.routeForList(a, {}, true, true));
    ASSERT_TRUE(second && second->shared == lease);
    EXPECT_EQ(lease->guests, 2);
    // Once for each rider, bringing the guests from 2 to 0; the idle lease is available again only
    // then.
    pool.endGuest(lease);
    pool.endGuest(lease);
    EXPECT_TRUE(pool.hasIdleLease(a));

    // A cancelled waiter leaves the line.
    auto b = user(QStringLiteral("erin"));
    // Held to the end of the test and never released, so the blocked call can finish only by being
    // cancelled.
    auto reserved = syncwait::wait(pool.routeForList(b, {}, true, false));
    TaskCancel cancel;
    auto blocked = pool.routeForList(b, {}, true, true, &cancel);
    EXPECT_TRUE(until([&] { return pool.waiterCount(b) == 1; }));
    cancel.cancel();
    auto gone = syncwait::wait(std::move(blocked));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), PeerListRouteError::cancelled);
    EXPECT_EQ(pool.waiterCount(b), 0);
    QCoro::waitFor(pool.closeAll());
    EXPECT_EQ(pool.count(), 0);
}

// Follows a reservation as it is turned into a pooled session by keepOpened(), then the cases in
// which that is refused. The pool has two places, so two leases are enough to fill it.
TEST(PeerSessionPool, AListsOwnConnectionIsKeptOnlyUnderItsReservationAndWithAPlaceFree)
{
    PeerSessionPool pool(2);
    const auto a = user(QStringLiteral("fay"));
    const auto made = [&](const DownloadSource &u) {
        return std::make_shared<PeerLease>(u, std::make_shared<FakeSession>(), QUuid());
    };

    // Kept: the reservation turns into the user's idle session, which a download then takes up
    // instead of opening one of its own.
    auto own = syncwait::wait(pool.routeForList(a, {}, true, false));
    ASSERT_TRUE(own && own->own);
    const auto kept = made(a);
    EXPECT_TRUE(pool.keepOpened(a, *own->own, kept));
    EXPECT_EQ(pool.slotState(a), QStringLiteral("idle"));
    // The reservation did not count, the kept session does: 0 becomes 1.
    EXPECT_EQ(pool.count(), 1);
    pool.releaseReservation(a, *own->own); // the route's end afterwards changes nothing
    EXPECT_TRUE(pool.hasIdleLease(a));
    std::shared_ptr<FakeSession> opened;
    auto download = syncwait::wait(pool.lease(a, {}, true, opener(a, &opened)));
    ASSERT_TRUE(download);
    EXPECT_EQ(download.value(), kept);
    // Still null, so the download's opener was not run.
    EXPECT_FALSE(opened);
    pool.giveBack(download.value(), false);

    // Not kept: a reservation that is not (or no longer) this one, and a full pool.
    auto again = syncwait::wait(pool.routeForList(a, {}, true, false));
    ASSERT_TRUE(again && again->own);
    EXPECT_FALSE(pool.keepOpened(a, QUuid::createUuid(), made(a)));
    // A refused keepOpened() leaves the reservation standing, so the caller still has to release
    // it.
    EXPECT_EQ(pool.slotState(a), QStringLiteral("reserved"));
    const auto b = user(QStringLiteral("gus"));
    const auto c = user(QStringLiteral("hal"));
    auto heldB = take(pool, b);
    auto heldC = take(pool, c);
    ASSERT_TRUE(heldB && heldC);
    // The id is right this time, but the two leases hold both places and a reservation has none of
    // its own to offer.
    EXPECT_FALSE(pool.keepOpened(a, *again->own, made(a)));
    EXPECT_EQ(pool.slotState(a), QStringLiteral("reserved"));
    pool.releaseReservation(a, *again->own);
    EXPECT_FALSE(pool.keepOpened(a, *again->own, made(a)));
    EXPECT_EQ(pool.slotState(a), QString());
    pool.giveBack(heldB, false);
    pool.giveBack(heldC, false);
    QCoro::waitFor(pool.closeAll());
}

// Five waiters line up behind a holder: A and D urgent, B, C and E not. C is cancelled, and the
// rest should run urgent ones first and in order of arrival within each group: A, D, B, E.
TEST(HubPeerTurns, TurnOrderUrgentFirstAndCancelledWaitersLeave)
{
    HubPeerTurns turns;
    // Only the addresses matter: enter() tells hubs apart by pointer, and the values are never
    // read.
    int hubKey = 0, otherHub = 0;
    auto holder = syncwait::wait(turns.enter(&hubKey, false));
    ASSERT_TRUE(holder);
    // Another hub store never waits for this one.
    auto elsewhere = syncwait::wait(turns.enter(&otherHub, true));
    ASSERT_TRUE(elsewhere);

    std::vector<QString> order;
    // Notes its name when it gets an answer, so `order` shows who was served when. The lambda
    // holds its captures by reference and must outlive the tasks it starts.
    auto queue = [&](QString name, bool urgent, const TaskCancel *cancel) -> QCoro::Task<> {
        auto turn = co_await turns.enter(&hubKey, urgent, cancel);
        order.push_back(turn ? name : name + QStringLiteral("-cancelled"));
        // The turn goes back when `turn` ends here.
    };
    TaskCancel cancelC;
    auto a = queue(QStringLiteral("A"), true, nullptr);
    auto b = queue(QStringLiteral("B"), false, nullptr);
    auto c = queue(QStringLiteral("C"), false, &cancelC);
    auto d = queue(QStringLiteral("D"), true, nullptr);
    auto e = queue(QStringLiteral("E"), false, nullptr);
    // The tasks run up to their wait as they are called, so all five are in line without the event
    // loop.
    EXPECT_EQ(turns.line(&hubKey).size(), 5u);
    cancelC.cancel();
    // The cancelled waiter resumes from the event loop: on a loaded machine that can take a while.
    EXPECT_TRUE(until([&] { return !order.empty(); }));
    EXPECT_EQ(turns.line(&hubKey).size(), 4u);
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("C-cancelled")}));
    // Copied before the holder leaves, so that the old token can be used a second time.
    const QUuid stale = holder->token();
    holder->leave();
    // The turn may have passed to A by now; the token no longer matches, so A is not pushed out.
    turns.leave(&hubKey, stale); // a second leave changes nothing
    EXPECT_TRUE(until([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("C-cancelled"), QStringLiteral("A"), QStringLiteral("D"),
                                           QStringLiteral("B"), QStringLiteral("E")}));
    EXPECT_FALSE(turns.holder(&hubKey));

    TaskCancel already;
    already.cancel();
    // The hub is free here, but a request cancelled beforehand gets nothing and must not leave the
    // turn taken.
    EXPECT_FALSE(syncwait::wait(turns.enter(&hubKey, false, &already)));
    EXPECT_FALSE(turns.holder(&hubKey));
}

TEST(HubPeerTurns, AFailingSetUpGivesTheTurnBack)
{
    HubPeerTurns turns;
    int hubKey = 0;
    auto failing = [&]() -> QCoro::Task<Result<int, PeerFileListError>> {
        auto turn = co_await turns.enter(&hubKey, true);
        if (!turn)
            co_return Result<int, PeerFileListError>::failure(PeerFileListError::Kind::cancelled);
        // `turn` is destroyed on this return, and that alone gives the turn back; there is no
        // explicit leave() on the failing path.
        co_return Result<int, PeerFileListError>::failure(PeerFileListError::Kind::timeout); // an early exit
    };
    EXPECT_FALSE(syncwait::wait(failing()));
    EXPECT_FALSE(turns.holder(&hubKey));
    // If the failed set-up had kept the turn, this request would be left waiting in line.
    auto later = syncwait::wait(turns.enter(&hubKey, false));
    EXPECT_TRUE(later);
}

TEST(PeerSessionPool, AWaitForAFreeSessionEndsWhenTheLeaseIsGivenBackOrWhenCancelled)
{
    PeerSessionPool pool;
    const auto a = user(QStringLiteral("alice"));
    // Nobody holds the user: free at once.
    EXPECT_TRUE(syncwait::wait(pool.untilFree(a)));
    const auto lease = take(pool, a);
    ASSERT_TRUE(lease);
    bool waited = false;
    // Empty means no answer yet, which a plain bool could not tell from the answer false.
    std::optional<bool> answer;
    auto waiting = [&]() -> QCoro::Task<> {
        waited = true;
        answer = co_await pool.untilFree(a);
    };
    auto task = waiting();
    ASSERT_TRUE(waited);
    // Gives a wrong early answer the chance to arrive before the check.
    spin(20);
    EXPECT_FALSE(answer) << "free while the session is leased";
    pool.giveBack(lease, true);
    ASSERT_TRUE(until([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    // untilFree() only reports that the user is free and claims nothing; the caller still has to
    // ask for the lease.
    EXPECT_TRUE(pool.hasIdleLease(a)); // the session waits for the next file, still open

    // A cancelled wait answers false and leaves no waiter behind.
    const auto again = take(pool, a);
    // The same lease again, so this wait is on a session that was reused, not on a new one.
    ASSERT_EQ(again, lease);
    TaskCancel cancel;
    std::optional<bool> cancelled;
    auto stopping = [&]() -> QCoro::Task<> { cancelled = co_await pool.untilFree(a, &cancel); };
    auto stopped = stopping();
    spin(5);
    cancel.cancel();
    ASSERT_TRUE(until([&] { return cancelled.has_value(); }));
    EXPECT_FALSE(*cancelled);
    EXPECT_EQ(pool.waiterCount(a), 0);
    pool.giveBack(again, true);
}
