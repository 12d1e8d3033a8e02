#include "BrindleApp/hublink/HubSocketRelay.h"

#include "AppLocalization/L10n.h"
#include "HubTestPeers.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <sys/wait.h>

using namespace std::chrono_literals;
using namespace peers;

namespace {

const QString token = QStringLiteral("0123456789abcdef0123456789abcdef");

HubEndpoint local(quint16 port) { return HubEndpoint::make(QStringLiteral("127.0.0.1"), port).value(); }

// Deadlines far beyond anything the tests wait for, so that a close or an end they see comes of
// what they do, never of a deadline a loaded machine let pass meanwhile; the tests of the
// deadlines set their own.
HubSocketRelay::Options patient()
{
    HubSocketRelay::Options o;
    o.clientDeadline = 120s;
    o.authenticationDeadline = 120s;
    o.connectDeadline = 120s;
    return o;
}

// How long a test waits for what should come at once: only a slow machine takes more than a
// moment, and the deadlines above are far later.
constexpr int waitMs = 30000;

QCoro::Task<std::optional<Result<int, HubError>>> started(HubSocketRelay &relay, std::stop_token cancel)
{
    co_return co_await relay.start(cancel);
}

Result<int, HubError> start(HubSocketRelay &relay, std::stop_token cancel = {})
{
    return *QCoro::waitFor(started(relay, cancel));
}

quint16 startedPort(HubSocketRelay &relay)
{
    const auto port = start(relay);
    EXPECT_TRUE(port.ok());
    return port.ok() ? quint16(port.value()) : 0;
}

void stop(HubSocketRelay &relay) { QCoro::waitFor(relay.stop()); }

HubError unavailable(const LocalizedMessage &m) { return HubError::unavailable(L10n::tr(m)); }

bool endsWith(HubSocketRelay &relay, const HubError &error, int ms = waitMs)
{
    if (!waitUntil([&] { return relay.ending().has_value(); }, ms))
        return false;
    EXPECT_EQ(relay.ending()->kind(), error.kind());
    EXPECT_EQ(relay.ending()->payload(), error.payload());
    return *relay.ending() == error;
}

bool refusesConnections(quint16 port)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return true;
    // A connection to a free port in the ephemeral range can, rarely, meet itself.
    sockaddr_in mine {}, peer {};
    socklen_t a = sizeof mine, b = sizeof peer;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&mine), &a);
    ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &b);
    ::close(fd);
    return mine.sin_port == peer.sin_port;
}

// A client that authenticates and closes its socket at the end of the scope.
struct Client {
    int fd;
    explicit Client(quint16 port) : fd(connectTo(port)) {}
    ~Client()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}

