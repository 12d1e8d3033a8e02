// Our ADC peer sessions dial a real eiskaltdcpp-daemon on a real uhub, plain and TLS (with the
// keyprint the daemon announced on the hub required): file list, tree leaves and byte ranges compared
// with its share. The daemon runs with its own config folder and is driven over JSON-RPC.
#include "BrindleApp/peers/PeerSession.h"

#include "AdcCalls.h"
#include "EiskaltPeer.h"
#include "Hubwarden/support/UhubProcess.h"
#include "PeerShare.h"
#include "support/TestEnv.h"

#include <QStandardPaths>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

using interop::userField;
using interop::waitFor;

struct EiskaltAdcSessions : ::testing::TestWithParam<bool> {
    hubtest::UhubProcess hub;
    interop::EiskaltPeer peerClient;
    hubtest::AdcTestClient us;
    std::pair<std::string, std::string> peer; // SID, CID
    std::pair<std::string, std::string> own;
    QByteArray big;

    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("eiskaltdcpp-daemon")).isEmpty() || !hubtest::UhubProcess::available())
            GTEST_SKIP() << "eiskaltdcpp-daemon or uhub is not installed";
        ASSERT_TRUE(hub.start({}));
        const QString home = kxtest::testHome() + QStringLiteral("/eiskalt-") + QUuid::createUuid().toString(QUuid::Id128);
        big = interop::makeShare(home + QStringLiteral("/share"));
        ASSERT_FALSE(big.isEmpty());
        ASSERT_TRUE(peerClient.start(home + QStringLiteral("/config"), QStringLiteral("ekpeer"), GetParam()));
        ASSERT_TRUE(peerClient.call(QStringLiteral("share.add"), {{QStringLiteral("directory"), home + QStringLiteral("/share/")},
                                                                 {QStringLiteral("virtname"), QStringLiteral("files")}}));
        peerClient.call(QStringLiteral("share.refresh"), {});
        // The daemon logs in first: it ignores the connection requests of a user that was on the
        // hub before it (it may still be making its certificate when first told to connect).
        const QString url = QStringLiteral("adc://127.0.0.1:%1").arg(hub.port());
        bool online = false;
        for (int attempt = 0; attempt < 3 && !online; ++attempt) {
            peerClient.call(QStringLiteral("hub.add"), {{QStringLiteral("huburl"), url}, {QStringLiteral("enc"), QString()}});
            online = waitFor(
                [&] {
                    const auto users = peerClient.call(QStringLiteral("hub.getusers"),
                                                       {{QStringLiteral("huburl"), url}, {QStringLiteral("separator"), QStringLiteral(";")}});
                    return users && users->toString().contains(QLatin1String("ekpeer"));
                },
                8000);
        }
        ASSERT_TRUE(online);
        ASSERT_TRUE(us.login(hub.port(), "kxdownloader", {"SUADC0,TCP4", "I4127.0.0.1"}));
        const bool present = waitFor([&] { return userField(us.received(), "ekpeer", "ID").has_value(); }, 10000);
        ASSERT_TRUE(present) << us.received();
        peer = *userField(us.received(), "ekpeer", "ID");
        own = *userField(us.received(), "kxdownloader", "ID");
    }
    void TearDown() override
    {
        us.leave();
        peerClient.stop();
        hub.stop();
    }
};

}

TEST_P(EiskaltAdcSessions, FileListTreeAndRangesMatchTheShare)
{
    const bool tls = GetParam();
    std::optional<HubKeyprint> keyprint;
    if (tls) {
        const auto announced = userField(us.received(), "ekpeer", "KP");
        ASSERT_TRUE(announced) << us.received();
        keyprint = HubKeyprint::fromText(QString::fromStdString(announced->second));
        ASSERT_TRUE(keyprint);
    }
    // The daemon refuses connection requests ("Protocol unknown") until its listeners and its
    // certificate are up: asked again a few times.
    const auto call = interop::reverseConnectAgain(us, own.first, peer.first, "kxe", tls, 8);
    ASSERT_TRUE(call) << us.received();
    auto session = interop::adcSession(call->first, own.second, peer.second, call->second, tls, keyprint);
    ASSERT_TRUE(session);
    auto opened = syncwait::wait(session->open(15));
    ASSERT_TRUE(opened) << qPrintable(opened.error().logName());
    const interop::Fetched got =
        interop::fetchAll(*session, [&] { peerClient.refreshShare(); });
    ASSERT_TRUE(got.failure.isEmpty()) << qPrintable(got.failure) << got.list.left(600).toStdString();
    EXPECT_TRUE(got.list.contains("note.txt"));
    EXPECT_TRUE(interop::leavesFoldTo(got.leaves, *got.root)) << got.leaves.size();
    EXPECT_EQ(got.rangeHead, big.left(100000));
    EXPECT_EQ(got.rangeMid, big.mid(1500000, 1000000));
    QCoro::waitFor(session->close());
}

INSTANTIATE_TEST_SUITE_P(PlainAndTLS, EiskaltAdcSessions, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "TLS" : "Plain"; });
