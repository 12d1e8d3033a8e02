// Answers handed back to coroutines on the main thread's loop: given from any thread, taken on
// the awaiting one, never inside the giver's call, together when they come together, and an
// answer nobody gives still ends the wait.
#include "BrindleApp/platform/HandBack.h"
#include "support/SyncWait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QObject>

#include <optional>
#include <thread>
#include <vector>

namespace {

struct Waited {
    bool done = false;
    std::optional<int> value;
    std::thread::id thread;
};

QCoro::Task<> wait(HandBack<int> answer, Waited &out)
{
    out.value = co_await answer;
    out.thread = std::this_thread::get_id();
    out.done = true;
}

// Counts the events the application delivers to the hand-backs' receiver.
class HandBackEvents : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched->objectName() == QStringLiteral("handBacks") && event->type() >= QEvent::User)
            ++count;
        return false;
    }
};

} // namespace

TEST(HandBack, AnAnswerFromAnyThreadResumesItsWaiterOnTheAwaitingThreadInALaterTurn)
{
    enum class From { thisThread, otherThread, dropped };
    for (const From from : {From::thisThread, From::otherThread, From::dropped}) {
        SCOPED_TRACE(int(from));
        HandBack<int> answer;
        ASSERT_TRUE(answer.awaitable());
        Waited out;
        HandBack<int>::Giver giver = answer.giver();
        auto waiting = wait(std::move(answer), out);
        if (from == From::thisThread) {
            giver.give(7);
            giver.give(8); // only the first counts
            // Not resumed inside the giver's call: that would run the waiter's next steps in
            // the giver's turn.
            EXPECT_FALSE(out.done);
        } else if (from == From::otherThread) {
            std::thread([giver] { giver.give(7); }).join();
            EXPECT_FALSE(out.done);
        } else {
            // Every copy of the giver gone unanswered (a store that went away): the wait ends
            // with nothing.
            giver = HandBack<int>().giver();
            EXPECT_FALSE(out.done);
        }
        ASSERT_TRUE(syncwait::waitUntil([&] { return out.done; }));
        EXPECT_EQ(out.thread, std::this_thread::get_id());
        EXPECT_EQ(out.value, from == From::dropped ? std::nullopt : std::optional<int>(7));
    }
}

TEST(HandBack, AnswersThatComeTogetherAreHandedBackTogetherInTheOrderTheyCame)
{
    HandBackEvents events;
    QCoreApplication::instance()->installEventFilter(&events);
    constexpr int kWaiters = 50;
    std::vector<Waited> outs(kWaiters);
    std::vector<QCoro::Task<>> tasks;
    std::vector<HandBack<int>::Giver> givers;
    for (int i = 0; i < kWaiters; ++i) {
        HandBack<int> answer;
        givers.push_back(answer.giver());
        tasks.push_back(wait(std::move(answer), outs[size_t(i)]));
    }
    std::thread([&givers] {
        for (size_t i = 0; i < givers.size(); ++i)
            givers[i].give(int(i));
    }).join();
    ASSERT_TRUE(syncwait::waitUntil([&] { return outs.back().done; }));
    QCoreApplication::instance()->removeEventFilter(&events);
    for (int i = 0; i < kWaiters; ++i)
        EXPECT_EQ(outs[size_t(i)].value, i);
    // One event for all of them (more only if resuming them took longer than one event's slice).
    EXPECT_GE(events.count, 1);
    EXPECT_LT(events.count, kWaiters / 5);
}
