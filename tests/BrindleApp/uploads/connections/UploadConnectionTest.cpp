/*
 * Runs our upload side over real loopback sockets while a scripted peer writes raw protocol text
 * to it. In most tests `uploadSide` accepts the connection, routes its requests to an UploadServer
 * and returns a summary. It is started first, then the peer's script runs under QCoro::waitFor,
 * whose event loop moves both forward. Those scripts await the upload before they finish, so the
 * summary is set when the checks read it. The locals both sides share are captured by reference
 * and must live until then.
 */
#include "BrindleApp/uploads/UploadConnection.h"
#include "BrindleApp/peers/PeerTLS.h"
#include "BrindleApp/peers/TaskCancel.h"
#include "BrindleApp/peers/TransferThrottle.h"
#include "BrindleApp/uploads/UploadRequests.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "support/SyncWait.h"
#include "../UploadTestPeer.h"

#include <QCoroTask>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QCoroSignal>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace uploadtest;

// Accepts one loopback connection and runs our upload side on it.
QCoro::Task<UploadSummary> uploadSide(QTcpServer &listener, UploadServer &server, UploadConnection connection)
{
    std::unique_ptr<QTcpSocket> accepted = co_await PeerSocket::accept(listener, idle);
    // When nobody connects in time, the test gets a summary with zero counts and an error to
    // compare, not a hang.
    if (!accepted)
        co_return UploadSummary{{}, 0, 0, 0, PeerUploadError::connectionFailed};
    connection.socket = std::make_shared<PeerSocket>(std::move(accepted), idle);
    // One id for the whole connection, so the server can tell that its requests belong together.
    const QUuid id = QUuid::createUuid();
    UploadServer *s = &server;
    // Requests are resolved by the server, but nothing here reports back to it; that is why its
    // served count stays 0 in the ADC test.
    connection.serving.resolve = [s, id](PeerUploadProtocol::Request r, UploadPeerInfo p) {
        return s->resolve(r, p, UploadOrigin{QStringLiteral("Hub"), QString(), HubTextEncoding::utf8, std::nullopt}, id);
    };
    co_return co_await connection.run();
}

}

// The parameter selects the transport: true for TLS, false for a plain socket.
class AdcUpload : public ::testing::TestWithParam<bool> {};

