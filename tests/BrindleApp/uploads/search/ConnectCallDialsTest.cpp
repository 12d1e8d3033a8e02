#include "BrindleApp/uploads/search/ConnectCallDials.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

HubPeerCall connectCall(const QString &ip)
{
    HubPeerCall call;
    call.kind = HubPeerCall::Kind::connect;
    call.endpoint = HubEndpoint::make(ip, 4000).value();
    return call;
}

// The sessions in the order `ConnectCallDials` goes round them.
std::vector<QUuid> sortedSessions(int n)
{
    std::vector<QUuid> sessions;
    for (int i = 0; i < n; ++i)
        sessions.push_back(QUuid::createUuid());
    std::sort(sessions.begin(), sessions.end());
    return sessions;
}

QStringList dialled(const std::vector<ConnectCallDials::Dial> &dials)
{
    QStringList addresses;
    for (const auto &d : dials)
        addresses << d.call.endpoint->ip();
    return addresses;
}

} // namespace

// The budget goes round the sessions: one flooding session spends no more than its turn while
// another has a caller waiting, and what is left waits until `untilRoom`. (Every address calls
// twice, so the part of the budget kept from one-shot addresses plays no part.)
TEST(ConnectCallDials, TheBudgetGoesRoundTheHubSessions)
{
    ConnectCallDials dials;
    const auto t0 = ConnectCallDials::Clock::time_point{} + 100s;
    const std::vector<QUuid> s = sortedSessions(2);
    for (int i = 0; i < 8; ++i)
        for (int twice = 0; twice < 2; ++twice)
            dials.called(s[0], QStringLiteral("10.9.0.%1").arg(i + 1), connectCall(QStringLiteral("10.9.0.%1").arg(i + 1)), t0);
    for (int twice = 0; twice < 2; ++twice)
        dials.called(s[1], QStringLiteral("10.1.1.1"), connectCall(QStringLiteral("10.1.1.1")), t0 + 1ms);
    const auto first = dials.dialWaiting(t0 + 2ms);
    ASSERT_EQ(int(first.size()), ConnectCallDials::dialsPerWindow);
    EXPECT_EQ(std::count_if(first.begin(), first.end(), [&](const auto &d) { return d.session == s[1]; }), 1);
    EXPECT_TRUE(dials.waiting(s[1]).isEmpty());
    EXPECT_EQ(dials.waiting(s[0]).size(), 4);
    EXPECT_TRUE(dials.dialWaiting(t0 + 5s).empty());
    EXPECT_EQ(dials.untilRoom(t0 + 5s), std::optional<ConnectCallDials::Clock::duration>(ConnectCallDials::dialWindow - 5s + 2ms));
    EXPECT_EQ(dials.dialWaiting(t0 + 2ms + ConnectCallDials::dialWindow).size(), 4u);
    EXPECT_EQ(dials.untilRoom(t0 + 2ms + ConnectCallDials::dialWindow), std::nullopt) << "nothing waits";
}

// Within a session: an address that called again goes before every address that called once,
// then the one waiting longest; a call waits `dialWaits` at most.
TEST(ConnectCallDials, ACallerThatCallsAgainGoesBeforeOneShotAddresses)
{
    ConnectCallDials dials;
    const auto t0 = ConnectCallDials::Clock::time_point{} + 100s;
    const QUuid session = QUuid::createUuid();
    auto call = [&](const QString &ip, ConnectCallDials::Clock::duration after) {
        dials.called(session, ip, connectCall(ip), t0 + after);
    };
    // Fill the budget, so the rest wait in line.
    for (int i = 0; i < ConnectCallDials::dialsPerWindow; ++i) {
        call(QStringLiteral("10.8.0.%1").arg(i + 1), 0s);
        call(QStringLiteral("10.8.0.%1").arg(i + 1), 0s);
    }
    ASSERT_EQ(int(dials.dialWaiting(t0).size()), ConnectCallDials::dialsPerWindow);
    call(QStringLiteral("10.9.0.1"), 1s);
    call(QStringLiteral("10.9.0.2"), 2s);
    call(QStringLiteral("10.1.1.1"), 3s);
    call(QStringLiteral("10.9.0.3"), 4s);
    call(QStringLiteral("10.1.1.1"), 8s); // calls again
    // The one-shot addresses within their part of the window.
    EXPECT_EQ(dialled(dials.dialWaiting(t0 + ConnectCallDials::dialWindow)),
              (QStringList{QStringLiteral("10.1.1.1"), QStringLiteral("10.9.0.1"), QStringLiteral("10.9.0.2")}));

    // Past its wait a call leaves the line undialled.
    call(QStringLiteral("10.9.0.4"), 11s);
    QStringList waiting = dials.waiting(session);
    waiting.sort();
    EXPECT_EQ(waiting, (QStringList{QStringLiteral("10.9.0.3"), QStringLiteral("10.9.0.4")}));
    EXPECT_TRUE(dials.dialWaiting(t0 + 11s + ConnectCallDials::dialWaits).empty());
    EXPECT_TRUE(dials.waiting(session).isEmpty());
}

