#include "BrindleApp/peers/PeerTLSSocket.h"

#include "BrindleApp/peers/PeerTLS.h"
#include "support/PeerTLSListener.h"
#include "support/SyncWait.h"

#include <QRandomGenerator>
#include <QSslServer>
#include <QSslSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>


namespace {

std::shared_ptr<const PeerTLSIdentity> identity()
{
    static const auto made = PeerTLSIdentity::makeNow().value();
    return made;
}

std::shared_ptr<const PeerTLSIdentity> otherIdentity()
{
    static const auto made = PeerTLSIdentity::makeNow().value();
    return made;
}

QByteArray randomBytes(qsizetype n)
{
    QByteArray out(n, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32 *>(out.data()), n / 4);
    return out;
}

// Everything that arrives on `socket`, kept as it comes, for as long as this lives: a socket that
// outlives it (one still connected says it ended as it is destroyed) no longer reaches it.
struct Collected {
    QByteArray bytes;
    bool ended = false;
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    explicit Collected(QTcpSocket *socket)
    {
        QObject::connect(socket, &QIODevice::readyRead, &m_alive, [this, socket] { bytes += socket->readAll(); });
        QObject::connect(socket, &QAbstractSocket::disconnected, &m_alive, [this, socket] {
            if (socket->isOpen())
                bytes += socket->readAll();
            ended = true;
        });
        QObject::connect(socket, &QAbstractSocket::errorOccurred, &m_alive,
                         [this](QAbstractSocket::SocketError e) { error = e; });
    }

private:
    QObject m_alive; // the connections end with it
};

// The first connection of `listener`, taken (and unless told otherwise, collected from) the
// moment it is made: its handshake and everything after it run on this thread's event loop,
// which `accepted` turns before it returns.
struct FirstConnection {
    std::unique_ptr<QTcpSocket> socket;
    std::unique_ptr<Collected> collected;
    explicit FirstConnection(QTcpServer &listener, bool collect = true)
    {
        QObject::connect(&listener, &QTcpServer::newConnection, &listener, [this, &listener, collect] {
            if (socket)
                return;
            socket.reset(listener.nextPendingConnection());
            socket->setParent(nullptr);
            if (collect)
                collected = std::make_unique<Collected>(socket.get());
        });
    }
};

// How a socket of ours ended, for one whose bytes the test leaves unread.
struct Ending {
    bool ended = false;
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    explicit Ending(QTcpSocket *socket)
    {
        QObject::connect(socket, &QAbstractSocket::stateChanged, socket, [this](QAbstractSocket::SocketState now) {
            if (now == QAbstractSocket::UnconnectedState)
                ended = true;
        });
        QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                         [this](QAbstractSocket::SocketError e) { error = e; });
    }
};

std::unique_ptr<QTcpSocket> accepted(QTcpServer &listener)
{
    if (!syncwait::waitUntil([&] { return listener.hasPendingConnections(); }, 20000))
        return nullptr;
    QTcpSocket *socket = listener.nextPendingConnection();
    socket->setParent(nullptr);
    return std::unique_ptr<QTcpSocket>(socket);
}

// What another OpenSSL user on this thread (Qt's own TLS, say) may leave behind: an error on
// the thread's queue that nobody took.
void leaveAnOpenSslError() { ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR); }

// Our server side stalled in the middle of a large send: its peer (Qt's TLS) takes almost
// nothing, so the kernel's buffers are full and most of the data is still ours.
struct StalledSend {
    PeerTLSListener listener{identity()};
    QSslSocket peer;
    std::unique_ptr<QTcpSocket> server;
    std::unique_ptr<Collected> fromPeer;

    void start()
    {
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        PeerTLS::secure(peer, otherIdentity(), HubKeyprint::fromText(identity()->keyprint()));
        peer.setReadBufferSize(16384);
        peer.connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener.serverPort());
        server = accepted(listener);
        ASSERT_TRUE(server);
        fromPeer = std::make_unique<Collected>(server.get());
        ASSERT_TRUE(syncwait::waitUntil([&] { return peer.isEncrypted(); }, 20000));
        static_cast<PeerTLSSocket *>(server.get())->send(randomBytes(48 << 20));
        // Stalled once the count stops changing: the whole send is encrypted (which a busy
        // machine under ThreadSanitizer took over 20 s to do) and the kernel takes no more.
        qint64 before = -1;
        ASSERT_TRUE(syncwait::waitUntil(
            [&] {
                QTest::qWait(100);
                const qint64 now = server->bytesToWrite();
                return std::exchange(before, now) == now && now > 0;
            },
            120000))
            << "still to write: " << before;
    }
};

}

