/*
 * Exercises turning a hub's host and port into an IPv4 endpoint: checking literal text, walking an
 * addrinfo list, and running a lookup under a time limit and a stop token. The timing tests pass
 * in a lookup held back by a promise, so the test decides when an answer may come. Lookups queue
 * behind one another, even across tests, so a test that blocks one has to release it and see it
 * answer before it returns.
 */
#include "BrindleApp/hublink/HubEndpointResolver.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <netdb.h>
#include <thread>

using namespace std::chrono_literals;
using Outcome = HubEndpointResolver::Outcome;

namespace {

const HubError failed(HubError::Kind::resolutionFailed);

// waitFor needs a default-constructible result.
QCoro::Task<std::optional<Outcome>> wrapped(QCoro::Task<Outcome> task) { co_return co_await std::move(task); }
// wrapped fills the optional whenever it returns, so it can be dereferenced directly.
Outcome run(QCoro::Task<Outcome> task) { return *QCoro::waitFor(wrapped(std::move(task))); }

// A lookup that marks the test as failed if it runs, yet still returns an ordinary failure, so a
// resolve that called it by mistake ends instead of hanging.
HubEndpointResolver::Lookup neverCalled()
{
    return [](const QString &, int) -> Result<HubEndpoint, HubError> {
        ADD_FAILURE() << "a lookup ran";
        return Result<HubEndpoint, HubError>::failure(HubError::Kind::resolutionFailed);
    };
}

Result<HubEndpoint, HubError> endpoint(const char *ip, int port) { return HubEndpoint::make(QString::fromLatin1(ip), port); }

}

TEST(HubEndpoint, AcceptsOnlyCanonicalUsableAddressesAndPorts)
{
    struct Case {
        const char *ip;
        int port;
        bool ok;
    };
    const Case cases[] = {
        {"127.0.0.1", 411, true},       {"10.0.0.1", 1, true},         {"223.255.255.255", 65535, true},
        {"1.0.0.0", 411, true},         {"127.0.0.1", 0, false},       {"127.0.0.1", 65536, false},
        {"010.0.0.1", 1, false},        {" 10.0.0.1", 1, false},       {"10.0.1", 1, false},
        {"0.0.0.0", 411, false},        {"224.0.0.1", 411, false},     {"239.1.1.1", 411, false},
        {"240.0.0.1", 411, false},      {"255.255.255.255", 411, false}, {"10.0.0.256", 411, false},
        {"localhost", 411, false},      {"", 411, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ip) + ":" + std::to_string(c.port));
        const auto made = endpoint(c.ip, c.port);
        EXPECT_EQ(made.ok(), c.ok);
        if (made.ok()) {
            EXPECT_EQ(made->ip(), QString::fromLatin1(c.ip));
            EXPECT_EQ(made->port(), c.port);
        } else {
            EXPECT_EQ(made.error(), failed);
        }
    }
}

TEST(HubEndpointResolver, LiteralAddressesNeedNoLookup)
{
    const auto ok = run(HubEndpointResolver::resolve(QStringLiteral("10.0.0.1"), 411, {}, neverCalled(), 15s));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value(), endpoint("10.0.0.1", 411).value());
    // A well-formed but unusable literal must fail by itself; handing it on as a name would trip
    // neverCalled.
    for (const char *host : {"0.0.0.0", "224.0.0.1"}) {
        const auto refused = run(HubEndpointResolver::resolve(QString::fromLatin1(host), 411, {}, neverCalled(), 15s));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().error, failed);
    }
}

TEST(HubEndpointResolver, SystemLookupOfLocalhostAndOfAnAddressNameWithTheAddressPort)
{
    const auto address = HubAddress::validating(QStringLiteral("adcs://localhost:1511"));
    ASSERT_TRUE(address.ok());
    // This overload takes host and port from the address and uses the machine's own resolver, so
    // localhost needs an IPv4 entry there.
    const auto got = run(HubEndpointResolver::resolve(address.value()));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->ip(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(got->port(), 1511);
}

TEST(HubEndpointResolver, FirstUsableSkipsOtherFamiliesAndRefusedAddresses)
{
    sockaddr_in zero {}, usable {}, multicast {};
    sockaddr_in6 v6 {};
    zero.sin_family = usable.sin_family = multicast.sin_family = AF_INET;
    ::inet_pton(AF_INET, "0.0.0.0", &zero.sin_addr);
    ::inet_pton(AF_INET, "10.0.0.2", &usable.sin_addr);
    ::inet_pton(AF_INET, "224.0.0.9", &multicast.sin_addr);
    usable.sin_port = htons(9999); // never used: the address's own port is
    v6.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, "::1", &v6.sin6_addr);

    addrinfo last {}, middle {}, second {}, first {};
    last.ai_family = AF_INET;
    last.ai_addr = reinterpret_cast<sockaddr *>(&usable);
    last.ai_addrlen = sizeof usable;
    middle.ai_family = AF_INET; // no address at all
    middle.ai_next = &last;
    second.ai_family = AF_INET;
    second.ai_addr = reinterpret_cast<sockaddr *>(&zero);
    second.ai_addrlen = sizeof zero;
    second.ai_next = &middle;
    first.ai_family = AF_INET6;
    first.ai_addr = reinterpret_cast<sockaddr *>(&v6);
    first.ai_addrlen = sizeof v6;
    first.ai_next = &second;

    const auto got = HubEndpointResolver::firstUsable(&first, 411);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), endpoint("10.0.0.2", 411).value());

    second.ai_next = nullptr; // IPv6 and 0.0.0.0 only
    EXPECT_FALSE(HubEndpointResolver::firstUsable(&first, 411).ok());
    first.ai_next = nullptr; // IPv6 only
    EXPECT_FALSE(HubEndpointResolver::firstUsable(&first, 411).ok());
    last.ai_addr = reinterpret_cast<sockaddr *>(&multicast);
    EXPECT_FALSE(HubEndpointResolver::firstUsable(&last, 411).ok());
}

