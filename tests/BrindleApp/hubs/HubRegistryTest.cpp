// The hub registry over scripted fake sessions: settings at start-up, the connection limit,
// disabled hubs, retries, auto-connect, redirects, reserve hubs, routing and publishing.
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hublink/HubEndpointResolver.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "AppLocalization/L10n.h"
#include "HubStoreTestSupport.h"
#include "support/FreePort.h"

#include <QSignalSpy>

#include <netinet/in.h>
#include <sys/socket.h>

using namespace hubstoretest;
using namespace std::chrono_literals;

namespace {

// Waits for `done` with room for a loaded machine: a fixed few seconds are not enough when every
// core is busy, and a wait that holds returns at once anyway.
bool settles(const std::function<bool()> &done)
{
    return waitUntil(done, 60000);
}

// The static is built on the first call and later calls return the same identity, so a registry's
// keyprint can be compared with this one in whichever test runs.
HubRegistry::Identity sharedIdentity()
{
    static const HubRegistry::Identity identity = PeerTLSIdentity::makeNow().value();
    return identity;
}

// Shuts down our own listening TCP socket on `port`, as the system would take it away.
bool takeListenerAway(int port)
{
    // The listener's descriptor is not handed out, so the open descriptors are searched, starting
    // after the three standard streams. Closed numbers and descriptors that are no sockets make
    // getsockname fail and are passed over.
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in address{};
        // getsockname writes the size it used into `length`, so it is set anew in each round.
        socklen_t length = sizeof address;
        int accepting = 0;
        socklen_t size = sizeof accepting;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0 || address.sin_family != AF_INET ||
            ntohs(address.sin_port) != port)
            continue;
        // Connections accepted on the port, or a datagram socket bound to it, report the same
        // local port; SO_ACCEPTCONN picks out the one that listens. It is shut down and not
        // closed, so the descriptor number stays with its owner and cannot be reused under it.
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) == 0 && accepting)
            return ::shutdown(fd, SHUT_RDWR) == 0;
    }
    return false;
}

// The addresses are written in canonical form, because the tests use them as keys into the
// registry's statuses, retries and problems and compare them with canonicalURL().
QString A() { return QStringLiteral("adc://127.0.0.1:4101/"); }
QString B() { return QStringLiteral("adc://127.0.0.1:4102/"); }
QString C() { return QStringLiteral("adc://127.0.0.1:4103/"); }

// Favorites are marked for auto-connect unless a test says otherwise. The mark also decides
// whether a connection that was never established is retried.
HubFavorite favorite(const QString &address, bool autoConnect = true, const QString &name = QString())
{
    HubFavorite f;
    f.address = address;
    f.nickname = QStringLiteral("tester");
    f.encoding = QStringLiteral("utf8");
    f.name = name;
    f.autoConnect = autoConnect;
    return f;
}

// A test sets `limit` and `policy` first and then calls make(), which copies them into the
// registry's options. `configure`, `names` and `identityFails` are read through the fixture at
// each use, so they may still change afterwards.
struct HubRegistryTest : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    PeerInbox inbox;
    // Kept in the order of creation, so sessions[0] is the first connection made and
    // sessions.back() the newest. The shared pointers let a test look at a fake after its store
    // has let go of it.
    std::vector<std::shared_ptr<FakeHubSession>> sessions;
    std::function<void(FakeHubSession &)> configure = [](FakeHubSession &) {};
    ReconnectPolicy policy;
    // Without a value the registry takes the limit from the stored settings or its default.
    std::optional<int> limit;
    int identitiesMade = 0;
    bool identityFails = false;
    QHash<QString, QString> names; // host → address the fake resolver gives
    int resolving = 0;             // names being looked up by the system's resolver now
    // Declared last and so destroyed first, ahead of the defaults and the inbox it was built over.
    std::unique_ptr<HubRegistry> registry;

    void SetUp() override
    {
        // The key is made once per program, here rather than inside the first connection's wait.
        sharedIdentity();
        defaults = std::make_unique<UserDefaults>(dir.path());
    }
    void TearDown() override
    {
        // A test that stops before make() leaves no registry. Otherwise the stores are
        // disconnected first and get a moment to finish while the registry still exists; the
        // second spin follows its destruction, so that work still queued runs before the fixture's
        // members go.
        if (registry)
            for (HubBrowserStore *s : registry->stores())
                s->disconnect();
        spin(30);
        registry.reset();
        spin(10);
    }

    HubRegistry &make()
    {
        HubRegistry::Options options;
        options.maximumConnectedHubs = limit;
        options.reconnectPolicy = policy;
        // The attempt is counted before the pause, so callers that each started their own would
        // show up in `identitiesMade`. The 20 ms keep one attempt open long enough for other
        // callers to arrive in the middle of it.
        options.makeTLSIdentity = [this]() -> QCoro::Task<Result<HubRegistry::Identity, PeerTLSError>> {
            ++identitiesMade;
            co_await QCoro::sleepFor(20ms);
            if (identityFails)
                co_return Result<HubRegistry::Identity, PeerTLSError>::failure(PeerTLSError::Kind::keyGeneration);
            co_return sharedIdentity();
        };
        // `configure` runs before the registry sees the fake, so delays, errors and login states
        // it sets are in place for the connect.
        options.makeSession = [this] {
            auto f = std::make_shared<FakeHubSession>();
            f->state = connectedState();
            configure(*f);
            sessions.push_back(f);
            return std::shared_ptr<HubSessionPort>(f);
        };
        // The address is taken by value because the coroutine may be suspended in the lookup after
        // the caller's argument is gone. Hosts listed in `names` are answered without suspending
        // and do not touch `resolving`.
        options.resolveHost = [this](HubAddress address) -> QCoro::Task<std::optional<QString>> {
            if (names.contains(address.host()))
                co_return names.value(address.host());
            // Everything else through the system resolver, as the product does.
            ++resolving;
            const auto outcome = co_await HubEndpointResolver::resolve(address);
            // Lowered once the answer is there, whether the lookup succeeded or not, so a test
            // that waits for zero does not hang on a name that cannot be resolved.
            --resolving;
            co_return outcome.ok() ? std::optional<QString>(outcome->ip()) : std::nullopt;
        };
        // The new registry is built before the assignment releases an old one. A test that wants a
        // second registry over the same settings therefore resets the first one itself.
        registry = std::make_unique<HubRegistry>(*defaults, inbox, options);
        return *registry;
    }

    // Opens a hub through the registry and waits until its store is connected. It uses EXPECT
    // because the fatal ASSERT macros do not work in a function that returns a value; callers
    // check for the null pointer a refusal gives.
    HubBrowserStore *open(const QString &address)
    {
        const auto opened = registry->connect(address, QStringLiteral("tester"), QString(), HubTextEncoding::utf8,
                                              false, false);
        EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().errorDescription().toStdString());
        if (!opened.ok())
            return nullptr;
        HubBrowserStore *s = opened.value();
        EXPECT_TRUE(settles([s] { return s->isConnected(); }));
        return s;
    }

    // Builds an ending by hand. By default the hub was connected for ten seconds: long enough to
    // count as once connected, too short to reset the retry count. No value for `connectedFor`
    // means the connection never came up; `hubIP` is where the hub itself was reached, which the
    // redirect rules look at.
    static HubSessionEnding ending(const QString &address, HubFailure failure,
                                   std::optional<std::chrono::steady_clock::duration> connectedFor = 10s,
                                   std::optional<QString> redirect = std::nullopt,
                                   std::optional<QString> hubIP = std::nullopt)
    {
        // The address must be valid here, since value() is taken without a check.
        const HubConnectionConfiguration configuration(HubAddress::validating(address).value(), QStringLiteral("tester"),
                                                       QString(), HubTextEncoding::utf8);
        return HubSessionEnding{configuration, QUuid::createUuid(), failure, redirect, connectedFor, hubIP,
                                QStringLiteral("ended")};
    }

    // The session of `store` ends the way `e` says, as the store reports it.
    void end(HubBrowserStore *store, const HubSessionEnding &e)
    {
        // The real session is closed and waited for first, so the ending delivered by hand is the
        // one the registry judges, with no live session left beside it. A failed ASSERT leaves
        // this helper only, not the test that called it.
        store->disconnect();
        ASSERT_TRUE(settles([store] { return !store->hasSession(); }));
        store->onSessionEnded(store, e);
    }
};

