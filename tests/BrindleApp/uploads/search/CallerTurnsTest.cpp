#include "BrindleApp/uploads/search/CallerTurns.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

// One caller's turns on one hub session, by the clock: closed only while what its answer opened
// is still open, and never longer than the while after the answer; other callers and other
// sessions apart.
TEST(CallerTurns, ClosedOnlyWhileAwaitedAndNeverLongerThanTheWhile)
{
    const QUuid hub = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    const CallerTurns::Clock::time_point start{1h};
    const struct {
        const char *name;
        std::chrono::milliseconds later; // since the answer
        bool stillOpen;
        bool again;
    } cases[] = {
        {"at once, still awaited", 0ms, true, false},
        {"at once, come or refused", 0ms, false, true},
        {"just before the while, still awaited", 14999ms, true, false},
        {"at the while, still awaited", 15000ms, true, true},
        {"long after, still awaited", 120s, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CallerTurns turns(15s);
        bool open = true;
        ASSERT_TRUE(turns.mayAnswer(hub, QStringLiteral("alice"), start));
        turns.answered(hub, QStringLiteral("alice"), start, [&open] { return open; });
        open = c.stillOpen;
        const auto at = start + c.later;
        EXPECT_EQ(turns.mayAnswer(hub, QStringLiteral("alice"), at), c.again);
        EXPECT_TRUE(turns.mayAnswer(hub, QStringLiteral("bob"), at));
        EXPECT_TRUE(turns.mayAnswer(other, QStringLiteral("alice"), at));
    }
}
