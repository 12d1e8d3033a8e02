// Peers becoming upload connections: inbound NMDC and ADC peers handed over by the inbox, tree
// requests for a file offered in part on both wires, the connection limit, the share's catalog
// cancelling connections, and the uploads list's stop.
#include "BrindleApp/foundation/TigerBase32.h"
#include "BrindleApp/peers/AdcPeerProtocol.h"
#include "BrindleApp/peers/TransferThrottle.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/queue/DownloadQueue.h"
#include "BrindleApp/share/ShareTreeStorage.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "support/SyncWait.h"
#include "tests/BrindleApp/queue/QueueFixtures.h"
#include "../UploadTestPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <iostream>

#include <sys/socket.h>

namespace {

using namespace uploadtest;

const UploadOrigin hubOrigin{QStringLiteral("Hub"), QStringLiteral("dchub://127.0.0.1:411"), HubTextEncoding::utf8, std::nullopt};

// How a test connection is made beyond the defaults: small buffers on both ends, so that an
// answer stays unfinished while the peer reads little (the peer's Qt socket then takes no more
// than the kernel holds for it), and TLS with our identity and the peer's.
struct Link {
    int buffers = 0;
    std::shared_ptr<const PeerTLSIdentity> ours;
    std::shared_ptr<const PeerTLSIdentity> theirs;
};

// One loopback connection: the peer's end, and ours wrapped the way the inbox hands it over.
struct Pair {
    std::unique_ptr<QTcpServer> listener;
    Peer peer;
    std::shared_ptr<InboundPeer> inbound;

    // `from`: the loopback address the peer connects from (all of 127/8 reaches us).
    Pair(QByteArray nickname, QByteArray prefix, bool greeted = false, const QString &from = QStringLiteral("127.0.0.1"),
         const Link &link = {})
        : listener(listenOnLoopback(link.ours))
    {
        EXPECT_TRUE(peer.socket.bind(QHostAddress(from), 0));
        if (link.buffers > 0) {
            EXPECT_EQ(::setsockopt(int(peer.socket.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &link.buffers,
                                   sizeof link.buffers), 0);
            peer.socket.setReadBufferSize(link.buffers);
        }
        if (link.ours) {
            PeerTLS::secure(peer.socket, link.theirs, HubKeyprint::fromText(link.ours->keyprint()));
            peer.socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener->serverPort());
        } else {
            peer.socket.connectToHost(QHostAddress::LocalHost, listener->serverPort());
        }
        EXPECT_TRUE(syncwait::waitUntil([&] { return listener->hasPendingConnections(); }, idle));
        std::unique_ptr<QTcpSocket> ours(listener->nextPendingConnection());
        ours->setParent(nullptr);
        if (link.buffers > 0) {
            const auto *tls = qobject_cast<const PeerTLSSocket *>(ours.get());
            const int fd = int(tls ? tls->kernelDescriptor() : ours->socketDescriptor());
            EXPECT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &link.buffers, sizeof link.buffers), 0);
        }
        if (link.ours) {
            EXPECT_TRUE(syncwait::waitUntil([&] { return peer.socket.isEncrypted(); }, idle));
        }
        EXPECT_EQ(ours->peerAddress().toString(), from);
        inbound = std::make_shared<InboundPeer>(std::move(nickname), HubEndpoint::make(ours->peerAddress().toString(),
                                                                                       ours->peerPort()).value(),
                                                std::move(prefix), link.ours != nullptr, greeted, std::move(ours));
    }
    bool closedByUs()
    {
        return syncwait::waitUntil([&] { return peer.socket.state() == QAbstractSocket::UnconnectedState; }, idle);
    }
};

const QByteArray nmdcHello = "$MyNick bob|$Lock EXTENDEDPROTOCOLxyz Pk=peer|";

QByteArray drive(Peer &peer, QByteArray send, qsizetype want)
{
    peer.socket.write(send);
    return syncwait::wait(peer.bytes(want));
}

}

TEST(UploadServerConnections, AnInboundNmdcPeerIsServedOnceAndOnlyWithACatalog)
{
    SharedFile f;
    UploadServer server(f.share, 1, nullptr);

    f.publish(std::nullopt); // still loading: every way in turns the peer away
    Pair early("bob", nmdcHello), earlyAdc({}, {});
    EXPECT_FALSE(server.serveNmdc(early.inbound, "me", hubOrigin));
    EXPECT_TRUE(early.closedByUs());
    EXPECT_FALSE(server.serveAdc(earlyAdc.inbound, own, nullptr, hubOrigin));
    EXPECT_TRUE(earlyAdc.closedByUs());
    EXPECT_FALSE(server.dial(HubEndpoint::make(QStringLiteral("127.0.0.1"), early.listener->serverPort()).value(), "me",
                             QByteArray("bob"), hubOrigin, idle, false, nullptr));
    EXPECT_FALSE(early.listener->hasPendingConnections() || early.listener->waitForNewConnection(200));
    EXPECT_EQ(server.connections(), 0);

    f.publish(QStringList{f.folder});
    Pair pair("bob", nmdcHello);
    EXPECT_TRUE(server.serveNmdc(pair.inbound, "me", hubOrigin));
    EXPECT_FALSE(server.serveNmdc(pair.inbound, "me", hubOrigin)); // its connection was taken
    EXPECT_EQ(server.connections(), 1);

    // The greeting's bytes reached the conversation: our reply comes without another word.
    const QByteArray reply = syncwait::wait(pair.peer.line('|'));
    EXPECT_TRUE(reply.startsWith("$MyNick me|")) << reply.toStdString();
    for (int i = 0; i < 4; ++i)
        syncwait::wait(pair.peer.line('|'));
    const QByteArray header = "$ADCSND file TTH/" + root.toLatin1() + " 5 10|";
    const QByteArray got = drive(pair.peer, "$Supports MiniSlots|$Direction Download 9|$Key k|$ADCGET file TTH/"
                                                + root.toLatin1() + " 5 10|", header.size() + 10);
    EXPECT_EQ(got, header + f.content.mid(5, 10));
    pair.peer.socket.disconnectFromHost();
    ASSERT_TRUE(syncwait::waitUntil([&] { return server.connections() == 0; }, idle));
    ASSERT_EQ(server.records().size(), 1);
    EXPECT_EQ(server.records()[0].hub, QStringLiteral("Hub"));
    EXPECT_EQ(server.records()[0].peer, QStringLiteral("bob"));
    EXPECT_EQ(server.served(), 1);
}