TEST(HubSocketRelay, HandshakeOneByteAtATimeThenTrafficFlowsBothWays)
{
    TestHub hub;
    HubSocketRelay relay(local(hub.port()), token, std::nullopt, patient());
    const quint16 port = startedPort(relay);
    ASSERT_GT(port, 0);
    Client c(port);
    ASSERT_GE(c.fd, 0);
    for (char byte : handshake(token)) {
        ASSERT_TRUE(sendAll(c.fd, QByteArray(1, byte)));
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(sendAll(c.fd, "HSUP ADBASE ADTIGR\n"));
    EXPECT_EQ(readSome(c.fd, 19, waitMs), QByteArray("HSUP ADBASE ADTIGR\n"));
    EXPECT_EQ(hub.received(), QByteArray("HSUP ADBASE ADTIGR\n"));
    EXPECT_FALSE(relay.ending().has_value());
    EXPECT_FALSE(relay.report()->report().has_value()); // plain hubs have no TLS facts
    stop(relay);
    EXPECT_TRUE(closedWithin(c.fd, waitMs));
    EXPECT_EQ(relay.ending(), HubError(HubError::Kind::stopped));
}

TEST(HubSocketRelay, HubBytesSentWithTheLineReachTheHubFirst)
{
    TestHub hub;
    HubSocketRelay relay(local(hub.port()), token, std::nullopt, patient());
    Client c(startedPort(relay));
    ASSERT_TRUE(sendAll(c.fd, handshake(token) + "ABCDEFGHIJKLM"));
    ASSERT_EQ(readSome(c.fd, 13, waitMs), QByteArray("ABCDEFGHIJKLM"));
    ASSERT_TRUE(sendAll(c.fd, "NOP"));
    EXPECT_EQ(readSome(c.fd, 3, waitMs), QByteArray("NOP"));
    EXPECT_EQ(hub.received(), QByteArray("ABCDEFGHIJKLMNOP"));
    EXPECT_EQ(hub.accepted(), 1);
}

TEST(HubSocketRelay, WrongHandshakesAreClosedAtTheFirstWrongByteAndTheEighthEndsTheRelay)
{
    TestHub hub;
    HubSocketRelay relay(local(hub.port()), token, std::nullopt, patient());
    const quint16 port = startedPort(relay);
    const QByteArray good = handshake(token);

    QByteArray wrong40 = good.left(39) + (good[39] == 'a' ? "b" : "a"); // the 40th byte differs
    QByteArray upper = good;
    upper.replace(18, 32, token.toUpper().toLatin1());
    const QByteArray carriageReturn = good.left(50) + "\r\n";
    const QByteArray wrongPrefix = "VorrenHubRelay-v2 " + token.toLatin1() + "\n";
    for (const QByteArray &attempt : {wrong40, upper, carriageReturn, wrongPrefix}) {
        SCOPED_TRACE(attempt.toStdString());
        Client c(port);
        ASSERT_TRUE(sendAll(c.fd, attempt)); // nothing after the wrong byte is needed
        EXPECT_TRUE(closedWithin(c.fd, waitMs));
    }
    // Three more wrong tries (seven in all) still leave the helper its chance.
    for (int i = 0; i < 3; ++i) {
        Client c(port);
        sendAll(c.fd, "X");
        EXPECT_TRUE(closedWithin(c.fd, waitMs));
    }
    EXPECT_FALSE(relay.ending().has_value());
    {
        Client c(port);
        sendAll(c.fd, "Y");
        EXPECT_TRUE(closedWithin(c.fd, waitMs));
    }
    EXPECT_TRUE(endsWith(relay, unavailable(ru("не удалось подтвердить локальное подключение"))));
    EXPECT_TRUE(refusesConnections(port));
    EXPECT_EQ(hub.accepted(), 0);
}

TEST(HubSocketRelay, AfterSevenWrongTriesTheHelperStillGetsThrough)
{
    TestHub hub;
    HubSocketRelay relay(local(hub.port()), token, std::nullopt, patient());
    const quint16 port = startedPort(relay);
    for (int i = 0; i < 7; ++i) {
        Client c(port);
        sendAll(c.fd, "V0");
        EXPECT_TRUE(closedWithin(c.fd, waitMs));
    }
    Client c(port);
    ASSERT_TRUE(sendAll(c.fd, handshake(token) + "ping"));
    EXPECT_EQ(readSome(c.fd, 4, waitMs), QByteArray("ping"));
}

TEST(HubSocketRelay, ASecondConnectionDuringAuthenticationIsClosedAndCounts)
{
    TestHub hub;
    HubSocketRelay relay(local(hub.port()), token, std::nullopt, patient());
    const quint16 port = startedPort(relay);
    Client first(port);
    ASSERT_TRUE(sendAll(first.fd, handshake(token).left(10)));
    {
        Client second(port);
        EXPECT_TRUE(closedWithin(second.fd, waitMs));
    }
    ASSERT_TRUE(sendAll(first.fd, handshake(token).mid(10) + "hi"));
    EXPECT_EQ(readSome(first.fd, 2, waitMs), QByteArray("hi"));
    EXPECT_FALSE(relay.ending().has_value());
}

TEST(HubSocketRelay, TheEighthConnectionWhileOneAuthenticatesEndsTheRelay)
{
    TestHub hub;
    HubSocketRelay relay(local(hub.port()), token, std::nullopt, patient());
    const quint16 port = startedPort(relay);
    Client pending(port);
    ASSERT_TRUE(sendAll(pending.fd, "Vorren"));
    for (int i = 2; i <= 7; ++i) {
        Client extra(port);
        EXPECT_TRUE(closedWithin(extra.fd, waitMs));
    }
    EXPECT_FALSE(relay.ending().has_value());
    Client eighth(port);
    EXPECT_TRUE(closedWithin(eighth.fd, waitMs));
    EXPECT_TRUE(endsWith(relay, unavailable(ru("слишком много локальных подключений"))));
    EXPECT_TRUE(closedWithin(pending.fd, waitMs));
}

QElapsedTimer startedClock()
{
    QElapsedTimer clock;
    clock.start();
    return clock;
}

// A relay started with `o`, its clock started before the relay's own (so that no delay in handing
// the port over can make a deadline look early; Qt's timers may fire up to 5 % early), and a
// helper connected to it that sends nothing.
struct SilentHelper {
    SilentHelper(quint16 hubPort, const HubSocketRelay::Options &o)
        : relay(local(hubPort), token, std::nullopt, o), clock(startedClock()), port(startedPort(relay)), silent(port)
    {
    }
    HubSocketRelay relay;
    QElapsedTimer clock;
    quint16 port;
    Client silent;
};

// Each deadline apart, the other one far off, so that what is seen can only come of the one under
// test however late a loaded machine lets it fire: a silent helper is closed at its own deadline
// while the relay goes on; a relay no helper got through to ends at its deadline, a silent
// connection pending or not.
TEST(HubSocketRelay, SilentHelpersAreClosedAndNoHelperEndsTheRelayInTime)
{
    TestHub hub;
    {
        HubSocketRelay::Options o = patient();
        o.authenticationDeadline = 200ms;
        SilentHelper s(hub.port(), o);
        EXPECT_TRUE(closedWithin(s.silent.fd, waitMs));
        EXPECT_GE(s.clock.elapsed(), 190);
        EXPECT_FALSE(s.relay.ending().has_value());
        // The helper that comes next still gets through.
        Client c(s.port);
        ASSERT_TRUE(sendAll(c.fd, handshake(token) + "x"));
        EXPECT_EQ(readSome(c.fd, 1, waitMs), QByteArray("x"));
    }
    {
        HubSocketRelay::Options o = patient();
        o.clientDeadline = 1500ms;
        SilentHelper s(hub.port(), o);
        EXPECT_TRUE(endsWith(s.relay, HubError::Kind::timeout));
        EXPECT_GE(s.clock.elapsed(), 1425);
        EXPECT_TRUE(closedWithin(s.silent.fd, waitMs));
        EXPECT_TRUE(refusesConnections(s.port));
    }
}

TEST(HubSocketRelay, AfterAuthenticationTheListenerIsGone)
{
    TestHub hub;
    HubSocketRelay relay(local(hub.port()), token, std::nullopt, patient());
    const quint16 port = startedPort(relay);
    Client c(port);
    ASSERT_TRUE(sendAll(c.fd, handshake(token) + "x"));
    ASSERT_EQ(readSome(c.fd, 1, waitMs), QByteArray("x"));
    EXPECT_TRUE(refusesConnections(port));
    EXPECT_FALSE(relay.ending().has_value());
}

TEST(HubSocketRelay, ALineFollowedByTheEndOpensNoHubConnection)
{
    TestHub hub;
    HubSocketRelay relay(local(hub.port()), token, std::nullopt, patient());
    Client c(startedPort(relay));
    ASSERT_TRUE(sendAll(c.fd, handshake(token)));
    ::shutdown(c.fd, SHUT_WR);
    EXPECT_TRUE(endsWith(relay, HubError::Kind::stopped));
    std::this_thread::sleep_for(100ms);
    // When the end arrives together with the line no hub is dialled; when it comes a moment
    // later the dialled hub is hung up on at once. Either way nothing reaches it.
    EXPECT_LE(hub.accepted(), 1);
    EXPECT_TRUE(hub.received().isEmpty());
}

TEST(HubSocketRelay, AHubThatRefusesEndsTheRelay)
{
    HubSocketRelay relay(local(closedPort()), token, std::nullopt, patient());
    Client c(startedPort(relay));
    ASSERT_TRUE(sendAll(c.fd, handshake(token)));
    EXPECT_TRUE(endsWith(relay, unavailable(ru("не удалось соединиться с выбранным хабом"))));
    EXPECT_TRUE(closedWithin(c.fd, waitMs));
    EXPECT_FALSE(relay.report()->reason().has_value()); // a plain hub records no TLS failure
}

TEST(HubSocketRelay, LastBytesBeforeEitherEndAreDelivered)
{
    {
        TestHub hub([](HubStream &s) {
            s.read();
            s.write("bye from hub");
        });
        HubSocketRelay relay(local(hub.port()), token, std::nullopt, patient());
        Client c(startedPort(relay));
        ASSERT_TRUE(sendAll(c.fd, handshake(token) + "hello"));
        bool closed = false;
        EXPECT_EQ(readSome(c.fd, 100, waitMs, &closed), QByteArray("bye from hub"));
        EXPECT_TRUE(closed || closedWithin(c.fd, waitMs));
        EXPECT_TRUE(endsWith(relay, HubError::Kind::stopped));
    }
    {
        std::atomic<bool> done = false;
        TestHub recorder([&](HubStream &s) {
            for (QByteArray got = s.read(); !got.isEmpty(); got = s.read())
                recorder.record(got);
            done = true;
        });
        HubSocketRelay relay(local(recorder.port()), token, std::nullopt, patient());
        Client c(startedPort(relay));
        ASSERT_TRUE(sendAll(c.fd, handshake(token) + "first"));
        ASSERT_TRUE(sendAll(c.fd, "last"));
        ::shutdown(c.fd, SHUT_WR);
        EXPECT_TRUE(waitUntil([&] { return done.load(); }));
        EXPECT_EQ(recorder.accepted(), 1);
        EXPECT_EQ(recorder.received(), QByteArray("firstlast"));
        EXPECT_TRUE(endsWith(relay, HubError::Kind::stopped));
    }
}

TEST(HubSocketRelay, LargeTransfersArriveWholeInBothDirections)
{
    QByteArray block(4 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char((i * 131) ^ (i >> 9));
    TestHub hub;
    HubSocketRelay relay(local(hub.port()), token, std::nullopt, patient());
    Client c(startedPort(relay));
    ASSERT_TRUE(sendAll(c.fd, handshake(token)));
    std::thread writer([&] { sendAll(c.fd, block); });
    // The hub echoes; reading slowly at first makes the relay hold back rather than buffer.
    std::this_thread::sleep_for(300ms);
    const QByteArray back = readSome(c.fd, block.size(), waitMs);
    writer.join();
    EXPECT_EQ(back.size(), block.size());
    EXPECT_TRUE(back == block);
}

TEST(HubSocketRelay, StartAndStopRules)
{
    TestHub hub;
    {
        HubSocketRelay relay(local(hub.port()), token, std::nullopt, patient());
        stop(relay); // before start: returns at once
        const auto late = start(relay);
        ASSERT_FALSE(late.ok());
        EXPECT_EQ(late.error(), HubError(HubError::Kind::stopped));
    }
    {
        HubSocketRelay relay(local(hub.port()), token, std::nullopt, patient());
        const quint16 port = startedPort(relay);
        const auto again = start(relay);
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error(), HubError(HubError::Kind::stopped));
        Client c(port); // the running relay is not disturbed
        ASSERT_TRUE(sendAll(c.fd, handshake(token) + "z"));
        EXPECT_EQ(readSome(c.fd, 1, waitMs), QByteArray("z"));
        // Two stops, both return once everything is closed.
        auto one = relay.stop();
        auto two = relay.stop();
        QCoro::waitFor(std::move(one));
        QCoro::waitFor(std::move(two));
        EXPECT_TRUE(closedWithin(c.fd, waitMs));
    }
    {
        HubSocketRelay relay(local(hub.port()), QStringLiteral("0123456789ABCDEF0123456789abcdef"), std::nullopt,
                             patient());
        const auto refused = start(relay);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), unavailable(ru("некорректный ключ локального транспорта")));
    }
    {
        HubSocketRelay relay(local(hub.port()), token, std::nullopt, patient());
        std::stop_source cancel;
        cancel.request_stop();
        const auto cancelled = start(relay, cancel.get_token());
        ASSERT_FALSE(cancelled.ok());
        EXPECT_EQ(cancelled.error(), HubError(HubError::Kind::stopped));
    }
    {
        // Dropping a running relay closes its connections.
        auto relay = std::make_unique<HubSocketRelay>(local(hub.port()), token, std::nullopt, patient());
        Client c(startedPort(*relay));
        ASSERT_TRUE(sendAll(c.fd, handshake(token)));
        std::this_thread::sleep_for(50ms);
        relay.reset();
        EXPECT_TRUE(closedWithin(c.fd, waitMs));
    }
}

TEST(HubSocketRelay, ConnectionsOfOtherUsersAreRefusedEvenWithTheToken)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    TestHub hub;
    HubSocketRelay relay(local(hub.port()), token, std::nullopt, patient());
    const quint16 port = startedPort(relay);
    const QByteArray line = handshake(token) + "steal";
    // Nine tries of a local attacker who read the token: none gets through, none uses up the
    // helper's attempts.
    for (int i = 0; i < 9; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            const int fd = connectTo(port);
            if (fd < 0)
                ::_exit(4);
            // Only system calls after fork: other threads may hold the allocator's lock.
            if (::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL) != line.size())
                ::_exit(5);
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, waitMs) != 1)
                ::_exit(6); // still open: it was not refused
            char byte;
            ::_exit(::recv(fd, &byte, 1, 0) <= 0 ? 0 : 7);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "attempt " << i;
    }
    EXPECT_EQ(hub.accepted(), 0);
    EXPECT_FALSE(relay.ending().has_value());
    Client ours(port);
    ASSERT_TRUE(sendAll(ours.fd, handshake(token) + "mine"));
    EXPECT_EQ(readSome(ours.fd, 4, waitMs), QByteArray("mine"));
}
