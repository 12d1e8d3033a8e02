// Our NMDC peer sessions dial a real eiskaltdcpp-daemon through the scripted NMDC hub, which
// brokers our "$RevConnectToMe" and the daemon's "$ConnectToMe": file list, tree leaves and
// byte ranges compared with its share, over plain TCP and over TLS.
#include "BrindleApp/peers/PeerSession.h"

#include "EiskaltPeer.h"
#include "Hubwarden/support/NmdcFixtureHub.h"
#include "NmdcCalls.h"
#include "PeerShare.h"
#include "support/TestEnv.h"

#include <QStandardPaths>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

struct EiskaltNmdcSessions : ::testing::TestWithParam<bool> {
    hubtest::NmdcFixtureHub hub;
    interop::EiskaltPeer peerClient;
    interop::HubLogin us;
    QByteArray big;

    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("eiskaltdcpp-daemon")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
            GTEST_SKIP() << "eiskaltdcpp-daemon or python3 is not installed";
        // The daemon refuses plain transfers ("$Error" asking for TLS) to a user whose hub info
        // carries the TLS flag, so the plain run lists our user without it.
        ASSERT_TRUE(hub.start(std::string(R"({"hub_name": "Fixture", "broker": true, "users": [{"nick": "kxdl", "share": "1000", "flag": )")
                              + (GetParam() ? "17" : "1") + R"(, "tag": "<kx V:1,M:A,H:1/0/0,S:1>"}]})"));
        const QString home = kxtest::testHome() + QStringLiteral("/eiskalt-nmdc-") + QUuid::createUuid().toString(QUuid::Id128);
        big = interop::makeShare(home + QStringLiteral("/share"));
        ASSERT_FALSE(big.isEmpty());
        ASSERT_TRUE(peerClient.start(home + QStringLiteral("/config"), QStringLiteral("ekpeer"), GetParam()));
        ASSERT_TRUE(peerClient.call(QStringLiteral("share.add"), {{QStringLiteral("directory"), home + QStringLiteral("/share/")},
                                                                 {QStringLiteral("virtname"), QStringLiteral("files")}}));
        ASSERT_TRUE(peerClient.call(QStringLiteral("hub.add"), {{QStringLiteral("huburl"),
                                                                QStringLiteral("dchub://127.0.0.1:%1").arg(hub.port())},
                                                               {QStringLiteral("enc"), QStringLiteral("UTF-8")}}));
        ASSERT_FALSE(hub.waitForCommand("$MyINFO $ALL ekpeer", 20000).empty());
        ASSERT_TRUE(us.login(hub.port()));
    }
    void TearDown() override
    {
        peerClient.stop();
        hub.stop();
    }
};

}

TEST_P(EiskaltNmdcSessions, FileListTreeAndRangesMatchTheShare)
{
    const bool tls = GetParam();
    std::optional<std::pair<int, bool>> call;
    // Right after its login the daemon may not listen yet; its TLS port comes up only once its
    // certificate is made, and until then it names no port ("127.0.0.1:S").
    for (int attempt = 0; attempt < 10 && !(call && call->first > 0); ++attempt) {
        if (attempt > 0)
            QThread::msleep(1000);
        call = us.reverse("ekpeer");
    }
    ASSERT_TRUE(call && call->first > 0) << us.seen.toStdString();
    ASSERT_EQ(call->second, tls);
    PeerOffer offer{HubEndpoint::make(QStringLiteral("127.0.0.1"), call->first).value(), QStringLiteral("kxdl")};
    offer.allowLoopback = true;
    offer.secure = tls;
    if (tls)
        offer.tls = PeerTLSIdentity::makeNow().value();
    auto session = PeerSession::make(offer, QStringLiteral("ekpeer"), TransferThrottle::make()).value();
    auto opened = syncwait::wait(session->open(15));
    ASSERT_TRUE(opened) << qPrintable(opened.error().logName());
    const interop::Fetched got = interop::fetchAll(*session, [&] {
        const auto status = peerClient.call(QStringLiteral("hash.status"), {});
        if (status && status->toObject().value(QStringLiteral("status")).toString() == QLatin1String("pause"))
            peerClient.call(QStringLiteral("hash.pause"), {});
        peerClient.call(QStringLiteral("share.refresh"), {});
    });
    ASSERT_TRUE(got.failure.isEmpty()) << qPrintable(got.failure) << got.list.left(600).toStdString();
    EXPECT_TRUE(interop::leavesFoldTo(got.leaves, *got.root)) << got.leaves.size();
    EXPECT_EQ(got.rangeHead, big.left(100000));
    EXPECT_EQ(got.rangeMid, big.mid(1500000, 1000000));
    QCoro::waitFor(session->close());
}

INSTANTIATE_TEST_SUITE_P(PlainAndTLS, EiskaltNmdcSessions, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "TLS" : "Plain"; });
