// Our ADC downloader and the uploader's parser against a real client: ncdc logs in to a real uhub, our test user asks it
// through the hub to connect to us, and the downloader runs the handshake and fetches ncdc's
// file list over that connection. Everything stays on 127.0.0.1; the test starts and stops
// both programs itself.
#include "BrindleApp/peers/AdcDownloadProtocol.h"
#include "BrindleApp/peers/AdcPeerProtocol.h"
#include "BrindleApp/peers/PeerTLS.h"

#include "Hubwarden/support/AdcTestClient.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/TestEnv.h"
#include "AdcCalls.h"
#include "NcdcPeer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>

#include <bzlib.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

namespace {

using interop::NcdcPeer;
using interop::userField;
using interop::waitFor;


// uhub and ncdc logged in as "kxpeer", our test user "kxdownloader" (active, on 127.0.0.1), and
// a listener for the connections ncdc opens to us.
struct NcdcInterop : ::testing::Test {
    hubtest::UhubProcess hub;
    NcdcPeer ncdc;
    hubtest::AdcTestClient us;
    QTcpServer listener;
    // In both pairs the SID addresses hub commands such as DCTM, while the CID identifies a side
    // in the peer handshake; swapping them breaks one or the other.
    std::pair<std::string, std::string> peer; // SID, CID
    std::pair<std::string, std::string> own;

    void SetUp() override
    {
        // A skip here keeps the test body from running, but GoogleTest still calls TearDown, so
        // its three calls also run when nothing was started.
        if (QStandardPaths::findExecutable(QStringLiteral("ncdc")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty() || !hubtest::UhubProcess::available())
            GTEST_SKIP() << "ncdc, tmux or uhub is not installed";
        ASSERT_TRUE(hub.start({}));
        const QString home = kxtest::testHome() + QStringLiteral("/ncdc");
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/session")));
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/share")));
        QFile shared(home + QStringLiteral("/share/hello.txt"));
        ASSERT_TRUE(shared.open(QIODevice::WriteOnly));
        shared.write("hello from the shared folder\n");
        shared.close();

        ASSERT_TRUE(ncdc.start(home + QStringLiteral("/session")));
        QThread::msleep(500);
        // The nick has to be set before ncdcJoins opens the hub, because that call recognises ncdc
        // by finding "kxpeer" in the BINF lines.
        ncdc.type(QStringLiteral("/set nick kxpeer"));
        ncdc.type(QStringLiteral("/share files ") + home + QStringLiteral("/share"));
        // With false, ncdcJoins does not wait for a TCP4 feature: ncdc may stay passive, since in
        // both tests it is our side that listens.
        const auto joined = interop::ncdcJoins(ncdc, us, hub.port(), false);
        ASSERT_TRUE(joined) << us.received();
        peer = joined->peer;
        own = joined->own;
        // Port 0 lets the system pick a free one; serverPort() then supplies the number sent to
        // ncdc.
        ASSERT_TRUE(listener.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    }
    void TearDown() override
    {
        us.leave();
        ncdc.stop();
        hub.stop();
    }
};

}

TEST_F(NcdcInterop, OurDownloaderFetchesTheFileListOfNcdc)
{
    QByteArray list;
    std::optional<PeerFileListError> failure;
    // ncdc may still be hashing its share when we first ask: a refusal is tried again.
    for (int attempt = 0; attempt < 10 && list.isEmpty(); ++attempt) {
        // Each attempt has its own token, so the third uses "kx2" both in the DCTM and in the
        // protocol object that handles the resulting connection.
        const std::string token = "kx" + std::to_string(attempt);
        ASSERT_TRUE(us.send("DCTM " + own.first + " " + peer.first + " ADC/1.0 " + std::to_string(listener.serverPort())
                            + " " + token));
        // Only an empty list leads to another attempt; a connection that does not arrive within
        // ten seconds ends the test here.
        ASSERT_TRUE(waitFor([&] { return listener.hasPendingConnections(); }, 10000)) << us.received();
        std::unique_ptr<QTcpSocket> socket(listener.nextPendingConnection());
        auto made = AdcDownloadProtocol::make(QString::fromStdString(own.second), QString::fromStdString(peer.second),
                                              QString::fromStdString(token), false, false);
        ASSERT_TRUE(made);
        AdcDownloadProtocol protocol = made.value();
        list = interop::fetch(*socket, protocol, PeerTransferRequest::adcFileList(), failure);
        socket->abort();
        if (list.isEmpty())
            QThread::msleep(500);
    }
    ASSERT_FALSE(list.isEmpty()) << (failure ? failure->logName().toStdString() : std::string("no answer"));
    // "BZh" is the bzip2 signature, so this checks that the list arrived in compressed form
    // without unpacking it.
    EXPECT_TRUE(list.startsWith("BZh")) << list.left(16).toHex().toStdString();
}

// Here the roles are reversed: ncdc asks and we serve. The test catches its DRCM, answers with a
// TLS port, lets the parser drive the connection and finally reads ncdc's screen to see that the
// list was understood.
TEST_F(NcdcInterop, NcdcFetchesOurFileListThroughTheUploaderParser)
{
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
                           "<FileListing Version=\"1\" CID=\"" + QByteArray::fromStdString(own.second)
        + "\" Base=\"/\" Generator=\"kx\"><Directory Name=\"kxsharedfolder\"><File Name=\"a.bin\" Size=\"1\" "
          "TTH=\"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ\"/></Directory></FileListing>\n";
    // bzip2 can enlarge small input, by up to about 1% plus 600 bytes, so the spare 1024 bytes are
    // enough for an XML of a few hundred bytes.
    QByteArray list(xml.size() + 1024, '\0');
    // This goes in as the buffer's capacity and comes back as the number of bytes written, which
    // the truncate below relies on.
    unsigned int length = unsigned(list.size());
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(list.data(), &length, const_cast<char *>(xml.constData()), unsigned(xml.size()), 9, 0, 0),
              BZ_OK);
    list.truncate(qsizetype(length));

