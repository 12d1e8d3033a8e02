#include "BrindleApp/peers/ActiveModeListener.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "support/SyncWait.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <iostream>
#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

namespace {

// A loopback TCP connection opened without waiting, from `from` to our listener's port.
int openFrom(const char *from, quint16 port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        if (s >= 0)
            ::close(s);
        return -1;
    }
    ::connect(s, reinterpret_cast<sockaddr *>(&remote), sizeof remote);
    return s;
}

// Ends a connection with a reset, as a flood does: nothing is left waiting on either side.
void resetConnection(int s)
{
    const linger now{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(s);
}

quint16 localPortOf(int s)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

// What a listener took, from one watched address (by the callers' local ports) and from others.
struct Taken {
    quint32 watched = 0;
    std::set<quint16> fromWatched;
    qint64 others = 0;
    std::function<void(qintptr)> sink()
    {
        return [this](qintptr d) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            ::getpeername(int(d), reinterpret_cast<sockaddr *>(&peer), &length);
            if (ntohl(peer.sin_addr.s_addr) == watched)
                fromWatched.insert(ntohs(peer.sin_port));
            else
                ++others;
            ::close(int(d));
        };
    }
};

} // namespace

// Flooding addresses (127.0.1.10 on) each open a connection every 10 ms and reset it soon
// after, spending every second's total at its start; an honest caller from 127.0.0.3 connects
// about three times a second, at moments that drift across the seconds. Each of its
// connections is taken, with 16 flooding addresses (4 each spend the 64) and with 32.
TEST(ActiveModeListener, AddressesThatSpendEverySecondsConnectionsLeaveAnHonestCallerTakenEveryTime)
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    for (const int flooders : {16, 32}) {
        Taken took{0x7F000003};
        const std::set<quint16> &honestTaken = took.fromWatched;
        const qint64 &floodTaken = took.others;
        ActiveModeListener listener;
        listener.start(0, {}, took.sink());
        ASSERT_EQ(listener.state().kind, ActiveModeListener::State::Kind::listening);
        const auto port = static_cast<quint16>(listener.state().port);
        std::deque<std::pair<int, QElapsedTimer>> flood;
        QTimer flooding;
        QObject::connect(&flooding, &QTimer::timeout, &flooding, [&] {
            while (!flood.empty() && flood.front().second.elapsed() >= 20) {
                resetConnection(flood.front().first);
                flood.pop_front();
            }
            for (int i = 0; i < flooders; ++i) {
                const QByteArray from = "127.0.1." + QByteArray::number(10 + i);
                if (const int s = openFrom(from.constData(), port); s >= 0) {
                    flood.emplace_back(s, QElapsedTimer());
                    flood.back().second.start();
                }
            }
        });
        flooding.start(10);
        // The flood is under way: far more connections a second than any honest caller makes.
        ASSERT_TRUE(syncwait::waitUntil([&] { return floodTaken >= 2 * 64; }, 30000));

        std::vector<int> honest;
        std::vector<quint16> honestPorts;
        QElapsedTimer calling;
        calling.start();
        for (int attempt = 0; attempt < 12; ++attempt) {
            syncwait::waitUntil([&] { return calling.elapsed() >= attempt * 337; }, 2000);
            const int s = openFrom("127.0.0.3", port);
            ASSERT_GE(s, 0);
            honest.push_back(s);
            honestPorts.push_back(localPortOf(s));
        }
        // Each honest connection is either handed on or closed by the listener; wait for the
        // verdicts rather than for a time.
        syncwait::waitUntil([&] { return honestTaken.size() == honestPorts.size(); }, 5000);
        flooding.stop();
        for (auto &[s, age] : flood)
            resetConnection(s);
        for (const int s : honest)
            ::close(s);
        int taken = 0;
        for (const quint16 p : honestPorts)
            taken += int(honestTaken.count(p));
        EXPECT_EQ(taken, int(honestPorts.size())) << flooders << " flooding addresses; flood taken " << floodTaken;
        std::cout << flooders << " flooding addresses: honest taken " << taken << " of " << honestPorts.size()
                  << ", flood taken " << floodTaken << "\n";
    }
}

// Six users behind one router (127.0.0.5), answered together, connect at once: more than one
// address's share of a second. Every one is taken, those past the share in the next second,
// while a host opening forty connections at once beside them gets no more than its share of
// the seconds it spans.
TEST(ActiveModeListener, UsersBehindOneAddressConnectingTogetherAreAllTaken)
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    Taken took{0x7F000005};
    const std::set<quint16> &natTaken = took.fromWatched;
    const qint64 &floodTaken = took.others;
    ActiveModeListener listener;
    listener.start(0, {}, took.sink());
    ASSERT_EQ(listener.state().kind, ActiveModeListener::State::Kind::listening);
    const auto port = static_cast<quint16>(listener.state().port);
    std::vector<int> opened;
    std::vector<quint16> natPorts;
    for (int i = 0; i < 40; ++i)
        if (const int s = openFrom("127.0.1.10", port); s >= 0)
            opened.push_back(s);
    for (int i = 0; i < 6; ++i) {
        const int s = openFrom("127.0.0.5", port);
        ASSERT_GE(s, 0);
        opened.push_back(s);
        natPorts.push_back(localPortOf(s));
    }
    EXPECT_TRUE(syncwait::waitUntil([&] { return natTaken.size() == natPorts.size(); }, 10000))
        << natTaken.size() << " of " << natPorts.size() << " taken";
    // Whatever of the flood waited is handed on or closed once its second has passed.
    QElapsedTimer settle;
    settle.start();
    syncwait::waitUntil([&] { return settle.elapsed() >= 2500; }, 5000);
    EXPECT_LE(floodTaken, 3 * ActiveModeListener::connectionsPerAddressPerSecond);
    for (const int s : opened)
        ::close(s);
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
