// The active-mode listener when the system has no descriptors left for the reading thread's
// stop pipe: the reader falls back to polling, still delivers datagrams, and stopping it must
// still end the thread rather than hang the application.
#include "BrindleApp/peers/ActiveModeListener.h"
#include "support/SyncWait.h"

#include <QNetworkProxy>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace {
std::atomic<bool> pipesRefused{false};
}

// This program's pipe2: while asked to, it answers as a process out of descriptors does.
extern "C" int pipe2(int fds[2], int flags)
{
    if (pipesRefused.load()) {
        errno = EMFILE;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_pipe2, fds, flags));
}

TEST(ActiveModeListener, StopsWhenItsReaderCouldNotMakeAStopPipe)
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    auto listener = std::make_unique<ActiveModeListener>();
    std::vector<QByteArray> datagrams;
    pipesRefused = true;
    listener->start(
        0, [&datagrams](ActiveModeListener::Datagram d) { datagrams.push_back(d.bytes); }, [](qintptr d) { ::close(int(d)); });
    pipesRefused = false;
    ASSERT_EQ(listener->state().kind, ActiveModeListener::State::Kind::listening);

    // The polling reader still hands datagrams over.
    QUdpSocket client;
    client.writeDatagram("$SR polled|", QHostAddress::LocalHost, quint16(listener->state().port));
    ASSERT_TRUE(syncwait::waitUntil([&] { return !datagrams.empty(); }, 10000));
    EXPECT_EQ(datagrams.front(), "$SR polled|");

    // Stopping must come back; a hang here would freeze the application, so a watchdog ends
    // the test program with a failure instead of letting it hang.
    std::mutex lock;
    std::condition_variable woken;
    bool stopped = false;
    std::thread watchdog([&] {
        std::unique_lock guard(lock);
        if (!woken.wait_for(guard, std::chrono::seconds(30), [&] { return stopped; })) {
            std::fprintf(stderr, "stopping the listener hung\n");
            std::_Exit(1);
        }
    });
    listener->stop();
    listener.reset();
    {
        std::lock_guard guard(lock);
        stopped = true;
    }
    woken.notify_one();
    watchdog.join();
}
