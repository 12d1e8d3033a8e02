// The session's timers and limits: the handshake and password waits on a clock the tests
// move, and the receive limit, the per-turn message cap and the failure texts of the socket
// on a real loopback connection standing in for the relay.
#include "BrowserFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace hubtest;
using namespace std::chrono_literals;

namespace {
// Moves the frozen clock on and runs the loop's tick.
void after(hubbrowser::Browser &b, std::chrono::milliseconds by)
{
    b.clockSkew += by;
    b.tick();
}

std::unique_ptr<hubbrowser::Browser> frozen(const TestProfileFolder &folder, bool adc = false)
{
    auto b = makeBrowser(folder, adc);
    b->clockFrozenAt = hubbrowser::Browser::Clock::now();
    return b;
}

// A listening socket on 127.0.0.1 in place of the relay, and the session connected to it.
struct RelaySide {
    int listener = -1;
    int peer = -1;
    std::uint16_t port = 0;

    RelaySide()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(listener, 1) == 0
            && ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &length) == 0)
            port = ntohs(a.sin_port);
    }
    ~RelaySide()
    {
        if (peer >= 0)
            ::close(peer);
        if (listener >= 0)
            ::close(listener);
    }
    // Connects the session and accepts it; the relay greeting is read and dropped.
    bool attach(hubbrowser::Browser &b)
    {
        b.relayPort = port;
        b.connect("alice", std::nullopt, std::nullopt);
        peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            return false;
        pollfd p{b.socketFd, POLLOUT, 0};
        ::poll(&p, 1, 2000);
        b.serveSocket(p.revents);
        // Read what the session sent first, so that closing our side is a clean close (unread
        // data would turn it into a reset).
        const std::string first = b.adcDialect ? "HSUP ADBASE ADTIGR\n" : "\n";
        std::string got;
        char buffer[512];
        while (got.size() < 4096 && !(got.size() >= first.size() && got.compare(got.size() - first.size(), first.size(), first) == 0)) {
            pollfd q{peer, POLLIN, 0};
            if (::poll(&q, 1, 2000) <= 0)
                return false;
            const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return b.socketFd >= 0 && !b.connectPending && b.outbound.empty();
    }
    void write(const std::string &bytes) const
    {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }
    // Waits until the session's socket holds `bytes` unread bytes, then lets it read once.
    static void readOnce(hubbrowser::Browser &b, std::size_t bytes)
    {
        for (int i = 0; i < 200; ++i) {
            int pending = 0;
            if (::ioctl(b.socketFd, FIONREAD, &pending) == 0 && static_cast<std::size_t>(pending) >= bytes)
                break;
            std::this_thread::sleep_for(5ms);
        }
        b.serveSocket(POLLIN);
    }
    // Lets the session read until its socket reports nothing more (or it failed).
    static void drain(hubbrowser::Browser &b)
    {
        for (int i = 0; i < 2000 && b.socketFd >= 0; ++i) {
            pollfd p{b.socketFd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                return;
            b.serveSocket(p.revents);
        }
    }
};
}

TEST(HubSessionTimers, HandshakeTimesOutAfterThirtySeconds)
{
    for (const bool adc : {false, true}) {
        TestProfileFolder folder;
        auto b = frozen(folder, adc);
        startLogin(*b, "alice");
        after(*b, 29999ms);
        EXPECT_EQ(b->phase, "connecting") << adc;
        after(*b, 1ms);
        EXPECT_EQ(b->phase, "error") << adc;
        EXPECT_EQ(b->failure, "transport");
        EXPECT_EQ(b->message, "Hub handshake timed out");
    }
}

TEST(HubSessionTimers, PasswordWaitEndsAfterTwoMinutesAndRestartsTheHandshakeClock)
{
    TestProfileFolder folder;
    auto b = frozen(folder);
    startLogin(*b, "alice");
    after(*b, 20s);
    b->receive("$Lock ABCDEF");
    b->receive("$GetPass");
    ASSERT_EQ(b->phase, "passwordRequired");
    // The handshake wait does not run while the user is asked for the password.
    after(*b, 119999ms);
    EXPECT_EQ(b->phase, "passwordRequired");
    after(*b, 1ms);
    EXPECT_EQ(b->phase, "error");
    EXPECT_EQ(b->failure, "password");
    EXPECT_EQ(b->message, "The hub's password was not given in time");

    // Answered in time, the handshake gets its 30 s again from the answer on.
    TestProfileFolder f2;
    auto s = frozen(f2, true);
    startLogin(*s, "alice");
    s->ownSid = "AAAB";
    s->receive("IGPA " + std::string(32, 'A'));
    ASSERT_EQ(s->phase, "passwordRequired");
    after(*s, 100s);
    s->socketFd = ::dup(1); // answerPassword only needs a connection to be present
    s->answerPassword("pw");
    EXPECT_EQ(s->phase, "connecting");
    after(*s, 29999ms);
    EXPECT_EQ(s->phase, "connecting");
    after(*s, 1ms);
    EXPECT_EQ(s->message, "Hub handshake timed out");
}