TEST_P(AdcUpload, PeerGetsAFileItsLeavesAndOurList)
{
    const bool tls = GetParam();
    SharedFile f;
    UploadServer server(f.share, 1, nullptr);
    // Both stay null in the plain run, and a null identity makes listenOnLoopback create an
    // ordinary server.
    std::shared_ptr<const PeerTLSIdentity> ours_, theirs;
    if (tls) {
        ours_ = PeerTLSIdentity::makeNow().value();
        theirs = PeerTLSIdentity::makeNow().value();
    }
    const std::unique_ptr<QTcpServer> listener = listenOnLoopback(ours_);
    UploadConnection connection;
    connection.ownCID = own;
    std::optional<UploadSummary> summary;
    // A coroutine lambda keeps its captures in the lambda object, not in the coroutine's frame. It
    // therefore needs a name that lives until the task is done.
    auto ours = [&]() -> QCoro::Task<> { summary = co_await uploadSide(*listener, server, connection); };
    // A QCoro task starts at once, so our side is already waiting in accept when the peer
    // connects.
    auto task = ours();

    Peer peer;
    QList<QByteArray> got;
    auto script = [&]() -> QCoro::Task<> {
        if (tls) {
            // The peer is given our keyprint, so it expects this very certificate and not just
            // some TLS partner.
            PeerTLS::secure(peer.socket, theirs, HubKeyprint::fromText(ours_->keyprint()));
            peer.socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener->serverPort());
            // Ends on encryption, on a dropped connection or on a timeout. After the last two, the
            // reads come back empty and the comparisons fail.
            while (!peer.socket.isEncrypted() && peer.socket.state() != QAbstractSocket::UnconnectedState) {
                const auto done = co_await qCoro(&peer.socket, &QSslSocket::encrypted, std::chrono::milliseconds(idle));
                if (!done)
                    break;
            }
        } else {
            peer.socket.connectToHost(QHostAddress::LocalHost, listener->serverPort());
            co_await connected(peer.socket);
        }
        peer.socket.write("CSUP ADBASE ADTIGR\nCINF ID" + peerCID + "\n");
        { QByteArray piece = co_await peer.line(); got.append(piece); }
        { QByteArray piece = co_await peer.line(); got.append(piece); }
        // A length of -1 asks for everything from the offset on; the reply names the real count,
        // 300000.
        peer.socket.write("CGET file TTH/" + root.toLatin1() + " 0 -1\n");
        { QByteArray piece = co_await peer.line(); got.append(piece); }
        { QByteArray piece = co_await peer.bytes(f.content.size()); got.append(piece); }
        // Two requests in one write: the second must wait in our side's buffer while the first is
        // answered, and the replies must come in the same order.
        peer.socket.write("CGET tthl TTH/" + root.toLatin1() + " 0 -1\nCGET file files.xml.bz2 0 -1\n");
        { QByteArray piece = co_await peer.line(); got.append(piece); }
        { QByteArray piece = co_await peer.bytes(24); got.append(piece); }
        { QByteArray piece = co_await peer.line(); got.append(piece); }
        { QByteArray piece = co_await peer.bytes(8); got.append(piece); }
        // A well-formed TTH that the share does not have. It is refused with a status line, and
        // the session still ends without an error.
        peer.socket.write("CGET file TTH/" + QByteArray(38, 'D') + "Q 0 -1\n");
        { QByteArray piece = co_await peer.line(); got.append(piece); }
        peer.socket.disconnectFromHost();
        // Our side sees the disconnect and finishes, which sets the summary before the script
        // returns.
        co_await task;
    };
    QCoro::waitFor(script());

    // Two handshake lines, a header and a body for each of three answers, and one refusal make
    // nine; the indexing below relies on it.
    ASSERT_EQ(got.size(), 9);
    EXPECT_EQ(got[0], "CSUP ADBASE ADTIGR\n");
    EXPECT_EQ(got[1], "CINF ID" + own.toLatin1() + "\n");
    EXPECT_EQ(got[2], "CSND file TTH/" + root.toLatin1() + " 0 300000\n");
    EXPECT_EQ(got[3], f.content);
    EXPECT_EQ(got[4], "CSND tthl TTH/" + root.toLatin1() + " 0 24\n");
    EXPECT_EQ(got[5], QByteArray(24, 'L'));
    EXPECT_EQ(got[6], "CSND file files.xml.bz2 0 8\n");
    EXPECT_EQ(got[7], "BZh-list");
    // ADC separates parameters by spaces, so a space inside a text travels as \s.
    EXPECT_EQ(got[8], "CSTA 151 File\\snot\\savailable\n");
    ASSERT_TRUE(summary);
    // Three answers were served, one of them the shared file. The bytes add up to 300,032 of
    // content; headers and the refused request are not counted.
    EXPECT_EQ(*summary, (UploadSummary{peerCID, 3, 1, 300000 + 24 + 8, std::nullopt}));
    EXPECT_EQ(server.served(), 0); // events go to the server only through the connection's report
}

// Names the two runs Adc and Adcs instead of by index.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, AdcUpload, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Adcs" : "Adc"; });

TEST(UploadConnection, APeerWithoutBaseSupportIsAProtocolError)
{
    SharedFile f;
    UploadServer server(f.share, 1, nullptr);
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    UploadConnection connection;
    connection.ownCID = own;
    std::optional<UploadSummary> summary;
    auto ours = [&]() -> QCoro::Task<> { summary = co_await uploadSide(listener, server, connection); };
    auto task = ours();
    Peer peer;
    auto script = [&]() -> QCoro::Task<> {
        peer.socket.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        co_await connected(peer.socket);
        // The support line alone decides: the connection ends as a protocol error though the peer
        // never identifies itself.
        peer.socket.write("CSUP ADTIGR\n"); // no BASE support
        co_await task;
    };
    QCoro::waitFor(script());
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->ending, PeerUploadError::protocolError);
}

