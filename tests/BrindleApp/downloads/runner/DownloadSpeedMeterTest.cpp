// A source's speed on its connection row: measured from its first bytes, so the connection's
// set-up does not show as a slow start, and falling when the bytes stop.
#include "BrindleApp/downloads/runner/SingleDownloadRunnerParts.h"

#include <gtest/gtest.h>

namespace {

using Clock = SingleDownloadRunner::Clock;
using namespace std::chrono_literals;

TEST(DownloadSpeedMeter, CountsFromTheFirstBytesAndFallsWhenTheyStop)
{
    const Clock::time_point start = Clock::now();
    SingleDownloadRunner::Meter meter;
    EXPECT_FALSE(meter.speed(start));

    // Ten seconds of connecting and asking, then 1 MiB every half second: 2 MiB/s.
    Clock::time_point at = start + 10s;
    for (int i = 0; i < 5; ++i) {
        meter.add(1 << 20, at);
        at += 500ms;
    }
    const auto speed = meter.speed(at - 500ms);
    ASSERT_TRUE(speed);
    EXPECT_NEAR(*speed, 2.0 * (1 << 20), 1.0);

    // No bytes for four seconds: the shown speed falls with the silence.
    const auto quiet = meter.speed(at + 4s);
    ASSERT_TRUE(quiet);
    EXPECT_LT(*quiet, 0.2 * *speed);
}

}
