// The quit decision and the ordered shutdown over fake stores.
#include "BrindleApp/app/shell/termination/ApplicationTermination.h"
#include "FakeTerminationSteps.h"
#include "support/SyncWait.h"

#include <gtest/gtest.h>

#include <atomic>

// Drives a quit from the request to its answer over a fake whose `order` list records the steps as
// they run; the alert hook writes to the same list, so one comparison covers both. A quit decided
// on the spot is read from what shouldTerminate returns. A shutdown that has to wait answers
// through `finished`, which arrives while settle() runs the event loop. The fake's results are set
// before the quit is asked for.
inline void PrintTo(const QStringList &l, std::ostream *os) { *os << '[' << l.join(QStringLiteral("|")).toStdString() << ']'; }

namespace {
using Reply = ApplicationTermination::Reply;
using Cause = ApplicationTermination::Cause;

class ApplicationTerminationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        termination = std::make_unique<ApplicationTermination>(steps);
        termination->showHistorySaveFailure = [this] { steps.order.append(QStringLiteral("alert")); };
        QObject::connect(termination.get(), &ApplicationTermination::finished, &watching, [this](bool end) { answers.append(end); });
    }
    // Returns at the first answer, and at once if one is already there, so a test that quits twice
    // has to empty `answers` in between. False means that ten seconds passed without an answer.
    bool settle() { return syncwait::waitUntil([this] { return !answers.isEmpty(); }, 10000); }

    // Declared ahead of `termination`, which goes on using it: members are destroyed in reverse
    // order, so the steps outlive their user.
    FakeTerminationSteps steps;
    std::unique_ptr<ApplicationTermination> termination;
    QList<bool> answers;
    QObject watching; // ends before the answers it writes
};

// History is written twice: before anything is stopped, and again once the queue and the previews
// have stopped.
const QStringList kFullOrder{QStringLiteral("history"),    QStringLiteral("favourites"), QStringLiteral("queue"),
                             QStringLiteral("previews"),   QStringLiteral("history"),    QStringLiteral("file lists"),
                             QStringLiteral("hub stores"), QStringLiteral("sessions")};
}

TEST_F(ApplicationTerminationTest, AnIdleApplicationQuitsAtOnceAfterWritingHistoryAndFavourites)
{
    steps.pending = false;
    EXPECT_EQ(termination->shouldTerminate(Cause::quit), Reply::now);
    EXPECT_EQ(steps.order, (QStringList{QStringLiteral("history"), QStringLiteral("favourites")}));
    EXPECT_FALSE(termination->isTerminating());
}

TEST_F(ApplicationTerminationTest, PendingWorkIsStoppedInOrderBeforeTheQuitIsAllowed)
{
    termination->request(Cause::quit);
    // Still true here because the fake's first asynchronous step sleeps, and the event loop has
    // not run since the request.
    EXPECT_TRUE(termination->isTerminating());
    ASSERT_TRUE(settle());
    EXPECT_EQ(answers, QList<bool>{true});
    EXPECT_EQ(steps.order, kFullOrder);
}

TEST_F(ApplicationTerminationTest, AHistoryFailureCancelsWithTheAlertAndTheAppKeepsWorking)
{
    // First check: nothing is stopped at all.
    steps.historyResults = {false};
    EXPECT_EQ(termination->shouldTerminate(Cause::quit), Reply::cancel);
    EXPECT_EQ(steps.order, (QStringList{QStringLiteral("history"), QStringLiteral("alert")}));
    EXPECT_FALSE(termination->isTerminating());

    // Second check: the queue stopped for the quit runs again; file lists and hubs are untouched.
    steps.order.clear();
    // The first write succeeds and lets the shutdown begin; the second, after the previews, fails.
    // The queue has to run again before the alert appears.
    steps.historyResults = {true, false};
    termination->request(Cause::quit);
    ASSERT_TRUE(settle());
    EXPECT_EQ(answers, QList<bool>{false});
    EXPECT_EQ(steps.order, (QStringList{QStringLiteral("history"), QStringLiteral("favourites"), QStringLiteral("queue"),
                                        QStringLiteral("previews"), QStringLiteral("history"), QStringLiteral("queue restarted"),
                                        QStringLiteral("alert")}));
    EXPECT_FALSE(termination->isTerminating());

    // Space freed: the next quit goes through.
    steps.order.clear();
    answers.clear();
    // Both scripted results are used up, so the two writes now fall back to `historyDefault`,
    // which is true.
    termination->request(Cause::quit);
    ASSERT_TRUE(settle());
    EXPECT_EQ(answers, QList<bool>{true});
    EXPECT_EQ(steps.order, kFullOrder);
}