TEST(UploadConnection, NmdcPeerShakesHandsAndGetsAFileRange)
{
    SharedFile f;
    UploadServer server(f.share, 1, nullptr);
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    UploadConnection connection;
    connection.wire = PeerWire::nmdc;
    connection.ownNickname = "me";
    // The connection accepts only this nickname, and the peer's $MyNick has to match it.
    connection.expectedPeer = QByteArray("bob");
    std::optional<UploadSummary> summary;
    auto ours = [&]() -> QCoro::Task<> { summary = co_await uploadSide(listener, server, connection); };
    auto task = ours();

    Peer peer;
    QList<QByteArray> got;
    auto script = [&]() -> QCoro::Task<> {
        peer.socket.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        co_await connected(peer.socket);
        // NMDC frames end in '|' and not in a newline, so the reads in this script pass that
        // character to `line`.
        peer.socket.write("$MyNick bob|$Lock EXTENDEDPROTOCOLxyz Pk=peer|");
        // Identity and reply: "$MyNick", "$Lock", "$Supports", "$Direction", "$Key".
        QByteArray handshake;
        // Reads by count, so exactly five frames must come before the peer answers. They are
        // joined because the checks look at how neighbouring frames follow each other.
        for (int i = 0; i < 5; ++i) {
            QByteArray frame = co_await peer.line('|');
            handshake += frame;
        }
        got.append(handshake);
        // The request asks for 20 bytes from offset 10, and the reply header must repeat both
        // numbers.
        peer.socket.write("$Supports MiniSlots|$Direction Download 42|$Key x|$ADCGET file TTH/" + root.toLatin1() + " 10 20|");
        { QByteArray piece = co_await peer.line('|'); got.append(piece); }
        { QByteArray piece = co_await peer.bytes(20); got.append(piece); }
        // A request type our side does not serve. The refusal is read by its exact length, so a
        // longer or different reply would show in the comparison.
        peer.socket.write("$ADCGET list / 0 -1|");
        { QByteArray piece = co_await peer.bytes(PeerUploadProtocol::notAvailable().size()); got.append(piece); }
        peer.socket.disconnectFromHost();
        co_await task;
    };
    QCoro::waitFor(script());

    ASSERT_EQ(got.size(), 4);
    EXPECT_TRUE(got[0].startsWith("$MyNick me|$Lock EXTENDEDPROTOCOL"));
    EXPECT_TRUE(got[0].contains("|$Supports MiniSlots XmlBZList ADCGet TTHL TTHF|$Direction Upload "));
    EXPECT_EQ(got[1], "$ADCSND file TTH/" + root.toLatin1() + " 10 20|");
    EXPECT_EQ(got[2], f.content.mid(10, 20));
    EXPECT_EQ(got[3], PeerUploadProtocol::notAvailable());
    ASSERT_TRUE(summary);
    // Only the 20 bytes of the range count; the refusal adds nothing, and the peer's own
    // disconnect is not an error.
    EXPECT_EQ(*summary, (UploadSummary{QByteArray("bob"), 1, 1, 20, std::nullopt}));
}

TEST(UploadConnection, AnotherNmdcNicknameIsTurnedAway)
{
    SharedFile f;
    UploadServer server(f.share, 1, nullptr);
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    UploadConnection connection;
    connection.wire = PeerWire::nmdc;
    connection.ownNickname = "me";
    connection.expectedPeer = QByteArray("bob");
    std::optional<UploadSummary> summary;
    auto ours = [&]() -> QCoro::Task<> { summary = co_await uploadSide(listener, server, connection); };
    auto task = ours();
    Peer peer;
    auto script = [&]() -> QCoro::Task<> {
        peer.socket.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        co_await connected(peer.socket);
        // The lock is in order and only the nickname differs from the expected one, so the ending
        // can be put down to the name.
        peer.socket.write("$MyNick mallory|$Lock EXTENDEDPROTOCOLxyz|");
        co_await task;
    };
    QCoro::waitFor(script());
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->ending, PeerUploadError::unexpectedPeer);
}