// Calls of an address far apart are no caller calling again: a stream going round made-up
// addresses comes back to each only now and then. Calls 15 s apart (our own client's pace) are
// one caller calling again, its wait counted from its first call. Each case: the addresses'
// calls (seconds after the start, the budget spent meanwhile), and the address dialled first
// once there is room.
TEST(ConnectCallDials, AnAddressHeardFromAgainOnlyAfterASilenceWaitsAfresh)
{
    const struct {
        const char *name;
        std::vector<std::pair<const char *, std::vector<int>>> calls;
        const char *first;
    } cases[] = {
        {"a stream address back after 18 s, beside an honest caller calling every 5 s",
         {{"10.77.0.1", {0, 18}}, {"10.1.1.1", {3, 8, 13, 18}}},
         "10.1.1.1"},
        {"an address back after a silence stands behind one that called once meanwhile",
         {{"10.77.0.1", {0, 18}}, {"10.9.0.1", {4}}},
         "10.9.0.1"},
        {"a caller calling every 15 s beside one-shot addresses that called before its second call",
         {{"10.1.1.1", {1, 16}}, {"10.9.0.1", {0}}, {"10.9.0.2", {2}}},
         "10.1.1.1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ConnectCallDials dials;
        const auto t0 = ConnectCallDials::Clock::time_point{} + 100s;
        const QUuid session = QUuid::createUuid();
        // Spend the budget first, so the calls wait in line.
        for (int i = 0; i < ConnectCallDials::dialsPerWindow; ++i)
            for (int twice = 0; twice < 2; ++twice)
                dials.called(session, QStringLiteral("10.8.0.%1").arg(i + 1), connectCall(QStringLiteral("10.8.0.%1").arg(i + 1)), t0);
        ASSERT_EQ(int(dials.dialWaiting(t0).size()), ConnectCallDials::dialsPerWindow);
        std::vector<std::pair<int, QString>> timeline;
        for (const auto &[address, seconds] : c.calls)
            for (const int s : seconds)
                timeline.emplace_back(s, QString::fromLatin1(address));
        std::sort(timeline.begin(), timeline.end());
        for (const auto &[s, address] : timeline)
            dials.called(session, address, connectCall(address), t0 + std::chrono::seconds(s));
        const auto due = dialled(dials.dialWaiting(t0 + 19s));
        ASSERT_FALSE(due.isEmpty());
        EXPECT_EQ(due.front(), QString::fromLatin1(c.first));
    }
}

// A stream of one-shot addresses spends no more than its part of a window's dials: a caller that
// calls again (every 5 s here) is dialled as soon as it does, not after the window.
TEST(ConnectCallDials, OneShotAddressesLeaveRoomForACallerThatCallsAgain)
{
    ConnectCallDials dials;
    const auto t0 = ConnectCallDials::Clock::time_point{} + 100s;
    const QUuid session = QUuid::createUuid();
    auto call = [&](const QString &ip, ConnectCallDials::Clock::duration after) {
        dials.called(session, ip, connectCall(ip), t0 + after);
    };
    for (int i = 0; i < 8; ++i)
        call(QStringLiteral("10.77.0.%1").arg(i + 1), 0s);
    EXPECT_EQ(int(dials.dialWaiting(t0).size()), ConnectCallDials::onceDialsPerWindow);
    call(QStringLiteral("10.1.1.1"), 1s);
    EXPECT_TRUE(dials.dialWaiting(t0 + 1s).empty()) << "heard from once, it waits with the stream";
    call(QStringLiteral("10.1.1.1"), 6s);
    EXPECT_EQ(dialled(dials.dialWaiting(t0 + 6s)), QStringList{QStringLiteral("10.1.1.1")});
    // The window past, the stream's addresses are dialled again, within their part.
    EXPECT_EQ(int(dials.dialWaiting(t0 + ConnectCallDials::dialWindow).size()), ConnectCallDials::onceDialsPerWindow);
}