TEST(UploadServerConnections, AnInboundAdcPeerMustMatchAnInvitation)
{
    const QString token = QStringLiteral("tok1");
    const UploadOrigin invited{QStringLiteral("Elsewhere"), QStringLiteral("adcs://127.0.0.1:2780"), HubTextEncoding::utf8,
                               QStringLiteral("carol")};
    struct Case {
        const char *name;
        QString inviteToken; // empty: no invitation
        QString presentedToken;
        bool served;
        QByteArray cid = peerCID;
    };
    const Case cases[] = {
        {"invited", token, token, true},
        {"wrong token", token, QStringLiteral("other"), false},
        {"never invited", QString(), token, false},
        {"another client id", token, token, false, QByteArray(38, 'E') + 'Y'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SharedFile f;
        UploadServer server(f.share, 1, nullptr);
        AdcRendezvous rendezvous;
        if (!c.inviteToken.isEmpty()) {
            ASSERT_TRUE(rendezvous.invite(c.inviteToken, QString::fromLatin1(peerCID), invited, 60));
        }
        // The inbox already answered the greeting: our "CSUP" and "CINF" went out with it.
        Pair pair({}, "CSUP ADBASE ADTIGR\nCINF ID" + c.cid + " TO" + c.presentedToken.toLatin1() + "\n", true);
        // A stranger is turned away before it holds anything.
        ASSERT_EQ(server.serveAdc(pair.inbound, own, &rendezvous, hubOrigin), c.served);
        EXPECT_EQ(server.connections(), c.served ? 1 : 0);
        pair.peer.socket.write("CGET file TTH/" + root.toLatin1() + " 0 10\n");
        if (c.served) {
            const QByteArray header = "CSND file TTH/" + root.toLatin1() + " 0 10\n";
            EXPECT_EQ(syncwait::wait(pair.peer.bytes(header.size() + 10)), header + f.content.first(10));
            pair.peer.socket.disconnectFromHost();
        } else {
            EXPECT_TRUE(pair.closedByUs());
            EXPECT_TRUE(pair.peer.buffer.isEmpty() && pair.peer.socket.bytesAvailable() == 0);
        }
        ASSERT_TRUE(syncwait::waitUntil([&] { return server.connections() == 0; }, idle));
        ASSERT_EQ(server.records().size(), c.served ? 1 : 0);
        if (c.served) {
            EXPECT_EQ(server.records()[0].hub, invited.hub);
            EXPECT_EQ(server.records()[0].hubAddress, invited.address);
            EXPECT_EQ(server.records()[0].peer, QStringLiteral("carol"));
        }
        EXPECT_EQ(rendezvous.count(), c.served || c.inviteToken.isEmpty() ? 0 : 1);
    }
}

TEST(UploadServerConnections, TheLeavesOfAFileOfferedInPartAnswerTreeRequestsOnBothWires)
{
    // A download of a 2,000-byte file with its first half checked, and its two leaves kept on
    // disk where the queue store keeps them: the partial share reads them on its own thread.
    const QList<QByteArray> nodes{QByteArray(24, 'a'), QByteArray(24, 'b')};
    const QByteArray leaves = ShareTreeStorage::joined(nodes);
    const QByteArray offered = TigerBase32::encode(ShareTreeStorage::parent(nodes[0], nodes[1]))->toLatin1();
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults")));
    DownloadQueue queue;
    DownloadQueueEntry download = queuefixtures::entry({.state = SingleDownloadState::transferring(1000), .size = 2000});
    download.job.selection.tth = *TigerTreeRoot::validating(QString::fromLatin1(offered));
    download.layout = PartialLayout::ranges;
    download.done = ByteRanges({{0, 1000}});
    download.partial = SingleDownloadPartialFile::Identity{7, 1};
    ASSERT_TRUE(queue.insert(download));
    HashTreeStore trees(dir.filePath(QStringLiteral("trees")));
    ASSERT_TRUE(QDir().mkpath(trees.directory()));
    QFile kept(trees.path(download.id()));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly) && kept.write(leaves) == leaves.size());
    kept.close();
    PartialShare partial(PartialShareDownloads{[&]() -> const DownloadQueue * { return &queue; }, trees, dir.path(),
                                               [](const SingleDownloadDestination &d, const QUuid &) { return d.path(); }},
                         defaults);
    partial.setOn(true);
    struct Case {
        const char *name;
        bool adc;
        QByteArray root;
        QByteArray answer;
    };
    const Case cases[] = {
        {"NMDC, offered", false, offered, "$ADCSND tthl TTH/" + offered + " 0 48|" + leaves},
        {"NMDC, not offered", false, QByteArray(38, 'Z') + 'Q', "$Error File Not Available|"},
        {"ADC, offered", true, offered, "CSND tthl TTH/" + offered + " 0 48\n" + leaves},
        {"ADC, not offered", true, QByteArray(38, 'Z') + 'Q',
         AdcPeerProtocol::status(AdcPeerProtocol::Trouble::fileUnavailable, QStringLiteral("File not available"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SharedFile f;
        UploadServer server(f.share, 1, nullptr);
        server.partialTree = [&](QString tth) { return partial.tree(std::move(tth)); };
        AdcRendezvous rendezvous;
        std::unique_ptr<Pair> pair;
        if (c.adc) {
            ASSERT_TRUE(rendezvous.invite(QStringLiteral("tok1"), QString::fromLatin1(peerCID), hubOrigin, 60));
            pair = std::make_unique<Pair>(QByteArray(), "CSUP ADBASE ADTIGR\nCINF ID" + peerCID + " TOtok1\n", true);
            ASSERT_TRUE(server.serveAdc(pair->inbound, own, &rendezvous, hubOrigin));
            pair->peer.socket.write("CGET tthl TTH/" + c.root + " 0 -1\n");
        } else {
            pair = std::make_unique<Pair>("bob", nmdcHello);
            ASSERT_TRUE(server.serveNmdc(pair->inbound, "me", hubOrigin));
            for (int i = 0; i < 5; ++i)
                syncwait::wait(pair->peer.line('|'));
            pair->peer.socket.write("$Supports MiniSlots|$Direction Download 9|$Key k|$ADCGET tthl TTH/" + c.root + " 0 -1|");
        }
        EXPECT_EQ(syncwait::wait(pair->peer.bytes(c.answer.size())), c.answer);
        pair->peer.socket.disconnectFromHost();
        ASSERT_TRUE(syncwait::waitUntil([&] { return server.connections() == 0; }, idle));
        // Tree leaves hold no slot and make no row in the uploads list.
        EXPECT_EQ(server.slotBook().running(), 0);
        EXPECT_TRUE(server.records().isEmpty());
    }
}

TEST(UploadServerConnections, TheThirtyThirdPeerWaitsUntilOneConnectionEnds)
{
    SharedFile f;
    UploadServer server(f.share, 1, nullptr);
    const QDateTime start = QDateTime::currentDateTime();
    server.now = [start] { return start; }; // none of them idle long enough to give way
    std::deque<Pair> pairs; // silent peers: each connection waits for its peer's first word
    // Each from its own address, so only the overall limit counts.
    const auto address = [](int i) { return QStringLiteral("127.0.%1.%2").arg(1 + i / 200).arg(1 + i % 200); };
    for (int i = 0; i < UploadServer::connectionLimit; ++i) {
        pairs.emplace_back("bob", QByteArray(), false, address(i));
        ASSERT_TRUE(server.serveNmdc(pairs.back().inbound, "me", hubOrigin));
    }
    EXPECT_EQ(server.connections(), 32);
    pairs.emplace_back("bob", QByteArray(), false, address(40));
    EXPECT_FALSE(server.serveNmdc(pairs.back().inbound, "me", hubOrigin));
    EXPECT_TRUE(pairs.back().closedByUs());

    pairs.front().peer.socket.disconnectFromHost();
    ASSERT_TRUE(syncwait::waitUntil([&] { return server.connections() == 31; }, idle));
    pairs.emplace_back("bob", QByteArray(), false, address(41));
    EXPECT_TRUE(server.serveNmdc(pairs.back().inbound, "me", hubOrigin));
}

// A peer that opens connection after connection and never lets go (the hostile-peer probe held
// all of them with a byte every half minute): one address, and one user on its hub, hold only
// their share, and an honest peer elsewhere still gets in.
TEST(UploadServerConnections, OnePeerHoldsOnlyItsShareOfTheConnections)
{
    SharedFile f;
    UploadServer server(f.share, 1, nullptr);
    std::deque<Pair> pairs;
    const QString hostile = QStringLiteral("127.0.0.66");
    for (int i = 0; i < UploadServer::connectionsPerAddress; ++i) {
        pairs.emplace_back("x" + QByteArray::number(i), QByteArray(), false, hostile);
        ASSERT_TRUE(server.serveNmdc(pairs.back().inbound, "me", hubOrigin));
    }
    EXPECT_EQ(server.connectionsFrom(hostile), UploadServer::connectionsPerAddress);
    pairs.emplace_back("x-more", QByteArray(), false, hostile);
    EXPECT_FALSE(server.serveNmdc(pairs.back().inbound, "me", hubOrigin));
    EXPECT_TRUE(pairs.back().closedByUs());
    // Dialling that address on a hub's request is held back the same way; nothing connects.
    EXPECT_FALSE(server.dial(HubEndpoint::make(hostile, pairs.front().listener->serverPort()).value(), "me", QByteArray("x0"),
                             hubOrigin, idle, false, nullptr));
    Pair honest("carol", "$MyNick carol|$Lock EXTENDEDPROTOCOLxyz Pk=peer|", false, QStringLiteral("127.0.0.7"));
    ASSERT_TRUE(server.serveNmdc(honest.inbound, "me", hubOrigin));
    EXPECT_TRUE(syncwait::wait(honest.peer.line('|')).startsWith("$MyNick me|"));

    // One nickname from one address: the fourth is turned away before anything is ended. The
    // same nickname from another address is another user and spends nothing of bob's.
    struct Case {
        const char *nick;
        const char *from;
        bool kept;
    };
    const Case cases[] = {
        {"bob", "127.0.1.1", true}, {"bob", "127.0.1.1", true}, {"bob", "127.0.1.1", true},
        {"bob", "127.0.1.1", false}, {"bob", "127.0.1.4", true}, {"dave", "127.0.1.1", true},
    };
    std::deque<Pair> named;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.nick) + " from " + c.from);
        named.emplace_back(QByteArray(c.nick), "$MyNick " + QByteArray(c.nick) + "|$Lock EXTENDEDPROTOCOLxyz Pk=peer|",
                           false, QString::fromLatin1(c.from));
        ASSERT_EQ(server.serveNmdc(named.back().inbound, "me", hubOrigin), c.kept);
        if (c.kept) {
            EXPECT_TRUE(syncwait::wait(named.back().peer.line('|')).startsWith("$MyNick me|"));
        } else {
            EXPECT_TRUE(named.back().closedByUs());
        }
    }
    for (const Pair &p : named) {
        if (&p != &named[3]) {
            EXPECT_EQ(p.peer.socket.state(), QAbstractSocket::ConnectedState);
        }
    }
    // The hostile address's eight, carol, bob's three and one elsewhere, and dave.
    const int held = UploadServer::connectionsPerAddress + 6;
    ASSERT_TRUE(syncwait::waitUntil([&] { return server.connections() == held; }, idle));
    // Once one of bob's connections ends, bob may open another.
    named.front().peer.socket.disconnectFromHost();
    ASSERT_TRUE(syncwait::waitUntil([&] { return server.connections() == held - 1; }, idle));
    named.emplace_back(QByteArray("bob"), "$MyNick bob|$Lock EXTENDEDPROTOCOLxyz Pk=peer|", false, QStringLiteral("127.0.1.1"));
    ASSERT_TRUE(server.serveNmdc(named.back().inbound, "me", hubOrigin));
    EXPECT_TRUE(syncwait::wait(named.back().peer.line('|')).startsWith("$MyNick me|"));
}

