// The hub registry end to end: real sandboxed Hubwarden helpers against real uhub hubs on
// 127.0.0.1 ports of the system's choice, with active mode on a free loopback-reachable port.
#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "Hubwarden/support/AdcTestClient.h"
#include "Hubwarden/support/UhubProcess.h"
#include "BrindleApp/hubs/HubStoreTestSupport.h"
#include "support/FreePort.h"
#include "support/TestEnv.h"
#include "BrindleApp/hubs/RealHubChecks.h"

#include <QDir>
#include <QFileInfo>
#include <QUdpSocket>
#include <gtest/gtest.h>

using namespace hubstoretest;
using namespace std::chrono_literals;

namespace {

QString helperPath() { return kxtest::binDir() + QStringLiteral("/Hubwarden"); }

// A real session that also keeps the datagrams the registry hands it.
class RecordingSession final : public HubSessionPort {
public:
    // Takes shared ownership of the real session. Calls are forwarded to it unchanged, so the
    // registry drives a live helper while the test looks on.
    explicit RecordingSession(std::shared_ptr<HubSessionPort> inner) : m_inner(std::move(inner)) {}
    // Filled by post() in the order the registry hands datagrams over. It is never cleared, so a
    // test compares running totals: after two datagrams the size is 2, not 1.
    std::shared_ptr<QList<QByteArray>> posted = std::make_shared<QList<QByteArray>>();
    // TearDown needs the wrapped session itself, because the profile folder is reached through
    // HubSessionAdapter and not through the port interface.
    HubSessionPort &inner() { return *m_inner; }

    QCoro::Task<Reply> connect(HubConnectionConfiguration c, HubSession::ConnectOptions o) override
    {
        return m_inner->connect(std::move(c), std::move(o));
    }
    QCoro::Task<> stop() override { return m_inner->stop(); }
    bool isRunning() const override { return m_inner->isRunning(); }
    void setOnFailure(std::function<void(const QString &)> h) override { m_inner->setOnFailure(std::move(h)); }
    std::optional<HubEndpoint> endpoint() const override { return m_inner->endpoint(); }
    std::shared_ptr<HubTransportReport> transport() const override { return m_inner->transport(); }
    QCoro::Task<Reply> perform(HubCommand c) override { return m_inner->perform(std::move(c)); }
    QCoro::Task<Reply> search(HubSearchRequest r) override { return m_inner->search(std::move(r)); }
    QCoro::Task<Reply> sendChat(QString t, std::optional<QString> r) override { return m_inner->sendChat(t, r); }
    QCoro::Task<Reply> submitPassword(QString p) override { return m_inner->submitPassword(p); }
    QCoro::Task<Reply> requestPeerConnection(QString n, QUuid i) override { return m_inner->requestPeerConnection(n, i); }
    QCoro::Task<Reply> cancelPeerConnection(QUuid i) override { return m_inner->cancelPeerConnection(i); }
    QCoro::Task<Reply> answerPeer(QString n, QString t) override { return m_inner->answerPeer(n, t); }
    QCoro::Task<Reply> sendSearchResults(QString n, std::vector<HubSearchAnswer> r, bool l) override
    {
        return m_inner->sendSearchResults(n, std::move(r), l);
    }
    QCoro::Task<Result<HubTracePage, HubError>> watchProtocol(bool w) override { return m_inner->watchProtocol(w); }
    QCoro::Task<Result<HubTracePage, HubError>> takeProtocol() override { return m_inner->takeProtocol(); }
    QCoro::Task<Result<HubSession::UsersAnswer, HubError>> users(qint64 s, qint64 k) override
    {
        return m_inner->users(s, k);
    }
    QCoro::Task<Result<HubSession::CommandsAnswer, HubError>> userCommands() override { return m_inner->userCommands(); }
    QCoro::Task<Result<HubSession::SearchesAnswer, HubError>> takeSearches() override { return m_inner->takeSearches(); }
    Result<Unit, HubError> post(const HubCommand &command) override
    {
        // Only the datagram alternative is recorded; other commands pass through without a trace
        // here. The bytes are noted before the inner session sees the command, so an entry shows
        // what the registry routed to this session, whatever the helper answers.
        if (const auto *d = std::get_if<HubCommand::Datagram>(&command.value()))
            posted->append(d->bytes);
        return m_inner->post(command);
    }

private:
    std::shared_ptr<HubSessionPort> m_inner;
};

// Each test gets two hubs, a scripted client for each, and one registry whose sessions are wrapped
// in recorders. Members are destroyed in reverse order, so the registry goes before the recorders,
// inbox, defaults and folder declared above it.
struct HubRegistryUhubTest : ::testing::Test {
    hubtest::UhubProcess first;
    hubtest::UhubProcess second;
    hubtest::AdcTestClient bobFirst;
    hubtest::AdcTestClient bobSecond;
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    PeerInbox inbox;
    // One entry for each session the factory was asked for, in that order. The index tells the
    // hubs apart when they are opened one after the other, and growth of the list shows that a new
    // connection attempt has begun. Holding the pointers here keeps recordings and profile paths
    // readable after the registry has let a session go.
    std::vector<std::shared_ptr<RecordingSession>> made;
    std::unique_ptr<HubRegistry> registry;

