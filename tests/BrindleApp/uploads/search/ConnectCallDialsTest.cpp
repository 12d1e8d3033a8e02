#include "BrindleApp/uploads/search/ConnectCallDials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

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
// another has a caller waiting. It is spent evenly: `dialsAtOnce` together, then one each
// `dialSpacing`, and never more than `dialsPerWindow` in a window.
TEST(ConnectCallDials, TheBudgetGoesRoundTheHubSessionsEvenly)
{
    ConnectCallDials dials;
    const auto t0 = ConnectCallDials::Clock::time_point{} + 100s;
    const std::vector<QUuid> s = sortedSessions(2);
    for (int i = 0; i < 30; ++i)
        dials.called(s[0], QStringLiteral("11.9.0.%1").arg(i + 1), connectCall(QStringLiteral("11.9.0.%1").arg(i + 1)), t0);
    dials.called(s[1], QStringLiteral("11.1.1.1"), connectCall(QStringLiteral("11.1.1.1")), t0 + 1ms);
    const auto first = dials.dialWaiting(t0 + 2ms);
    ASSERT_EQ(int(first.size()), ConnectCallDials::dialsAtOnce);
    EXPECT_EQ(std::count_if(first.begin(), first.end(), [&](const auto &d) { return d.session == s[1]; }), 1);
    EXPECT_TRUE(dials.waiting(s[1]).isEmpty());
    EXPECT_TRUE(dials.dialWaiting(t0 + 3ms).empty());
    EXPECT_EQ(dials.untilRoom(t0 + 2ms), std::optional<ConnectCallDials::Clock::duration>(ConnectCallDials::dialSpacing));
    int within = int(first.size());
    for (auto t = t0 + 2ms; t < t0 + 2ms + ConnectCallDials::dialWindow; t += 100ms)
        within += int(dials.dialWaiting(t).size());
    EXPECT_EQ(within, ConnectCallDials::dialsPerWindow);
}

