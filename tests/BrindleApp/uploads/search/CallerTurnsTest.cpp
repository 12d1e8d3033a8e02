#include "BrindleApp/uploads/search/CallerTurns.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

// One caller's turns on one hub session, by the clock: answered at most once per pause, never
// while what its answer opened is still open, and other callers and other sessions apart.
TEST(CallerTurns, OneAnswerPerPauseAndNoneWhileAwaited)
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
        {"at once", 0ms, false, false},
        {"just before the pause", 4999ms, false, false},
        {"at the pause, come or refused", 5000ms, false, true},
        {"at the pause, still awaited", 5000ms, true, false},
        {"long after, still awaited", 120s, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CallerTurns turns(5s);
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