TEST(PeerTLSSocket, LargeAndSmallWritesArriveWholeAndInOrderBothWaysAndAGracefulEndKeepsTheTail)
{
    PeerTLSListener listener(identity());
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    auto client = PeerTLSSocket::client(otherIdentity(), HubKeyprint::fromText(identity()->keyprint()));
    ASSERT_TRUE(client);
    Collected fromServer(client.get());
    client->connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener.serverPort());
    // Written before the handshake ends: held back, then sent first.
    client->write("early|");
    auto server = accepted(listener);
    ASSERT_TRUE(server);
    Collected fromClient(server.get());
    ASSERT_TRUE(syncwait::waitUntil([&] { return client->isEncrypted(); }, 20000));

    // Large pieces go through the encrypting thread, small ones are encrypted at once; the
    // stream must keep the order they were written in.
    QByteArray expected = "early|";
    const QByteArray big = randomBytes(3 << 20);
    for (int i = 0; i < 6; ++i) {
        const QByteArray piece = big.mid(i * 300000, 300000 + i * 1000);
        client->send(piece);
        expected += piece;
        const QByteArray small = "small-" + QByteArray::number(i) + "|";
        client->write(small);
        expected += small;
    }
    client->send(big);
    expected += big;
    server->write("reply");
    // A graceful end goes out after everything written before it.
    client->disconnectFromHost();
    ASSERT_TRUE(syncwait::waitUntil([&] { return fromClient.ended; }, 60000));
    EXPECT_EQ(fromClient.bytes.size(), expected.size());
    EXPECT_TRUE(fromClient.bytes == expected);
    EXPECT_EQ(fromClient.error, QAbstractSocket::RemoteHostClosedError);
    EXPECT_EQ(server->state(), QAbstractSocket::UnconnectedState);
    ASSERT_TRUE(syncwait::waitUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }, 20000));
    EXPECT_EQ(client->bytesToWrite(), 0);
}

TEST(PeerTLSSocket, ADialledPeerWithAnotherKeyprintGetsNothingOfOurs)
{
    PeerTLSListener listener(identity());
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    auto client = PeerTLSSocket::client(otherIdentity(), HubKeyprint::fromText(otherIdentity()->keyprint()));
    ASSERT_TRUE(client);
    Collected fromServer(client.get());
    client->connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener.serverPort());
    client->write("secret");
    auto server = accepted(listener);
    ASSERT_TRUE(server);
    Collected fromClient(server.get());
    ASSERT_TRUE(syncwait::waitUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }, 20000));
    EXPECT_EQ(fromServer.error, QAbstractSocket::SslHandshakeFailedError);
    EXPECT_FALSE(client->isEncrypted());
    ASSERT_TRUE(syncwait::waitUntil([&] { return fromClient.ended || server->state() == QAbstractSocket::UnconnectedState; },
                                    20000));
    EXPECT_TRUE(fromClient.bytes.isEmpty());
}