namespace {

QByteArray hello(const QByteArray &nick)
{
    return "$MyNick " + nick + "|$Lock EXTENDEDPROTOCOLxyz Pk=peer|";
}

// Peers named as they greeted, each waiting for our reply.
void greet(UploadServer &server, std::deque<Pair> &pairs, const QByteArray &nick, const QString &from, const Link &link = {})
{
    pairs.emplace_back(nick, hello(nick), false, from, link);
    ASSERT_TRUE(server.serveNmdc(pairs.back().inbound, "me", hubOrigin));
    // Our greeting: "$MyNick", "$Lock", "$Supports", "$Direction", "$Key".
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(syncwait::wait(pairs.back().peer.line('|')).isEmpty());
}

const QByteArray ready = "$Supports MiniSlots|$Direction Download 9|$Key k|";
const QByteArray wholeList = "$ADCGET file files.xml.bz2 0 -1|";
const QByteArray wholeFile = "$ADCGET file TTH/" + root.toLatin1() + " 0 -1|";

// A newcomer is served at its first call: the file's tree leaves (no slot, no limit).
void servedAtOnce(UploadServer &server, std::deque<Pair> &pairs, const QByteArray &nick, const QString &from)
{
    greet(server, pairs, nick, from);
    const QByteArray header = "$ADCSND tthl TTH/" + root.toLatin1() + " 0 24|";
    EXPECT_EQ(drive(pairs.back().peer, ready + "$ADCGET tthl TTH/" + root.toLatin1() + " 0 -1|", header.size() + 24),
              header + QByteArray(24, 'L'));
}

const QString crowdAddress(int i) { return QStringLiteral("127.0.0.%1").arg(50 + i); }

int closed(const std::deque<Pair> &pairs)
{
    return int(std::count_if(pairs.begin(), pairs.end(),
                             [](const Pair &p) { return p.peer.socket.state() == QAbstractSocket::UnconnectedState; }));
}

}

