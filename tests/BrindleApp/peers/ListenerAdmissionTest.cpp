#include "BrindleApp/peers/ListenerAdmission.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;

namespace {

using Door = ListenerAdmission::Door;
constexpr int kPerSecond = ListenerAdmission::connectionsPerAddressPerSecond;

struct Admission {
    std::vector<qintptr> letIn;
    std::vector<qintptr> closed;
    ListenerAdmission admission{[this](qintptr c) { letIn.push_back(c); }, [this](qintptr c) { closed.push_back(c); }};
};

} // namespace

// One address's connections past its share of a second wait for the next seconds, two seconds'
// share, and go first there, counted in each second's share; the one after those is refused. So
// 12 users behind one router answered at once all get in, within 2 s.
TEST(ListenerAdmission, OneAddressPastItsShareWaitsForTheNextSecondsCountedThere)
{
    Admission d;
    const auto t0 = ListenerAdmission::Clock::time_point{} + 100s;
    d.admission.restart(t0);
    std::vector<Door> doors;
    for (int c = 0; c < 4 * kPerSecond; ++c)
        doors.push_back(d.admission.admit(7, c, t0 + 10ms * c));
    for (int c = 0; c < 4 * kPerSecond; ++c)
        EXPECT_EQ(doors[std::size_t(c)], c < kPerSecond ? Door::taken : c < 3 * kPerSecond ? Door::waits : Door::refused) << c;
    EXPECT_EQ(d.admission.waiting(), 2 * kPerSecond);
    EXPECT_EQ(d.admission.untilTurn(t0 + 250ms), 750ms);

    d.admission.turnIfDue(t0 + 999ms);
    EXPECT_TRUE(d.letIn.empty()) << "the second is not over";
    d.admission.turnIfDue(t0 + 1s);
    EXPECT_EQ(d.letIn, (std::vector<qintptr>{4, 5, 6, 7}));
    // Those that waited spent this second's share: the next connection waits in its turn, behind
    // those still waiting.
    EXPECT_EQ(d.admission.admit(7, 100, t0 + 1100ms), Door::waits);
    // Another address has its own share.
    EXPECT_EQ(d.admission.admit(8, 101, t0 + 1100ms), Door::taken);
    d.admission.turnIfDue(t0 + 2s);
    EXPECT_EQ(d.letIn, (std::vector<qintptr>{4, 5, 6, 7, 8, 9, 10, 11}));
    d.admission.turnIfDue(t0 + 3s);
    EXPECT_EQ(d.letIn.back(), 100);
    EXPECT_EQ(d.admission.waiting(), 0);
    EXPECT_TRUE(d.closed.empty()) << "only those past two seconds' share are refused, by their owner";
}

// A full waiting table makes room as `PeerGiveWay` says: the address holding the most gives up
// its newest while it holds at least two more than the newcomer's address, and no longer.
TEST(ListenerAdmission, AFullWaitingTableGivesWayToANewAddressOnly)
{
    Admission d;
    const auto t0 = ListenerAdmission::Clock::time_point{} + 100s;
    d.admission.restart(t0);
    qintptr next = 0;
    // 16 addresses, each with its share taken and as many waiting: the table of 64 is full.
    for (quint32 address = 1; address <= 16; ++address)
        for (int c = 0; c < 2 * kPerSecond; ++c)
            d.admission.admit(address, next++, t0);
    ASSERT_EQ(d.admission.waiting(), ListenerAdmission::deferredLimit);
    for (int c = 0; c < kPerSecond; ++c)
        EXPECT_EQ(d.admission.admit(99, 1000 + c, t0), Door::taken);
    // The newcomer gets places while the holders of four hold at least two more than it...
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(d.admission.admit(99, 1004 + c, t0), Door::waits) << c;
    EXPECT_EQ(d.closed, (std::vector<qintptr>{7, 15, 23})) << "each time the newest of the next holder of the most";
    // ...and no further: at three against four neither pushes the other out.
    EXPECT_EQ(d.admission.admit(99, 1007, t0), Door::refused);
    EXPECT_EQ(d.admission.waiting(), ListenerAdmission::deferredLimit);

    d.admission.closeWaiting();
    EXPECT_EQ(d.admission.waiting(), 0);
    EXPECT_EQ(d.closed.size(), 3u + ListenerAdmission::deferredLimit);
    EXPECT_TRUE(d.letIn.empty());
}
