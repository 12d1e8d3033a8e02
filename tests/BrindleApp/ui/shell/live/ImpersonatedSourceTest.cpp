// Our own download from an NMDC source that comes to our listener, beside a stranger greeting
// under the source's nickname, against the application as the executable builds it (real
// Hubwarden, real listener) on the scripted NMDC hub at 127.0.0.1, which tells its users'
// addresses ("$UserIP"). The source at 127.0.0.3, a slow link, connects 1 s after our
// "$ConnectToMe" reaches it and serves the file; the stranger at 127.0.0.5 opens a connection
// every 10 ms, greeting as the source and answering like an uploader should it be greeted back. The file on disk is the
// source's, and no stranger connection was greeted back or asked for anything.
#include "Base32Codec/Base32Codec.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/peers/ActiveModeListener.h"
#include "BrindleApp/peers/PeerFileListProtocol.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "Hubwarden/support/NmdcFixtureHub.h"
#include "support/FileDigests.h"
#include "support/FreePort.h"
#include "support/NmdcHubUser.h"
#include "support/NmdcUploading.h"

#include "tests/BrindleApp/ui/shell/live/ConnectWindowTyping.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <iostream>

namespace {

using syncwait::waitUntil;

// Every "$ConnectToMe <nick> <ip>:<port>|" in `seen` from `from` on, advancing `from` past them.
std::vector<HubEndpoint> callsIn(const QByteArray &seen, const QByteArray &nick, qsizetype &from)
{
    std::vector<HubEndpoint> out;
    const QByteArray head = "$ConnectToMe " + nick + " ";
    for (qsizetype at; (at = seen.indexOf(head, from)) >= 0;) {
        const qsizetype end = seen.indexOf('|', at);
        if (end < 0)
            break;
        const QByteArray endpoint = seen.mid(at + head.size(), end - at - head.size());
        const qsizetype colon = endpoint.lastIndexOf(':');
        if (auto made = HubEndpoint::make(QString::fromLatin1(endpoint.first(colon)), endpoint.mid(colon + 1).toInt()); made.ok())
            out.push_back(made.value());
        from = end + 1;
    }
    return out;
}

// A connection from `from` to our listener greeting as `nick` that, once greeted back, answers
// as an uploader: it takes the direction and serves `file` (and a one-leaf tree of `root`).
struct Uploader {
    QTcpSocket socket;
    QByteArray frame;
    bool greetedBack = false;
    bool asked = false;
    QFile file;
    QByteArray leaves;

    Uploader(const QString &from, const HubEndpoint &to, const QByteArray &nick, const QString &path, const QString &root)
        : file(path)
    {
        file.open(QIODevice::ReadOnly);
        if (const auto bytes = kestrix::Base32Codec::decode(root.toStdString()))
            leaves = QByteArray::fromStdString(*bytes);
        socket.bind(QHostAddress(from), 0);
        socket.connectToHost(QHostAddress(to.ip()), quint16(to.port()));
        socket.write("$MyNick " + nick + "|$Lock EXTENDEDPROTOCOL" + nick + " Pk=" + nick + "|");
    }
    void poll()
    {
        frame += socket.readAll();
        for (qsizetype bar; (bar = frame.indexOf('|')) >= 0;) {
            const QByteArray command = frame.left(bar);
            frame.remove(0, bar + 1);
            if (command.startsWith("$Lock ")) {
                greetedBack = true;
                socket.write("$Supports ADCGet XmlBZList TTHL TTHF|$Direction Upload 1|$Key "
                             + PeerFileListProtocol::key(command.mid(6, command.indexOf(' ', 6) - 6)) + "|");
            } else if (command.startsWith("$ADCGET tthl")) {
                asked = true;
                socket.write("$ADCSND tthl " + command.split(' ').value(2) + " 0 " + QByteArray::number(leaves.size()) + '|'
                             + leaves);
            } else if (command.startsWith("$ADCGET file")) {
                asked = true;
                const QList<QByteArray> w = command.split(' ');
                const qint64 offset = w.value(3).toLongLong();
                const qint64 length = w.value(4).toLongLong();
                socket.write("$ADCSND file " + w.value(2) + ' ' + w.value(3) + ' ' + w.value(4) + '|');
                kxtest::sendFrom(&socket, file, offset, length < 0 ? file.size() - offset : length);
            } else if (command.startsWith("$MyNick") || command.startsWith("$Supports") || command.startsWith("$Direction")
                       || command.startsWith("$Key")) {
                greetedBack = greetedBack || command.startsWith("$MyNick");
            }
        }
    }
};

} // namespace

