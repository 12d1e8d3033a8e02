// A downloader asks through the scripted NMDC hub to be dialled ("$ConnectToMe", with "S" for
// TLS); the hub passes it on to our login, and the upload server dials it and serves a file
// range, the file's tree leaves and our file list over the NMDC handshake and frames.
#include "BrindleApp/peers/PeerFileListProtocol.h"
#include "BrindleApp/peers/PeerTLS.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "Hubwarden/support/NmdcFixtureHub.h"
#include "support/NmdcHubUser.h"
#include "support/SyncWait.h"
#include "../UploadTestPeer.h"

#include <QStandardPaths>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

using namespace uploadtest;

// A bare NMDC hub login, active, that reads what the hub passes on to it.
struct HubUser : kxtest::NmdcHubUser {
    bool login(quint16 port, const QByteArray &nick) { return NmdcHubUser::login(port, nick, 'A'); }
};

// Reads the accepted connection up to a "|" or an exact count.
struct Wire {
    QTcpSocket *socket;
    QByteArray buffer;
    bool fill(qsizetype want)
    {
        return syncwait::waitUntil([&] { return (buffer += socket->readAll()).size() >= want; }, idle);
    }
    QByteArray frame()
    {
        syncwait::waitUntil([&] { return (buffer += socket->readAll()).contains('|'); }, idle);
        const qsizetype end = buffer.indexOf('|') + 1;
        const QByteArray f = buffer.first(end > 0 ? end : 0);
        buffer.remove(0, f.size());
        return f;
    }
    QByteArray bytes(qsizetype n)
    {
        if (!fill(n))
            return {};
        const QByteArray b = buffer.first(n);
        buffer.remove(0, n);
        return b;
    }
};

}

class UploadThroughNmdcHub : public ::testing::TestWithParam<bool> {};