TEST_F(HubRegistryTest, StartUpSettingsFallBackAndClamp)
{
    struct Case {
        std::optional<qint64> storedLimit;
        int limit;
        std::optional<qint64> storedPort;
        int port;
    };
    // The two settings treat bad values differently. The limit is clamped to 1 through 512, so
    // 1000 becomes 512 and -5 becomes 1. A port outside 1024 through 65535 is not moved to the
    // nearest end but replaced by the default: both 80 and 70000 give 3002.
    for (const Case &c : std::vector<Case>{{std::nullopt, 300, std::nullopt, 3002},
                                           {0, 1, 80, 3002},
                                           {-5, 1, 0, 3002},
                                           {1000, 512, 70000, 3002},
                                           {40, 40, 1024, 1024},
                                           {512, 512, 65535, 65535}}) {
        // Each case gets its own folder, so a setting without a stored value is really absent and
        // not left over from the case before.
        QTemporaryDir folder;
        UserDefaults stored(folder.path());
        if (c.storedLimit)
            stored.set(QStringLiteral("hubBrowser.maximumConnections.v1"), *c.storedLimit);
        if (c.storedPort)
            stored.set(QStringLiteral("hubBrowser.activePort.v1"), *c.storedPort);
        HubRegistry r(stored, inbox);
        EXPECT_EQ(r.maximumConnectedHubs(), c.limit) << c.storedLimit.value_or(-1);
        EXPECT_EQ(r.activePort(), c.port) << c.storedPort.value_or(-1);
    }

    // One visit is a number and the other a text. The registry starts with no visits at all, so
    // the entry for A is not taken over on its own either.
    QVariantMap visits{{A(), 12.5}, {B(), QStringLiteral("soon")}};
    defaults->set(QStringLiteral("hubBrowser.reserveVisits.v1"), visits);
    make();
    EXPECT_TRUE(registry->reserveVisits().isEmpty());
    // The clamped number is what gets stored, so the next start reads 512 and not 1000.
    registry->setConnectionLimit(1000);
    EXPECT_EQ(registry->maximumConnectedHubs(), 512);
    EXPECT_EQ(defaults->integer(QStringLiteral("hubBrowser.maximumConnections.v1")), 512);
    // A fresh registry already has one store, and that store is the active one, so active() can be
    // used before any hub was opened.
    EXPECT_EQ(registry->stores().size(), 1u);
    EXPECT_EQ(registry->active(), registry->stores().front());
}

TEST_F(HubRegistryTest, ConnectionLimitReservesAndReusesOpenHubs)
{
    limit = 1;
    make();
    HubBrowserStore *a = open(A());
    ASSERT_TRUE(a);
    // The single place is taken by A. Opening A again needs no further place and stays allowed,
    // while B would be a second hub.
    EXPECT_TRUE(registry->canConnect(A()));
    EXPECT_FALSE(registry->canConnect(B()));
    EXPECT_FALSE(registry->canConnect(QStringLiteral("not a hub")));

    const auto refused = registry->connect(B(), QStringLiteral("tester"), QString(), HubTextEncoding::utf8, false, true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().errorDescription(),
              L10n::tr(ru("Лимит подключений: {0}. Хаб остаётся в резерве.", QStringLiteral("1"))));

    // Opening the hub that is already up hands back its store instead of a busy refusal.
    const size_t made = sessions.size();
    const auto again = registry->connect(A(), QStringLiteral("tester"), QString(), HubTextEncoding::utf8, false, true);
    ASSERT_TRUE(again.ok()) << again.error().errorDescription().toStdString();
    EXPECT_EQ(again.value(), a);
    // No further fake was made, so the second call neither opened a new session nor replaced the
    // running one.
    EXPECT_EQ(sessions.size(), made);
    EXPECT_EQ(registry->stores().size(), 1u);
}

