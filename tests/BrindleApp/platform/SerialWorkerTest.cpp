// The long-lived worker that the short disk steps of many files share: one thread for all of
// them, in the order given, and an owner that never waits for it.
#include "BrindleApp/platform/SerialWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(SerialWorker, RunsEveryPieceInTheOrderGivenOnOneThreadOfItsOwn)
{
    auto worker = std::make_shared<SerialWorker>("kx-test-serial");
    const StartThread start = SerialWorker::starter(worker);
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::promise<void> last;
    constexpr int kPieces = 200;
    for (int i = 0; i < kPieces; ++i)
        ASSERT_EQ(tryStartThread(start, [&, i] {
                      {
                          const std::lock_guard guard(lock);
                          order.push_back(i);
                          threads.push_back(std::this_thread::get_id());
                      }
                      if (i == kPieces - 1)
                          last.set_value();
                  }),
                  0);
    ASSERT_EQ(last.get_future().wait_for(20s), std::future_status::ready);
    const std::lock_guard guard(lock);
    ASSERT_EQ(order.size(), size_t(kPieces));
    for (int i = 0; i < kPieces; ++i)
        EXPECT_EQ(order[i], i);
    for (const auto &id : threads) {
        EXPECT_EQ(id, threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(SerialWorker, ItsOwnerGoesWithoutWaitingAndWhatWasQueuedStillRuns)
{
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::promise<void> blockedRan, queuedRan;
    {
        auto worker = std::make_shared<SerialWorker>("kx-test-serial");
        worker->post([open, &blockedRan] {
            open.wait();
            blockedRan.set_value();
        });
        worker->post([&queuedRan] { queuedRan.set_value(); });
        // The owner lets go while the first piece still waits for the disk: it is not held.
    }
    gate.set_value();
    EXPECT_EQ(blockedRan.get_future().wait_for(20s), std::future_status::ready);
    EXPECT_EQ(queuedRan.get_future().wait_for(20s), std::future_status::ready);

    // An idle worker ends with its owner; one never used starts no thread at all.
    { SerialWorker unused("kx-test-unused"); }
    {
        SerialWorker idle("kx-test-idle");
        std::promise<void> ran;
        idle.post([&ran] { ran.set_value(); });
        ASSERT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
    }
}
