// The transfer throttle with a fake clock: portions and capacity, first-come first-served
// waiting, wake-up timing, cancellation, refunds and limit changes.
#include "BrindleApp/peers/TransferThrottle.h"

#include "support/SyncWait.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Stands in for the throttle's clock and timer: a wake-up is only recorded, and nothing runs until
// a test calls runNext(). The lambdas hold a pointer to this object, so a clock must outlive its
// throttle and stay where it is.
struct FakeClock {
    double t = 100;
    std::vector<std::pair<double, std::function<void()>>> wakes; // (due, work)
    TransferThrottle::Timing timing()
    {
        return {[this] { return t; }, [this](double s, std::function<void()> w) { wakes.emplace_back(t + s, std::move(w)); }};
    }
    // Moves the clock to the first wake-up and runs it.
    double runNext()
    {
        // The list must not be empty. Entries are taken in the order they were asked for, not by
        // due time, and each is removed before its work runs because that work may ask for another
        // wake-up.
        auto w = wakes.front();
        wakes.erase(wakes.begin());
        const double delay = w.first - t;
        // This also moves the clock back when a test has already gone past the due time; the
        // returned delay is then negative.
        t = w.first;
        w.second();
        return delay;
    }
};

struct Grants {
    std::vector<qint64> got;
    TransferThrottle::Grant grant()
    {
        return [this](qint64 n) { got.push_back(n); };
    }
};

}

TEST(TransferThrottle, PortionsAndCapacityFollowTheRate)
{
    struct Case {
        qint64 rate, portion;
        double capacity;
    };
    // The portion is a twentieth of the rate, rounded down and held between 512 and 262,144; the
    // capacity is a quarter of the rate. 1,048,576 / 20 = 52,428.8 gives 52,428, and 5000 / 20 =
    // 250 is raised to 512.
    for (const Case &c : std::vector<Case>{{5000, 512, 1250}, {102400, 5120, 25600}, {10485760, 262144, 2621440},
                                            {1048576, 52428, 262144}, {10240, 512, 2560}, {5242880, 262144, 1310720}}) {
        EXPECT_EQ(TransferThrottle::grantSize(c.rate), c.portion) << c.rate;
        EXPECT_DOUBLE_EQ(TransferThrottle::capacity(c.rate), c.capacity) << c.rate;
    }
}

TEST(TransferThrottle, UnlimitedAndEmptyTakesAreAnsweredAtOnce)
{
    FakeClock clock;
    auto throttle = TransferThrottle::make(clock.timing());
    Grants g;
    // take() returns nothing when it has already answered through the callback, and an id for
    // cancel() when the caller has to wait. A negative request counts as zero.
    EXPECT_FALSE(throttle->take(0, g.grant()));
    EXPECT_FALSE(throttle->take(-5, g.grant()));
    EXPECT_FALSE(throttle->take(70000, g.grant()));
    EXPECT_EQ(g.got, (std::vector<qint64>{0, 0, 70000}));
    throttle->refund(5000); // ignored while unlimited
    throttle->setLimit(102400);
    // Going from unlimited to a limit starts with an empty bucket, which is why a take right after
    // setLimit() has to wait in the tests below.
    EXPECT_EQ(throttle->tokens(), 0);
}

TEST(TransferThrottle, WaitersAreWokenInOrderAndTimedForTheShortfall)
{
    FakeClock clock;
    auto throttle = TransferThrottle::make(clock.timing());
    throttle->setLimit(102400);
    Grants small, big;
    ASSERT_TRUE(throttle->take(100, small.grant()));
    ASSERT_EQ(clock.wakes.size(), 1u);
    EXPECT_NEAR(clock.runNext(), 0.001, 1e-9); // 100 / 102,400 s is under the 1 ms floor
    EXPECT_EQ(small.got, (std::vector<qint64>{100}));

    // 70,000 is cut to the portion of 5120. The first wait earned 102.4 and spent 100, so 2.4 is
    // left and 5117.6 is still to come, about 0.05 s.
    ASSERT_TRUE(throttle->take(70000, big.grant()));
    const double delay = clock.runNext();
    EXPECT_NEAR(delay, (5120.0 - 2.4) / 102400.0, 1e-3);
    EXPECT_EQ(big.got, (std::vector<qint64>{5120}));
}

TEST(TransferThrottle, ANewTakerNeverOvertakesAWaitingOne)
{
    FakeClock clock;
    auto throttle = TransferThrottle::make(clock.timing());
    throttle->setLimit(102400);
    Grants a, b, c;
    ASSERT_TRUE(throttle->take(5120, a.grant()));
    ASSERT_TRUE(throttle->take(5120, b.grant()));
    clock.t += 0.2; // the bucket now covers all three
    EXPECT_TRUE(throttle->take(100, c.grant()));
    EXPECT_TRUE(c.got.empty());
    clock.runNext();
    EXPECT_EQ(a.got.size(), 1u);
    EXPECT_EQ(b.got.size(), 1u);
    EXPECT_EQ(c.got, (std::vector<qint64>{100}));
}