// Other clients' TLS stacks on the other side: Qt's (OpenSSL as a client and as a server).
TEST(PeerTLSSocket, SpeaksWithAnotherTlsStackAsServerAndAsClient)
{
    const QByteArray payload = randomBytes(1 << 20);
    {
        SCOPED_TRACE("our server");
        PeerTLSListener listener(identity());
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        QSslSocket peer;
        PeerTLS::secure(peer, otherIdentity(), HubKeyprint::fromText(identity()->keyprint()));
        Collected fromUs(&peer);
        peer.connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener.serverPort());
        auto server = accepted(listener);
        ASSERT_TRUE(server);
        Collected fromPeer(server.get());
        ASSERT_TRUE(syncwait::waitUntil([&] { return peer.isEncrypted(); }, 20000));
        // The peer sees our identity.
        EXPECT_EQ(peer.peerCertificate().toDer(), identity()->certificate().toDer());
        peer.write("CSUP ADBASE\n");
        static_cast<PeerTLSSocket *>(server.get())->send(payload);
        ASSERT_TRUE(syncwait::waitUntil([&] { return fromUs.bytes.size() >= payload.size(); }, 30000));
        EXPECT_TRUE(fromUs.bytes == payload);
        ASSERT_TRUE(syncwait::waitUntil([&] { return fromPeer.bytes == "CSUP ADBASE\n"; }, 20000));
        server->abort();
        ASSERT_TRUE(syncwait::waitUntil([&] { return fromUs.ended; }, 20000));
    }
    {
        SCOPED_TRACE("our client");
        QSslServer listener;
        QSslConfiguration c = PeerTLS::clientConfiguration(otherIdentity());
        c.setPeerVerifyMode(QSslSocket::VerifyNone);
        listener.setSslConfiguration(c);
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        auto client = PeerTLSSocket::client(identity(), HubKeyprint::fromText(otherIdentity()->keyprint()));
        Collected fromPeer(client.get());
        client->connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener.serverPort());
        auto server = accepted(listener);
        ASSERT_TRUE(server);
        Collected fromUs(server.get());
        ASSERT_TRUE(syncwait::waitUntil([&] { return client->isEncrypted(); }, 20000));
        client->send(payload);
        server->write("CSND file\n");
        ASSERT_TRUE(syncwait::waitUntil([&] { return fromUs.bytes.size() >= payload.size(); }, 30000));
        EXPECT_TRUE(fromUs.bytes == payload);
        ASSERT_TRUE(syncwait::waitUntil([&] { return fromPeer.bytes == "CSND file\n"; }, 20000));
        // The peer leaves: what it sent stays readable and the end reads as the peer's.
        server->write("last");
        server->disconnectFromHost();
        ASSERT_TRUE(syncwait::waitUntil([&] { return fromPeer.ended; }, 20000));
        EXPECT_EQ(fromPeer.bytes, "CSND file\nlast");
        EXPECT_EQ(fromPeer.error, QAbstractSocket::RemoteHostClosedError);
    }
}

// The peer goes while our data is still on its way: aborting in the middle of our send, or
// leaving (its end of the stream, its reading stopped) while we close. Either way the end is the
// peer's, not a clean one, and what never went out stays counted.
TEST(PeerTLSSocket, WhatNeverWentOutStaysUnwrittenWhenThePeerGoes)
{
    struct Case {
        const char *name;
        bool weClose;
    };
    for (const Case c : {Case{"the peer aborts", false}, Case{"the peer leaves during our close", true}}) {
        SCOPED_TRACE(c.name);
        StalledSend stalled;
        stalled.start();
        if (HasFatalFailure())
            return;
        QTcpSocket &server = *stalled.server;
        if (c.weClose) {
            server.disconnectFromHost();
            EXPECT_EQ(server.state(), QAbstractSocket::ClosingState);
            ASSERT_EQ(::shutdown(int(stalled.peer.socketDescriptor()), SHUT_WR), 0);
        } else {
            stalled.peer.abort();
        }
        ASSERT_TRUE(syncwait::waitUntil([&] { return server.state() == QAbstractSocket::UnconnectedState; }, 20000));
        EXPECT_GT(server.bytesToWrite(), 0);
        EXPECT_TRUE(stalled.fromPeer->ended);
        EXPECT_EQ(stalled.fromPeer->error, QAbstractSocket::RemoteHostClosedError);
    }
}

// An error another OpenSSL user left on this thread's queue is not taken for ours: the handshake,
// reading, writing and the close all go on.
TEST(PeerTLSSocket, AnErrorLeftOnTheThreadsOpenSslQueueEndsNoConnection)
{
    PeerTLSListener listener(identity());
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    auto client = PeerTLSSocket::client(otherIdentity(), HubKeyprint::fromText(identity()->keyprint()));
    ASSERT_TRUE(client);
    Collected fromServer(client.get());
    leaveAnOpenSslError();
    client->connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener.serverPort());
    auto server = accepted(listener);
    ASSERT_TRUE(server);
    Collected fromClient(server.get());
    ASSERT_TRUE(syncwait::waitUntil([&] { return client->isEncrypted() || client->state() == QAbstractSocket::UnconnectedState; },
                                    20000));
    ASSERT_TRUE(client->isEncrypted()) << client->errorString().toStdString();

    leaveAnOpenSslError();
    client->write("ping");
    ASSERT_TRUE(syncwait::waitUntil([&] { return fromClient.bytes == "ping" || fromClient.ended; }, 20000));
    leaveAnOpenSslError();
    const QByteArray large = randomBytes(1 << 20);
    static_cast<PeerTLSSocket *>(server.get())->send(large);
    ASSERT_TRUE(syncwait::waitUntil([&] { return fromServer.bytes.size() >= large.size() || fromServer.ended; }, 30000));
    EXPECT_TRUE(fromServer.bytes == large);
    leaveAnOpenSslError();
    client->write("bye");
    client->disconnectFromHost();
    ASSERT_TRUE(syncwait::waitUntil([&] { return fromClient.ended && fromServer.ended; }, 20000));
    EXPECT_EQ(fromClient.bytes, "pingbye");
    EXPECT_EQ(fromServer.error, QAbstractSocket::UnknownSocketError); // our own, clean end
    EXPECT_EQ(fromClient.error, QAbstractSocket::RemoteHostClosedError);
    ERR_clear_error();
}

