#include "BrindleApp/uploads/PeerSocket.h"
#include "support/SyncWait.h"

#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

// A loopback pair: the peer's plain socket and ours wrapped in a PeerSocket.
struct Pair {
    QTcpServer listener;
    QTcpSocket peer;
    std::shared_ptr<PeerSocket> ours;

    explicit Pair(int idle, QByteArray prefix = {})
    {
        EXPECT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        peer.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        std::unique_ptr<QTcpSocket> accepted = syncwait::wait(PeerSocket::accept(listener, 5000));
        EXPECT_TRUE(accepted);
        ours = std::make_shared<PeerSocket>(std::move(accepted), idle, std::move(prefix));
        EXPECT_FALSE(syncwait::wait(ours->open()));
    }
    // What `receive` gave: the bytes, "<end>" or the error's number.
    std::string receive(qint64 maximum)
    {
        const auto got = syncwait::wait(ours->receive(maximum));
        if (!got)
            return "error " + std::to_string(int(got.error()));
        return got.value() ? got.value()->toStdString() : "<end>";
    }
};

}

TEST(PeerSocket, APeerThatSendsAndClosesIsReadToTheEndThenSendsFail)
{
    Pair pair(10000);
    pair.peer.write(QByteArray(100, 'a'));
    pair.peer.disconnectFromHost();
    EXPECT_EQ(pair.receive(16384), std::string(100, 'a'));
    EXPECT_EQ(pair.receive(16384), "<end>");
    EXPECT_EQ(syncwait::wait(pair.ours->send("late")), PeerUploadError::connectionFailed);
}

TEST(PeerSocket, TheGreetingsBytesComeFirstInPiecesOfTheAskedSize)
{
    Pair pair(10000, "0123456789abcdefghijklmno"); // 25 bytes the inbox read
    pair.peer.write("after");
    EXPECT_EQ(pair.receive(10), "0123456789");
    EXPECT_EQ(pair.receive(10), "abcdefghij");
    EXPECT_EQ(pair.receive(10), "klmno");
    EXPECT_EQ(pair.receive(10), "after");
}

TEST(PeerSocket, ASilentPeerTimesOutForGood)
{
    Pair pair(300);
    // Nothing written and the watchdog untouched: an empty send is no sign of life.
    EXPECT_FALSE(syncwait::wait(pair.ours->send({})));
    const std::string timeout = "error " + std::to_string(int(PeerUploadError::timeout));
    EXPECT_EQ(pair.receive(16384), timeout);
    pair.peer.write("too late");
    EXPECT_EQ(pair.receive(16384), timeout);
    EXPECT_EQ(syncwait::wait(pair.ours->send("x")), PeerUploadError::timeout);
}

TEST(PeerSocket, AFloodingPeerIsHeldBackByTheReadAheadBound)
{
    Pair pair(10000);
    const QByteArray flood(64 << 20, 'f'); // more than both kernels buffer
    pair.peer.write(flood);
    // The peer cannot hand everything over while we take nothing: we buffer at most the
    // read-ahead, the kernels some more, and the rest waits on the peer's side.
    syncwait::waitUntil([&] { return false; }, 300);
    EXPECT_GT(pair.peer.bytesToWrite(), 0);
    qint64 taken = 0;
    while (taken < flood.size()) {
        const auto got = syncwait::wait(pair.ours->receive(16384));
        ASSERT_TRUE(got && got.value());
        EXPECT_LE(got.value()->size(), 16384);
        taken += got.value()->size();
    }
    EXPECT_EQ(taken, flood.size());
}