// Who is dialled first of the addresses calling on one session, each calling as the case says
// (seconds after the start; `waited`: the hub helper's count of its wait at that call): the one
// whose wait began first, calling again or not; one heard from again only after a silence waits
// afresh; one whose last call is too old to be taken is passed over.
TEST(ConnectCallDials, AddressesAreDialledInTheOrderTheirWaitsBegan)
{
    struct Call {
        const char *address;
        int at;
        int waited = 0;
    };
    const struct {
        const char *name;
        std::vector<Call> calls;
        const char *first;
    } cases[] = {
        {"one-shot addresses, then an address calling every 5 s", {{"11.9.0.1", 0}, {"11.9.0.2", 0}, {"11.1.1.1", 2}, {"11.1.1.1", 7}}, "11.9.0.1"},
        {"an address calling every 15 s keeps its wait from its first call", {{"11.1.1.1", 0}, {"11.9.0.1", 6}, {"11.1.1.1", 15}}, "11.1.1.1"},
        {"an address back after a silence waits afresh", {{"11.9.0.9", 0}, {"11.9.0.1", 9}, {"11.9.0.9", 18}}, "11.9.0.1"},
        {"a call too old to be taken is passed over", {{"11.9.0.1", 0}, {"11.1.1.1", 3}, {"11.1.1.1", 8}, {"11.1.1.1", 13}}, "11.1.1.1"},
        {"the helper's count of a wait whose first call was never read here", {{"11.9.0.1", 0}, {"11.1.1.1", 2, 5000}}, "11.1.1.1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ConnectCallDials dials;
        const auto t0 = ConnectCallDials::Clock::time_point{} + 100s;
        const QUuid session = QUuid::createUuid();
        int last = 0;
        for (const Call &call : c.calls) {
            HubPeerCall connect = connectCall(QString::fromLatin1(call.address));
            connect.waited = std::chrono::milliseconds(call.waited);
            dials.called(session, QString::fromLatin1(call.address), connect, t0 + std::chrono::seconds(call.at));
            last = std::max(last, call.at);
        }
        const auto due = dialled(dials.dialWaiting(t0 + std::chrono::seconds(last) + 1ms));
        ASSERT_FALSE(due.isEmpty());
        EXPECT_EQ(due.front(), QString::fromLatin1(c.first));
    }
}

// An address named on three hubs again and again is dialled no more than its share of a window,
// the call waiting longest first, whichever hub it came on: we knock at nobody's door often, and
// the users behind one address on a quiet hub are not left behind the busy ones.
TEST(ConnectCallDials, OneAddressIsDialledOnlySoOftenTheLongestWaitingFirst)
{
    ConnectCallDials dials;
    const auto t0 = ConnectCallDials::Clock::time_point{} + 100s;
    const std::vector<QUuid> s = sortedSessions(3);
    const QString address = QStringLiteral("11.1.1.1");
    std::map<QUuid, int> byHub;
    int total = 0;
    for (auto t = t0; t < t0 + ConnectCallDials::dialWindow; t += 500ms) {
        for (const QUuid &session : s)
            if (session != s[2] || t == t0)
                dials.called(session, address, connectCall(address), t);
        for (const auto &d : dials.dialWaiting(t)) {
            ++byHub[d.session];
            ++total;
        }
    }
    EXPECT_EQ(total, ConnectCallDials::dialsPerAddressPerWindow);
    EXPECT_EQ(byHub[s[2]], 1) << "the quiet hub's call, waiting longest, is dialled in the address's share";
}

// An address whose call waits on a hub behind a stream there (on a hub that tells no addresses,
// among the stream's calls) holds no call of it back on another hub while the address's share of
// the window has room: a caller the quiet hub names is dialled at once, not when the busy hub's
// line comes to the address.
TEST(ConnectCallDials, AnAddressStuckOnABusyHubHoldsNoCallOfItBackElsewhere)
{
    ConnectCallDials dials;
    const auto t0 = ConnectCallDials::Clock::time_point{} + 100s;
    const std::vector<QUuid> s = sortedSessions(2);
    const QString address = QStringLiteral("11.1.1.1");
    for (int i = 0; i < 30; ++i) {
        const QString made = QStringLiteral("11.77.0.%1").arg(i + 1);
        dials.called(s[0], made, connectCall(made), t0);
    }
    dials.called(s[0], address, connectCall(address), t0 + 1s);
    HubPeerCall named = connectCall(address);
    named.nick = QStringLiteral("neighbour");
    dials.called(s[1], address, named, t0 + 2s);
    std::map<QUuid, ConnectCallDials::Clock::time_point> dialledAt;
    for (auto t = t0 + 2s; t < t0 + 14s; t += 100ms)
        for (const auto &d : dials.dialWaiting(t))
            if (d.call.endpoint->ip() == address)
                dialledAt.emplace(d.session, t);
    ASSERT_EQ(dialledAt.count(s[1]), 1u);
    EXPECT_EQ(dialledAt[s[1]], t0 + 2s) << "the quiet hub's caller waited for the busy hub's line";
    EXPECT_EQ(dialledAt.count(s[0]), 1u) << "the busy hub's call is dialled in its turn all the same";
}

// A stream of 32 new made-up addresses a second on the caller's hub, far above the budget: an
// honest caller calling every 15 s, whose first call waits behind the stream's until it is too old
// to be taken, is dialled as soon as it calls again, its wait counted from its first call.
TEST(ConnectCallDials, ACallerCallingAgainIsDialledBesideAStreamAboveTheBudget)
{
    ConnectCallDials dials;
    const auto t0 = ConnectCallDials::Clock::time_point{} + 100s;
    const QUuid session = QUuid::createUuid();
    const QString honest = QStringLiteral("11.1.1.1");
    std::optional<ConnectCallDials::Clock::duration> dialledAfter;
    int stream = 0;
    for (auto t = t0; t < t0 + 25s && !dialledAfter; t += 100ms) {
        for (int i = 0; i < 3; ++i, ++stream)
            dials.called(session, QStringLiteral("11.77.%1.%2").arg(stream / 250).arg(stream % 250 + 1),
                         connectCall(QStringLiteral("11.77.%1.%2").arg(stream / 250).arg(stream % 250 + 1)), t);
        if (t == t0 + 1s || t == t0 + 16s)
            dials.called(session, honest, connectCall(honest), t);
        for (const auto &d : dials.dialWaiting(t))
            if (d.call.endpoint->ip() == honest)
                dialledAfter = t - (t0 + 1s);
    }
    ASSERT_TRUE(dialledAfter.has_value());
    EXPECT_LE(*dialledAfter, 16s);
}

// A session's dials are shared between the sources of its calls: each caller the hub names, each
// user at an address the hub told (the helper marks such a nameless call with its own address), all
// other nameless calls together; the source dialled least in the window goes first, and within a
// source the oldest wait. Each case: `stream` nameless calls to made-up addresses at the start, then
// the calls listed (ms after the start; "dial": the line dials what it may at that moment), then the
// line dials from the last moment on.
TEST(ConnectCallDials, EachSourceOfASessionSpendsItsOwnShareOfTheDials)
{
    enum class Mark { none, told, named, toldElsewhere };
    struct Call {
        const char *address;
        int at;
        Mark mark = Mark::none;
    };
    const struct {
        const char *name;
        int stream;
        std::vector<Call> calls;
        const char *order; // the first dials, "s" for any of the stream's
    } cases[] = {
        {"a user at a told address beside a stream of made-up addresses", 10, {{"11.1.1.1", 1000, Mark::told}}, "s 11.1.1.1 s"},
        {"a caller the hub names beside the stream", 10, {{"11.1.1.1", 1000, Mark::named}}, "s 11.1.1.1 s"},
        {"a nameless caller where the hub told nobody is (a hub telling no addresses) waits among the stream", 10,
         {{"11.1.1.1", 1000}}, "s s s s s s s s s s 11.1.1.1"},
        {"a mark naming another address than the call's own is nobody's", 10, {{"11.1.1.1", 1000, Mark::toldElsewhere}},
         "s s s s s s s s s s 11.1.1.1"},
        {"users at two told addresses, the one waiting longest first", 10,
         {{"11.2.2.2", 2000, Mark::told}, {"11.1.1.1", 1000, Mark::told}}, "s 11.1.1.1 11.2.2.2 s s"},
        {"a caller dialled a moment ago and calling again goes after one not dialled yet", 0,
         {{"11.1.1.1", 0, Mark::named}, {"dial", 0}, {"11.1.1.1", 1000, Mark::named}, {"11.2.2.2", 2000, Mark::named}},
         "11.1.1.1 11.2.2.2 11.1.1.1"},
        {"a user calling again gains no place over one that called once before it", 10,
         {{"11.1.1.1", 1000, Mark::told}, {"11.2.2.2", 1200, Mark::told}, {"11.2.2.2", 1500, Mark::told}, {"11.2.2.2", 2000, Mark::told}},
         "s 11.1.1.1 11.2.2.2 s"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ConnectCallDials dials;
        const auto t0 = ConnectCallDials::Clock::time_point{} + 100s;
        const QUuid session = QUuid::createUuid();
        QStringList order;
        const auto dial = [&](ConnectCallDials::Clock::time_point at) {
            for (const QString &address : dialled(dials.dialWaiting(at)))
                order << (address.startsWith(QLatin1String("11.77.")) ? QStringLiteral("s") : address);
        };
        for (int i = 0; i < c.stream; ++i) {
            const QString address = QStringLiteral("11.77.0.%1").arg(i + 1);
            dials.called(session, address, connectCall(address), t0 + std::chrono::milliseconds(i));
        }
        auto last = t0;
        for (const Call &call : c.calls) {
            const auto at = t0 + std::chrono::milliseconds(call.at);
            last = std::max(last, at);
            const QString address = QString::fromLatin1(call.address);
            if (address == QLatin1String("dial")) {
                dial(at);
                continue;
            }
            HubPeerCall connect = connectCall(address);
            if (call.mark == Mark::told)
                connect.address = address;
            else if (call.mark == Mark::toldElsewhere)
                connect.address = QStringLiteral("11.5.5.5");
            else if (call.mark == Mark::named)
                connect.nick = QStringLiteral("user-") + address;
            dials.called(session, address, connect, at);
        }
        for (auto t = last; t < last + ConnectCallDials::dialWindow; t += 100ms)
            dial(t);
        const QStringList expected = QString::fromLatin1(c.order).split(u' ');
        EXPECT_EQ(order.mid(0, expected.size()).join(u' ').toStdString(), c.order) << "all: " << order.join(u' ').toStdString();
    }
}
