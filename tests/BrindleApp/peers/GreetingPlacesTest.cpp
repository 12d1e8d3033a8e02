#include "BrindleApp/peers/GreetingPlaces.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

struct Places {
    GreetingPlaces::Clock::time_point clock = GreetingPlaces::Clock::time_point{} + 100s;
    GreetingPlaces places{4, 2, 15s};
    Places() { places.now = [this] { return clock; }; }
    quint64 take(const char *ip)
    {
        const auto taken = places.take(QString::fromLatin1(ip));
        EXPECT_TRUE(taken && !taken->gaveWay) << ip;
        return taken ? taken->place : 0;
    }
};

} // namespace

// A place is given up once its connection had the time-out to greet, on the places' own clock; a
// greeting started afresh gets a full time-out again, and one that has ended is left to finish.
TEST(GreetingPlaces, PlacesAreGivenUpAtTheirTimeOutUnlessRenewedOrSettling)
{
    Places p;
    const quint64 silent = p.take("10.0.0.1");
    const quint64 renewed = p.take("10.0.0.2");
    const quint64 settling = p.take("10.0.0.3");
    p.places.settling(settling);
    p.clock += 10s;
    p.places.renew(renewed);
    EXPECT_EQ(p.places.nextDeadline(), p.clock + 5s);
    p.clock += 5s - 1ms;
    EXPECT_TRUE(p.places.giveUpOverdue().empty());
    p.clock += 1ms;
    EXPECT_EQ(p.places.giveUpOverdue(), std::vector<quint64>{silent});
    EXPECT_EQ(p.places.nextDeadline(), p.clock + 10s);
    p.clock += 10s;
    EXPECT_EQ(p.places.giveUpOverdue(), std::vector<quint64>{renewed});
    EXPECT_EQ(p.places.held(), 1) << "the settling place stays until its owner leaves it";
    p.places.leave(settling);
    EXPECT_EQ(p.places.held(), 0);
    EXPECT_FALSE(p.places.nextDeadline());
}

// A full table: the address holding the most gives up its oldest silent connection before an
// older one whose greeting is under way; an address at its share, or one that would only push out
// a holder of an equal share, is refused.
TEST(GreetingPlaces, AFullTableGivesUpASilentConnectionOfTheAddressHoldingTheMost)
{
    Places p;
    const quint64 greeting = p.take("10.0.0.1");
    const quint64 silent = p.take("10.0.0.1");
    const quint64 second = p.take("10.0.0.2");
    p.places.spoke(greeting);
    EXPECT_FALSE(p.places.take(QStringLiteral("10.0.0.1"))) << "the address holds its share";
    p.take("10.0.0.3");
    ASSERT_EQ(p.places.held(), 4);

    const auto newcomer = p.places.take(QStringLiteral("10.0.0.4"));
    ASSERT_TRUE(newcomer);
    EXPECT_EQ(newcomer->gaveWay, silent);
    EXPECT_EQ(p.places.heldBy(QStringLiteral("10.0.0.1")), 1);
    // Every address now holds one: a newcomer holding none still gets in, in place of the oldest
    // silent one, not of the older greeting under way.
    const auto fifth = p.places.take(QStringLiteral("10.0.0.5"));
    ASSERT_TRUE(fifth);
    EXPECT_EQ(fifth->gaveWay, second);
    // One holding one does not push out holders of one.
    EXPECT_FALSE(p.places.take(QStringLiteral("10.0.0.5")));
    EXPECT_EQ(p.places.held(), 4);
}