TEST_F(ApplicationTerminationTest, ASecondQuitWhileShuttingDownRunsNoSecondShutdown)
{
    // No event loop runs between the two calls, so the second finds the first shutdown waiting in
    // its queue step. A second shutdown would show as repeated names in `order`.
    EXPECT_EQ(termination->shouldTerminate(Cause::quit), Reply::later);
    EXPECT_EQ(termination->shouldTerminate(Cause::quit), Reply::later);
    ASSERT_TRUE(settle());
    EXPECT_EQ(answers, QList<bool>{true});
    EXPECT_EQ(steps.order, kFullOrder);
}

TEST_F(ApplicationTerminationTest, ASignalCannotBeRefusedByAFailingHistory)
{
    // Fails both writes, where one entry in `historyResults` would fail just the first.
    steps.historyDefault = false;
    EXPECT_EQ(termination->shouldTerminate(Cause::signal), Reply::later);
    ASSERT_TRUE(settle());
    EXPECT_EQ(answers, QList<bool>{true});
    EXPECT_EQ(steps.order, kFullOrder); // no alert, no restart
}

TEST_F(ApplicationTerminationTest, ASignalDuringAQuitKeepsTheShutdownGoingPastAFailingHistory)
{
    steps.historyResults = {true, false};
    // The signal comes from inside the previews step, between the good write and the failing one,
    // so the shutdown has to look at the cause again after it has started.
    steps.onStep = [this](const QString &name) {
        if (name == QStringLiteral("previews")) {
            EXPECT_EQ(termination->shouldTerminate(Cause::signal), Reply::later);
        }
    };
    termination->request(Cause::quit);
    ASSERT_TRUE(settle());
    EXPECT_EQ(answers, QList<bool>{true});
    EXPECT_EQ(steps.order, kFullOrder);
}

TEST_F(ApplicationTerminationTest, AStuckShutdownAfterASignalEndsAtTheDeadline)
{
    std::atomic<bool> expired = false;
    ApplicationTermination bounded(steps, std::chrono::milliseconds(100));
    bounded.onDeadline = [&expired] { expired = true; };
    // The last step hangs, so `finished` cannot come and only the deadline can end the wait.
    steps.stuckAt = QStringLiteral("sessions");
    EXPECT_EQ(bounded.shouldTerminate(Cause::signal), Reply::later);
    EXPECT_TRUE(syncwait::waitUntil([&expired] { return expired.load(); }, 10000));

    // A quit alone never arms it.
    std::atomic<bool> quitExpired = false;
    FakeTerminationSteps other;
    // Hanging in the queue keeps this shutdown running well past its 50 ms, so the 300 ms wait
    // would catch a deadline armed by mistake.
    other.stuckAt = QStringLiteral("queue");
    ApplicationTermination quit(other, std::chrono::milliseconds(50));
    quit.onDeadline = [&quitExpired] { quitExpired = true; };
    EXPECT_EQ(quit.shouldTerminate(Cause::quit), Reply::later);
    EXPECT_FALSE(syncwait::waitUntil([&quitExpired] { return quitExpired.load(); }, 300));
}
