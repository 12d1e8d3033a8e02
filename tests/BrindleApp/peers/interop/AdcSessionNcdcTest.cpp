// Our ADC peer sessions dial a real ncdc on a real uhub: our test user asks ncdc through the
// hub to let us connect ("DRCM"), ncdc answers where ("DCTM"), and the session dials it, plain
// or TLS. Over TLS the keyprint ncdc announced on the hub is carried into the offer and
// required; a wrong one refuses the connection. File list, tree leaves and byte ranges are
// compared with the share.
#include "BrindleApp/peers/PeerSession.h"

#include "Hubwarden/support/AdcTestClient.h"
#include "Hubwarden/support/UhubProcess.h"
#include "AdcCalls.h"
#include "NcdcPeer.h"
#include "PeerShare.h"
#include "support/TestEnv.h"

#include <QStandardPaths>
#include <QUuid>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using interop::userField;
using interop::waitFor;


struct NcdcAdcSessions : ::testing::TestWithParam<bool> {
    hubtest::UhubProcess hub;
    interop::NcdcPeer ncdc;
    hubtest::AdcTestClient us;
    std::pair<std::string, std::string> peer; // SID, CID
    std::pair<std::string, std::string> own;
    QByteArray big;

    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("ncdc")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty() || !hubtest::UhubProcess::available())
            GTEST_SKIP() << "ncdc, tmux or uhub is not installed";
        ASSERT_TRUE(hub.start({}));
        const QString home = kxtest::testHome() + QStringLiteral("/ncdc-adc-session-") + QUuid::createUuid().toString(QUuid::Id128);
        big = interop::startActiveNcdc(ncdc, home, QStringLiteral("prefer"));
        ASSERT_FALSE(big.isEmpty());
        const auto joined = interop::ncdcJoins(ncdc, us, hub.port(), true);
        ASSERT_TRUE(joined) << us.received();
        peer = joined->peer;
        own = joined->own;
    }
    void TearDown() override
    {
        us.leave();
        ncdc.stop();
        hub.stop();
    }

    std::optional<std::pair<int, std::string>> reverse(const std::string &prefix, bool tls)
    {
        return interop::reverseConnectAgain(us, own.first, peer.first, prefix, tls);
    }

    std::shared_ptr<PeerSession> session(int port, const std::string &token, bool tls, std::optional<HubKeyprint> keyprint)
    {
        return interop::adcSession(port, own.second, peer.second, token, tls, std::move(keyprint));
    }
};

}

TEST_P(NcdcAdcSessions, FileListTreeAndRangesMatchTheShare)
{
    const bool tls = GetParam();
    std::optional<HubKeyprint> keyprint;
    if (tls) {
        const auto announced = userField(us.received(), "kxpeer", "KP");
        ASSERT_TRUE(announced) << us.received();
        keyprint = HubKeyprint::fromText(QString::fromStdString(announced->second));
        ASSERT_TRUE(keyprint);
    }
    const auto call = reverse("kxs", tls);
    ASSERT_TRUE(call) << us.received() << ncdc.screen().toStdString();
    auto s = session(call->first, call->second, tls, keyprint);
    ASSERT_TRUE(s);
    auto opened = syncwait::wait(s->open(15));
    ASSERT_TRUE(opened) << qPrintable(opened.error().logName()) << ncdc.screen().toStdString();
    const interop::Fetched got = interop::fetchAll(*s, [&] { ncdc.type(QStringLiteral("/refresh")); });
    ASSERT_TRUE(got.failure.isEmpty()) << qPrintable(got.failure) << got.list.left(600).toStdString();
    EXPECT_TRUE(got.list.contains("note.txt"));
    EXPECT_TRUE(interop::leavesFoldTo(got.leaves, *got.root)) << got.leaves.size();
    EXPECT_GT(got.leaves.size(), 24);
    EXPECT_EQ(got.rangeHead, big.left(100000));
    EXPECT_EQ(got.rangeMid, big.mid(1500000, 1000000));
    QCoro::waitFor(s->close());
}

TEST_F(NcdcAdcSessions, AWrongKeyprintRefusesTheConnection)
{
    const auto call = reverse("kxw", true);
    ASSERT_TRUE(call) << us.received();
    // The keyprint of some other certificate: our own.
    const auto other = PeerTLSIdentity::makeNow().value();
    auto s = session(call->first, call->second, true, HubKeyprint::fromText(other->keyprint()));
    ASSERT_TRUE(s);
    auto opened = syncwait::wait(s->open(15));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), PeerFileListError::Kind::connectionFailed);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTLS, NcdcAdcSessions, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "TLS" : "Plain"; });
