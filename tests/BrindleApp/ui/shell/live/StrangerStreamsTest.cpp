// Honest callers beside a stream of strangers, against the application as the executable builds
// it (real Hubwarden, real listener, inbox and upload server, the share indexed by the real
// Treewarden) on the scripted NMDC hub at 127.0.0.1, which tells its users' addresses. An honest
// passive user at 127.0.0.3 asks to be called and, on a slow link, greets 0.3 s after it connects,
// then fetches our file list; an honest active user at 127.0.0.4 asks to be dialled. Each calls
// every 5 s until served and calls again 5 s after: over 50 s each is served within 20 s of its
// first call, every time, and the uploads list shows the passive user's downloads. The streams:
// one login sending 32 nameless "$ConnectToMe" a second, each naming a new made-up address; and 32
// addresses opening 100 connections a second in all to our listener, each sending nothing.
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/peers/ActiveModeListener.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "Hubwarden/support/NmdcFixtureHub.h"
#include "support/NmdcHubUser.h"

#include "tests/BrindleApp/ui/shell/live/NmdcCallers.h"

#include <QNetworkProxy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <iostream>

namespace {

using syncwait::waitUntil;

enum class Stream { namelessCalls, silentConnections };

struct StrangerStreams : ::testing::TestWithParam<Stream> {};

// One honest user's calls: when it began to wait, its longest wait, how often it was served.
struct Honest {
    int served = 0;
    qint64 longest = 0;
    std::optional<qint64> waitsSince;
    qint64 nextCall = 0;
};

TEST_P(StrangerStreams, HonestCallersAreServedWithinTwentySecondsEveryTime)
{
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    if (SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready)
        GTEST_SKIP() << "the sandbox launcher does not work here";
    ASSERT_TRUE(QFileInfo(shelllive::hubHelper()).isExecutable()) << "Hubwarden is not built";
    const Stream kind = GetParam();
    const char *name = kind == Stream::namelessCalls ? "32 nameless calls a second" : "100 silent connections a second from 32 addresses";
    hubtest::NmdcFixtureHub nmdc;
    ASSERT_TRUE(nmdc.start(R"({"hub_name": "Fixture", "broker": true, "user_ip": "127.0.0.1",
                               "users": [{"nick": "honest", "tag": "<kx V:1,M:P,H:1/0/0,S:1>"},
                                         {"nick": "active", "tag": "<kx V:1,M:A,H:1/0/0,S:1>"},
                                         {"nick": "flood0", "tag": "<kx V:1,M:A,H:1/0/0,S:1>"}]})"));
    const QString url = QStringLiteral("dchub://127.0.0.1:%1").arg(nmdc.port());

    shelllive::LiveApp app(shelllive::hubHelper());
    ASSERT_TRUE(app.window() && QTest::qWaitForWindowExposed(app.window()));
    QTemporaryDir folder;
    std::vector<QCoro::Task<>> starts;
    std::string why;
    ASSERT_TRUE(shelllive::shareAndJoin(app, folder, url, starts, why)) << why;
    HubRegistry &hubs = app.root->hubs();
    const auto door = HubEndpoint::make(QStringLiteral("127.0.0.1"), hubs.listener().state().port);
    ASSERT_TRUE(door.ok());

    kxtest::NmdcHubUser flood;
    ASSERT_TRUE(flood.login(nmdc.port(), "flood0", 'A', QStringLiteral("127.0.0.10")));
    kxtest::NmdcHubUser passive;
    ASSERT_TRUE(passive.login(nmdc.port(), "honest", 'P', QStringLiteral("127.0.0.3")));
    kxtest::NmdcHubUser active;
    ASSERT_TRUE(active.login(nmdc.port(), "active", 'A', QStringLiteral("127.0.0.4")));
    // The hub tells where the honest users are.
    ASSERT_TRUE(nmdc.control(R"({"send": "$UserIP honest 127.0.0.3$$active 127.0.0.4$$|"})"));
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress(QStringLiteral("127.0.0.4")), 0));

    int made = 0;
    std::deque<std::unique_ptr<QTcpSocket>> silent;
    QTimer streaming;
    QObject::connect(&streaming, &QTimer::timeout, &streaming, [&] {
        ++made;
        if (kind == Stream::namelessCalls) {
            // Ports no test listens on (the ports tests hand out stay below 20000).
            flood.socket.write("$ConnectToMe kxshare 127.3." + QByteArray::number(made / 250 % 250) + "."
                               + QByteArray::number(made % 250 + 1) + ":20001|");
            flood.seen += flood.socket.readAll();
            return;
        }
        auto socket = std::make_unique<QTcpSocket>();
        socket->setProxy(QNetworkProxy::NoProxy);
        socket->bind(QHostAddress(QStringLiteral("127.0.2.%1").arg(1 + made % 32)), 0);
        socket->connectToHost(QHostAddress(door.value().ip()), quint16(door.value().port()));
        silent.push_back(std::move(socket));
        while (silent.size() > 2000) {
            silent.front()->abort();
            silent.pop_front();
        }
    });
    streaming.start(kind == Stream::namelessCalls ? 31 : 10);
    // The stream's steady state.
    waitUntil([] { return false; }, 5000);

    Honest honestPassive, honestActive;
    qsizetype passiveSeen = passive.seen.size();
    QElapsedTimer clock;
    clock.start();
    auto serve = [&](Honest &h) {
        ++h.served;
        h.longest = std::max(h.longest, clock.elapsed() - *h.waitsSince);
        h.waitsSince.reset();
        h.nextCall = clock.elapsed() + 5000;
    };
    std::unique_ptr<shelllive::Greeter> coming;
    qint64 greetsAt = 0;
    qint64 comingSince = 0;
    while (clock.elapsed() < 50000) {
        waitUntil([] { return false; }, 50);
        const qint64 now = clock.elapsed();
        for (Honest *h : {&honestPassive, &honestActive}) {
            if (now < h->nextCall)
                continue;
            if (!h->waitsSince)
                h->waitsSince = now;
            if (h == &honestPassive)
                passive.socket.write("$RevConnectToMe honest kxshare|");
            else
                active.socket.write("$ConnectToMe kxshare 127.0.0.4:" + QByteArray::number(listener.serverPort()) + "|");
            h->nextCall = now + 5000;
        }
        active.seen += active.socket.readAll();
        passive.seen += passive.socket.readAll();
        if (honestPassive.waitsSince && !coming) {
            if (const std::optional<HubEndpoint> at = shelllive::answerIn(passive.seen, "honest", passiveSeen)) {
                passiveSeen = passive.seen.size();
                // It comes from its own address on a slow link: it greets 0.3 s after connecting.
                coming = std::make_unique<shelllive::Greeter>(QStringLiteral("127.0.0.3"), *at, "honest", false);
                greetsAt = now + 300;
                comingSince = now;
            }
        }
        if (coming) {
            if (greetsAt && now >= greetsAt) {
                coming->greet();
                greetsAt = 0;
            }
            coming->poll();
            if (coming->gotList()) {
                serve(honestPassive);
                coming.reset();
            } else if (coming->socket.state() == QAbstractSocket::UnconnectedState || now > comingSince + 10000) {
                // Shut out or left unanswered: it waits for the next answer to its calls.
                coming.reset();
            }
        }
        if (honestActive.waitsSince && listener.hasPendingConnections()) {
            while (listener.hasPendingConnections())
                listener.nextPendingConnection()->abort();
            serve(honestActive);
        }
    }
    streaming.stop();
    for (Honest *h : {&honestPassive, &honestActive})
        if (h->waitsSince)
            h->longest = std::max(h->longest, clock.elapsed() - *h->waitsSince);
    for (auto &socket : silent)
        socket->abort();
    silent.clear();
    coming.reset();

    int passiveUploads = 0;
    for (const UploadRecord &r : app.root->uploadServer().records())
        passiveUploads += r.peer == QStringLiteral("honest");
    std::cout << name << ": passive served " << honestPassive.served << " times, longest wait " << honestPassive.longest
              << " ms; active dialled " << honestActive.served << " times, longest wait " << honestActive.longest
              << " ms; stream " << made << " sent; uploads to \"honest\": " << passiveUploads << "\n";
    EXPECT_GE(honestPassive.served, 3);
    EXPECT_LE(honestPassive.longest, 20000);
    EXPECT_GE(honestActive.served, 3);
    EXPECT_LE(honestActive.longest, 20000);
    // What the uploads list shows: a list to "honest" for each time it was served.
    EXPECT_EQ(passiveUploads, honestPassive.served);
    for (kxtest::NmdcHubUser *user : {&flood, &passive, &active})
        user->socket.abort();
    EXPECT_TRUE(app.quit(20000));
    app.close();
    nmdc.stop();
}

INSTANTIATE_TEST_SUITE_P(Streams, StrangerStreams, ::testing::Values(Stream::namelessCalls, Stream::silentConnections),
                         [](const ::testing::TestParamInfo<Stream> &info) {
                             return std::string(info.param == Stream::namelessCalls ? "NamelessCalls" : "SilentConnections");
                         });

} // namespace