TEST(HubEndpointResolver, SlowLookupEndsAtTheTimeOutAndItsLateAnswerIsDropped)
{
    // The lookup answers only once the test has seen the time-out: only the time-out can end the
    // wait, however late a busy machine runs either thread.
    std::atomic<bool> answered = false;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    QElapsedTimer clock;
    clock.start();
    // released is captured by value, so the worker holds its own share of the future, while
    // answered is a reference to a local and obliges the test to outlive the worker's write to it.
    const auto got = run(HubEndpointResolver::resolve(
        QStringLiteral("slow.example"), 411, {},
        [&answered, released](const QString &, int) {
            released.wait();
            answered = true;
            return HubEndpoint::make(QStringLiteral("10.0.0.3"), 411);
        },
        100ms));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().error, failed);
    EXPECT_LT(clock.elapsed(), 5000) << "the time-out, not a default one";
    // Still false here, so the failure came from the 100 ms limit and not from the lookup. The
    // promise may be set only after this check.
    EXPECT_FALSE(answered);
    release.set_value();
    while (!answered) // let the worker finish before the next test queues behind it
        std::this_thread::sleep_for(10ms);
}

TEST(HubEndpointResolver, LookupsRunOneAfterAnotherAndACancelledQueuedOneNeverRuns)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> running = 0, most = 0, calls = 0;
    // Shared by three requests: running counts the lookups inside at this moment, most keeps the
    // highest such count, calls the total. Two overlapping lookups would make now 2.
    const auto lookup = [&](const QString &host, int port) {
        const int now = ++running;
        most = std::max(most.load(), now);
        ++calls;
        // The first lookup blocks until released and so holds the others in the queue; the 30 ms
        // sleep gives an overlap time to show.
        if (host == QStringLiteral("first.example"))
            released.wait();
        else
            std::this_thread::sleep_for(30ms);
        --running;
        return HubEndpoint::make(host == QStringLiteral("first.example") ? QStringLiteral("10.0.0.1")
                                                                          : QStringLiteral("10.0.0.2"),
                                 port);
    };

    // QCoro tasks start when they are created, not when awaited, so the order of these calls is
    // the queue order: first occupies the worker before the other two ask.
    auto first = HubEndpointResolver::resolve(QStringLiteral("first.example"), 411, {}, lookup, 5s);
    std::stop_source cancelQueued;
    auto queued = HubEndpointResolver::resolve(QStringLiteral("queued.example"), 411, cancelQueued.get_token(), lookup, 5s);
    auto third = HubEndpointResolver::resolve(QStringLiteral("third.example"), 412, {}, lookup, 5s);

    QElapsedTimer clock;
    clock.start();
    // The stop comes while first.example still blocks, so an answer within a second, against a 5 s
    // limit, shows that a queued request need not reach its turn to be cancelled.
    cancelQueued.request_stop();
    const auto cancelled = run(std::move(queued));
    ASSERT_FALSE(cancelled.ok());
    EXPECT_TRUE(cancelled.error().cancelled());
    EXPECT_LT(clock.elapsed(), 1000);

    release.set_value();
    const auto a = run(std::move(first));
    const auto c = run(std::move(third));
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(a->ip(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(c.value(), endpoint("10.0.0.2", 412).value());
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(calls.load(), 2); // the cancelled lookup never reached the resolver

    // A caller that had cancelled before asking gets the cancellation without any lookup.
    std::stop_source before;
    before.request_stop();
    const auto early = run(HubEndpointResolver::resolve(QStringLiteral("x.example"), 411, before.get_token(),
                                                        neverCalled(), 5s));
    ASSERT_FALSE(early.ok());
    EXPECT_TRUE(early.error().cancelled());
    // Gives a lookup started by mistake the time to reach neverCalled while this test is still the
    // one running.
    std::this_thread::sleep_for(20ms);
}