    void SetUp() override
    {
        // Missing programs skip the test, while a missing helper binary below fails it, since that
        // one comes from the build. Googletest still runs TearDown after a skip, with no registry
        // made, hence the null check there.
        if (const auto why = hubtest::cannotRunRealHub())
            GTEST_SKIP() << why->toStdString();
        ASSERT_TRUE(QFileInfo(helperPath()).isExecutable()) << "Hubwarden is not built";
        defaults = std::make_unique<UserDefaults>(dir.path());
        // Short delays let several retries fit in the waits of the tests. A test that needs them
        // far apart calls make() again before it opens a hub.
        make(300ms, 1s);
    }
    // A registry (in place of the one there was) whose retries come after these delays.
    void make(std::chrono::milliseconds firstDelay, std::chrono::milliseconds longestDelay)
    {
        if (registry)
            completes([this] { return registry->shutdown(); }, 15000);
        // The old registry must be gone before the new one is built on the same defaults and
        // inbox. Assigning over it would construct the new one first and destroy the old one
        // afterwards.
        registry.reset();
        HubRegistry::Options options;
        options.reconnectPolicy.firstDelay = firstDelay;
        options.reconnectPolicy.longestDelay = longestDelay;
        // Runs whenever the registry wants a session, retries included, so one store can account
        // for several entries in the list.
        options.makeSession = [this] {
            made.push_back(std::make_shared<RecordingSession>(HubSessionAdapter::make(helperPath())));
            return made.back();
        };
        registry = std::make_unique<HubRegistry>(*defaults, inbox, options);
    }
    // The scripted users leave first, then the registry ends its sessions while the hubs are still
    // up, and only then do the hubs stop. The profile folders go last, when the helpers should no
    // longer be using them.
    void TearDown() override
    {
        bobFirst.leave();
        bobSecond.leave();
        if (registry)
            completes([this] { return registry->shutdown(); }, 15000);
        first.stop();
        second.stop();
        for (const auto &s : made) {
            // The cast holds because the factory in make() wraps nothing but what
            // HubSessionAdapter::make returns. A session may have no profile, so that is checked
            // before its path is used.
            const auto &profile = static_cast<HubSessionAdapter &>(s->inner()).session()->profile();
            if (profile)
                QDir(profile->path()).removeRecursively();
        }
    }

    static QString address(const hubtest::UhubProcess &hub)
    {
        return QStringLiteral("adc://127.0.0.1:%1/").arg(hub.port());
    }
    // Returns null only when the registry refuses the request. If the hub is accepted but not
    // joined within 20 seconds, the failure is recorded with the hub's log and the store is still
    // returned.
    HubBrowserStore *open(const hubtest::UhubProcess &hub, const QString &nick)
    {
        const auto opened =
            registry->connect(address(hub), nick, QString(), HubTextEncoding::utf8, false, false);
        EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().errorDescription().toStdString());
        if (!opened.ok())
            return nullptr;
        HubBrowserStore *s = opened.value();
        EXPECT_TRUE(waitUntil([s] { return s->isConnected(); }, 20000)) << s->status().toStdString() << hub.log();
        return s;
    }
    // A port found free can be taken by another process before the listener binds it, so up to
    // five ports are tried. A port that the registry refuses uses up one of the tries.
    bool startActive()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!registry->setActivePort(kxtest::freePort(true)))
                continue;
            // Not finishing in time is different from a port that failed to bind: another port
            // would not help, so the loop is given up.
            if (!completes([this] { return registry->startActiveMode(); }))
                return false;
            if (registry->connectivity().kind == ActiveModeListener::State::Kind::listening)
                return true;
        }
        return false;
    }
    // Polls until the wanted text shows up or 15 seconds pass. The last text read is returned
    // either way, so the caller makes the check itself and can print what did arrive.
    static std::string received(hubtest::AdcTestClient &client, const std::string &part)
    {
        std::string seen;
        waitUntil([&] {
            seen = client.received();
            return seen.find(part) != std::string::npos;
        }, 15000);
        return seen;
    }
};

