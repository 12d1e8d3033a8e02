/*
 * Checks that code under runConfined can connect to one chosen port and is refused at another,
 * while the calling thread keeps its freedom.
 */
#include "BrindleApp/hublink/HubHelperConfinement.h"

#include "HubTestPeers.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(HubHelperConfinement, OnlyTheRelayPortCanBeReached)
{
    if (HubHelperConfinement::landlockABI() < 4)
        GTEST_SKIP() << "this kernel's Landlock has no network rules";
    peers::TestHub relay([](peers::HubStream &) {});
    peers::TestHub elsewhere([](peers::HubStream &) {});
    int toRelay = -1, toElsewhere = -1, refusal = 0;
    const bool confined = HubHelperConfinement::runConfined(relay.port(), [&] {
        toRelay = peers::connectTo(relay.port());
        toElsewhere = peers::connectTo(elsewhere.port());
        // errno belongs to the thread, so it is copied inside the confined run, directly after the
        // connection that should be refused.
        refusal = errno;
    });
    ASSERT_TRUE(confined);
    EXPECT_GE(toRelay, 0);
    EXPECT_LT(toElsewhere, 0);
    EXPECT_EQ(refusal, EACCES);
    if (toRelay >= 0)
        ::close(toRelay);
    // The calling thread itself stays free.
    const int mine = peers::connectTo(elsewhere.port());
    EXPECT_GE(mine, 0);
    if (mine >= 0)
        ::close(mine);
}
