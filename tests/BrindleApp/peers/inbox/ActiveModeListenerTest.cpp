#include "BrindleApp/peers/ActiveModeListener.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "support/SyncWait.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using Datagram = ActiveModeListener::Datagram;

struct Listening {
    ActiveModeListener listener;
    std::vector<Datagram> datagrams;
    std::vector<qintptr> peers;
    qsizetype mostPending = 0;

    Listening()
    {
        // Loopback only: no system proxy lookup (its helper thread is none of ours).
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        listener.start(
            0,
            [this](Datagram d) {
                mostPending = std::max(mostPending, listener.pendingDatagrams());
                datagrams.push_back(std::move(d));
            },
            [this](qintptr d) { peers.push_back(d); });
    }
    ~Listening()
    {
        for (const qintptr d : peers)
            ::close(static_cast<int>(d));
    }
    quint16 port() const { return static_cast<quint16>(listener.state().port); }
};

} // namespace

TEST(ActiveModeListener, StartsOnOneNumberForTcpAndUdpAndStops)
{
    Listening l;
    ASSERT_EQ(l.listener.state().kind, ActiveModeListener::State::Kind::listening);
    QUdpSocket taken;
    EXPECT_FALSE(taken.bind(QHostAddress::AnyIPv4, l.port()));
    ActiveModeListener second;
    second.start(l.port(), {}, {});
    EXPECT_EQ(second.state().kind, ActiveModeListener::State::Kind::failed);
    second.start(70000, {}, {});
    EXPECT_EQ(second.state().kind, ActiveModeListener::State::Kind::failed);
    l.listener.stop();
    EXPECT_EQ(l.listener.state(), ActiveModeListener::State{});
}

TEST(ActiveModeListener, DatagramsUpToTheLimitArriveWholeLargerOnesAreDropped)
{
    Listening l;
    QUdpSocket client;
    client.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0);
    const QByteArray exact(ActiveModeListener::datagramLimit, 'a');
    const QByteArray over(ActiveModeListener::datagramLimit + 1, 'b');
    client.writeDatagram(over, QHostAddress::LocalHost, l.port());
    client.writeDatagram(exact, QHostAddress::LocalHost, l.port());
    client.writeDatagram("$SR end|", QHostAddress::LocalHost, l.port());
    ASSERT_TRUE(syncwait::waitUntil([&] { return l.datagrams.size() >= 2; }, 10000));
    ASSERT_EQ(l.datagrams.size(), 2u);
    EXPECT_EQ(l.datagrams[0], (Datagram{exact, QStringLiteral("127.0.0.3")}));
    EXPECT_EQ(l.datagrams[1].bytes, "$SR end|");
}

TEST(ActiveModeListener, BurstIsDeliveredInOrderWithinTheQueueBound)
{
    Listening l;
    QUdpSocket client;
    constexpr int burst = 20000;
    // The main thread is busy sending the whole burst: the reading thread fills the queue.
    qsizetype queuedWhileBusy = 0;
    for (int i = 0; i < burst; ++i) {
        client.writeDatagram(QByteArray::number(i), QHostAddress::LocalHost, l.port());
        queuedWhileBusy = std::max(queuedWhileBusy, l.listener.pendingDatagrams());
    }
    // The kernel may drop part of a burst it cannot buffer; wait until delivery goes quiet.
    std::size_t seen = 0;
    QElapsedTimer quiet;
    quiet.start();
    syncwait::waitUntil([&] {
        if (l.datagrams.size() != seen) {
            seen = l.datagrams.size();
            quiet.restart();
        }
        return quiet.elapsed() > 300;
    }, 10000);
    ASSERT_FALSE(l.datagrams.empty());
    EXPECT_LE(l.mostPending, ActiveModeListener::pendingLimit);
    EXPECT_LE(queuedWhileBusy, ActiveModeListener::pendingLimit);
    EXPECT_GT(queuedWhileBusy, ActiveModeListener::batchLimit); // nothing was handed over meanwhile
    EXPECT_LE(l.datagrams.size() + static_cast<std::size_t>(l.listener.droppedDatagrams()), static_cast<std::size_t>(burst));
    EXPECT_EQ(l.listener.pendingDatagrams(), 0);
    int previous = -1;
    for (const auto &d : l.datagrams) {
        const int n = d.bytes.toInt();
        EXPECT_GT(n, previous);
        previous = n;
    }
}

TEST(ActiveModeListener, SendLeavesFromTheActivePort)
{
    Listening l;
    QUdpSocket receiver;
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
    const auto to = HubEndpoint::make(QStringLiteral("127.0.0.1"), receiver.localPort());
    ASSERT_TRUE(to.ok());
    l.listener.send(QByteArray(), to.value());
    l.listener.send(QByteArray(ActiveModeListener::datagramLimit + 1, 'x'), to.value());
    l.listener.send("$SR me|", to.value());
    ASSERT_TRUE(syncwait::waitUntil([&] { return receiver.hasPendingDatagrams(); }, 10000));
    QHostAddress from;
    quint16 fromPort = 0;
    QByteArray bytes(2000, '\0');
    bytes.resize(receiver.readDatagram(bytes.data(), bytes.size(), &from, &fromPort));
    EXPECT_EQ(bytes, "$SR me|");
    EXPECT_EQ(fromPort, l.port());
    EXPECT_FALSE(receiver.hasPendingDatagrams());
}

// A host connecting as fast as it can gets its share of each second, and the next connection
// of another host in that second still goes through.
TEST(ActiveModeListener, OneAddressTakesOnlyItsShareOfEachSecondsConnections)
{
    Listening l;
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    QElapsedTimer clock;
    clock.start();
    const auto open = [&](const QString &from) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->bind(QHostAddress(from), 0);
        clients.back()->connectToHost(QHostAddress::LocalHost, l.port());
    };
    for (int i = 0; i < 3 * ActiveModeListener::connectionsPerAddressPerSecond; ++i)
        open(QStringLiteral("127.0.0.20"));
    open(QStringLiteral("127.0.0.3"));
    const std::size_t expected = ActiveModeListener::connectionsPerAddressPerSecond + 1;
    syncwait::waitUntil([&] { return l.peers.size() >= expected && clients.back()->state() != QAbstractSocket::ConnectingState; }, 500);
    syncwait::waitUntil([] { return false; }, 200);
    if (clock.elapsed() >= 900)
        GTEST_SKIP() << "the machine is too busy to open the connections within one second";
    EXPECT_EQ(l.peers.size(), expected);
}

TEST(ActiveModeListener, HandsConnectionsToTheInbox)
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    PeerInbox inbox;
    ActiveModeListener listener;
    listener.start(0, {}, [&](qintptr d) { inbox.accept(d); });
    std::shared_ptr<InboundPeer> arrived;
    inbox.expect("fay", [&](std::shared_ptr<InboundPeer> p) { arrived = std::move(p); });
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(listener.state().port));
    client.write("$MyNick fay|");
    ASSERT_TRUE(syncwait::waitUntil([&] { return arrived != nullptr; }, 10000));
    EXPECT_EQ(arrived->remote.port(), client.localPort());
}
