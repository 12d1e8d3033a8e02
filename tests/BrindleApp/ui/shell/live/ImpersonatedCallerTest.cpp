// An honest NMDC caller and a stranger greeting under its nickname, against the application as the
// executable builds it (real Hubwarden, real listener, the share indexed by the real Treewarden)
// on the scripted NMDC hub at 127.0.0.1, which tells its users' addresses ("$UserIP"). The honest
// passive user at 127.0.0.3 asks to be called every 5 s and, 0.3 s after each answer, connects and
// fetches our file list; the stranger at 127.0.0.5 connects to our listener ten times a second,
// greeting as the honest user. Every answer goes to the honest user: the stranger is never
// greeted back, and the uploads list shows the honest user's downloads only.
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/peers/ActiveModeListener.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/ui/shell/ActiveHub.h"
#include "BrindleApp/ui/shell/WindowManager.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "Hubwarden/support/NmdcFixtureHub.h"
#include "support/FreePort.h"
#include "support/NmdcHubUser.h"

#include "tests/BrindleApp/ui/shell/live/ConnectWindowTyping.h"
#include "tests/BrindleApp/ui/shell/live/NmdcCallers.h"

#include <QCoroTask>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <iostream>

namespace {

using shelllive::answerIn;
using shelllive::Greeter;
using syncwait::waitUntil;

} // namespace

TEST(ImpersonatedCaller, AStrangerGreetingAsAnHonestCallerFromAnotherAddressNeverTakesItsAnswer)
{
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    if (SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready)
        GTEST_SKIP() << "the sandbox launcher does not work here";
    ASSERT_TRUE(QFileInfo(shelllive::hubHelper()).isExecutable()) << "Hubwarden is not built";
    hubtest::NmdcFixtureHub nmdc;
    ASSERT_TRUE(nmdc.start(R"({"hub_name": "Fixture", "broker": true, "user_ip": "127.0.0.1",
                               "users": [{"nick": "honest", "tag": "<kx V:1,M:P,H:1/0/0,S:1>"}]})"));
    const QString url = QStringLiteral("dchub://127.0.0.1:%1").arg(nmdc.port());

    shelllive::LiveApp app(shelllive::hubHelper());
    ASSERT_TRUE(app.window() && QTest::qWaitForWindowExposed(app.window()));
    // We share a file and are active: our listener takes connections on a port no other test
    // listens on. The user connects with Ctrl+K, typing a nickname and the hub's address.
    QTemporaryDir folder;
    std::vector<QCoro::Task<>> starts;
    std::string why;
    HubBrowserStore *store = shelllive::shareAndJoin(app, folder, url, starts, why);
    ASSERT_TRUE(store) << why;
    HubRegistry &hubs = app.root->hubs();

    kxtest::NmdcHubUser honest;
    ASSERT_TRUE(honest.login(nmdc.port(), "honest", 'P', QStringLiteral("127.0.0.3")));
    // The hub tells where the honest user is.
    ASSERT_TRUE(nmdc.control(R"({"send": "$UserIP honest 127.0.0.3$$|"})"));
    const auto door = HubEndpoint::make(QStringLiteral("127.0.0.1"), hubs.listener().state().port);
    ASSERT_TRUE(door.ok());

    // The stranger: a new connection every 100 ms from 127.0.0.5 greeting as "honest"; the
    // newest eight stay open, each asking for our list should it be greeted back.
    std::deque<std::unique_ptr<Greeter>> strangers;
    int strangersGreeted = 0;
    int strangerConnections = 0;
    const auto count = [&](const Greeter &g) { strangersGreeted += g.greetedBack; };
    QTimer impersonating;
    QObject::connect(&impersonating, &QTimer::timeout, &impersonating, [&] {
        for (auto &g : strangers)
            g->poll();
        strangers.push_back(std::make_unique<Greeter>(QStringLiteral("127.0.0.5"), door.value(), "honest"));
        ++strangerConnections;
        while (strangers.size() > 8) {
            count(*strangers.front());
            strangers.pop_front();
        }
    });
    impersonating.start(100);

    constexpr int rounds = 6;
    int answered = 0;
    int served = 0;
    qint64 longest = 0;
    for (int round = 0; round < rounds; ++round) {
        const qsizetype before = honest.seen.size();
        QElapsedTimer waited;
        waited.start();
        honest.socket.write("$RevConnectToMe honest kxshare|");
        std::optional<HubEndpoint> at;
        waitUntil([&] { return (honest.seen += honest.socket.readAll(), at = answerIn(honest.seen, "honest", before)).has_value(); },
                  20000);
        if (!at)
            continue;
        ++answered;
        // A slow link: its connection greets 0.3 s after the answer reached it.
        waitUntil([] { return false; }, 300);
        Greeter peer(QStringLiteral("127.0.0.3"), *at, "honest");
        if (waitUntil([&] { return peer.poll(), peer.gotList(); }, 10000)) {
            ++served;
            longest = std::max(longest, waited.elapsed());
        }
        peer.socket.disconnectFromHost();
        // The next call 5 s after this one.
        waitUntil([&] { return waited.elapsed() >= 5000; }, 20000);
    }
    impersonating.stop();
    for (auto &g : strangers) {
        g->poll();
        count(*g);
    }
    strangers.clear();

    int honestUploads = 0;
    for (const UploadRecord &r : app.root->uploadServer().records())
        honestUploads += r.peer == QStringLiteral("honest");
    std::cout << "honest: " << answered << " of " << rounds << " calls answered, " << served << " served, longest "
              << longest << " ms; stranger: " << strangerConnections << " connections, " << strangersGreeted
              << " greeted back; uploads to \"honest\": " << honestUploads << "\n";
    EXPECT_EQ(answered, rounds);
    EXPECT_EQ(served, rounds);
    EXPECT_LE(longest, 20000);
    EXPECT_EQ(strangersGreeted, 0);
    // What the uploads list shows: one list to "honest" per honest download, none to the stranger.
    EXPECT_EQ(honestUploads, served);
    honest.socket.abort();
    EXPECT_TRUE(app.quit(20000));
    app.close();
    nmdc.stop();
}
