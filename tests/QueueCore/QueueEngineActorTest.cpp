// The engine as the application sees it: every operation runs on its own executor, one at a
// time and in order, and comes back as a future.
#include "QueueCore/QueueEngine.h"
#include "QueueEngineTestSupport.h"

#include <QThread>

#include <atomic>
#include <thread>

using namespace queuetest;

namespace {

TEST(QueueEngineActor, OperationsRunInOrderOnTheEnginesThread)
{
    QueueEngine engine(100);
    EXPECT_EQ(engine.maximumEntries(), 100);
    auto load = engine.loadCoreRecords({rec("/a/x", 10), rec("/a/y", 20), rec("/b/z", 30)}, 1);
    auto prepared = engine.prepare(query(QueueSort::size, false));
    auto changed = engine.applyCoreChanges({QueueCoreChange::remove("/a/y")}, 1, 2);
    auto summary = engine.currentSummary();
    ASSERT_TRUE(load.result().ok());
    const QuerySnapshot s = prepared.result();
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(changed.result().value(), 1);
    EXPECT_EQ(summary.result().count, 2);
    EXPECT_TRUE(engine.page(s, 0, 10).result().isEmpty()) << "the change made the snapshot stale";
    const QuerySnapshot again = engine.prepare(query(QueueSort::size, false)).result();
    EXPECT_EQ(names(engine.page(again, 0, 10).result()), (QStringList{"z", "x"}));
    EXPECT_EQ(engine.coreRevision().result(), 2);
    EXPECT_TRUE(engine.isReadOnly().result());
    EXPECT_EQ(engine.folders().result().size(), 3);

    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<std::thread::id> engineThread{};
    QList<QFuture<int>> jobs;
    for (int i = 0; i < 20; ++i)
        jobs << engine.run([&, i](QueueMirror &) {
               if (running.fetch_add(1) != 0)
                   ++overlaps;
               engineThread = std::this_thread::get_id();
               QThread::usleep(200);
               running.fetch_sub(1);
               return i;
           });
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(jobs[i].result(), i);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_NE(engineThread.load(), std::this_thread::get_id());
}

TEST(QueueEngineActor, CancellingAQueuedLoadKeepsTheMirror)
{
    QueueEngine engine(100'000);
    ASSERT_TRUE(engine.loadCoreRecords({rec("/keep")}, 1).result().ok());
    std::atomic<bool> release{false};
    auto gate = engine.run([&](QueueMirror &) {
        while (!release)
            QThread::usleep(100);
        return true;
    });
    QList<QueueCoreRecord> many;
    for (int i = 0; i < 3000; ++i)
        many << rec(QStringLiteral("/n/%1").arg(i));
    const auto token = QueueCancelToken::make();
    auto load = engine.loadCoreRecords(many, 2, token);
    token.cancel();
    release = true;
    EXPECT_TRUE(gate.result());
    ASSERT_FALSE(load.result().ok());
    EXPECT_EQ(load.result().error().kind(), QueueCoreDeltaError::Kind::cancelled);
    EXPECT_EQ(engine.coreRevision().result(), 1);
    EXPECT_EQ(engine.idsForTargets({"/keep"}).result().size(), 1);
}

TEST(QueueEngineActor, PendingOperationsEndCancelledWhenTheEngineGoes)
{
    QFuture<EngineSummary> pending;
    QFuture<bool> running;
    std::atomic<bool> started{false};
    std::atomic<bool> leaving{false};
    {
        QueueEngine engine(10);
        // Declared after the engine, so it goes first: the running job holds on until the scope
        // is left, and only then gives the engine's end a moment to drop what is still queued.
        // A fixed sleep from the job's start let a descheduled test thread arrive after the
        // queued job had already run.
        struct Leaving {
            std::atomic<bool> &flag;
            ~Leaving() { flag = true; }
        } leavingGuard{leaving};
        running = engine.run([&](QueueMirror &) {
            started = true;
            while (!leaving)
                QThread::usleep(100);
            QThread::msleep(50);
            return true;
        });
        pending = engine.currentSummary();
        while (!started)
            QThread::usleep(100);
    }
    EXPECT_TRUE(running.isFinished());
    EXPECT_TRUE(running.result());
    EXPECT_TRUE(pending.isFinished());
    EXPECT_TRUE(pending.isCanceled());
}

}