// Bytes written before the handshake ends go out before any written once it ended, even from a
// handler of `encrypted`, whether they went through the encrypting thread or not.
TEST(PeerTLSSocket, WritesFromTheEncryptedHandlerComeAfterEarlierOnes)
{
    for (const qsizetype early : {qsizetype(6), qsizetype(PeerTLSSocket::handOff + 6)}) {
        SCOPED_TRACE(early);
        PeerTLSListener listener(identity());
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        // Collected from the moment the connection is made: both writes can arrive within the
        // turn of the event loop that hands the connection over.
        FirstConnection server(listener);
        auto client = PeerTLSSocket::client(otherIdentity(), HubKeyprint::fromText(identity()->keyprint()));
        ASSERT_TRUE(client);
        const QByteArray first = randomBytes(early);
        QObject::connect(client.get(), &PeerTLSSocket::encrypted, client.get(), [&client] { client->write("second"); });
        client->connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener.serverPort());
        client->write(first);
        ASSERT_TRUE(syncwait::waitUntil([&] { return server.collected != nullptr; }, 20000));
        const Collected &fromClient = *server.collected;
        ASSERT_TRUE(syncwait::waitUntil([&] { return fromClient.bytes.size() >= early + 6 || fromClient.ended; }, 20000));
        EXPECT_TRUE(fromClient.bytes == first + "second");
    }
}


// A close asked for before the handshake ended (while connecting, or once connected with the
// handshake under way) waits for it: what was written goes out first, then the end. A peer that
// fails its keyprint check gets nothing, and one that never answers the handshake does not hold
// the connection open: it fails once the handshake had its time.
TEST(PeerTLSSocket, ACloseBeforeTheHandshakeEndsSendsWhatWasWrittenFirst)
{
    enum class Peer { right, otherKeyprint, silent };
    struct Case {
        const char *name;
        bool onConnected;
        Peer peer;
    };
    for (const Case c : {Case{"while connecting", false, Peer::right}, Case{"during the handshake", true, Peer::right},
                         Case{"to a peer with another keyprint", false, Peer::otherKeyprint},
                         Case{"to a peer that never answers", true, Peer::silent}}) {
        SCOPED_TRACE(c.name);
        PeerTLSListener tlsListener(identity());
        QTcpServer silentListener;
        QTcpServer &listener = c.peer == Peer::silent ? silentListener : static_cast<QTcpServer &>(tlsListener);
        FirstConnection server(listener);
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        const auto expected = (c.peer == Peer::otherKeyprint ? otherIdentity() : identity())->keyprint();
        auto client = PeerTLSSocket::client(otherIdentity(), HubKeyprint::fromText(expected));
        ASSERT_TRUE(client);
        Collected fromServer(client.get());
        PeerTLSSocket *socket = client.get();
        const auto closeNow = [socket] {
            socket->write("last words");
            socket->disconnectFromHost();
        };
        if (c.onConnected)
            QObject::connect(socket, &QAbstractSocket::connected, socket, closeNow);
        client->connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener.serverPort());
        if (!c.onConnected)
            closeNow();
        EXPECT_NE(client->state(), QAbstractSocket::UnconnectedState);
        const int bound = PeerTLSSocket::closingHandshakeMilliseconds + 60000;
        ASSERT_TRUE(syncwait::waitUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }, bound));
        EXPECT_TRUE(fromServer.ended);
        ASSERT_TRUE(syncwait::waitUntil([&] { return server.socket != nullptr; }, 20000));
        if (c.peer == Peer::silent) {
            EXPECT_EQ(fromServer.error, QAbstractSocket::SocketTimeoutError);
            EXPECT_GT(client->bytesToWrite(), 0);
            continue;
        }
        ASSERT_TRUE(syncwait::waitUntil([&] { return server.collected->ended; }, 20000));
        if (c.peer == Peer::right) {
            EXPECT_EQ(server.collected->bytes, "last words");
            EXPECT_EQ(fromServer.error, QAbstractSocket::UnknownSocketError); // a clean end of ours
            EXPECT_EQ(client->bytesToWrite(), 0);
        } else {
            EXPECT_TRUE(server.collected->bytes.isEmpty());
            EXPECT_EQ(fromServer.error, QAbstractSocket::SslHandshakeFailedError);
            EXPECT_GT(client->bytesToWrite(), 0);
        }
    }
}

