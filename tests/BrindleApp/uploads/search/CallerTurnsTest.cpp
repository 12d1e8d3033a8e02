#include "BrindleApp/uploads/search/CallerTurns.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

// One caller's turns on one hub session, by the clock: closed only while what its answer opened
// is still open, and never longer than the while after the answer; other callers and other
// sessions apart. A turn that ended without the caller coming is remembered as missed for two
// minutes.
TEST(CallerTurns, ClosedOnlyWhileAwaitedAndNeverLongerThanTheWhile)
{
    const QUuid hub = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    const CallerTurns::Clock::time_point start{1h};
    const struct {
        const char *name;
        std::chrono::milliseconds later; // since the answer
        bool stillOpen;
        bool came;
        bool again;
        bool missed;
    } cases[] = {
        {"at once, still awaited", 0ms, true, false, false, false},
        {"at once, come", 0ms, false, true, true, false},
        {"at once, refused or given up", 0ms, false, false, true, true},
        {"just before the while, still awaited", 14999ms, true, false, false, false},
        {"at the while, still awaited", 15000ms, true, false, true, true},
        {"two minutes after the while, still awaited", 15s + CallerTurns::missKeptFor - 1ms, true, false, true, true},
        {"long after, still awaited", 15s + CallerTurns::missKeptFor, true, false, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CallerTurns turns(15s);
        bool open = true;
        bool came = false;
        ASSERT_TRUE(turns.mayAnswer(hub, QStringLiteral("alice"), start));
        turns.answered(hub, QStringLiteral("alice"), start, [&open] { return open; }, [&came] { return came; });
        open = c.stillOpen;
        came = c.came;
        const auto at = start + c.later;
        EXPECT_EQ(turns.mayAnswer(hub, QStringLiteral("alice"), at), c.again);
        EXPECT_EQ(turns.missedLast(hub, QStringLiteral("alice"), at), c.missed);
        EXPECT_TRUE(turns.mayAnswer(hub, QStringLiteral("bob"), at));
        EXPECT_TRUE(turns.mayAnswer(other, QStringLiteral("alice"), at));
    }
}

// A call read only after its caller came for the answer before it is answered again; the caller,
// having what it asked for, does not come: that is no miss. Not coming for a fresh answer is.
TEST(CallerTurns, AnAnswerToACallMadeBeforeTheCallerCameIsNoMiss)
{
    const QUuid hub = QUuid::createUuid();
    const CallerTurns::Clock::time_point start{1h};
    CallerTurns turns(15s);
    const QString alice = QStringLiteral("alice");
    bool open = true;
    turns.answered(hub, alice, start, [&open] { return open; }, [] { return true; });
    open = false; // it came
    ASSERT_TRUE(turns.mayAnswer(hub, alice, start + 300ms));
    turns.answered(hub, alice, start + 1s, [] { return true; }, [] { return false; });
    EXPECT_FALSE(turns.missedLast(hub, alice, start + 16s));
    turns.answered(hub, alice, start + 40s, [] { return true; }, [] { return false; });
    EXPECT_TRUE(turns.missedLast(hub, alice, start + 55s));
    EXPECT_FALSE(turns.missedLast(hub, alice, start + 55s + CallerTurns::missKeptFor));
}