// Three honest downloads of our list, each from its own address, read at 4 KiB/s, at 6 KiB/s,
// and at 16 KiB/s with an 8 s stall in the middle, for eleven seconds of the server's clock.
// Then fresh connections from four addresses fill the table and newcomers of every kind call:
// a stranger with no invitation, a dial to the slow download's own address whose peer never
// greets, an invited ADC peer, NMDC peers from a new address and from a download's own. Nobody
// ends for the stranger or the dial; the others take their places from the crowded addresses,
// and the three downloads keep moving.
TEST(UploadServerConnections, HonestSlowDownloadsKeepTheirPlacesWhateverNewcomersCall)
{
    SharedFile f;
    const QByteArray list(400000, 'L');
    f.share.list = [list]() -> QCoro::Task<std::optional<QByteArray>> { co_return list; };
    UploadServer server(f.share, 3, nullptr);
    AdcRendezvous rendezvous;
    struct Download {
        const char *name;
        qint64 perSecond;
        bool stalls;
        QString from;
    };
    const Download downloads[] = {
        {"4 KiB/s", 4096, false, QStringLiteral("127.0.3.1")},
        {"6 KiB/s", 6144, false, QStringLiteral("127.0.3.2")},
        {"16 KiB/s, 8 s stalled", 16384, true, QStringLiteral("127.0.3.3")},
    };
    std::deque<Pair> honest;
    std::vector<qint64> taken(std::size(downloads), 0);
    for (const Download &d : downloads) {
        greet(server, honest, d.name == downloads[0].name ? "slow" : "d" + QByteArray::number(honest.size()), d.from,
              Link{4096});
        honest.back().peer.socket.write(ready + wholeList);
    }
    QElapsedTimer running;
    running.start();
    QTimer reading;
    QObject::connect(&reading, &QTimer::timeout, &reading, [&] {
        const qint64 second = running.elapsed() / 1000;
        for (size_t i = 0; i < std::size(downloads); ++i) {
            if (downloads[i].stalls && second >= 2 && second < 10)
                continue;
            taken[i] += honest[i].peer.socket.read(downloads[i].perSecond / 4).size();
        }
    });
    reading.start(250);
    syncwait::waitUntil([&] { return running.elapsed() >= 11000; }, 20000);
    const std::vector<qint64> before = taken;

    // 29 fresh connections: 8, 7, 7 and 7 from four addresses, none of them asking for anything.
    std::deque<Pair> crowd;
    for (int i = 0; server.places() < UploadServer::connectionLimit; ++i)
        greet(server, crowd, "c" + QByteArray::number(i), crowdAddress(i % 4));
    ASSERT_EQ(crowd.size(), 29u);

    // The stranger: a token nobody was given, while another peer's invitation is live.
    ASSERT_TRUE(rendezvous.invite(QStringLiteral("tokA"), QString::fromLatin1(peerCID), hubOrigin, 60));
    Pair stranger({}, "CSUP ADBASE ADTIGR\nCINF ID" + QByteArray(38, 'F') + "Y TOmadeup\n", true, QStringLiteral("127.0.4.1"));
    EXPECT_FALSE(server.serveAdc(stranger.inbound, own, &rendezvous, hubOrigin));
    // A dial naming the slow download's address: it holds no place until its peer greets.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress(downloads[0].from), 0));
    EXPECT_TRUE(server.dial(HubEndpoint::make(downloads[0].from, silent.serverPort()).value(), "me", std::nullopt, hubOrigin,
                            idle, false, nullptr));
    ASSERT_TRUE(syncwait::waitUntil([&] { return silent.hasPendingConnections(); }, idle));
    EXPECT_EQ(server.places(), UploadServer::connectionLimit);
    EXPECT_EQ(server.connections(), UploadServer::connectionLimit + 1);
    EXPECT_EQ(closed(crowd) + closed(honest), 0);

    // The invited peer and two NMDC peers, one from the 6 KiB/s download's own address.
    Pair invited({}, "CSUP ADBASE ADTIGR\nCINF ID" + peerCID + " TOtokA\n", true, QStringLiteral("127.0.4.2"));
    ASSERT_TRUE(server.serveAdc(invited.inbound, own, &rendezvous, hubOrigin));
    std::deque<Pair> newcomers;
    servedAtOnce(server, newcomers, "n1", QStringLiteral("127.0.4.3"));
    servedAtOnce(server, newcomers, "n2", downloads[1].from);
    EXPECT_TRUE(syncwait::waitUntil([&] { return closed(crowd) == 3; }, idle));

    // Two more seconds: every download still has its connection and goes on taking bytes.
    syncwait::waitUntil([&] { return running.elapsed() >= 14000; }, 20000);
    for (size_t i = 0; i < std::size(downloads); ++i) {
        SCOPED_TRACE(downloads[i].name);
        std::cout << downloads[i].name << ": " << taken[i] << " bytes read\n";
        EXPECT_EQ(honest[i].peer.socket.state(), QAbstractSocket::ConnectedState);
        EXPECT_GT(taken[i], before[i]);
    }
    EXPECT_EQ(closed(honest), 0);
}