TEST_P(UploadThroughNmdcHub, DialledDownloaderGetsAFileItsLeavesAndOurList)
{
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    const bool tls = GetParam();
    SharedFile f;
    UploadServer server(f.share, 1, nullptr);
    hubtest::NmdcFixtureHub hub;
    ASSERT_TRUE(hub.start(R"({"hub_name": "Fixture", "broker": true})"));
    HubUser us, downloader;
    ASSERT_TRUE(us.login(hub.port(), "up"));
    ASSERT_TRUE(downloader.login(hub.port(), "dl"));

    const auto ours = PeerTLSIdentity::makeNow().value();
    const std::unique_ptr<QTcpServer> listener = listenOnLoopback(tls ? PeerTLSIdentity::makeNow().value() : nullptr);
    const QByteArray call = "$ConnectToMe up 127.0.0.1:" + QByteArray::number(listener->serverPort()) + (tls ? "S" : "") + "|";
    downloader.socket.write(call);
    ASSERT_TRUE(us.waitFor(call));

    // What our hub session hands the rendezvous: the endpoint and the TLS mark of the call.
    const auto endpoint = HubEndpoint::make(QStringLiteral("127.0.0.1"), listener->serverPort());
    ASSERT_TRUE(endpoint);
    const UploadOrigin origin{QStringLiteral("Fixture"), QStringLiteral("dchub://127.0.0.1:%1").arg(hub.port()),
                              HubTextEncoding::utf8, QStringLiteral("dl")};
    ASSERT_TRUE(server.dial(endpoint.value(), "up", QByteArray("dl"), origin, idle, tls, ours));
    std::unique_ptr<QTcpSocket> accepted = syncwait::wait(PeerSocket::accept(*listener, idle));
    ASSERT_TRUE(accepted);
    Wire wire{accepted.get(), {}};

    // We dialled, so we speak first.
    EXPECT_EQ(wire.frame(), "$MyNick up|");
    EXPECT_TRUE(wire.frame().startsWith("$Lock EXTENDEDPROTOCOL"));
    accepted->write("$MyNick dl|$Lock EXTENDEDPROTOCOLdl Pk=dl|$Supports MiniSlots XmlBZList ADCGet TTHL TTHF|"
                    "$Direction Download 100|$Key " + PeerFileListProtocol::key("EXTENDEDPROTOCOLdl") + "|");
    EXPECT_TRUE(wire.frame().startsWith("$Supports "));
    EXPECT_TRUE(wire.frame().startsWith("$Direction Upload "));
    EXPECT_TRUE(wire.frame().startsWith("$Key "));

    accepted->write("$ADCGET file TTH/" + root.toLatin1() + " 100 5000|$ADCGET tthl TTH/" + root.toLatin1()
                    + " 0 -1|$ADCGET file files.xml.bz2 0 -1|$ADCGET file TTH/" + QByteArray(38, 'D') + "Q 0 -1|");
    EXPECT_EQ(wire.frame(), "$ADCSND file TTH/" + root.toLatin1() + " 100 5000|");
    EXPECT_EQ(wire.bytes(5000), f.content.mid(100, 5000));
    EXPECT_EQ(wire.frame(), "$ADCSND tthl TTH/" + root.toLatin1() + " 0 24|");
    EXPECT_EQ(wire.bytes(24), QByteArray(24, 'L'));
    EXPECT_EQ(wire.frame(), "$ADCSND file files.xml.bz2 0 8|");
    EXPECT_EQ(wire.bytes(8), "BZh-list");
    EXPECT_EQ(wire.frame(), "$Error File Not Available|");

    accepted->disconnectFromHost();
    ASSERT_TRUE(syncwait::waitUntil([&] { return server.connections() == 0; }, idle));
    EXPECT_EQ(server.served(), 3);
    EXPECT_EQ(server.bytesSent(), 5000 + 24 + 8);
    ASSERT_EQ(server.records().size(), 2); // the file and the list; tree leaves make no record
    for (const UploadRecord &r : server.records()) {
        EXPECT_EQ(r.peer, QStringLiteral("dl"));
        EXPECT_EQ(r.hub, QStringLiteral("Fixture"));
        EXPECT_EQ(r.secure, tls);
        EXPECT_EQ(r.state, UploadRecord::State::done);
    }
    hub.stop();
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, UploadThroughNmdcHub, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Nmdcs" : "Nmdc"; });

TEST(UploadDial, ARefusedDialEndsTheConnectionAtOnce)
{
    SharedFile f;
    UploadServer server(f.share, 1, nullptr);
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const auto endpoint = HubEndpoint::make(QStringLiteral("127.0.0.1"), closed.serverPort());
    closed.close(); // nobody listens there any more
    ASSERT_TRUE(server.dial(endpoint.value(), "up", std::nullopt, {}, idle, false, nullptr));
    // Refused at once, well within the idle time and the connection time-out.
    EXPECT_TRUE(syncwait::waitUntil([&] { return server.connections() == 0; }, 5000));
}

// A peer that asked for TLS is never dialled in plain: when no TLS connection can be made (here
// OpenSSL refuses an identity whose key is not its certificate's), there is no dial at all.
TEST(UploadDial, ASecureDialWithoutATlsConnectionIsRefusedNotMadePlain)
{
    SharedFile f;
    UploadServer server(f.share, 1, nullptr);
    const std::unique_ptr<QTcpServer> listener = listenOnLoopback();
    const auto endpoint = HubEndpoint::make(QStringLiteral("127.0.0.1"), listener->serverPort());
    ASSERT_TRUE(endpoint);
    const auto one = PeerTLSIdentity::makeNow().value();
    const auto other = PeerTLSIdentity::makeNow().value();
    const auto unusable = std::make_shared<const PeerTLSIdentity>(one->certificate(), other->key());
    EXPECT_FALSE(server.dial(endpoint.value(), "up", QByteArray("dl"), {}, idle, true, unusable));
    EXPECT_EQ(server.connections(), 0);
    EXPECT_FALSE(syncwait::wait(PeerSocket::accept(*listener, 500)));
}
