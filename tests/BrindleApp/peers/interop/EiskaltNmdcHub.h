#pragma once
// A real eiskaltdcpp-daemon with a share, logged in to the scripted NMDC hub (which brokers
// connection requests), and our bare login "kxdl" on the same hub; the parameter is TLS.
#include "EiskaltPeer.h"
#include "Hubwarden/support/NmdcFixtureHub.h"
#include "NmdcCalls.h"
#include "PeerShare.h"
#include "support/TestEnv.h"

#include <QStandardPaths>
#include <QUuid>

#include <gtest/gtest.h>

namespace interop {

struct EiskaltOnNmdcHub : ::testing::TestWithParam<bool> {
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
    // Lets the daemon's hashing run and its share refresh while a list is awaited.
    void refreshShare() { peerClient.refreshShare(); }
};

}