// Twelve logins on four addresses hold all 32 places, each in one of the cheap ways that kept
// others out before: connections younger than the give-way time, answers read fast enough to
// pay a bar of bytes, a send the peer stalls while it sends a byte now and then, answers whose
// peer closed its side, downloads held back by our own upload limit. An honest newcomer from a
// fifth address is served at its first call, in place of one of theirs, whose record says it
// gave way; and again once the give-way time has passed on the server's clock.
TEST(UploadServerConnections, LoginsOnFourAddressesHoldingEveryPlaceCannotKeepANewcomerOut)
{
    enum class Way { young, paysABar, stallsWithAByteNowAndThen, halfClosed, underOurLimit };
    struct Case {
        const char *name;
        Way way;
    };
    const Case cases[] = {
        {"younger than the give-way time", Way::young},
        {"reading enough to pay a bar", Way::paysABar},
        {"stalled, a byte now and then", Way::stallsWithAByteNowAndThen},
        {"closed their side", Way::halfClosed},
        {"under our own limit", Way::underOurLimit},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SharedFile f;
        const QByteArray list(400000, 'L');
        f.share.list = [list]() -> QCoro::Task<std::optional<QByteArray>> { co_return list; };
        std::shared_ptr<TransferThrottle> limit;
        if (c.way == Way::underOurLimit) {
            limit = TransferThrottle::make();
            limit->setLimit(10240);
        }
        UploadServer server(f.share, 2 * UploadServer::connectionLimit, nullptr, limit);
        QDateTime clock = QDateTime::currentDateTime();
        server.now = [&clock] { return clock; };
        std::deque<Pair> held;
        for (int k = 0; k < UploadServer::connectionLimit; ++k) {
            const int login = k % 12;
            greet(server, held, "p" + QByteArray::number(login), crowdAddress(login % 4), Link{c.way == Way::young ? 0 : 4096});
            Peer &peer = held.back().peer;
            switch (c.way) {
            case Way::young:
                break;
            case Way::paysABar:
                peer.socket.write(ready + wholeList);
                EXPECT_EQ(syncwait::wait(peer.bytes(70000)).size(), 70000);
                break;
            case Way::stallsWithAByteNowAndThen:
                peer.socket.write(ready + wholeList);
                break;
            case Way::halfClosed:
                peer.socket.write(ready + wholeList);
                peer.socket.flush();
                ASSERT_EQ(::shutdown(int(peer.socket.socketDescriptor()), SHUT_WR), 0);
                break;
            case Way::underOurLimit:
                peer.socket.write(ready + wholeFile);
                break;
            }
        }
        ASSERT_EQ(held.size(), size_t(UploadServer::connectionLimit));
        if (c.way == Way::stallsWithAByteNowAndThen) {
            for (Pair &p : held)
                p.peer.socket.write("x");
        }
        if (c.way != Way::young) {
            EXPECT_TRUE(syncwait::waitUntil([&] { return !server.records().isEmpty(); }, idle));
        }
        // The holders read on, so that each sees the end of its connection once ours is closed.
        for (Pair &p : held)
            p.peer.socket.setReadBufferSize(0);
        std::deque<Pair> honest;
        servedAtOnce(server, honest, "carol", QStringLiteral("127.0.0.9"));
        EXPECT_TRUE(syncwait::waitUntil([&] { return closed(held) >= 1; }, idle));
        clock = clock.addMSecs(UploadServer::giveWayMilliseconds + 1000);
        servedAtOnce(server, honest, "dave", QStringLiteral("127.0.0.10"));
        EXPECT_TRUE(syncwait::waitUntil([&] { return closed(held) >= 2; }, idle));
        EXPECT_EQ(closed(honest), 0);
        if (c.way == Way::paysABar || c.way == Way::stallsWithAByteNowAndThen) {
            // Every holder was being answered: the one that gave way says so.
            const QString gaveWay = uploadErrorSummary(PeerUploadError::gaveWay);
            EXPECT_TRUE(syncwait::waitUntil([&] {
                return std::any_of(server.records().begin(), server.records().end(), [&](const UploadRecord &r) {
                    return r.state == UploadRecord::State::failed && r.failure == gaveWay;
                });
            }, idle));
            EXPECT_FALSE(std::any_of(server.records().begin(), server.records().end(),
                                     [](const UploadRecord &r) { return r.state == UploadRecord::State::stopped; }));
        }
    }
}

