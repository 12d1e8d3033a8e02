// Our NMDC peer sessions dial a real ncdc: the scripted NMDC hub brokers our "$RevConnectToMe"
// to ncdc and its "$ConnectToMe" back to us; we dial the port it names (plain, or TLS when it
// adds "S") and fetch its file list, tree leaves and byte ranges, compared with the share.
#include "BrindleApp/peers/PeerFileListProtocol.h"
#include "BrindleApp/peers/PeerSession.h"

#include "Hubwarden/support/NmdcFixtureHub.h"
#include "NcdcPeer.h"
#include "NmdcCalls.h"
#include "PeerShare.h"
#include "support/TestEnv.h"

#include <QStandardPaths>
#include <QUuid>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

using interop::waitFor;

struct NcdcNmdcSessions : ::testing::TestWithParam<bool> {
    hubtest::NmdcFixtureHub hub;
    interop::NcdcPeer ncdc;
    interop::HubLogin us;
    QByteArray big;

    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("ncdc")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
            GTEST_SKIP() << "ncdc, tmux or python3 is not installed";
        // Our user is listed with the TLS flag, so ncdc offers TLS when we ask for it.
        ASSERT_TRUE(hub.start(R"({"hub_name": "Fixture", "broker": true,
                                  "users": [{"nick": "kxdl", "share": "1000", "flag": 17,
                                             "tag": "<kx V:1,M:A,H:1/0/0,S:1>"}]})"));
        const QString home = kxtest::testHome() + QStringLiteral("/ncdc-nmdc-session-") + QUuid::createUuid().toString(QUuid::Id128);
        big = interop::startActiveNcdc(ncdc, home, GetParam() ? QStringLiteral("prefer") : QStringLiteral("disabled"));
        ASSERT_FALSE(big.isEmpty());
        ASSERT_TRUE(ncdc.openHub(QStringLiteral("fixture"), QStringLiteral("dchub://127.0.0.1:") + QString::number(hub.port()),
                                 [&] { return !hub.waitForCommand("$MyINFO $ALL kxpeer", 100).empty(); }))
            << ncdc.screen().toStdString();
        ASSERT_TRUE(us.login(hub.port()));
    }
    void TearDown() override
    {
        ncdc.stop();
        hub.stop();
    }
};

}

TEST_P(NcdcNmdcSessions, FileListTreeAndRangesMatchTheShare)
{
    const bool tls = GetParam();
    // A request that reaches ncdc while it is still busy with its login goes unanswered.
    std::optional<std::pair<int, bool>> call;
    for (int attempt = 0; attempt < 5 && !(call && call->first > 0); ++attempt)
        call = us.reverse("kxpeer");
    ASSERT_TRUE(call && call->first > 0) << ncdc.screen().toStdString();
    ASSERT_EQ(call->second, tls) << "ncdc answered " << (call->second ? "with" : "without") << " TLS";
    PeerOffer offer{HubEndpoint::make(QStringLiteral("127.0.0.1"), call->first).value(), QStringLiteral("kxdl")};
    offer.allowLoopback = true;
    offer.secure = tls;
    if (tls) {
        auto identity = PeerTLSIdentity::makeNow();
        ASSERT_TRUE(identity);
        offer.tls = identity.value();
    }
    auto made = PeerSession::make(offer, QStringLiteral("kxpeer"), TransferThrottle::make());
    ASSERT_TRUE(made);
    auto session = made.value();
    auto opened = syncwait::wait(session->open(15));
    ASSERT_TRUE(opened) << qPrintable(opened.error().logName()) << ncdc.screen().toStdString();

    const interop::Fetched got = interop::fetchAll(*session, [&] { ncdc.type(QStringLiteral("/refresh")); });
    ASSERT_TRUE(got.failure.isEmpty()) << qPrintable(got.failure) << got.list.left(600).toStdString() << ncdc.screen().toStdString();
    EXPECT_TRUE(got.list.contains("note.txt"));
    EXPECT_TRUE(interop::leavesFoldTo(got.leaves, *got.root)) << got.leaves.size();
    EXPECT_GT(got.leaves.size(), 24);
    EXPECT_EQ(got.rangeHead, big.left(100000));
    EXPECT_EQ(got.rangeMid, big.mid(1500000, 1000000));
    QCoro::waitFor(session->close());
}

INSTANTIATE_TEST_SUITE_P(PlainAndTLS, NcdcNmdcSessions, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "TLS" : "Plain"; });