TEST(HubSessionLimits, ReceiveLimitIsOneMebibyteOfUnfinishedMessage)
{
    TestProfileFolder folder;
    auto b = frozen(folder);
    RelaySide relay;
    ASSERT_TRUE(relay.attach(*b));
    // Exactly 1 MiB without a separator is held; one byte more ends the session.
    std::thread writer([&] { relay.write(std::string(1048576, 'x')); });
    while (b->socketFd >= 0 && b->inbound.size() < 1048576)
        RelaySide::drain(*b);
    writer.join();
    EXPECT_EQ(b->phase, "connecting");
    EXPECT_EQ(b->inbound.size(), 1048576u);
    relay.write("x");
    RelaySide::drain(*b);
    EXPECT_EQ(b->phase, "error");
    EXPECT_EQ(b->failure, "protocol");
    EXPECT_EQ(b->message, "Hub command exceeded the receive limit");
}

TEST(HubSessionLimits, AtMost1024MessagesAreHandledPerRead)
{
    TestProfileFolder folder;
    auto b = frozen(folder);
    RelaySide relay;
    ASSERT_TRUE(relay.attach(*b));
    // 1365 chat lines in one read of 8190 bytes: the first 1024 are handled in this turn, the
    // rest wait in the buffer for the next read.
    std::string lines;
    for (int i = 0; i < 1365; ++i)
        lines += "<b> x|";
    relay.write(lines);
    RelaySide::readOnce(*b, lines.size());
    EXPECT_EQ(b->chatSeq, 1024u);
    EXPECT_EQ(b->inbound.size(), (1365u - 1024u) * 6u);
    relay.write("<b> y|");
    RelaySide::readOnce(*b, 6);
    EXPECT_EQ(b->chatSeq, 1366u);
    EXPECT_TRUE(b->inbound.empty());
}

TEST(HubSessionLimits, CloseAndSocketFailureTexts)
{
    auto closePeer = [](RelaySide &relay, bool reset) {
        if (reset) {
            const linger now{1, 0};
            ::setsockopt(relay.peer, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        ::close(relay.peer);
        relay.peer = -1;
    };
    struct Case {
        const char *what;
        bool adc;
        std::function<void(hubbrowser::Browser &, RelaySide &)> act;
        std::string failure;
        std::string message;
    };
    const Case cases[] = {
        {"the relay closes", false, [&](auto &b, auto &r) { closePeer(r, false); RelaySide::drain(b); },
         "transport", "The hub closed the connection"},
        // An empty status text: the default one is used once the hub closes.
        {"the relay closes after a fatal status", true,
         [&](auto &b, auto &r) { r.write("ISTA 223 \n"); closePeer(r, false); RelaySide::drain(b); },
         "password", "The hub refused the password"},
        {"a reset fails the read", false, [&](auto &b, auto &r) { closePeer(r, true); RelaySide::drain(b); },
         "transport", "Hub receive failed"},
        {"a reset fails the next write", false,
         [&](auto &b, auto &r) {
             closePeer(r, true);
             std::this_thread::sleep_for(50ms);
             b.enqueue("|");
             b.serveSocket(POLLOUT);
         },
         "transport", "Hub send failed"},
        {"hang-up without data", false, [](auto &b, auto &) { b.serveSocket(POLLHUP); }, "transport",
         "Hub connection ended"},
    };
    for (const auto &c : cases) {
        TestProfileFolder folder;
        auto b = frozen(folder, c.adc);
        RelaySide relay;
        ASSERT_TRUE(relay.attach(*b)) << c.what;
        c.act(*b, relay);
        EXPECT_EQ(b->phase, "error") << c.what;
        EXPECT_EQ(b->failure, c.failure) << c.what;
        EXPECT_EQ(b->message, c.message) << c.what;
    }
    {
        // Nobody listens on the relay port.
        TestProfileFolder folder;
        auto b = frozen(folder);
        b->relayPort = freePort();
        b->connect("alice", std::nullopt, std::nullopt);
        if (b->socketFd >= 0) {
            pollfd p{b->socketFd, POLLOUT, 0};
            ::poll(&p, 1, 2000);
            b->serveSocket(p.revents);
        }
        EXPECT_EQ(b->failure, "transport");
        EXPECT_EQ(b->message, "Connection to the selected hub failed");
    }
}