TEST_F(HubRegistryTest, DisablingAHubDisconnectsItAndForgetsItsRetry)
{
    make();
    HubBrowserStore *a = open(A());
    ASSERT_TRUE(a);
    registry->setDisabled(B(), false); // an unchanged set is still written, sorted
    EXPECT_EQ(defaults->stringList(QStringLiteral("hubBrowser.disabled.v1")), QStringList());
    // The status and canConnect() change at once, but the session closes over the event loop,
    // which is why its end is waited for.
    registry->setDisabled(A(), true);
    EXPECT_FALSE(registry->canConnect(A()));
    EXPECT_EQ(registry->status(A()), HubRegistry::Status::disabled);
    EXPECT_TRUE(settles([a] { return !a->hasSession(); }));
    registry->setDisabled(C(), true);
    // The stored list holds both hubs sorted by address.
    EXPECT_EQ(defaults->stringList(QStringLiteral("hubBrowser.disabled.v1")), (QStringList{A(), C()}));

    const auto refused = registry->connect(A(), QStringLiteral("tester"), QString(), HubTextEncoding::utf8, false, true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().errorDescription(), L10n::tr(ru("Хаб отключён. Включите его в списке хабов.")));

    // An ending of a disabled hub plans nothing.
    a->onSessionEnded(a, ending(A(), HubFailure::transport));
    // The same ending, a transport failure after ten seconds connected, plans a retry for an
    // enabled hub; being disabled takes precedence.
    EXPECT_TRUE(registry->retries().isEmpty());
}

TEST_F(HubRegistryTest, RetryDelaysDoubleToTheCeiling)
{
    struct Case {
        qint64 failures;
        qint64 seconds;
    };
    const ReconnectPolicy p;
    // The delay is 60 s doubled for each failure after the first: three failures give 60 * 2 * 2 =
    // 240 s, and four would give 480 s but stop at the ceiling of 300 s. Zero and negative counts
    // are treated like one failure.
    for (const Case &c : std::vector<Case>{{-5, 60}, {0, 60}, {1, 60}, {2, 120}, {3, 240}, {4, 300}, {20, 300}})
        EXPECT_EQ(p.delay(c.failures), std::chrono::seconds(c.seconds)) << c.failures;
    // With a ceiling of 10 s below the first delay of 60 s, the first delay wins, so a mistaken
    // policy cannot make retries come faster than that.
    ReconnectPolicy inverted;
    inverted.longestDelay = 10s;
    EXPECT_EQ(inverted.delay(5), 60s);
}

TEST_F(HubRegistryTest, RetryPlansCarryJitterAndResetAfterAStableSession)
{
    make();
    HubBrowserStore *a = open(A());
    ASSERT_TRUE(a);
    // The due time is judged against clock readings taken around each ending, so however long
    // the machine stalls in between, only the planned delay and its jitter decide.
    QDateTime before = QDateTime::currentDateTimeUtc();
    end(a, ending(A(), HubFailure::transport));
    QDateTime after = QDateTime::currentDateTimeUtc();
    const qint64 firstSeconds[] = {60, 120, 240};
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(registry->retries().contains(A()));
        const auto retry = registry->retries().value(A());
        EXPECT_EQ(retry.attempt, n);
        // Jitter only lengthens the delay, by up to a tenth. For the second attempt the due time
        // lies between 120 s after `before` and 132 s after `after`.
        EXPECT_GE(before.msecsTo(retry.due), firstSeconds[n - 1] * 1000);
        EXPECT_LE(after.msecsTo(retry.due), firstSeconds[n - 1] * 1100);
        // The third round only checks, so the count still stands at 3 when the long session below
        // ends.
        if (n < 3) {
            before = QDateTime::currentDateTimeUtc();
            // At 119 s the session is one second short of counting as stable, so the attempts keep
            // rising. A protocol failure is retried like a transport one.
            a->onSessionEnded(a, ending(A(), HubFailure::protocol, 119s));
            after = QDateTime::currentDateTimeUtc();
        }
    }
    // Two minutes connected: the count starts over.
    a->onSessionEnded(a, ending(A(), HubFailure::transport, 120s));
    // Without the reset this would be attempt 4.
    EXPECT_EQ(registry->retries().value(A()).attempt, 1);
    EXPECT_EQ(registry->status(A()), HubRegistry::Status::retrying);
    EXPECT_EQ(registry->statuses().value(A()), HubRegistry::Status::retrying);
    // Cancelling drops the failure count along with the plans, so a later failure starts again
    // with the shortest delay.
    registry->cancelRetries();
    EXPECT_TRUE(registry->retries().isEmpty());
    EXPECT_EQ(registry->failedAttempts(A()), 0);
}

TEST_F(HubRegistryTest, EndingsThatRetryingCannotMendAreNotRetried)
{
    make();
    HubBrowserStore *a = open(A());
    ASSERT_TRUE(a);
    QStringList told;
    registry->onProblem = [&told](const QString &, const QString &text) { told.append(text); };
    // A retry is planned first, so the password ending below has to remove an existing plan and
    // its count, not merely add none.
    end(a, ending(A(), HubFailure::transport));
    ASSERT_EQ(registry->failedAttempts(A()), 1);
    for (const HubFailure failure : {HubFailure::password, HubFailure::banned, HubFailure::refused,
                                     HubFailure::certificate}) {
        a->onSessionEnded(a, ending(A(), failure));
        EXPECT_TRUE(registry->retries().isEmpty());
        EXPECT_EQ(registry->failedAttempts(A()), 0);
    }
    // Never connected and not marked for auto-connect: not retried either.
    a->onSessionEnded(a, ending(A(), HubFailure::transport, std::nullopt));
    EXPECT_TRUE(registry->retries().isEmpty());

    a->onSessionEnded(a, ending(A(), HubFailure::password));
    // The problem text is the ending's own message followed by advice that fits the failure; the
    // same text goes to onProblem.
    const QString expected = QStringLiteral("ended") + L10n::tr(ru("\nПроверьте регистрацию, ник и пароль этого хаба."));
    EXPECT_EQ(registry->problems().value(A()), expected);
    EXPECT_EQ(told.back(), expected);
}