TEST(TransferThrottle, CancelGrantsZeroOnceAndRetimesTheWakeUp)
{
    FakeClock clock;
    auto throttle = TransferThrottle::make(clock.timing());
    throttle->setLimit(102400);
    Grants a, b;
    const auto first = throttle->take(5120, a.grant());
    const auto second = throttle->take(100, b.grant());
    ASSERT_TRUE(first && second);
    throttle->cancel(*first);
    throttle->cancel(*first);
    EXPECT_EQ(a.got, (std::vector<qint64>{0}));
    // The first wake-up was timed for 5120 (due at 100.05), the second for the 100 now at the
    // front (due at 100.001, the 1 ms floor). The stale one runs first here and must grant
    // nothing.
    ASSERT_EQ(clock.wakes.size(), 2u); // the first wake-up is stale now
    clock.runNext();
    EXPECT_TRUE(b.got.empty());
    clock.runNext();
    EXPECT_EQ(b.got, (std::vector<qint64>{100}));
    throttle->cancel(*second); // already granted
    EXPECT_EQ(b.got.size(), 1u);
}

TEST(TransferThrottle, LimitChangesReleaseOrCapAndRefundsWake)
{
    FakeClock clock;
    auto throttle = TransferThrottle::make(clock.timing());
    throttle->setLimit(102400);
    clock.t += 10;
    EXPECT_DOUBLE_EQ(throttle->tokens(), 25600); // capped at capacity
    throttle->setLimit(5000);
    EXPECT_DOUBLE_EQ(throttle->tokens(), 1250); // lowered at once
    throttle->setLimit(5000);                   // unchanged: no refill either
    Grants a, b;
    EXPECT_FALSE(throttle->take(512, a.grant()));
    EXPECT_FALSE(throttle->take(512, a.grant()));
    // Two grants of 512 leave 226 of 1250, so this take is 286 short and waits.
    ASSERT_TRUE(throttle->take(512, b.grant()));
    throttle->refund(100000); // never above capacity; covers the waiter
    EXPECT_EQ(b.got, (std::vector<qint64>{512}));
    EXPECT_LE(throttle->tokens(), 1250);
    throttle->setLimit(102400);
    Grants c, d;
    // The bucket holds at most 1250, less than the portion of 5120, so both wait. Removing the
    // limit then grants the full requests, not portions.
    ASSERT_TRUE(throttle->take(70000, c.grant()));
    ASSERT_TRUE(throttle->take(7000, d.grant()));
    throttle->setLimit(0);
    EXPECT_EQ(c.got, (std::vector<qint64>{70000}));
    EXPECT_EQ(d.got, (std::vector<qint64>{7000}));
    EXPECT_EQ(throttle->waiting(), 0u);
}

TEST(TransferThrottle, AwaitedTakeOfACancelledJob)
{
    FakeClock clock;
    auto throttle = TransferThrottle::make(clock.timing());
    throttle->setLimit(102400);
    clock.t += 1;
    TaskCancel cancelled;
    cancelled.cancel();
    // Covered by the bucket: granted even though cancelled; must wait: 0 at once.
    EXPECT_EQ(syncwait::wait(throttle->take(5000, &cancelled)), 5000);
    EXPECT_EQ(syncwait::wait(throttle->take(50000, &cancelled)), 5120);
    // 15,480 is left after the two takes above (25,600 - 5000 - 5120), so three of these are
    // granted and seven stay queued.
    for (int i = 0; i < 10; ++i)
        throttle->take(5120, [](qint64) {});
    EXPECT_EQ(syncwait::wait(throttle->take(5120, &cancelled)), 0);

    TaskCancel later;
    auto task = throttle->take(5120, &later);
    const std::size_t before = throttle->waiting();
    later.cancel();
    EXPECT_EQ(syncwait::wait(std::move(task)), 0);
    EXPECT_EQ(throttle->waiting(), before - 1);
}

TEST(TransferThrottle, TheRealTimerWakesWaiters)
{
    auto throttle = TransferThrottle::make();
    throttle->setLimit(1024 * 1024);
    // Each 65,536 is cut to 52,428, about 50 ms of refill at this rate, and the bucket starts
    // empty, so the first take waits for the timer too.
    qint64 total = 0;
    for (int i = 0; i < 5; ++i)
        total += syncwait::wait(throttle->take(65536, nullptr));
    EXPECT_EQ(total, 5 * 52428);
}
