// Our NMDC downloader against a real client: ncdc logs in to the scripted NMDC hub, the hub
// passes it our "$ConnectToMe", ncdc dials us, and the downloader runs the whole handshake (its
// lock and our key, ours and its key) and fetches ncdc's compressed file list.
#include "BrindleApp/peers/PeerFileListProtocol.h"

#include "Hubwarden/support/NmdcFixtureHub.h"
#include "NcdcPeer.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

TEST(NmdcNcdcInterop, OurDownloaderFetchesTheFileListOfNcdc)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ncdc")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "ncdc, tmux or python3 is not installed";
    hubtest::NmdcFixtureHub hub;
    // Our user is on the hub, so ncdc accepts our nickname on the peer connection.
    ASSERT_TRUE(hub.start(R"({"hub_name": "Fixture", "users": [{"nick": "kxdl", "share": "1000"}]})"));

    const QString home = kxtest::testHome() + QStringLiteral("/ncdc-nmdc");
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/session")));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/share")));
    QFile shared(home + QStringLiteral("/share/hello.txt"));
    ASSERT_TRUE(shared.open(QIODevice::WriteOnly));
    shared.write("hello over NMDC\n");
    shared.close();

    interop::NcdcPeer ncdc;
    ASSERT_TRUE(ncdc.start(home + QStringLiteral("/session")));
    QThread::msleep(500);
    ncdc.type(QStringLiteral("/set nick kxpeer"));
    ncdc.type(QStringLiteral("/share files ") + home + QStringLiteral("/share"));
    ncdc.type(QStringLiteral("/open fixture dchub://127.0.0.1:") + QString::number(hub.port()));
    ASSERT_FALSE(hub.waitForCommand("$MyINFO", 15000).empty()) << ncdc.screen().toStdString();

    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QByteArray list;
    std::optional<PeerFileListError> failure;
    // ncdc may still be hashing its share when we first ask: a refusal is tried again.
    for (int attempt = 0; attempt < 10 && list.isEmpty(); ++attempt) {
        ASSERT_TRUE(hub.control(R"({"send": "$ConnectToMe kxpeer 127.0.0.1:)" + std::to_string(listener.serverPort())
                                + R"(|"})"));
        ASSERT_TRUE(interop::waitFor([&] { return listener.hasPendingConnections(); }, 10000)) << ncdc.screen().toStdString();
        std::unique_ptr<QTcpSocket> socket(listener.nextPendingConnection());
        auto made = PeerFileListProtocol::make(QStringLiteral("kxdl"), HubTextEncoding::utf8, QStringLiteral("kxpeer"),
                                               HubTextEncoding::utf8, false);
        ASSERT_TRUE(made);
        PeerFileListProtocol protocol = made.value();
        list = interop::fetch(*socket, protocol, PeerTransferRequest::fileList(), failure);
        socket->abort();
        if (list.isEmpty())
            QThread::msleep(500);
    }
    ASSERT_FALSE(list.isEmpty()) << (failure ? failure->logName().toStdString() : std::string("no answer"))
                                 << ncdc.screen().toStdString();
    EXPECT_TRUE(list.startsWith("BZh")) << list.left(16).toHex().toStdString();
    ncdc.stop();
    hub.stop();
}