TEST(UploadConnection, TheServerRecordsWhatItsConnectionsServe)
{
    SharedFile f;
    UploadServer server(f.share, 1, nullptr);
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    // Unlike `uploadSide`, this hands the connection to the server and returns at once. The end of
    // `task` therefore says nothing about the upload, and the test waits for the server's
    // connection count instead.
    auto upload = [&]() -> QCoro::Task<> {
        std::unique_ptr<QTcpSocket> accepted = co_await PeerSocket::accept(listener, idle);
        if (!accepted)
            co_return;
        UploadConnection connection;
        connection.ownCID = own;
        connection.socket = std::make_shared<PeerSocket>(std::move(accepted), idle);
        server.start(connection, {QStringLiteral("Hub"), QStringLiteral("adc://h:1"), HubTextEncoding::utf8, std::nullopt});
    };
    auto task = upload();
    Peer peer;
    auto script = [&]() -> QCoro::Task<> {
        peer.socket.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        co_await connected(peer.socket);
        // The handshake and both requests go out in one write; the reads below take the replies in
        // order: two handshake lines, a header with 1000 bytes, a header with 24.
        peer.socket.write("CSUP ADBASE ADTIGR\nCINF ID" + peerCID + "\nCGET file TTH/" + root.toLatin1() + " 0 1000\n"
                          + "CGET tthl TTH/" + root.toLatin1() + " 0 -1\n");
        co_await peer.line();
        co_await peer.line();
        co_await peer.line();
        co_await peer.bytes(1000);
        co_await peer.line();
        co_await peer.bytes(24);
        co_await task;
        peer.socket.disconnectFromHost();
    };
    QCoro::waitFor(script());
    // The server notices the disconnect only while events run, so the count is polled for up to
    // ten seconds.
    EXPECT_TRUE(syncwait::waitUntil([&] { return server.connections() == 0; }, idle));
    // The record counted the file; the connection's end adds the tree leaves, which make no record.
    EXPECT_EQ(server.served(), 2);
    // 1000 bytes of the file and 24 of leaves.
    EXPECT_EQ(server.bytesSent(), 1024);
    ASSERT_EQ(server.records().size(), 1);
    EXPECT_EQ(server.records()[0].state, UploadRecord::State::done);
    EXPECT_EQ(server.records()[0].peer, QString::fromLatin1(peerCID));
    // Runs events still pending, so that a slot given back through the event loop is already free
    // when it is counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(server.slotBook().running(), 0);

}

TEST(UploadConnection, CancellingTheJobEndsItAsCancelledWhateverTheSocketSaw)
{
    // While a file is sent, and while waiting quietly for the peer's next request.
    for (const bool sending : {true, false}) {
        SCOPED_TRACE(sending ? "sending" : "waiting");
        SharedFile f;
        UploadServer server(f.share, 1, nullptr);
        QTcpServer listener;
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        // The connection keeps a pointer to this object, so it is declared first and lives until
        // the upload has ended.
        TaskCancel cancel;
        UploadConnection connection;
        connection.ownCID = own;
        connection.cancel = &cancel;
        auto slow = TransferThrottle::make();
        // The file is fifteen times this limit, so it is still on its way when the cancel comes.
        slow->setLimit(20000);
        connection.serving.throttle = slow;
        std::optional<UploadSummary> summary;
        auto ours = [&]() -> QCoro::Task<> { summary = co_await uploadSide(listener, server, connection); };
        auto task = ours();
        Peer peer;
        auto script = [&]() -> QCoro::Task<> {
            peer.socket.connectToHost(QHostAddress::LocalHost, listener.serverPort());
            co_await connected(peer.socket);
            // In the waiting case only the handshake is sent, which leaves our side idle until it
            // is cancelled.
            peer.socket.write("CSUP ADBASE ADTIGR\nCINF ID" + peerCID + "\n"
                              + (sending ? "CGET file TTH/" + root.toLatin1() + " 0 -1\n" : QByteArray()));
            co_await peer.line();
            co_await peer.line();
            if (sending)
                co_await peer.line(); // the header: the file is on its way
            // The peer has read every reply line due by now and keeps its socket open, so neither
            // an unfinished handshake nor a disconnect from its side can explain the ending.
            cancel.cancel();
            co_await task;
        };
        QCoro::waitFor(script());
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->ending, PeerUploadError::cancelled);
    }
}
