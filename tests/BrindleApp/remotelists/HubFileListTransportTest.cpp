// The live transport's use of the session pool: a guest ride that breaks is tried once on a
// connection of the fetch's own, never twice as a guest; a user in use fails busy when the
// caller will not wait; and an own route gives its reservation back however the fetch ends.
#include "BrindleApp/peers/HubPeerTurns.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include "BrindleApp/remotelists/HubFileListService.h"

#include "support/SyncWait.h"

#include <gtest/gtest.h>

namespace {

// A pooled session that is not a peer session the list client can talk on.
struct Stand : PeerSessionControl {
    PeerSessionState now{true, true};
    QCoro::Task<PeerSessionState> state() override { co_return now; }
    QCoro::Task<> close() override
    {
        now.open = false;
        co_return;
    }
    void cancel() override { now.open = false; }
};

const QString hub = QStringLiteral("adc://127.0.0.1:4111");

struct HubFileListTransport : ::testing::Test {
    PeerSessionPool pool;
    HubPeerTurns turns;
    HubFileListService::Transport transport = HubFileListService::liveTransport(pool, turns);
    RemoteFileListSource alice{QUuid::createUuid(), hub, QStringLiteral("alice")};
    DownloadSource user{hub, QStringLiteral("alice"), {}};

    PeerSessionPool::Lease lease(std::shared_ptr<Stand> session)
    {
        PeerSessionPool::Opener open = [this, session]() -> QCoro::Task<Result<PeerSessionPool::Lease, PeerFileListError>> {
            co_return std::make_shared<PeerLease>(user, session, alice.connectionID);
        };
        auto got = syncwait::wait(pool.lease(user, alice.connectionID, true, open));
        return got ? got.value() : nullptr;
    }
    FileListFailure fetch(bool waitForBusyPeer)
    {
        auto r = syncwait::wait(transport.fetch(alice, nullptr, QUuid::createUuid(), PeerFileListRequest::automatic,
                                                waitForBusyPeer, {}, {}));
        EXPECT_FALSE(r);
        return r ? FileListFailure::cancelled() : r.error();
    }
};

TEST_F(HubFileListTransport, ABrokenGuestRideIsNotRiddenAgain)
{
    const auto stand = std::make_shared<Stand>();
    const auto held = lease(stand);
    ASSERT_TRUE(held);
    pool.giveBack(held, true);
    ASSERT_EQ(pool.slotState(user), QStringLiteral("idle"));
    // The ride breaks; the next route is the same idle session again, so the fetch is busy.
    EXPECT_EQ(fetch(true), FileListFailure(HubFileListError::Kind::busy));
    EXPECT_EQ(held->guests, 0);
    EXPECT_EQ(pool.slotState(user), QStringLiteral("idle"));
}

TEST_F(HubFileListTransport, AUserInUseIsBusyUnlessTheCallerWaits)
{
    const auto stand = std::make_shared<Stand>();
    stand->now.quiet = false;
    const auto held = lease(stand);
    ASSERT_TRUE(held);
    EXPECT_EQ(fetch(false), FileListFailure(HubFileListError::Kind::busy));
    EXPECT_EQ(pool.slotState(user), QStringLiteral("leased"));
    pool.giveBack(held, false);
}

TEST_F(HubFileListTransport, AnOwnRouteGivesItsReservationBack)
{
    // No hub store: the rendezvous fails at once, after the user was reserved for it.
    EXPECT_EQ(fetch(true), FileListFailure(HubFileListError::Kind::sourceDisconnected));
    EXPECT_EQ(pool.slotState(user), QString());
    EXPECT_EQ(pool.waiterCount(user), 0);
}
}