TEST_F(HubRegistryUhubTest, AStoppedHubIsRetriedAndReconnectsWhenItComesBack)
{
    ASSERT_TRUE(first.start({}));
    HubFavorite favorite;
    favorite.address = address(first);
    favorite.nickname = QStringLiteral("alice");
    favorite.encoding = QStringLiteral("utf8");
    favorite.autoConnect = true; // attempts that never connect are retried too
    ASSERT_TRUE(registry->favorites().add({favorite}).ok());
    HubBrowserStore *store = open(first, QStringLiteral("alice"));
    ASSERT_TRUE(store);

    first.stop();
    // The planned retry shows that the registry noticed the loss; stopping the hub does not by
    // itself mean that the helper has reported it.
    ASSERT_TRUE(waitUntil([&] { return registry->retries().contains(address(first)); }, 20000))
        << store->status().toStdString();
    EXPECT_EQ(registry->status(address(first)), HubRegistry::Status::retrying);
    // While the hub is away the attempts fail and are planned again, each a little later.
    ASSERT_TRUE(waitUntil([&] { return registry->retries().value(address(first)).attempt >= 2; }, 20000));

    ASSERT_TRUE(first.resume());
    ASSERT_TRUE(waitUntil([&] { return registry->status(address(first)) == HubRegistry::Status::connected; }, 30000))
        << registry->problems().value(address(first)).toStdString();
    EXPECT_TRUE(registry->retries().isEmpty());
    // The reconnect must revive the store that was there. A second store for the same address
    // would make this 2.
    EXPECT_EQ(registry->connectedStores().size(), 1u);
}

TEST_F(HubRegistryUhubTest, AReconnectWhileTheHubIsDownKeepsItsRetryAndJoinsOnceTheHubIsBack)
{
    // Retries far enough apart that the user's reconnect comes before the planned one.
    make(60s, 300s);
    ASSERT_TRUE(first.start({}));
    HubBrowserStore *store = open(first, QStringLiteral("alice")); // no favourite
    ASSERT_TRUE(store);
    const QString key = address(first);

    first.stop();
    // A planned retry alone is not enough: the old session must be gone too, or the reconnect
    // below would meet a store that is still closing.
    ASSERT_TRUE(waitUntil([&] { return registry->retries().contains(key) && !store->hasSession(); }, 20000))
        << store->status().toStdString();
    // A copy, taken before the reconnect, so the later checks compare against the plan as it stood
    // then.
    const HubRegistry::Retry planned = registry->retries().value(key);

    // The retry is made now; refused, the hub waits for the very retry it had, with the reason.
    const std::size_t sessions = made.size();
    ASSERT_TRUE(registry->reconnect(store).ok());
    // The other two conditions already held before the call. Without the growing session count
    // this wait could end at once, before the new attempt had even started.
    ASSERT_TRUE(waitUntil([&] { return made.size() > sessions && !store->hasSession() && registry->retries().contains(key); }, 20000))
        << registry->problems().value(key).toStdString();
    // A refused reconnect by hand must not count as a step of the back-off: both the attempt
    // number and the due time stay as planned.
    EXPECT_EQ(registry->retries().value(key).attempt, planned.attempt);
    EXPECT_EQ(registry->retries().value(key).due, planned.due);
    EXPECT_EQ(registry->status(key), HubRegistry::Status::retrying);
    EXPECT_EQ(store->retryAt(), planned.due);
    EXPECT_FALSE(registry->problems().value(key).isEmpty());
    EXPECT_FALSE(registry->retries().value(key).reason.isEmpty());

    // "Reconnect waiting hubs" does the same for a hub that is no favourite.
    const std::size_t before = made.size();
    EXPECT_TRUE(registry->reconnectWaiting().empty());
    ASSERT_TRUE(waitUntil([&] { return made.size() > before && !store->hasSession() && registry->retries().contains(key); }, 20000))
        << registry->problems().value(key).toStdString();
    EXPECT_EQ(registry->retries().value(key).attempt, planned.attempt);
    EXPECT_EQ(registry->retries().value(key).due, planned.due);

    // Back: a second reconnect joins it at once, and no retry is left.
    ASSERT_TRUE(first.resume());
    ASSERT_TRUE(registry->reconnect(store).ok());
    ASSERT_TRUE(waitUntil([&] { return registry->status(key) == HubRegistry::Status::connected; }, 30000))
        << registry->problems().value(key).toStdString();
    EXPECT_TRUE(registry->retries().isEmpty());
}

