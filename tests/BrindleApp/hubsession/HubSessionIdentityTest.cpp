// The ADC private ID that hub sessions present: stored once, the same at every login, so a real
// uhub sees one CID for us however often we connect. A damaged store fails the connect instead
// of a new identity being invented.
#include "BrindleApp/hublink/HubSession.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/peers/identity/AdcIdentityStore.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "Hubwarden/support/UhubProcess.h"
#include "HubTestPeers.h"
#include "support/SyncWait.h"
#include "support/TestEnv.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

struct HubSessionIdentityTest : ::testing::Test {
    hubtest::UhubProcess hub;
    std::vector<std::shared_ptr<HubSession>> made;

    void SetUp() override
    {
        if (!hubtest::UhubProcess::available())
            GTEST_SKIP() << "uhub is not installed";
        if (SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready)
            GTEST_SKIP() << "the sandbox launcher does not work here";
        ASSERT_TRUE(QFileInfo(kxtest::binDir() + QStringLiteral("/Hubwarden")).isExecutable());
        ASSERT_TRUE(hub.start({}));
    }
    void TearDown() override
    {
        hub.stop();
        for (const auto &s : made)
            if (s->profile())
                QDir(s->profile()->path()).removeRecursively();
    }

    QString address() const { return QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port()); }

    // One login to the end; the CID the helper logged in with, or the connect's error text.
    std::pair<std::optional<QString>, QString> login(const QString &nick)
    {
        made.push_back(HubSession::create(kxtest::binDir() + QStringLiteral("/Hubwarden")));
        const auto session = made.back();
        const auto configuration = HubConnectionConfiguration(HubAddress::validating(address()).value(), nick, QString(),
                                                              HubTextEncoding::utf8);
        const auto connected = syncwait::wait(session->connect(configuration, {}));
        std::pair<std::optional<QString>, QString> out;
        if (!connected.ok()) {
            out.second = connected.error().errorDescription();
        } else {
            peers::waitUntil(
                [&] {
                    const auto s = syncwait::wait(session->perform(HubCommand::status()));
                    return !s.ok() || s->phase == HubSnapshot::Phase::connected || s->phase == HubSnapshot::Phase::error;
                },
                10000);
            if (session->snapshot() && session->snapshot()->phase == HubSnapshot::Phase::connected)
                out.first = session->snapshot()->ownCID;
        }
        QCoro::waitFor(session->stop());
        return out;
    }

    // The hub may not have dropped the previous login yet (it refuses a CID already online),
    // and a loaded machine sometimes loses a helper start: try again for a short, bounded while.
    std::pair<std::optional<QString>, QString> loginUntilConnected(const QString &nick)
    {
        auto attempt = login(nick);
        for (int i = 0; i < 10 && !attempt.first; ++i) {
            peers::waitUntil([] { return false; }, 300);
            attempt = login(nick);
        }
        return attempt;
    }
};

}

// First in this file: a failed call caches nothing, but a successful one would hide the damage
// from later calls of the same process.
TEST_F(HubSessionIdentityTest, ADamagedIdentityFailsTheConnectAndStaysAsItIs)
{
    const QString path = AdcIdentityStore::shared().filePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile damaged(path);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(23, 'x'));
    damaged.close();
    const auto attempt = login(QStringLiteral("damaged"));
    EXPECT_FALSE(attempt.first);
    EXPECT_EQ(attempt.second, L10n::tr(ru("Этот компьютер не сделал личность для ADC.")));
    ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
    EXPECT_EQ(damaged.readAll(), QByteArray(23, 'x'));
    // A failed call caches nothing: with the damaged file gone the next login makes an ID.
    damaged.remove();
}

TEST_F(HubSessionIdentityTest, TwoLoginsShowTheSameCID)
{
    const auto first = loginUntilConnected(QStringLiteral("steady"));
    ASSERT_TRUE(first.first) << first.second.toStdString() << hub.log();
    EXPECT_EQ(first.first->size(), 39);
    QFile stored(AdcIdentityStore::shared().filePath());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.size(), 24);
    const auto second = loginUntilConnected(QStringLiteral("steady"));
    ASSERT_TRUE(second.first) << second.second.toStdString() << hub.log();
    EXPECT_EQ(*second.first, *first.first);
}
