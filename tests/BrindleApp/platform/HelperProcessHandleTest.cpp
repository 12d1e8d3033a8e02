// Starting, cancelling and awaiting helper processes in every order.
#include "BrindleApp/platform/HelperProcessHandle.h"
#include "BrindleApp/platform/ThreadSanitizer.h"
#include "BrindleApp/platform/helperoutput/PipeTestSupport.h"
#include "support/SyncWait.h"

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <gtest/gtest.h>

namespace {
HelperProcessSpec shell(const QString &script)
{
    HelperProcessSpec spec;
    spec.executable = QStringLiteral("/bin/sh");
    spec.arguments = {QStringLiteral("-c"), script};
    spec.environment = {QStringLiteral("PATH=/usr/bin:/bin")};
    return spec;
}

QByteArray readAll(int fd)
{
    QByteArray out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, qsizetype(n));
    return out;
}
}

TEST(HelperProcessHandle, ReportsTheExitStatusAlsoToALateWaiter)
{
    auto handle = HelperProcessHandle::create(shell(QStringLiteral("exit 2")));
    ASSERT_TRUE(handle->start());
    EXPECT_EQ(syncwait::wait(handle->waitForExit()), 2);
    // After the end: the recorded status at once, and cancel() changes nothing.
    handle->cancel();
    EXPECT_EQ(syncwait::wait(handle->waitForExit()), 2);
}

TEST(HelperProcessHandle, CancelBeforeStartTerminatesRightAfterTheLaunch)
{
    auto handle = HelperProcessHandle::create(shell(QStringLiteral("exec sleep 60")));
    handle->cancel();
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(handle->start());
    EXPECT_EQ(syncwait::wait(handle->waitForExit()), std::nullopt);
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST(HelperProcessHandle, CancelWhileRunningSendsTheRequestEachTime)
{
    // Ends only on the second SIGTERM, with its own status.
    pipetest::Pipe out;
    auto handle = HelperProcessHandle::create([&] {
        auto spec = shell(QStringLiteral("n=0; trap 'n=$((n+1)); [ $n -ge 2 ] && exit 7' TERM; "
                                         "echo ready; while :; do sleep 0.05; done"));
        spec.standardOutput = out.write;
        return spec;
    }());
    ASSERT_TRUE(handle->start());
    out.closeWrite();
    char ready[6] = {};
    ASSERT_EQ(::read(out.read, ready, 6), 6);
    handle->cancel();
    pipetest::waitUntil([] { return false; }, 200);
    handle->cancel();
    EXPECT_EQ(syncwait::wait(handle->waitForExit()), 7);
    ::close(out.read);
}

TEST(HelperProcessHandle, ALaunchFailureIsReportedAndNothingRuns)
{
    HelperProcessSpec spec;
    spec.executable = QStringLiteral("/nonexistent/helper");
    auto handle = HelperProcessHandle::create(spec);
    const auto started = handle->start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), ENOENT);
    handle->cancel();
}

TEST(HelperProcessHandle, RunsWithExactlyTheGivenEnvironmentAndFolder)
{
    pipetest::Pipe out;
    HelperProcessSpec spec;
    spec.executable = QStringLiteral("/usr/bin/env");
    spec.environment = {QStringLiteral("ONLY=this")};
    spec.standardOutput = out.write;
    auto handle = HelperProcessHandle::create(spec);
    ::setenv("KX_SHOULD_NOT_LEAK", "1", 1);
    ASSERT_TRUE(handle->start());
    out.closeWrite();
    EXPECT_EQ(readAll(out.read), QByteArray("ONLY=this\n"));
    EXPECT_EQ(syncwait::wait(handle->waitForExit()), 0);
    ::close(out.read);

    pipetest::Pipe cwd;
    auto pwd = shell(QStringLiteral("pwd; [ -t 0 ] || cat"));
    pwd.standardOutput = cwd.write;
    auto second = HelperProcessHandle::create(pwd);
    ASSERT_TRUE(second->start());
    cwd.closeWrite();
    EXPECT_EQ(readAll(cwd.read), QByteArray("/\n")); // standard input is the null device
    EXPECT_EQ(syncwait::wait(second->waitForExit()), 0);
    ::close(cwd.read);
}

TEST(HelperProcessHandle, DroppingTheHandleEndsAndReapsTheProcess)
{
    auto handle = HelperProcessHandle::create(shell(QStringLiteral("exec sleep 60")));
    ASSERT_TRUE(handle->start());
    const pid_t pid = handle->pid();
    ASSERT_GT(pid, 0);
    handle.reset();
    // Neither running nor a zombie: the PID is gone.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(HelperProcessHandle, ConcurrentCancelsAndTheExitResolveOnce)
{
    for (int i = 0; i < 20; ++i) {
        auto handle = HelperProcessHandle::create(shell(QStringLiteral("exit 0")));
        std::thread canceller([handle] {
            for (int j = 0; j < 50; ++j)
                handle->cancel();
        });
        ASSERT_TRUE(handle->start());
        const auto status = syncwait::wait(handle->waitForExit());
        canceller.join();
        EXPECT_TRUE(status == std::nullopt || status == 0);
    }
}

TEST(HelperProcessHandle, AnOpenFilesLimitBelowOurOwnDescriptorsStillStarts)
{
    // We hold more descriptors than the helper may open: the limit is its own, not ours.
    std::vector<int> held;
    for (int i = 0; i < 80; ++i)
        held.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    pipetest::Pipe out;
    auto spec = shell(QStringLiteral("ulimit -n"));
    spec.standardOutput = out.write;
    spec.limits.push_back({RLIMIT_NOFILE, 32});
    auto handle = HelperProcessHandle::create(spec);
    const auto started = handle->start();
    ASSERT_TRUE(started) << started.error();
    out.closeWrite();
    EXPECT_EQ(readAll(out.read), QByteArray("32\n"));
    EXPECT_EQ(syncwait::wait(handle->waitForExit()), 0);
    ::close(out.read);
    for (const int fd : held)
        ::close(fd);
}

// The sanitizer's posting locks order the posts to one queue (and the exit's events of one
// handle), never posts to different queues: a thread posting to one queue never waits for a
// thread posting to another. Outside sanitizer builds they hold nothing.
TEST(HelperProcessHandle, PostingLocksOrderOnlyThePostsToOneQueue)
{
#ifndef KX_THREAD_SANITIZER
    GTEST_SKIP() << "posting locks hold nothing outside ThreadSanitizer builds";
#else
    int queueA = 0;
    int queueB = 0;
    std::atomic<bool> holding{false};
    std::atomic<bool> letGo{false};
    std::thread poster([&] {
        threadsanitizer::PostingLock posting(&queueA);
        holding = true;
        while (!letGo)
            std::this_thread::yield();
    });
    while (!holding)
        std::this_thread::yield();
    // While A's lock is held, B's is free at once (one lock for every queue would hang here).
    std::atomic<bool> tookB{false};
    std::thread other([&] {
        threadsanitizer::PostingLock posting(&queueB);
        tookB = true;
    });
    other.join();
    EXPECT_TRUE(tookB);
    // A's own lock waits for the poster.
    std::atomic<bool> tookA{false};
    std::thread same([&] {
        threadsanitizer::PostingLock posting(&queueA);
        tookA = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(tookA);
    letGo = true;
    poster.join();
    same.join();
    EXPECT_TRUE(tookA);
#endif
}
