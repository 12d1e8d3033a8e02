#include "BrindleApp/peers/PeerTLSSocket.h"

#include "BrindleApp/peers/PeerTLS.h"
#include "support/PeerTLSListener.h"
#include "support/SyncWait.h"

#include <QRandomGenerator>
#include <QSslServer>
#include <QSslSocket>
#include <QTest>

#include <gtest/gtest.h>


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

// Everything that arrives on `socket`, kept as it comes.
struct Collected {
    QByteArray bytes;
    bool ended = false;
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    explicit Collected(QTcpSocket *socket)
    {
        QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] { bytes += socket->readAll(); });
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, [this, socket] {
            if (socket->isOpen())
                bytes += socket->readAll();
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

TEST(PeerTLSSocket, WhatNeverWentOutStaysUnwrittenWhenThePeerGoes)
{
    PeerTLSListener listener(identity());
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    QSslSocket peer;
    PeerTLS::secure(peer, otherIdentity(), HubKeyprint::fromText(identity()->keyprint()));
    peer.setReadBufferSize(16384); // takes almost nothing: the kernel's buffers fill up
    peer.connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener.serverPort());
    auto server = accepted(listener);
    ASSERT_TRUE(server);
    ASSERT_TRUE(syncwait::waitUntil([&] { return peer.isEncrypted(); }, 20000));
    const QByteArray payload = randomBytes(48 << 20);
    static_cast<PeerTLSSocket *>(server.get())->send(payload);
    // Sending stalls with most of it still ours.
    qint64 before = -1;
    ASSERT_TRUE(syncwait::waitUntil(
        [&] {
            QTest::qWait(100);
            const qint64 now = server->bytesToWrite();
            return std::exchange(before, now) == now && now > 0;
        },
        20000));
    peer.abort();
    ASSERT_TRUE(syncwait::waitUntil([&] { return server->state() == QAbstractSocket::UnconnectedState; }, 20000));
    EXPECT_GT(server->bytesToWrite(), 0);
}