TEST_F(HubRegistryUhubTest, ActiveModeAnnouncesOnePortAndKeyprintOnEveryHubAndRoutesDatagrams)
{
    ASSERT_TRUE(first.start({}));
    ASSERT_TRUE(second.start({}));
    // Each bob is on his hub before alice arrives, so he is there to be told when her details
    // change.
    ASSERT_TRUE(bobFirst.login(first.port(), "bob", {"SS1000", "SL2"}));
    ASSERT_TRUE(bobSecond.login(second.port(), "bob", {"SS1000", "SL2"}));
    ASSERT_TRUE(open(first, QStringLiteral("alice")));
    ASSERT_TRUE(open(second, QStringLiteral("alice")));
    // Opened one after the other, so entry 0 belongs to the first hub and entry 1 to the second.
    // The routing checks below rest on this.
    ASSERT_EQ(made.size(), 2u);

    ASSERT_TRUE(startActive()) << registry->connectivity().reason.toStdString();
    const int port = registry->connectivity().port;
    ASSERT_TRUE(registry->tlsIdentity());
    const std::string keyprint = registry->tlsIdentity()->keyprint().toStdString();
    // In ADC, U4 carries the UDP port for IPv4 and KP the keyprint of the certificate. With port
    // 40001 the text looked for is U440001.
    const std::string u4 = "U4" + std::to_string(port);
    for (auto *bob : {&bobFirst, &bobSecond}) {
        const std::string seen = received(*bob, u4);
        EXPECT_NE(seen.find(u4), std::string::npos) << seen;
        EXPECT_NE(seen.find("KP" + keyprint), std::string::npos) << seen;
    }

    // A search result naming the first hub reaches its helper alone; one of ADC reaches both.
    QUdpSocket udp;
    // The literal is split after \x05 because a hex escape takes in every hex digit that follows:
    // written in one piece, the digits of 100 would become part of the escape. The address in
    // brackets, with the first hub's port, is what ties this result to one hub.
    const QByteArray forFirst = "$SR bob file.txt\x05" "100 1/2\x05TTH:AAAA (127.0.0.1:" +
                                QByteArray::number(first.port()) + ")|";
    udp.writeDatagram(forFirst, QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(waitUntil([&] { return made[0]->posted->size() == 1; }, 5000));
    // Absence can't be waited for, so a wrongly routed copy gets 100 ms to turn up before the
    // second recorder is checked.
    spin(100);
    EXPECT_TRUE(made[1]->posted->isEmpty());
    EXPECT_EQ(made[0]->posted->front(), forFirst);

    udp.writeDatagram("URES ABCD FN/file.txt SI100 SL2", QHostAddress::LocalHost, quint16(port));
    // Totals again: the first helper has the earlier result plus this one, the second has just
    // this one.
    ASSERT_TRUE(waitUntil([&] { return made[0]->posted->size() == 2 && made[1]->posted->size() == 1; }, 5000));

    // Stopping active mode tells every hub the port is gone.
    ASSERT_TRUE(completes([this] { return registry->stopActiveMode(); }));
    EXPECT_EQ(registry->connectivity().kind, ActiveModeListener::State::Kind::off);
}

} // namespace