// Which connection of the crowded address gives way: one idle for the give-way time first, then
// one whose peer closed its side, then one waiting for a request; an answer that moves last.
// Addresses holding as many as the newcomer's plus one give nothing.
TEST(UploadServerConnections, TheCrowdedAddressGivesAnIdleOrClosedConnectionFirst)
{
    SharedFile f;
    auto slow = TransferThrottle::make();
    slow->setLimit(20000); // the file takes 15 s: it is still being answered when the test acts
    UploadServer server(f.share, 3, nullptr, slow);
    QDateTime clock = QDateTime::currentDateTime();
    server.now = [&clock] { return clock; };
    std::deque<Pair> download, idleOne, closing, waiting, others;
    const QString crowded = crowdAddress(0);
    greet(server, download, "dl", crowded);
    download.front().peer.socket.write(ready + wholeFile);
    EXPECT_TRUE(syncwait::wait(download.front().peer.line('|')).startsWith("$ADCSND"));
    greet(server, idleOne, "idle", crowded);
    clock = clock.addMSecs(UploadServer::giveWayMilliseconds);
    greet(server, closing, "closing", crowded, Link{4096});
    greet(server, waiting, "waiting", crowded);
    for (int i = 0; server.places() < UploadServer::connectionLimit; ++i)
        greet(server, others, "o" + QByteArray::number(i), QStringLiteral("127.0.2.%1").arg(1 + i / 2));
    std::deque<Pair> newcomers;
    greet(server, newcomers, "n0", QStringLiteral("127.0.3.1"));
    EXPECT_TRUE(syncwait::waitUntil([&] { return closed(idleOne) == 1; }, idle));
    EXPECT_EQ(closed(closing) + closed(waiting) + closed(download) + closed(others), 0);

    // Its peer asks for the whole file and closes its side before reading it.
    Peer &half = closing.front().peer;
    half.socket.write(ready + wholeFile);
    half.socket.flush();
    ASSERT_EQ(::shutdown(int(half.socket.socketDescriptor()), SHUT_WR), 0);
    greet(server, newcomers, "n1", QStringLiteral("127.0.3.2"));
    EXPECT_TRUE(syncwait::waitUntil([&] { return closed(closing) == 1; }, idle));
    EXPECT_EQ(closed(waiting) + closed(download) + closed(others), 0);

    // Two left on the crowded address, as many as the others hold: once all are idle, one that
    // waits goes, never the download.
    clock = clock.addMSecs(UploadServer::giveWayMilliseconds);
    greet(server, newcomers, "n2", QStringLiteral("127.0.3.3"));
    EXPECT_TRUE(syncwait::waitUntil([&] { return closed(others) + closed(waiting) == 1; }, idle));
    // Nobody holds two more than an address holding one: the newcomer is turned away.
    Pair refused("n3", hello("n3"), false, QStringLiteral("127.0.3.3"));
    EXPECT_FALSE(server.serveNmdc(refused.inbound, "me", hubOrigin));
    EXPECT_TRUE(refused.closedByUs());
    EXPECT_EQ(download.front().peer.socket.state(), QAbstractSocket::ConnectedState);
}