TEST(ImpersonatedSource, AStrangerGreetingAsOurDownloadsSourceFromAnotherAddressNeverTakesItsConnection)
{
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    if (QStandardPaths::findExecutable(QStringLiteral("rhash")).isEmpty())
        GTEST_SKIP() << "rhash is not installed";
    if (SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready)
        GTEST_SKIP() << "the sandbox launcher does not work here";
    ASSERT_TRUE(QFileInfo(shelllive::hubHelper()).isExecutable()) << "Hubwarden is not built";
    hubtest::NmdcFixtureHub nmdc;
    ASSERT_TRUE(nmdc.start(R"({"hub_name": "Fixture", "broker": true, "user_ip": "127.0.0.1",
                               "users": [{"nick": "honest", "tag": "<kx V:1,M:A,H:1/0/0,S:1>"}]})"));
    const QString url = QStringLiteral("dchub://127.0.0.1:%1").arg(nmdc.port());

    QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("theirs/kestrel-source.bin"));
    const QString root = kxtest::writeRandomFile(source, 64 * 1024);
    ASSERT_EQ(root.size(), 39) << "rhash gave no root";

    shelllive::LiveApp app(shelllive::hubHelper());
    ASSERT_TRUE(app.window() && QTest::qWaitForWindowExposed(app.window()));
    // We are active: sources connect to our listener.
    HubRegistry &hubs = app.root->hubs();
    std::vector<QCoro::Task<>> starts;
    ASSERT_TRUE(shelllive::listenActive(hubs, starts)) << hubs.listener().state().reason.toStdString();

    // The user connects with Ctrl+K, typing a nickname and the hub's address.
    HubBrowserStore *store = shelllive::connectWithCtrlK(app, QStringLiteral("kxshare"), url);
    ASSERT_TRUE(store) << "Ctrl+K did not connect to the hub";
    ASSERT_TRUE(waitUntil([&] { return store->isConnected() && store->snapshot() && store->snapshot()->activeEndpoint; }, 30000))
        << store->status().toStdString();

    kxtest::NmdcHubUser honest;
    ASSERT_TRUE(honest.login(nmdc.port(), "honest", 'A', QStringLiteral("127.0.0.3")));
    ASSERT_TRUE(nmdc.control(R"({"send": "$UserIP honest 127.0.0.3$$|"})"));
    // The user list the application holds comes to know where the source is.
    ASSERT_TRUE(waitUntil([&] { return store->toldAddress(QStringLiteral("honest")) == QStringLiteral("127.0.0.3"); }, 20000));
    const auto door = HubEndpoint::make(QStringLiteral("127.0.0.1"), hubs.listener().state().port);
    ASSERT_TRUE(door.ok());

    // The stranger: a connection every 10 ms from 127.0.0.5 greeting as "honest", each kept
    // until we close it (at most the newest 256).
    std::deque<std::unique_ptr<Uploader>> strangers;
    int strangersGreeted = 0;
    int strangersAsked = 0;
    int strangerConnections = 0;
    const auto count = [&](const Uploader &u) {
        strangersGreeted += u.greetedBack;
        strangersAsked += u.asked;
    };
    QTimer impersonating;
    QObject::connect(&impersonating, &QTimer::timeout, &impersonating, [&] {
        for (auto &u : strangers)
            u->poll();
        strangers.push_back(std::make_unique<Uploader>(QStringLiteral("127.0.0.5"), door.value(), "honest", source, root));
        ++strangerConnections;
        const auto closed = [&](const std::unique_ptr<Uploader> &u) {
            const bool gone = u->socket.state() == QAbstractSocket::UnconnectedState;
            if (gone)
                count(*u);
            return gone;
        };
        std::erase_if(strangers, closed);
        while (strangers.size() > 256) {
            count(*strangers.front());
            strangers.pop_front();
        }
    });
    impersonating.start(10);

    // The source answers every call of ours, connecting 1 s after the hub brought it.
    std::vector<std::unique_ptr<Uploader>> sourceConnections;
    qsizetype read = 0;
    QTimer answering;
    QObject::connect(&answering, &QTimer::timeout, &answering, [&] {
        honest.seen += honest.socket.readAll();
        for (const HubEndpoint &at : callsIn(honest.seen, "honest", read))
            QTimer::singleShot(1000, &answering, [&, at] {
                sourceConnections.push_back(std::make_unique<Uploader>(QStringLiteral("127.0.0.3"), at, "honest", source, root));
            });
        for (auto &u : sourceConnections)
            u->poll();
    });
    answering.start(5);

    // Queued as the search and file-list windows queue a file.
    const QString target = folder.filePath(QStringLiteral("ours/kestrel-source.bin"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
    auto selection = SingleDownloadSelection::make(
        RemoteFileListSource{store->connectionID(), store->activeAddress()->canonicalURL(), QStringLiteral("honest")},
        QStringLiteral("theirs/kestrel-source.bin"), QStringLiteral("kestrel-source.bin"), 64 * 1024, root);
    ASSERT_TRUE(selection.ok());
    QElapsedTimer took;
    took.start();
    app.root->downloads().enqueue(selection.value(), {}, target, std::nullopt);
    const bool landed = waitUntil([&] { return QFileInfo(target).size() == 64 * 1024 && kxtest::sha256(target) == kxtest::sha256(source); },
                                  90000);
    const qint64 waited = took.elapsed();
    impersonating.stop();
    answering.stop();
    for (auto &u : strangers) {
        u->poll();
        count(*u);
    }
    strangers.clear();
    int sourceAsked = 0;
    for (const auto &u : sourceConnections)
        sourceAsked += u->asked;

    std::cout << "download " << (landed ? "landed" : "did not land") << " after " << waited << " ms; source: "
              << sourceConnections.size() << " connections, " << sourceAsked << " asked; stranger: " << strangerConnections
              << " connections, " << strangersGreeted << " greeted back, " << strangersAsked << " asked\n";
    EXPECT_TRUE(landed) << app.root->downloads().message().value_or(QString()).toStdString();
    EXPECT_GE(sourceAsked, 1);
    EXPECT_EQ(strangersGreeted, 0);
    EXPECT_EQ(strangersAsked, 0);
    honest.socket.abort();
    EXPECT_TRUE(app.quit(20000));
    app.close();
    nmdc.stop();
}