TEST_F(HubRegistryTest, ADueRetryReopensTheHubInItsOwnStore)
{
    // Set before make(), which copies the policy. The short delay lets the retry come due within
    // the test, and without jitter it is exactly 150 ms.
    policy.firstDelay = 150ms;
    policy.jitter = 0;
    make();
    HubBrowserStore *a = open(A());
    ASSERT_TRUE(a);
    end(a, ending(A(), HubFailure::transport));
    // Looked at before the wait below gives the event loop a turn, since the plan is used up when
    // the retry opens the hub.
    ASSERT_TRUE(registry->retries().contains(A()));
    ASSERT_TRUE(settles([&] { return a->isConnected(); }));
    EXPECT_TRUE(registry->retries().isEmpty());
    EXPECT_EQ(registry->stores().size(), 1u);
    EXPECT_EQ(registry->status(A()), HubRegistry::Status::connected);
}

TEST_F(HubRegistryTest, AHelperThatCouldNotStartThisTimeIsTriedAgainButAMissingOneIsNot)
{
    // A launch that failed for a passing reason ends the connection like a lost one: a hub
    // marked for auto-connect is tried again and connects. A helper that is not there at all
    // says so once and is not tried again.
    policy.firstDelay = 150ms;
    policy.jitter = 0;
    std::optional<HubError> firstAnswer;
    int made = 0;
    // Only the first session made after `made` is zero gets the prepared error, so a retry meets a
    // fake that connects normally. Setting `made` back to 0 arms it again for the second hub.
    configure = [&](FakeHubSession &s) {
        if (made++ == 0)
            s.connectError = firstAnswer;
    };
    make();
    // These connections fail before they were ever up, and such an ending is retried only for hubs
    // marked for auto-connect.
    ASSERT_TRUE(registry->favorites().add({favorite(A()), favorite(B())}).ok());
    // open() expects the hub to be connected and the wait to hold, which does not suit the helper
    // that is missing, so this one returns without waiting.
    const auto connect = [&](const QString &address) {
        const auto opened = registry->connect(address, QStringLiteral("tester"), QString(), HubTextEncoding::utf8,
                                              false, false);
        EXPECT_TRUE(opened.ok());
        return opened.ok() ? opened.value() : nullptr;
    };

    firstAnswer = HubError(HubError::Kind::launchFailed);
    HubBrowserStore *a = connect(A());
    ASSERT_TRUE(a);
    ASSERT_TRUE(settles([&] { return a->isConnected(); })) << a->error().value_or(QString()).toStdString();
    // One session that failed to launch and one for the retry.
    EXPECT_EQ(made, 2);

    made = 0;
    firstAnswer = HubError::unavailable(QStringLiteral("missing"));
    HubBrowserStore *b = connect(B());
    ASSERT_TRUE(b);
    // An error alone could still belong to an attempt in progress; together with an idle store it
    // means the attempt is over. Only then does the absence of a retry say anything.
    ASSERT_TRUE(settles([&] { return b->error().has_value() && !b->isBusy(); }));
    EXPECT_FALSE(b->isConnected());
    EXPECT_FALSE(registry->retries().contains(B()));
    EXPECT_EQ(made, 1);
}

TEST_F(HubRegistryTest, AutoConnectOrdersByPasswordThenQueuedWeight)
{
    make();
    registry->remembersPassword = [](const QString &address, const QString &) { return address == B(); };
    // B has no queued weight and still comes first, because a remembered password counts before
    // weight. A and C weigh the same and stay in the order they were given.
    registry->queuedHubWeights = [] { return QHash<QString, qint64>{{A(), 5}, {C(), 5}}; };
    const auto order = registry->orderedForConnection({favorite(A()), favorite(B()), favorite(C())});
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0].address, B());
    EXPECT_EQ(order[1].address, A());
    EXPECT_EQ(order[2].address, C());
}

TEST_F(HubRegistryTest, AutoConnectOpensMarkedHubsAndKeepsTheRestInReserve)
{
    limit = 2;
    make();
    ASSERT_TRUE(registry->favorites().add({favorite(A()), favorite(B()), favorite(C()), favorite(QStringLiteral("adc://127.0.0.1:4104/"), false)}).ok());
    registry->setAutoConnect(true);
    registry->autoConnectAtLaunch();
    registry->autoConnectAtLaunch(); // only the first call counts
    ASSERT_TRUE(registry->autoConnectRunning());
    ASSERT_TRUE(settles([&] { return !registry->autoConnectRunning(); }));
    const auto progress = registry->autoConnectProgress();
    ASSERT_TRUE(progress);
    // The fourth favorite is not marked and is not counted. C counts as started although the limit
    // turns it away, and being kept in reserve is not a failure.
    EXPECT_EQ(progress->total, 3);
    EXPECT_EQ(progress->started, 3);
    EXPECT_EQ(progress->failed, 0);
    EXPECT_FALSE(progress->isRunning);
    EXPECT_EQ(registry->connectedStores().size(), 2u);
    EXPECT_EQ(registry->problems().value(C()), L10n::tr(ru("В резерве: лимит {0} подключений", QStringLiteral("2"))));

    // An address that is no hub gets its own error, not the reserve text, even at the limit.
    const auto bad = favorite(QStringLiteral("dchub://"), true, QStringLiteral("Broken"));
    // The list names the hubs that could not be opened, each with its reason.
    const auto failures = registry->connect({bad}, false);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures.front().reason, HubAddress::validating(bad.address).error().errorDescription());
}

TEST_F(HubRegistryTest, AutoConnectRunWaitsWhileSomethingHoldsIt)
{
    make();
    ASSERT_TRUE(registry->favorites().add({favorite(A())}).ok());
    bool held = true;
    // The hook gives the reason for waiting, or nothing to let the run go on. It reads `held` by
    // reference, so the test releases the run by flipping the flag; nobody tells the registry,
    // which has to ask again by itself.
    registry->holdsAutoConnect = [&held]() -> std::optional<QString> {
        return held ? std::optional<QString>(QStringLiteral("importing")) : std::nullopt;
    };
    registry->startAutoConnect(false);
    // The progress may exist before the run has reached the hook, so both are tested, and in this
    // order, since `waitingFor` is read through the optional.
    ASSERT_TRUE(settles([&] { return registry->autoConnectProgress() && registry->autoConnectProgress()->waitingFor; }));
    EXPECT_EQ(registry->autoConnectProgress()->waitingFor, QStringLiteral("importing"));
    EXPECT_EQ(registry->connectedStores().size(), 0u);
    held = false;
    ASSERT_TRUE(settles([&] { return !registry->autoConnectRunning(); }));
    EXPECT_EQ(registry->connectedStores().size(), 1u);
    EXPECT_FALSE(registry->autoConnectProgress()->waitingFor);
}