// Our graceful end while the peer's bytes wait unread in our kernel: closing the socket then
// would reset the connection, and the kernel would drop what it still had of ours. Everything
// written before the close reaches the peer, and the end is a clean one on our side.
TEST(PeerTLSSocket, AGracefulEndWithThePeersBytesUnreadStillDeliversEverything)
{
    PeerTLSListener listener(identity());
    FirstConnection server(listener);
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    auto client = PeerTLSSocket::client(otherIdentity(), HubKeyprint::fromText(identity()->keyprint()));
    ASSERT_TRUE(client);
    Ending ending(client.get());
    // Neither side takes much at a time: our reader stops, the peer's kernel holds our data back.
    client->setReadBufferSize(16384);
    client->connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener.serverPort());
    ASSERT_TRUE(syncwait::waitUntil([&] { return server.socket && client->isEncrypted(); }, 20000));
    auto *peer = static_cast<PeerTLSSocket *>(server.socket.get());
    peer->setReadBufferSize(16384);
    const qint64 reply = 1 << 20;
    peer->send(randomBytes(reply));
    // The test never reads what the client received: once it holds its limit, the rest of the
    // reply waits in the kernels.
    ASSERT_TRUE(syncwait::waitUntil([&] { return client->bytesAvailable() >= 16384 && peer->bytesToWrite() < reply - 262144; },
                                    20000));
    const QByteArray payload = randomBytes(4 << 20);
    client->send(payload);
    client->disconnectFromHost();
    ASSERT_TRUE(syncwait::waitUntil([&] { return server.collected->ended; }, 60000));
    EXPECT_EQ(server.collected->bytes.size(), payload.size());
    EXPECT_TRUE(server.collected->bytes == payload);
    EXPECT_EQ(server.collected->error, QAbstractSocket::RemoteHostClosedError); // the client's end, seen by the peer
    ASSERT_TRUE(syncwait::waitUntil([&] { return ending.ended; }, 20000));
    EXPECT_EQ(ending.error, QAbstractSocket::UnknownSocketError);
    EXPECT_EQ(client->bytesToWrite(), 0);
}

// After our close notice and our end of the stream we wait for the peer's end, but not for
// ever: a peer that reads nothing more and keeps its side open does not hold the connection.
TEST(PeerTLSSocket, AGracefulEndDoesNotWaitForeverForThePeersEnd)
{
    PeerTLSListener listener(identity());
    FirstConnection server(listener, false);
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    auto client = PeerTLSSocket::client(otherIdentity(), HubKeyprint::fromText(identity()->keyprint()));
    ASSERT_TRUE(client);
    Ending ending(client.get());
    client->connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener.serverPort());
    ASSERT_TRUE(syncwait::waitUntil([&] { return server.socket && client->isEncrypted(); }, 20000));
    // The peer takes what we write first and then nothing more: our close never reaches it.
    server.socket->setReadBufferSize(16);
    client->write(QByteArray(64, 'w'));
    ASSERT_TRUE(syncwait::waitUntil([&] { return server.socket->bytesAvailable() >= 16; }, 20000));
    client->disconnectFromHost();
    ASSERT_TRUE(syncwait::waitUntil([&] { return ending.ended; }, PeerTLSSocket::lingerMilliseconds + 60000));
    EXPECT_EQ(ending.error, QAbstractSocket::UnknownSocketError);
    EXPECT_EQ(client->bytesToWrite(), 0);
    EXPECT_NE(server.socket->state(), QAbstractSocket::UnconnectedState);
}