// The probe that held every connection: twelve logins on four addresses, each asking for one
// byte of our list every four seconds, so no connection is ever idle. Once they have run for the
// give-way time, an honest peer from a fifth address is served at its first call in place of one
// of theirs, and an honest download that has been running all along (held back by our upload
// limit) keeps its connection. Real time throughout: the give-way time is the product's own.
TEST(UploadServerConnections, LoginsAskingForAByteNowAndThenGiveWayButAMovingDownloadStays)
{
    SharedFile f;
    auto limit = TransferThrottle::make();
    limit->setLimit(100000); // each pass over the 300 kB file takes three seconds
    UploadServer server(f.share, 3, nullptr, limit);
    std::deque<Pair> download;
    greet(server, download, "dl", QStringLiteral("127.0.0.6"));
    QByteArray passes = ready;
    for (int i = 0; i < 12; ++i)
        passes += wholeFile;
    download.front().peer.socket.write(passes);
    qint64 downloaded = 0;

    // 31 connections, logins taken in turn: each address ends up holding 8 or 7, each login 3 or 2.
    std::deque<Pair> probe;
    for (int k = 0; server.connections() < UploadServer::connectionLimit; ++k) {
        const int login = k % 12;
        greet(server, probe, "p" + QByteArray::number(login), QStringLiteral("127.0.0.%1").arg(2 + login % 4));
        probe.back().peer.socket.write(ready + "$ADCGET file files.xml.bz2 0 1|");
    }
    ASSERT_EQ(probe.size(), 31u);
    QElapsedTimer sinceFull;
    sinceFull.start();
    QTimer asking;
    QObject::connect(&asking, &QTimer::timeout, &asking, [&] {
        for (Pair &p : probe) {
            p.peer.socket.readAll();
            if (p.peer.socket.state() == QAbstractSocket::ConnectedState)
                p.peer.socket.write("$ADCGET file files.xml.bz2 0 1|");
        }
    });
    asking.start(4000);
    QTimer reading;
    QObject::connect(&reading, &QTimer::timeout, &reading, [&] { downloaded += download.front().peer.socket.readAll().size(); });
    reading.start(50);

    // The probe's steady state: every connection of it has run for the give-way time.
    ASSERT_TRUE(syncwait::waitUntil([&] { return sinceFull.elapsed() >= UploadServer::giveWayMilliseconds + 1000; }, 30000));
    EXPECT_EQ(closed(probe), 0);
    const qint64 downloadedBefore = downloaded;
    EXPECT_GT(downloadedBefore, 2 * 300000);

    // The honest peer calls once a second, as a client retrying would, for at most ten seconds.
    QElapsedTimer calling;
    calling.start();
    std::deque<Pair> calls;
    bool admitted = false;
    for (int attempt = 0; attempt < 10 && !admitted; ++attempt) {
        if (attempt > 0)
            syncwait::waitUntil([&] { return calling.elapsed() >= attempt * 1000; }, 2000);
        calls.emplace_back("carol", hello("carol"), false, QStringLiteral("127.0.0.9"));
        admitted = server.serveNmdc(calls.back().inbound, "me", hubOrigin);
    }
    ASSERT_TRUE(admitted) << "the honest peer was refused " << calls.size() << " times over " << calling.elapsed() << " ms";
    Pair &carol = calls.back();
    for (int i = 0; i < 5; ++i)
        syncwait::wait(carol.peer.line('|'));
    const QByteArray header = "$ADCSND file TTH/" + root.toLatin1() + " 0 10|";
    EXPECT_EQ(drive(carol.peer, "$Supports MiniSlots|$Direction Download 9|$Key k|$ADCGET file TTH/" + root.toLatin1() + " 0 10|",
                    header.size() + 10),
              header + f.content.first(10));
    const qint64 servedAfter = calling.elapsed();
    std::cout << "honest peer: served after " << servedAfter << " ms, " << calls.size() - 1 << " refusals first\n";
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_LT(servedAfter, 5000);

    // One connection of the probe made room; the download kept its own and goes on moving.
    EXPECT_TRUE(syncwait::waitUntil([&] { return closed(probe) == 1; }, idle));
    EXPECT_EQ(download.front().peer.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(syncwait::waitUntil([&] { return downloaded > downloadedBefore + 300000; }, idle));
    EXPECT_EQ(download.front().peer.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server.connections(), UploadServer::connectionLimit);
}

// Addresses holding as many connections as an honest address, every one of them an answer its
// peer takes nothing of (it reads nothing), fill the table beside the honest address's moving
// downloads, read at 4 KiB/s: 15 addresses with 2 each beside an address with 2, and 3
// addresses with 8 each beside a shared address (a home router) with 8. Once the stalled
// answers have taken nothing for the give-way time, a newcomer from a fresh address is served
// in place of a stalled one, and every honest download keeps moving. Both shapes run at once on
// servers of their own, in real time.
TEST(UploadServerConnections, StalledAnswersGiveWayBeforeAMovingDownloadOfAnAddressHoldingAsMany)
{
    struct Shape {
        const char *name;
        int honest;
        int stalledAddresses;
        QString honestFrom;
        QString stalledNet;
    };
    const Shape shapes[] = {
        {"2 honest beside 15 addresses x 2 stalled", 2, 15, QStringLiteral("127.0.5.1"), QStringLiteral("127.0.6.")},
        {"8 behind one address beside 3 addresses x 8 stalled", 8, 3, QStringLiteral("127.0.5.2"), QStringLiteral("127.0.7.")},
    };
    struct Run {
        SharedFile f;
        std::unique_ptr<UploadServer> server;
        std::deque<Pair> honest, stalled, newcomers;
        std::vector<qint64> taken;
    };
    const QByteArray list(400000, 'L');
    std::deque<Run> runs;
    for (const Shape &shape : shapes) {
        Run &r = runs.emplace_back();
        r.f.share.list = [list]() -> QCoro::Task<std::optional<QByteArray>> { co_return list; };
        r.server = std::make_unique<UploadServer>(r.f.share, 3, nullptr);
        for (int i = 0; i < shape.honest; ++i) {
            greet(*r.server, r.honest, "h" + QByteArray::number(i), shape.honestFrom, Link{4096});
            r.honest.back().peer.socket.write(ready + wholeList);
        }
        r.taken.assign(r.honest.size(), 0);
        const int each = UploadServer::connectionLimit / (shape.stalledAddresses + 1);
        for (int a = 0; a < shape.stalledAddresses; ++a) {
            for (int i = 0; i < each; ++i) {
                greet(*r.server, r.stalled, "s" + QByteArray::number(a) + "_" + QByteArray::number(i),
                      shape.stalledNet + QString::number(1 + a), Link{4096});
                r.stalled.back().peer.socket.write(ready + wholeList);
            }
        }
        ASSERT_EQ(r.server->places(), UploadServer::connectionLimit) << shape.name;
    }
    QElapsedTimer running;
    running.start();
    QTimer reading;
    QObject::connect(&reading, &QTimer::timeout, &reading, [&] {
        for (Run &r : runs)
            for (size_t i = 0; i < r.honest.size(); ++i)
                r.taken[i] += r.honest[i].peer.socket.read(1024).size();
    });
    reading.start(250);
    // The stalled answers have taken nothing for the give-way time, with a look or two to spare.
    syncwait::waitUntil([&] { return running.elapsed() >= UploadServer::giveWayMilliseconds + 3000; }, 60000);
    std::vector<std::vector<qint64>> before;
    for (const Run &r : runs) {
        before.push_back(r.taken);
        EXPECT_EQ(closed(r.stalled) + closed(r.honest), 0);
    }

    // What the stalled addresses hold, as the server counts it: their peers read nothing, so
    // they do not see their own end.
    const auto stalledHeld = [&](size_t k) {
        int held = 0;
        for (int a = 0; a < shapes[k].stalledAddresses; ++a)
            held += runs[k].server->connectionsFrom(shapes[k].stalledNet + QString::number(1 + a));
        return held;
    };
    for (size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE(shapes[k].name);
        Run &r = runs[k];
        const int stalledBefore = stalledHeld(k);
        EXPECT_EQ(stalledBefore, int(r.stalled.size()));
        servedAtOnce(*r.server, r.newcomers, "n", QStringLiteral("127.0.8.%1").arg(1 + k));
        EXPECT_EQ(stalledHeld(k), stalledBefore - 1);
        EXPECT_EQ(r.server->connectionsFrom(shapes[k].honestFrom), shapes[k].honest);
        EXPECT_EQ(closed(r.honest), 0);
    }
    // Two more seconds: the honest downloads still have their connections and go on taking bytes.
    const qint64 later = running.elapsed() + 2000;
    syncwait::waitUntil([&] { return running.elapsed() >= later; }, 20000);
    for (size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE(shapes[k].name);
        const Run &r = runs[k];
        EXPECT_EQ(closed(r.honest), 0);
        EXPECT_EQ(r.server->connectionsFrom(shapes[k].honestFrom), shapes[k].honest);
        EXPECT_EQ(stalledHeld(k), int(r.stalled.size()) - 1);
        for (size_t i = 0; i < r.honest.size(); ++i)
            EXPECT_GT(r.taken[i], before[k][i]) << "honest download " << i;
    }
}

// Behind one shared address (127.0.0.2) a login keeps asking to be called, while other
// addresses hold as many invitations each and the table is full. An honest user behind the same
// address still gets its invitation, in place of one of that login's, and is served when it
// connects; the login cannot take the place back.
TEST(UploadServerConnections, OneLoginBehindASharedAddressCannotSpendItsNeighboursInvitations)
{
    SharedFile f;
    UploadServer server(f.share, 1, nullptr);
    QDateTime clock = QDateTime::currentDateTimeUtc();
    AdcRendezvous rendezvous([&clock] { return clock; });
    const QString shared = QStringLiteral("127.0.0.2");
    const auto cid = [](int n) { return QString(37, QLatin1Char('D')) + QLatin1Char('A' + n / 26) + QLatin1Char('A' + n % 26); };
    const UploadOrigin invited{QStringLiteral("Hub"), QStringLiteral("adc://127.0.0.1:2780"), HubTextEncoding::utf8,
                               QStringLiteral("carol")};
    const int others = AdcRendezvous::capacity / AdcRendezvous::perPeer - 1;
    for (int a = 0; a < others; ++a)
        for (int i = 0; i < AdcRendezvous::perPeer; ++i)
            ASSERT_TRUE(rendezvous.invite(QStringLiteral("o%1-%2").arg(a).arg(i), cid(a), invited, 120,
                                          QStringLiteral("127.0.0.%1").arg(10 + a)));
    const QString flooder = cid(100);
    int flooded = 0;
    for (int i = 0; i < 5 * AdcRendezvous::perPeer; ++i)
        flooded += rendezvous.invite(QStringLiteral("f%1").arg(i), flooder, invited, 120, shared) ? 1 : 0;
    EXPECT_EQ(flooded, AdcRendezvous::perPeer);
    ASSERT_EQ(rendezvous.count(), AdcRendezvous::capacity);

    // Five calls of the honest user once the login's peers had their time to come, the login's
    // flood going on between them.
    clock = clock.addSecs(AdcRendezvous::comesWithinSeconds);
    int recorded = 0;
    for (int i = 0; i < 5; ++i) {
        recorded += rendezvous.invite(QStringLiteral("h%1").arg(i), QString::fromLatin1(peerCID), invited, 120, shared) ? 1 : 0;
        flooded += rendezvous.invite(QStringLiteral("g%1").arg(i), flooder, invited, 120, shared) ? 1 : 0;
    }
    std::cout << "honest user behind the shared address: " << recorded << " of 5 calls invited\n";
    // The two logins end up holding the address's share half each; the login gained nothing.
    EXPECT_EQ(recorded, AdcRendezvous::perPeer / 2);
    EXPECT_EQ(flooded, AdcRendezvous::perPeer);
    EXPECT_EQ(rendezvous.count(), AdcRendezvous::capacity);

    // It connects from the shared address with the first token it was given and is served.
    Pair pair({}, "CSUP ADBASE ADTIGR\nCINF ID" + peerCID + " TOh0\n", true, shared);
    ASSERT_TRUE(server.serveAdc(pair.inbound, own, &rendezvous, hubOrigin));
    pair.peer.socket.write("CGET file TTH/" + root.toLatin1() + " 0 10\n");
    const QByteArray header = "CSND file TTH/" + root.toLatin1() + " 0 10\n";
    EXPECT_EQ(syncwait::wait(pair.peer.bytes(header.size() + 10)), header + f.content.first(10));
}

TEST(UploadServerConnections, TheShareAndTheUserStopConnections)
{
    SharedFile f;
    auto slow = TransferThrottle::make();
    slow->setLimit(20000); // the file takes 15 s: it is still running when the test acts
    UploadServer server(f.share, 3, nullptr, slow);
    const QByteArray fileHeader = "CSND file TTH/" + root.toLatin1() + " 0 " + QByteArray::number(f.content.size()) + "\n";
    const auto open = [&](Pair &pair, const QByteArray &request) {
        ASSERT_TRUE(server.serveAdc(pair.inbound, own, nullptr, hubOrigin));
        pair.peer.socket.write("CSUP ADBASE ADTIGR\nCINF ID" + peerCID + "\n" + request);
        syncwait::wait(pair.peer.line());
        syncwait::wait(pair.peer.line());
    };
    Pair file({}, {}), list({}, {}), stopped({}, {});
    open(file, "CGET file TTH/" + root.toLatin1() + " 0 -1\n");
    open(list, "CGET file files.xml.bz2 0 -1\n");
    open(stopped, "CGET file TTH/" + root.toLatin1() + " 0 -1\n");
    EXPECT_EQ(syncwait::wait(file.peer.line()), fileHeader);
    EXPECT_EQ(syncwait::wait(list.peer.line()), "CSND file files.xml.bz2 0 8\n");
    EXPECT_EQ(syncwait::wait(stopped.peer.line()), fileHeader);
    ASSERT_EQ(server.records().size(), 3);

    // The user stops one upload: only its connection ends, its record as stopped.
    const QUuid stoppedRecord = server.records()[0].id;
    server.stop({stoppedRecord, QUuid::createUuid()});
    EXPECT_TRUE(stopped.closedByUs());
    ASSERT_TRUE(syncwait::waitUntil([&] { return server.connections() == 2; }, idle));
    EXPECT_EQ(server.records()[0].state, UploadRecord::State::stopped);
    server.stop({stoppedRecord}); // ended already: nothing to stop
    EXPECT_EQ(server.connections(), 2);

    // The served folder leaves the share: the file's connection ends, the list's stays.
    f.publish(QStringList{});
    EXPECT_TRUE(file.closedByUs());
    ASSERT_TRUE(syncwait::waitUntil([&] { return server.connections() == 1; }, idle));
    EXPECT_EQ(list.peer.socket.state(), QAbstractSocket::ConnectedState);

    // No catalog at all: every connection ends, as cancelled.
    f.publish(std::nullopt);
    EXPECT_TRUE(list.closedByUs());
    ASSERT_TRUE(syncwait::waitUntil([&] { return server.connections() == 0; }, idle));
    EXPECT_EQ(server.slotBook().running(), 0);
}