TEST_F(HubRegistryTest, RedirectChainsStopLoopsProtocolChangesAndPrivateTargets)
{
    const QString pub = QStringLiteral("adc://hub.example.org:411/");
    const QString pubB = QStringLiteral("adc://second.example.org:411/");
    // Both outer hubs lead to public addresses and the third name into a private network. The
    // table answers for them, so the test does not depend on what a name server says.
    names.insert(QStringLiteral("hub.example.org"), QStringLiteral("8.8.8.8"));
    names.insert(QStringLiteral("second.example.org"), QStringLiteral("8.8.4.4"));
    names.insert(QStringLiteral("inside.example.org"), QStringLiteral("10.1.2.3"));
    make();
    HubBrowserStore *s = registry->stores().front();
    // Delivers a redirect from one hub to another. `hubIP` is public by default, which is what
    // makes private targets forbidden.
    const auto redirect = [&](const QString &from, const QString &to, const QString &hubIP = QStringLiteral("8.8.8.8")) {
        s->disconnect(); // the hub ends it: the redirect chain stays
        settles([s] { return !s->hasSession(); });
        auto e = ending(from, HubFailure::redirect, 10s, to, hubIP);
        e.message.clear(); // no words of the hub's own after the texts
        s->onSessionEnded(s, e);
        // A name the system resolves is looked up away from this thread; what the registry
        // makes of the answer follows at once when it comes.
        ASSERT_TRUE(settles([&] { return resolving == 0; }));
    };
    // The placeholder %1 is put into the translated text once and filled with each target below.
    const QString priv = L10n::tr(ru("Хаб переадресует во внутреннюю сеть ({0}), переход отклонён.", QStringLiteral("%1")));
    // Numeric shorthands are no hub address at all; every other way into a private network is
    // found by where the name leads.
    for (const QString &to : {QStringLiteral("adc://127.1:411"), QStringLiteral("adc://2130706433:411")}) {
        redirect(pub, to);
        EXPECT_EQ(registry->problems().value(pub),
                  L10n::tr(ru("Хаб переадресует на «{0}», такой адрес не поддерживается.", to)));
    }
    for (const QString &to : {QStringLiteral("adc://LOCALHOST:411"), QStringLiteral("adc://0x7f.0.0.1:411"),
                             QStringLiteral("adc://inside.example.org:411"), QStringLiteral("adc://192.168.1.1:411"),
                             QStringLiteral("adc://198.18.0.1:411")}) {
        redirect(pub, to);
        // The text shows the target in canonical form and not as the hub wrote it, hence the
        // validation here as well.
        const auto target = HubAddress::validating(to);
        ASSERT_TRUE(target.ok()) << to.toStdString();
        EXPECT_EQ(registry->problems().value(pub), priv.arg(target->canonicalURL())) << to.toStdString();
        EXPECT_FALSE(registry->redirectedTo().contains(pub));
    }
    // From a hub that is itself inside the network, a private target is fine.
    redirect(QStringLiteral("adc://127.0.0.1:4101/"), QStringLiteral("adc://127.0.0.1:4102/"), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(registry->redirectedTo().value(QStringLiteral("adc://127.0.0.1:4101/")), QStringLiteral("adc://127.0.0.1:4102/"));

    // The target is public, but it changes the protocol from adc to dchub, so it is not followed
    // and the problem names it.
    redirect(pub, QStringLiteral("dchub://second.example.org:411"));
    EXPECT_TRUE(registry->problems().value(pub).contains(QStringLiteral("dchub://second.example.org")));
    EXPECT_FALSE(registry->redirectedTo().contains(pub));

    redirect(pub, pub);
    EXPECT_EQ(registry->problems().value(pub), L10n::tr(ru("Хаб переадресует сам на себя.")));

    redirect(pub, QStringLiteral("not an address"));
    EXPECT_EQ(registry->problems().value(pub),
              L10n::tr(ru("Хаб переадресует на «{0}», такой адрес не поддерживается.", QStringLiteral("not an address"))));

    // A → B is followed; B → A goes round in a circle.
    redirect(pub, pubB);
    EXPECT_EQ(registry->redirectedTo().value(pub), pubB);
    // Connected where the name led when it was judged, and judged again by the session should
    // it have to look the name up itself.
    ASSERT_TRUE(settles([&] { return sessions.back()->connectedWith.has_value(); }));
    EXPECT_EQ(sessions.back()->connectedWith->address().canonicalURL(), pubB);
    EXPECT_EQ(sessions.back()->connectedWith->endpoint(), HubEndpoint::make(QStringLiteral("8.8.4.4"), 411).value());
    EXPECT_TRUE(sessions.back()->connectedWith->publicOnly());
    // The chain is kept under the address it has reached. That is how an ending of the second hub
    // can be compared with the hubs passed before it.
    EXPECT_TRUE(registry->hasRedirectChain(pubB));
    redirect(pubB, pub, QStringLiteral("8.8.4.4"));
    EXPECT_EQ(registry->problems().value(pubB), L10n::tr(ru("Хаб переадресует по кругу, переход остановлен.")));
    EXPECT_TRUE(registry->retries().isEmpty());
}

TEST_F(HubRegistryTest, LeavingTLSKeepsTheNoticeAndTypesNoSavedPassword)
{
    names.insert(QStringLiteral("hub.example.org"), QStringLiteral("8.8.8.8"));
    make();
    int reads = 0;
    // A password is remembered for this hub, so the registry would have one to read if it did not
    // hold back.
    registry->remembersPassword = [](const QString &, const QString &) { return true; };
    registry->readSavedPassword = [&reads](QString, QString) -> QCoro::Task<SavedPasswordRead> {
        ++reads;
        co_return SavedPasswordRead(QStringLiteral("secret"));
    };
    // Both schemes speak the same protocol, so the change is allowed, but the target no longer
    // uses TLS.
    HubBrowserStore *s = registry->stores().front();
    s->onSessionEnded(s, ending(QStringLiteral("nmdcs://hub.example.org:411/"), HubFailure::redirect, 10s,
                                QStringLiteral("dchub://hub.example.org:412"), QStringLiteral("8.8.8.8")));
    ASSERT_TRUE(settles([&] { return registry->redirectedTo().contains(QStringLiteral("nmdcs://hub.example.org:411/")); }));
    ASSERT_FALSE(sessions.empty());
    ASSERT_TRUE(settles([&] { return sessions.back()->connectedWith.has_value(); }));
    EXPECT_TRUE(sessions.back()->connectedWith->password().isEmpty());
    // The saved password is not even read, rather than read and then left out of the connection.
    EXPECT_EQ(reads, 0);
    // The notice has to survive the start of the new connection in the same store, or the user
    // would not learn that TLS was left.
    ASSERT_TRUE(s->notice());
    EXPECT_TRUE(s->notice()->contains(L10n::tr(ru(", дальше без TLS"))));
}

TEST_F(HubRegistryTest, ReserveOpensTheLeastRecentlyVisitedHubAlternatingGroups)
{
    make();
    ASSERT_TRUE(registry->favorites().add({favorite(A()), favorite(B())}).ok());
    registry->publicDiscoveryHubs = [] { return std::vector<HubFavorite>{favorite(C(), false)}; };
    registry->setAutoConnect(true);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Nothing happens before auto-connect switched the reserve on.
    EXPECT_FALSE(registry->connectNextReserve(now));
    // A run that was stopped can be started again at once; the wait below is for the second one.
    registry->startAutoConnect(false);
    registry->stopAutoConnect();
    registry->startAutoConnect(true);
    ASSERT_TRUE(settles([&] { return !registry->autoConnectRunning(); }));
    // A and B are open already; the public hub C is the one left. Its name was judged by an
    // earlier lookup: the session judges the address it connects to.
    EXPECT_FALSE(sessions.back()->connectedWith->publicOnly());
    EXPECT_EQ(registry->connectNextReserve(now), C());
    // The session exists before it is told to connect, so `connectedWith` is tested before its
    // address is read.
    ASSERT_TRUE(settles([&] { return sessions.back()->connectedWith && sessions.back()->connectedWith->address().canonicalURL() == C(); }));
    // C came from public discovery and not from the user's own favorites, so its session is
    // limited to public addresses. The fake records that option and connects to the loopback
    // address all the same.
    EXPECT_TRUE(sessions.back()->connectedWith->publicOnly());
    // With A, B and C open there is no candidate left, and the result is empty.
    EXPECT_FALSE(registry->connectNextReserve(now));
    EXPECT_TRUE(registry->reserveVisits().contains(C()));
    // Opening C records the visit, which rules it out for another turn at that time.
    EXPECT_FALSE(registry->mayExplore(C(), now));
}

TEST_F(HubRegistryTest, AutoConnectOpensTheNextHubOnlyWhileAtMostThreeLogIn)
{
    // Each login takes two seconds, so the logins overlap and the gate between them can be
    // observed.
    configure = [](FakeHubSession &f) { f.delays.insert(QStringLiteral("connect"), 2000ms); };
    make();
    std::vector<HubFavorite> marked;
    for (int port = 4101; port <= 4105; ++port)
        marked.push_back(favorite(QStringLiteral("adc://127.0.0.1:%1/").arg(port)));
    ASSERT_TRUE(registry->favorites().add(marked).ok());
    registry->startAutoConnect(false);
    // With three logins pending a fourth hub is still opened; with four pending the fifth has to
    // wait.
    ASSERT_TRUE(settles([&] { return sessions.size() == 4; }));
    // Half a second is well below the two seconds of a login, so a fifth session in this time
    // would mean that the gate did not hold.
    spin(500);
    EXPECT_EQ(sessions.size(), 4u) << "a fifth login waits for one of four";
    ASSERT_TRUE(settles([&] { return sessions.size() == 5; }));
    ASSERT_TRUE(settles([&] { return !registry->autoConnectRunning(); }));
    EXPECT_EQ(registry->autoConnectProgress()->started, 5);
}

TEST_F(HubRegistryTest, AtTheLimitTheReserveRotatesOutAnIdleHubAtMostOnceAMinute)
{
    limit = 2;
    make();
    ASSERT_TRUE(registry->favorites().add({favorite(A()), favorite(B()), favorite(C())}).ok());
    registry->setAutoConnect(true);
    // Each hub may be rotated out as far as this hook goes, so the selection and the time
    // connected decide.
    registry->canRotateIdleHub = [](const QString &) { return true; };
    registry->startAutoConnect(true);
    ASSERT_TRUE(settles([&] { return !registry->autoConnectRunning(); }));
    // A run may be over while its last logins are still going on, so the connections are waited
    // for separately.
    ASSERT_TRUE(settles([&] { return registry->status(A()) == HubRegistry::Status::connected &&
                                        registry->status(B()) == HubRegistry::Status::connected; }));
    ASSERT_EQ(registry->status(C()), HubRegistry::Status::offline);
    registry->select(registry->store(A())); // the hub on screen is never rotated out

    // Ten minutes on: B has had its time, C gets its turn in B's place.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(700);
    ASSERT_TRUE(completes([&] { return registry->exploreReserve(later); }));
    EXPECT_EQ(registry->status(A()), HubRegistry::Status::connected);
    EXPECT_EQ(registry->status(B()), HubRegistry::Status::offline);
    // C may still be logging in when exploreReserve() returns, so the check is only that it is no
    // longer offline.
    EXPECT_NE(registry->status(C()), HubRegistry::Status::offline);
    EXPECT_FALSE(registry->mayExplore(B(), later));
    // After its turn B has to sit out for a while: it is barred at `later` and allowed again half
    // an hour after that.
    EXPECT_TRUE(registry->mayExplore(B(), later.addSecs(1800)));

    // Within the minute nothing rotates, even with a hub to spare.
    ASSERT_TRUE(settles([&] { return registry->status(C()) == HubRegistry::Status::connected; }));
    ASSERT_TRUE(completes([&] { return registry->exploreReserve(later.addSecs(30)); }));
    EXPECT_EQ(registry->status(C()), HubRegistry::Status::connected);
    EXPECT_EQ(registry->status(A()), HubRegistry::Status::connected);
}

TEST_F(HubRegistryTest, DatagramsGoToTheHubTheyNameOrToEveryHub)
{
    make();
    HubBrowserStore *a = open(A());
    HubBrowserStore *b = open(B());
    ASSERT_TRUE(a && b);
    ASSERT_EQ(sessions.size(), 2u);
    // The endpoints the two hubs were reached at. A search result ends with its hub's address in
    // brackets, and routing compares that with these.
    sessions[0]->resolved = HubEndpoint::make(QStringLiteral("1.2.3.4"), 411).value();
    sessions[1]->resolved = HubEndpoint::make(QStringLiteral("5.6.7.8"), 411).value();
    // The literal is split after \x05 because a hex escape takes in as many hex digits as follow
    // it; written in one piece, the 10 would become part of the escape.
    const ActiveModeListener::Datagram named{"$SR bob file\x05" "10 1/2\x05TTH:X (1.2.3.4:411)|", QStringLiteral("9.9.9.9")};
    registry->route(named);
    EXPECT_TRUE(sessions[0]->posted.isEmpty()) << "dropped while active mode is off";

    // Listening on a port free a moment ago.
    const int port = kxtest::freePort(true);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(registry->setActivePort(port));
    ASSERT_TRUE(completes([&] { return registry->startActiveMode(); }));
    // Another process can take the port between finding it free and listening on it. That says
    // nothing about the registry, so the test is skipped and not failed.
    if (registry->connectivity().kind != ActiveModeListener::State::Kind::listening)
        GTEST_SKIP() << "the port was taken meanwhile";
    EXPECT_FALSE(registry->setActivePort(port + 1)) << "no port change while listening";

    registry->route(named);
    EXPECT_EQ(sessions[0]->posted.size(), 1);
    EXPECT_EQ(sessions[1]->posted.size(), 0);
    // None of these three names a known hub: the first gives an address neither hub has, the
    // second no hub at all, the third a name instead of an address. Each goes to both hubs, which
    // makes 1 + 3 = 4 for the first hub and 3 for the second.
    registry->route({"$SR bob file\x05" "10 1/2\x05TTH:X (9.9.9.9:411)|", QStringLiteral("9.9.9.9")});
    registry->route({"URES SI1 FNfile", QStringLiteral("9.9.9.9")});
    registry->route({"$SR bob file\x05" "10 1/2\x05TTH:X (hubname:411)|", QStringLiteral("9.9.9.9")});
    EXPECT_EQ(sessions[0]->posted.size(), 4);
    EXPECT_EQ(sessions[1]->posted.size(), 3);

    // Every hub hears the port and this run's keyprint.
    ASSERT_TRUE(settles([&] {
        for (const auto &f : sessions) {
            bool heard = false;
            // The list of performed commands holds other kinds too; get_if gives null for those.
            // Both hubs must have heard this very port, not just some Listen command.
            for (const HubCommand &c : f->performed)
                if (const auto *l = std::get_if<HubCommand::Listen>(&c.value()); l && l->port == port)
                    heard = true;
            if (!heard)
                return false;
        }
        return true;
    }));
    EXPECT_EQ(registry->tlsState().keyprint, sharedIdentity()->keyprint());
    EXPECT_TRUE(registry->tlsState().capable);

    // The system takes the port away: the registry hears it, and every hub is told port 0.
    ASSERT_TRUE(takeListenerAway(port));
    ASSERT_TRUE(settles([&] { return registry->connectivity().kind == ActiveModeListener::State::Kind::failed; }));
    // The last Listen command counts, since the earlier one with the real port stays in the list.
    // A hub that got none gives no value, which does not compare equal to 0.
    const auto lastPort = [](const FakeHubSession &f) {
        std::optional<qint64> last;
        for (const HubCommand &c : f.performed)
            if (const auto *l = std::get_if<HubCommand::Listen>(&c.value()))
                last = l->port;
        return last;
    };
    EXPECT_TRUE(settles([&] { return lastPort(*sessions[0]) == 0 && lastPort(*sessions[1]) == 0; }));
    registry->route(named);
    EXPECT_EQ(sessions[0]->posted.size(), 4) << "nothing is routed once the port is gone";

    // Stopping also works from the failed state and leads back to off.
    ASSERT_TRUE(completes([&] { return registry->stopActiveMode(); }));
    EXPECT_EQ(registry->connectivity().kind, ActiveModeListener::State::Kind::off);
}

TEST_F(HubRegistryTest, OneTLSAttemptServesEveryCallerAndAFailureIsKept)
{
    make();
    // Starts several callers without awaiting any of them, so that they overlap, and then waits
    // until each has returned.
    const auto prepareTogether = [this](int callers) {
        // The count is shared with the coroutines, so one that finishes after a wait that gave up
        // does not write to a variable that is gone.
        auto done = std::make_shared<int>(0);
        // Each coroutine gets its values as parameters, which are copied into its frame. Captures
        // would belong to the temporary lambda, which is destroyed while the coroutine is still
        // suspended.
        for (int i = 0; i < callers; ++i)
            [](HubRegistry *r, std::shared_ptr<int> count) -> QCoro::Task<> {
                co_await r->prepareTLS();
                ++*count;
            }(registry.get(), done);
        return settles([done, callers] { return *done == callers; });
    };
    ASSERT_TRUE(prepareTogether(3));
    EXPECT_EQ(identitiesMade, 1);
    EXPECT_TRUE(registry->tlsIdentity());

    registry->setRequireTLS(true);
    EXPECT_TRUE(inbox.requireTLS);
    EXPECT_EQ(defaults->boolValue(QStringLiteral("connectivity.requireTLS.v1")), true);

    // The first registry is destroyed before the second is made over the same defaults and inbox.
    registry.reset();
    identityFails = true;
    identitiesMade = 0;
    make();
    EXPECT_TRUE(inbox.requireTLS) << "the stored requirement reaches the inbox at start";
    ASSERT_TRUE(prepareTogether(2));
    // The failure is shared like a success: the second caller does not start another attempt.
    EXPECT_EQ(identitiesMade, 1);
    EXPECT_TRUE(registry->tlsFailure());
    EXPECT_FALSE(registry->tlsState().capable);
    EXPECT_TRUE(registry->tlsState().keyprint.isEmpty());
    // The requirement stays on without an identity; it is not relaxed because TLS cannot be
    // offered.
    EXPECT_TRUE(registry->tlsState().required);
}

TEST_F(HubRegistryTest, TenStoreChangesInAQuarterSecondMakeOnePublishPass)
{
    make();
    HubBrowserStore *a = open(A());
    ASSERT_TRUE(a);
    // The passes of connecting are over once none came in three pauses in a row, however late a
    // busy machine runs them.
    const int pause = int(HubRegistry::coalescing.count()) + 100;
    // A pass during a pause sets `quiet` back to zero, so only three quiet pauses in a row end the
    // loop. The cap of 100 rounds keeps it from running forever if passes keep coming.
    for (int quiet = 0, tries = 0; quiet < 3 && tries < 100; ++tries) {
        const qint64 passes = registry->publishPasses();
        spin(pause);
        quiet = registry->publishPasses() == passes ? quiet + 1 : 0;
    }
    const qint64 before = registry->publishPasses();
    QSignalSpy changes(registry.get(), &HubRegistry::changed);
    // Each text differs from the one before, so these are ten real changes. They are made without
    // returning to the event loop in between, well inside one coalescing interval.
    for (int i = 0; i < 10; ++i)
        a->setNotice(QStringLiteral("notice %1").arg(i));
    ASSERT_TRUE(settles([&] { return registry->publishPasses() > before && changes.count() > 0; }));
    spin(2 * pause); // room for a second pass, which must not come
    EXPECT_EQ(registry->publishPasses() - before, 1);
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(HubRegistryTest, HubCountsLeaveOutTheHubTheyAreSentTo)
{
    make();
    int n = 0;
    // Set after make(), which works because the session factory looks `configure` up for each new
    // fake. The first hub sees us as operator and registered, the second as registered only, the
    // third as neither.
    configure = [&n](FakeHubSession &f) {
        f.state.op = n == 0;
        f.state.registered = n <= 1;
        ++n;
    };
    HubBrowserStore *op = open(A());
    HubBrowserStore *reg = open(B());
    HubBrowserStore *normal = open(C());
    ASSERT_TRUE(op && reg && normal);
    const auto counts = registry->hubCounts();
    // The fields run normal, registered, operator. The first hub is both operator and registered
    // but is counted once, as operator.
    EXPECT_EQ(counts, (HubCounts{1, 1, 1}));
    registry->publishHubCount();
    const auto lastCounts = [](const FakeHubSession &f) -> std::optional<HubCounts> {
        // Starting from the login's counts covers a hub that was told the right numbers when it
        // connected and got no command since.
        std::optional<HubCounts> last = f.connectOptions.hubCounts; // what the login announced
        for (const HubCommand &c : f.performed)
            if (const auto *h = std::get_if<HubCommand::HubCountsCase>(&c.value()))
                last = h->counts;
        return last;
    };
    ASSERT_TRUE(settles([&] { return lastCounts(*sessions[0]) == HubCounts{1, 1, 0} && lastCounts(*sessions[1]) == HubCounts{1, 0, 1}; }));
    // Each hub's own place is taken off: the operator hub hears {1, 1, 0}, the registered one {1,
    // 0, 1} and the normal one {0, 1, 1}.
    EXPECT_EQ(lastCounts(*sessions[0]), (HubCounts{1, 1, 0}));
    EXPECT_EQ(lastCounts(*sessions[1]), (HubCounts{1, 0, 1}));
    EXPECT_EQ(lastCounts(*sessions[2]), (HubCounts{0, 1, 1}));
}

} // namespace

TEST(HubRegistryLocal, TellsLocalAndPrivateHostsByTheirText)
{
    // Besides the names, the list holds both ends of the blocks 100.64 to 100.127 and 172.16 to
    // 172.31.
    for (const char *host : {"localhost", "printer.local", "a.localhost", "0.1.2.3", "10.0.0.1", "100.64.0.1",
                             "100.127.255.255", "127.0.0.1", "169.254.1.1", "172.16.0.1", "172.31.255.255",
                             "192.168.1.1"})
        EXPECT_TRUE(HubRegistry::isLocal(QString::fromLatin1(host))) << host;
    // First the neighbours just outside those blocks, then texts that are not four plain numbers
    // up to 255: a leading zero, three or five parts, an empty part, 256. They count as names, not
    // as local addresses. The comparison of names is case-sensitive, so LOCALHOST does not match.
    for (const char *host : {"100.63.0.1", "100.128.0.1", "169.253.1.1", "172.15.0.1", "172.32.0.1", "192.169.0.1",
                             "8.8.8.8", "010.0.0.1", "10.0.0", "10.0.0.1.5", "10..0.1", "256.1.1.1", "LOCALHOST",
                             "hubone"})
        EXPECT_FALSE(HubRegistry::isLocal(QString::fromLatin1(host))) << host;
    // The redirect guard is stricter: letter case and every block a peer is refused in count too.
    for (const char *host : {"LOCALHOST", "Printer.LOCAL", "198.18.0.1", "203.0.113.5", "224.0.0.1", "192.0.2.1"})
        EXPECT_TRUE(HubRegistry::isInternal(QString::fromLatin1(host))) << host;
    // A name says nothing about where it leads, so it is not internal by its text; the redirect
    // check resolves it to find out.
    for (const char *host : {"8.8.8.8", "hubone", "hub.example.org"})
        EXPECT_FALSE(HubRegistry::isInternal(QString::fromLatin1(host))) << host;
}