    // ncdc is passive: it asks through the hub for a connection, and we tell it where to connect.
    std::string token;
    auto asked = [&] {
        return waitFor(
        [&] {
            const std::string text = us.received();
            // Only a request for the TLS protocol matches; a DRCM naming ADC/1.0 would be passed
            // over and the wait would go on.
            const std::string call = "DRCM " + peer.first + " " + own.first + " ADCS/0.10 ";
            const auto at = text.find(call);
            if (at == std::string::npos)
                return false;
            // The token is the rest of the line: after "DRCM AAAB AAAC ADCS/0.10 " a remainder of
            // "123" gives "123", which our DCTM must repeat.
            const auto start = at + call.size();
            token = text.substr(start, text.find('\n', start) - start);
            return true;
        },
        8000);
    };
    // Under load ncdc sometimes drops the first request; it is typed once more.
    bool called = false;
    for (int attempt = 0; attempt < 2 && !called; ++attempt) {
        ncdc.type(QStringLiteral("/browse kxdownloader"));
        called = asked();
    }
    ASSERT_TRUE(called) << us.received();
    // TLS with this run's identity; ncdc's certificate must be the one its hub info announced.
    const auto identity = PeerTLSIdentity::makeNow();
    ASSERT_TRUE(identity);
    QSslServer tlsListener;
    QSslConfiguration tls = PeerTLS::clientConfiguration(identity.value());
    // QueryPeer requests ncdc's certificate without failing the handshake when it cannot be
    // verified; the keyprint comparison further down decides instead.
    tls.setPeerVerifyMode(QSslSocket::QueryPeer);
    tlsListener.setSslConfiguration(tls);
    ASSERT_TRUE(tlsListener.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    ASSERT_TRUE(us.send("DCTM " + own.first + " " + peer.first + " ADCS/0.10 " + std::to_string(tlsListener.serverPort())
                        + " " + token));
    ASSERT_TRUE(waitFor([&] { return tlsListener.hasPendingConnections(); }, 10000));
    std::unique_ptr<QSslSocket> socket(qobject_cast<QSslSocket *>(tlsListener.nextPendingConnection()));
    ASSERT_TRUE(socket);
    // The server made itself the socket's parent; detaching it leaves the unique_ptr as the only
    // owner.
    socket->setParent(nullptr);
    // Losing the connection also ends the wait, so a failed handshake is reported at once with its
    // error string and not after ten seconds.
    ASSERT_TRUE(waitFor([&] { return socket->isEncrypted() || socket->state() != QAbstractSocket::ConnectedState; }, 10000));
    ASSERT_TRUE(socket->isEncrypted()) << socket->errorString().toStdString();
    const auto announced = userField(us.received(), "kxpeer", "KP");
    ASSERT_TRUE(announced);
    EXPECT_TRUE(PeerTLS::accepts(socket->peerCertificateChain(), HubKeyprint::fromText(QString::fromStdString(announced->second))));
    // The counter-check: our own keyprint must not match ncdc's certificate, otherwise a check
    // that accepted everything would pass the line above.
    EXPECT_FALSE(PeerTLS::accepts(socket->peerCertificateChain(), HubKeyprint::fromText(identity.value()->keyprint())));
    auto made = AdcPeerProtocol::make(QString::fromStdString(own.second), false, QString::fromStdString(token), false);
    ASSERT_TRUE(made);
    AdcPeerProtocol protocol = *made;
    std::optional<AdcPeerProtocol::Action> who;
    std::optional<AdcPeerProtocol::Action> request;
    std::optional<AdcPeerProtocol::Failure> failure;
    waitFor(
        [&] {
            // One read may yield several actions or none, so they are handled in order and the
            // wait continues until a request is served, parsing fails or the connection drops.
            auto r = protocol.consume(socket->readAll());
            if (!r) {
                failure = r.error();
                return true;
            }
            for (const auto &action : r.value()) {
                using Kind = AdcPeerProtocol::Action::Kind;
                if (action.kind == Kind::send || action.kind == Kind::refuse)
                    socket->write(action.bytes);
                if (action.kind == Kind::peer)
                    who = action;
                if (action.kind == Kind::serve) {
                    request = action;
                    // The announced size is that of the truncated, compressed list, so it equals
                    // the bytes that follow it.
                    socket->write(AdcPeerProtocol::sending(action.request, list.size()) + list);
                }
            }
            return request.has_value() || socket->state() != QAbstractSocket::ConnectedState;
        },
        15000);
    // Checked first so that a parser error shows its number and does not surface merely as a
    // missing peer.
    ASSERT_FALSE(failure) << int(*failure);
    ASSERT_TRUE(who);
    EXPECT_EQ(who->cid.toStdString(), peer.second);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->request.target, PeerUploadProtocol::Target::fileList());
    // The whole list was sent whatever offset was asked for, which is right only for a start of 0.
    EXPECT_EQ(request->request.start, 0);
    // ncdc opens our list in a tab of its own (the third) and shows its folder there.
    EXPECT_TRUE(waitFor([&] { return ncdc.screen().contains(QStringLiteral("/kxdownloader ]")); }, 10000))
        << ncdc.screen().toStdString();
    ncdc.key(QStringLiteral("M-3"));
    // This folder name exists only inside our compressed XML, so seeing it proves that ncdc
    // unpacked and parsed the list.
    EXPECT_TRUE(waitFor([&] { return ncdc.screen().contains(QStringLiteral("kxsharedfolder")); }, 10000))
        << ncdc.screen().toStdString();
    socket->waitForBytesWritten(2000);
    socket->abort();
}
