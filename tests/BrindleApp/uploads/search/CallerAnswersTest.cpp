#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/uploads/search/CallerAnswers.h"
#include "support/SyncWait.h"

#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <iostream>
#include <map>

using namespace std::chrono_literals;

namespace {

using Outcome = CallerAnswers::Outcome;

// A loopback listener that hands every connection to the inbox.
class AnswerDoor : public QTcpServer {
public:
    explicit AnswerDoor(PeerInbox &inbox) : m_inbox(inbox) { listen(QHostAddress::LocalHost, 0); }

protected:
    void incomingConnection(qintptr descriptor) override { m_inbox.accept(descriptor); }

private:
    PeerInbox &m_inbox;
};

// A peer we answered comes from `from` and greets as `nick`.
std::unique_ptr<QTcpSocket> come(quint16 port, const QByteArray &nick, const QString &from)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->setProxy(QNetworkProxy::NoProxy);
    socket->bind(QHostAddress(from), 0);
    socket->connectToHost(QHostAddress::LocalHost, port);
    socket->write("$MyNick " + nick + "|$Lock EXTENDEDPROTOCOLx Pk=y|");
    return socket;
}

// Answers the session's line from `from` to `until`, looking again whenever the line says it
// may have room, as the rendezvous's answer timer looks.
void answerOnTime(CallerAnswers &answers, const QUuid &hub, CallerAnswers::Clock::time_point from,
                  CallerAnswers::Clock::time_point until, const CallerAnswers::Answer &take)
{
    for (auto t = from; t <= until;) {
        answers.answerWaiting(hub, t, take);
        const auto next = answers.nextRoom(t);
        if (!next || *next > until)
            return;
        t = std::max(*next, t + 1ms);
    }
}

} // namespace

// Twelve callers of one hub session call at once: eight are answered within the window, the
// longest waiting first, `answersAtOnce` at once and then one each `answerSpacing`, and the other
// four wait for the budget; one of them that calls again keeps its place, gaining none. An answer
// the helper refuses gives its room back; one it sent counts from its reply. A caller whose last
// call is too old to be taken is passed over; a caller there is no room for yet keeps the head of
// the line, and nobody is answered before it.
TEST(CallerAnswers, AnswersStayWithinTheHelpersBudgetInTheOrderCallersWait)
{
    const QUuid hub = QUuid::createUuid();
    const CallerAnswers::Clock::time_point start{1h};
    CallerAnswers answers;
    for (int i = 0; i < 12; ++i)
        answers.called(hub, QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0')), start + std::chrono::milliseconds(i));
    std::vector<QString> order;
    std::map<QString, quint64> serials;
    const auto take = [&](const QString &caller, quint64 serial) {
        order.push_back(caller);
        serials[caller] = serial;
        return Outcome::answered;
    };
    const auto at = start + 1s;
    answers.answerWaiting(hub, at, take);
    EXPECT_EQ(order.size(), size_t(CallerAnswers::answersAtOnce));
    EXPECT_EQ(answers.nextRoom(at), at + CallerAnswers::answerSpacing);
    const auto late = at + CallerAnswers::answerWindow - 1001ms;
    answerOnTime(answers, hub, at, late, take);
    ASSERT_EQ(order.size(), size_t(CallerAnswers::answersPerWindow));
    for (int i = 0; i < CallerAnswers::answersPerWindow; ++i)
        EXPECT_EQ(order[size_t(i)], QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0')));
    EXPECT_TRUE(answers.waiting(hub, late));

    // c11 calls again: it stays behind c08, c09 and c10, which waited as long.
    answers.called(hub, QStringLiteral("c11"), start + 8s);
    // The helper refused c00's answer: its room comes back at once, for c08.
    answers.settled(hub, serials[QStringLiteral("c00")], false, late);
    answers.answerWaiting(hub, late, take);
    EXPECT_EQ(order.back(), QStringLiteral("c08"));
    // The helper's reply to c01's answer came a second late: its room comes back then, when
    // c09's and c10's calls are too old to be taken, and c11, which called since, is the one
    // tried. There is no room for what its answer opens: nobody after it is answered.
    answers.settled(hub, serials[QStringLiteral("c01")], true, at + 1s);
    EXPECT_EQ(answers.nextRoom(late), at + 1s + CallerAnswers::answerWindow);
    answers.answerWaiting(hub, at + 1s + CallerAnswers::answerWindow, [&](const QString &caller, quint64) {
        order.push_back(caller);
        return Outcome::noRoom;
    });
    EXPECT_EQ(order.back(), QStringLiteral("c11"));
    answerOnTime(answers, hub, at + CallerAnswers::answerWindow + 3s, at + 2 * CallerAnswers::answerWindow, take);
    EXPECT_EQ(order.back(), QStringLiteral("c11"));
    EXPECT_FALSE(answers.waiting(hub, at + 2 * CallerAnswers::answerWindow));

    // Callers whose calls are too old to be taken are not answered.
    const QUuid busy = QUuid::createUuid();
    for (int i = 0; i <= CallerAnswers::answersPerWindow; ++i)
        answers.called(busy, QStringLiteral("b%1").arg(i), start + std::chrono::milliseconds(i));
    answers.answerWaiting(busy, start, take);
    EXPECT_TRUE(answers.waiting(busy, start));
    const auto answeredBefore = order.size();
    answers.answerWaiting(busy, start + CallerAnswers::takenWithin + 1s, take);
    EXPECT_EQ(order.size(), answeredBefore);
    EXPECT_FALSE(answers.waiting(busy, start + CallerAnswers::takenWithin + 1s));
}

// Who is answered first of the callers of one session, each calling as the case says (seconds
// after the start; `waited`: the hub helper's count of its wait at that call), once the budget has
// room: the caller whose wait began first, calling again or not; one heard from again only after
// a silence waits afresh; one whose last call is too old to be taken is passed over.
TEST(CallerAnswers, CallersAreAnsweredInTheOrderTheirWaitsBegan)
{
    struct Call {
        const char *caller;
        int at;
        int waited = 0;
    };
    const struct {
        const char *name;
        std::vector<Call> calls;
        const char *first;
    } cases[] = {
        {"one-shot callers, then a caller calling every 5 s", {{"new1", 0}, {"new2", 0}, {"new3", 1}, {"honest", 2}, {"honest", 7}}, "new1"},
        {"a caller calling every 15 s keeps its wait from its first call", {{"fifteen", 0}, {"new", 6}, {"fifteen", 15}}, "fifteen"},
        {"a caller back after a silence waits afresh", {{"back", 0}, {"new", 9}, {"back", 18}}, "new"},
        {"a call too old to be taken is passed over", {{"old", 0}, {"honest", 3}, {"honest", 8}, {"honest", 13}}, "honest"},
        {"the helper's count of a wait whose first call was never read here", {{"new0", 0}, {"told", 2, 5000}}, "told"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid hub = QUuid::createUuid();
        const CallerAnswers::Clock::time_point start{1h};
        CallerAnswers answers;
        int last = 0;
        for (const Call &call : c.calls) {
            answers.called(hub, QString::fromLatin1(call.caller), start + std::chrono::seconds(call.at),
                           CallerAnswers::Call{QString(), QString(), QString(), std::chrono::milliseconds(call.waited)});
            last = std::max(last, call.at);
        }
        std::vector<QString> order;
        answers.answerWaiting(hub, start + std::chrono::seconds(last) + 1ms, [&](const QString &caller, quint64) {
            order.push_back(caller);
            return Outcome::answered;
        });
        ASSERT_FALSE(order.empty());
        EXPECT_EQ(order.front(), QString::fromLatin1(c.first));
    }
}

// A caller answered a moment ago that calls again waits afresh, behind the callers that waited
// meanwhile, however soon it calls: logins that come whenever answered and call again at once
// take their turn and no more.
TEST(CallerAnswers, AnAnsweredCallerThatCallsAgainGoesToTheBack)
{
    const QUuid hub = QUuid::createUuid();
    const CallerAnswers::Clock::time_point start{1h};
    CallerAnswers answers;
    std::vector<QString> order;
    const auto take = [&](const QString &caller, quint64) {
        order.push_back(caller);
        return Outcome::answered;
    };
    answers.called(hub, QStringLiteral("caller"), start);
    answers.answerWaiting(hub, start + 1s, take);
    ASSERT_EQ(order, std::vector<QString>{QStringLiteral("caller")});
    // Seven one-shot callers fill the rest of the budget's window; the eighth waits, and so does
    // the caller calling again (every 5 s).
    for (int i = 0; i < 8; ++i)
        answers.called(hub, QStringLiteral("new%1").arg(i), start + 2s + std::chrono::milliseconds(i));
    answers.called(hub, QStringLiteral("caller"), start + 2500ms);
    answerOnTime(answers, hub, start + 3s, start + 7500ms, take);
    answers.called(hub, QStringLiteral("caller"), start + 7500ms);
    answerOnTime(answers, hub, start + 7500ms, start + 14s, take);
    ASSERT_GE(order.size(), 10u);
    EXPECT_EQ(order[8], QStringLiteral("new7"));
    EXPECT_EQ(order[9], QStringLiteral("caller"));
}

// The order callers are answered in once callers answered a moment ago call again (seconds after
// the start; those the case names were answered at 0): a caller that calls again within half a
// window of its answer stands as if it began to wait when that answer leaves the window; one that
// calls again later waits from that call. An answer the helper refused leaves no mark, and a
// caller whose last answer went unused stays behind them all.
TEST(CallerAnswers, ACallerCallingAgainAtOnceAfterItsAnswerStandsAsIfItBeganWhenTheAnswerLeftTheWindow)
{
    struct Call {
        const char *caller;
        double at;
        bool missedLast = false;
    };
    const struct {
        const char *name;
        std::vector<const char *> answered; // answered at 0, in this order
        bool refused;                       // the helper refused those answers
        std::vector<Call> calls;
        double answerFrom;
        std::vector<const char *> order;
    } cases[] = {
        {"a login that comes and calls again at once, beside a caller calling once", {"back"}, false,
         {{"back", 0.1}, {"once", 3}}, 3.1, {"once", "back"}},
        {"a login that came calls again, beside a caller calling every 5 s", {"back"}, false,
         {{"back", 0.1}, {"honest", 3}, {"honest", 8}}, 8.1, {"honest", "back"}},
        {"behind a caller that began to wait 9 s after its answer", {"back"}, false,
         {{"back", 0.1}, {"new", 9}}, 9.1, {"new", "back"}},
        {"calling again only after half a window, it waits from that call", {"back"}, false,
         {{"back", 6}, {"new", 7}}, 7.1, {"back", "new"}},
        {"its answer has left the window: ahead of callers that came after that moment", {"back"}, false,
         {{"back", 1}, {"once", 3}, {"late", 10.02}}, 10.05, {"once", "back", "late"}},
        {"the helper refused its answer", {"back"}, true, {{"back", 0.1}, {"once", 3}}, 3.1, {"back", "once"}},
        {"two answered a moment ago: the one that began to wait first", {"back1", "back2"}, false,
         {{"back2", 0.2}, {"back1", 0.5}}, 3.1, {"back2", "back1"}},
        {"a caller whose last answer went unused stays behind", {"back"}, false,
         {{"back", 0.1}, {"never", 1, true}}, 3.1, {"back", "never"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid hub = QUuid::createUuid();
        const CallerAnswers::Clock::time_point start{1h};
        const auto at = [&](double seconds) {
            return start + std::chrono::duration_cast<CallerAnswers::Clock::duration>(std::chrono::duration<double>(seconds));
        };
        CallerAnswers answers;
        for (const char *caller : c.answered)
            answers.called(hub, QString::fromLatin1(caller), start - 1s);
        std::vector<quint64> serials;
        answers.answerWaiting(hub, start, [&](const QString &, quint64 serial) {
            serials.push_back(serial);
            return Outcome::answered;
        });
        ASSERT_EQ(serials.size(), c.answered.size());
        for (const quint64 serial : serials)
            answers.settled(hub, serial, !c.refused, start);
        for (const Call &call : c.calls)
            answers.called(hub, QString::fromLatin1(call.caller), at(call.at), {}, call.missedLast);
        std::vector<QString> order;
        answerOnTime(answers, hub, at(c.answerFrom), at(c.answerFrom + 5), [&](const QString &caller, quint64) {
            order.push_back(caller);
            return Outcome::answered;
        });
        std::vector<QString> expected;
        for (const char *caller : c.order)
            expected.push_back(QString::fromLatin1(caller));
        EXPECT_EQ(order, expected);
    }
}

// The line, the inbox and the helper's budget together, on the clock: an honest passive caller on
// a user answering calls on 2, 4 or 20 hubs, beside eight logins on its hub calling every second
// that never come or that come back at once; on 20 hubs (one expectation a hub) a second honest
// caller calls in the same second as the first. Every answer goes out when it is handed over
// (the helper's budget is never exceeded, so it holds none back), each honest caller is answered
// within 20 s of its call, and met each time it comes, two seconds after its answer.
TEST(CallerAnswers, HonestCallersBesideLoginsCallingEverySecondAreMetEachTimeTheyAreAnswered)
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    for (const int hubCount : {2, 4, 20}) {
        for (const bool comeBack : {false, true}) {
            SCOPED_TRACE(std::to_string(hubCount) + (comeBack ? " hubs, logins coming back" : " hubs, logins never coming"));
            PeerInbox inbox(10s);
            PeerInbox::Clock::time_point clock = PeerInbox::Clock::now();
            inbox.now = [&] { return clock; };
            AnswerDoor door(inbox);
            CallerAnswers answers;
            const QUuid hub = QUuid::createUuid();
            std::deque<PeerInbox::Clock::time_point> sent; // the helper's sends on this session
            int overBudget = 0;
            struct Honest {
                QByteArray nick;
                QString from;
                std::optional<PeerInbox::Clock::time_point> calledAt, comesAt;
                PeerInbox::Clock::time_point nextCall;
                int answered = 0, came = 0, met = 0;
                std::chrono::milliseconds longestWait{0};
            };
            std::deque<Honest> honest;
            honest.push_back({"honest", QStringLiteral("127.0.0.3"), {}, {}, clock, 0, 0, 0, 0ms});
            if (hubCount == 20)
                honest.push_back({"second", QStringLiteral("127.0.0.4"), {}, {}, clock, 0, 0, 0, 0ms});
            std::deque<std::unique_ptr<QTcpSocket>> peers;
            const auto answer = [&](const QString &caller, quint64) {
                const QByteArray nick = caller.toUtf8();
                Honest *h = nullptr;
                for (Honest &one : honest)
                    if (one.nick == nick)
                        h = &one;
                const auto e = inbox.expectCaller(nick, hub, hubCount, 30s, [h](std::shared_ptr<InboundPeer>) {
                    if (h)
                        ++h->met;
                });
                if (!e)
                    return Outcome::noRoom;
                while (!sent.empty() && clock - sent.front() >= CallerAnswers::answerWindow)
                    sent.pop_front();
                sent.push_back(clock);
                overBudget += int(sent.size()) > CallerAnswers::answersPerWindow;
                if (h) {
                    ++h->answered;
                    h->longestWait = std::max(h->longestWait, std::chrono::duration_cast<std::chrono::milliseconds>(clock - *h->calledAt));
                    h->calledAt.reset();
                    h->comesAt = clock + 2s;
                } else if (comeBack) {
                    const int k = nick.back() - '0';
                    peers.push_back(come(door.serverPort(), nick, QStringLiteral("127.0.0.%1").arg(10 + k)));
                    if (peers.size() > 8)
                        peers.pop_front();
                }
                return Outcome::answered;
            };
            for (int step = 0; step < 4 * 90; ++step) {
                clock += 250ms;
                if (step % 4 == 0)
                    for (int k = 0; k < 8; ++k)
                        answers.called(hub, QStringLiteral("login%1").arg(k), clock);
                for (Honest &h : honest) {
                    // It calls every 5 s while it waits to be answered, and again 5 s after it came.
                    if (!h.comesAt && clock >= h.nextCall) {
                        if (!h.calledAt)
                            h.calledAt = clock;
                        answers.called(hub, QString::fromUtf8(h.nick), clock);
                        h.nextCall = clock + 5s;
                    }
                }
                answers.answerWaiting(hub, clock, answer);
                for (Honest &h : honest) {
                    if (h.comesAt && clock >= *h.comesAt) {
                        h.comesAt.reset();
                        ++h.came;
                        const int before = h.met;
                        const auto peer = come(door.serverPort(), h.nick, h.from);
                        EXPECT_TRUE(syncwait::waitUntil([&] { return h.met > before; }, 10000)) << h.nick.constData() << " at step " << step;
                        h.nextCall = clock + 5s;
                    }
                }
                // Arrivals of the logins that come back are taken as they come.
                syncwait::waitUntil([] { return false; }, 0);
            }
            EXPECT_EQ(overBudget, 0);
            for (const Honest &h : honest) {
                std::cout << hubCount << " hubs" << (comeBack ? ", logins coming back: " : ", logins never coming: ")
                          << h.nick.constData() << " answered " << h.answered << ", came " << h.came << ", met " << h.met << ", longest wait "
                          << h.longestWait.count() << " ms\n";
                EXPECT_EQ(h.met, h.came) << h.nick.constData();
                EXPECT_GE(h.came, 4) << h.nick.constData();
                EXPECT_LE(h.longestWait, 20s) << h.nick.constData();
            }
        }
    }
}

// Who is answered first, by the calls of one session made within the second: a caller whose
// last answer went unused stands as if it had called later. The callers of one address the hub
// names, over every session, get no more answers a second than the listener takes from that
// address, the rest of the line going ahead of them; those held back keep their room in the
// budget, so they are answered as their address's next second comes.
TEST(CallerAnswers, ACallerThatMissedStandsLaterAndOneAddressIsAnsweredAtTheListenersPace)
{
    const QUuid hub = QUuid::createUuid();
    const CallerAnswers::Clock::time_point start{1h};
    CallerAnswers answers;
    std::vector<QString> order;
    const auto take = [&](const QString &caller, quint64) {
        order.push_back(caller);
        return Outcome::answered;
    };
    // Six users behind 10.0.0.1, then one elsewhere; a caller that missed called first of all.
    answers.called(hub, QStringLiteral("missed"), start, {QStringLiteral("missed"), QStringLiteral("t"), QStringLiteral("10.0.0.9")}, true);
    for (int i = 0; i < 6; ++i)
        answers.called(hub, QStringLiteral("nat%1").arg(i), start + std::chrono::milliseconds(1 + i),
                       {QStringLiteral("nat%1").arg(i), QStringLiteral("t"), QStringLiteral("10.0.0.1")});
    answers.called(hub, QStringLiteral("other"), start + 10ms, {QStringLiteral("other"), QStringLiteral("t"), QStringLiteral("10.0.0.2")});
    for (int i = 0; i < 2; ++i)
        answers.called(hub, QStringLiteral("missed%1").arg(i), start + std::chrono::milliseconds(20 + i),
                       {QStringLiteral("missed%1").arg(i), QStringLiteral("t"), QStringLiteral("10.0.1.%1").arg(i + 1)}, true);
    answerOnTime(answers, hub, start + 100ms, start + CallerAnswers::answerWindow, take);
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("nat0"), QStringLiteral("nat1"), QStringLiteral("nat2"),
                                           QStringLiteral("nat3"), QStringLiteral("nat4"), QStringLiteral("nat5"),
                                           QStringLiteral("other"), QStringLiteral("missed")}));

    // Three sessions' callers behind 10.0.2.1 in the same moment: two sessions' answers take the
    // address's second, the third's callers wait for the next, and its caller elsewhere goes first.
    const auto t = start + 1h;
    std::vector<QUuid> hubs;
    for (int h = 0; h < 3; ++h) {
        hubs.push_back(QUuid::createUuid());
        for (int i = 0; i < 2; ++i)
            answers.called(hubs.back(), QStringLiteral("h%1nat%2").arg(h).arg(i), t + std::chrono::milliseconds(i),
                           {QStringLiteral("h%1nat%2").arg(h).arg(i), QString(), QStringLiteral("10.0.2.1")});
    }
    answers.called(hubs[2], QStringLiteral("elsewhere"), t + 5ms, {QStringLiteral("elsewhere"), QString(), QStringLiteral("10.0.2.2")});
    order.clear();
    for (const QUuid &h : hubs)
        answers.answerWaiting(h, t + 10ms, take);
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("h0nat0"), QStringLiteral("h0nat1"), QStringLiteral("h1nat0"),
                                           QStringLiteral("h1nat1"), QStringLiteral("elsewhere")}));
    order.clear();
    answers.answerWaiting(hubs[2], t + 1009ms, take);
    EXPECT_TRUE(order.empty()) << "the address's second is not over";
    answerOnTime(answers, hubs[2], t + 1010ms, t + 5s, take);
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("h2nat0"), QStringLiteral("h2nat1")}));
}

// A line that stops with room in the budget waits for what it stopped for, never for the next
// moment: no room for what an answer opens is looked at again a second later, and answers spent
// evenly wait for their next turn. A call read meanwhile brings no room for what an answer opens
// and no earlier turn, so the line does not answer anyone then (with dozens of hubs of
// never-comers, calls come many times a second).
TEST(CallerAnswers, ALineStoppedWithRoomInTheBudgetWaitsForWhatItStoppedFor)
{
    const CallerAnswers::Clock::time_point start{1h};
    const struct {
        const char *name;
        int callers;
        Outcome outcome;
        std::chrono::milliseconds nextRoom;   // after the run at start + 300 ms
        int askedAtANewCall;
    } cases[] = {
        {"no room for the expectation", 1, Outcome::noRoom, 1300ms, 0},
        {"the budget spent evenly", CallerAnswers::answersAtOnce + 1, Outcome::answered,
         300ms + CallerAnswers::answerSpacing, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid hub = QUuid::createUuid();
        CallerAnswers answers;
        for (int i = 0; i < c.callers; ++i)
            answers.called(hub, QStringLiteral("c%1").arg(i), start + std::chrono::milliseconds(i),
                           {QStringLiteral("c%1").arg(i), QString(), QStringLiteral("10.0.0.1")});
        const auto at = start + 300ms;
        int asked = 0;
        answers.answerWaiting(hub, at, [&](const QString &, quint64) {
            ++asked;
            return c.outcome;
        });
        ASSERT_TRUE(answers.waiting(hub, at));
        EXPECT_EQ(answers.nextRoom(at), start + c.nextRoom);
        EXPECT_EQ(answers.nextRoom(at + 200ms), start + c.nextRoom) << "a wake-up before then changes nothing";
        answers.called(hub, QStringLiteral("newcomer"), at + 200ms,
                       {QStringLiteral("newcomer"), QString(), QStringLiteral("10.0.0.2")});
        const int beforeCall = asked;
        answers.answerWaiting(hub, at + 200ms, [&](const QString &, quint64) {
            ++asked;
            return c.outcome;
        });
        EXPECT_EQ(asked - beforeCall, c.askedAtANewCall);
        EXPECT_EQ(answers.nextRoom(at + 200ms), start + c.nextRoom);
        const int before = asked;
        answers.answerWaiting(hub, start + c.nextRoom, [&](const QString &, quint64) {
            ++asked;
            return Outcome::answered;
        });
        EXPECT_GT(asked, before);
    }
}

// Sixty-four logins on one session call every 19 s and never come when answered; an honest
// caller starts calling every 5 s once each login was answered once, while the line is long. Each login's unused answer
// puts it behind every caller that has not missed, so the honest caller has the budget's next
// room each time, however long the line of logins.
TEST(CallerAnswers, LoginsThatNeverComeDoNotKeepACallerThatComesBehindTheirLine)
{
    const QUuid hub = QUuid::createUuid();
    const CallerAnswers::Clock::time_point start{1h};
    CallerAnswers answers;
    std::map<QString, bool> missed;
    std::optional<CallerAnswers::Clock::time_point> honestSince;
    std::chrono::milliseconds longest{0};
    int honestAnswered = 0;
    for (auto t = 0ms; t < 240s; t += 250ms) {
        const auto at = start + t;
        for (int k = 0; k < 64; ++k) {
            const QString login = QStringLiteral("login%1").arg(k);
            if ((t + std::chrono::milliseconds(k * 250)) % 19000ms == 0ms)
                answers.called(hub, login, at, {}, missed[login]);
        }
        if (t >= 90s && t % 5000ms == 0ms) {
            if (!honestSince)
                honestSince = at;
            answers.called(hub, QStringLiteral("honest"), at);
        }
        answers.answerWaiting(hub, at, [&](const QString &caller, quint64) {
            if (caller == QStringLiteral("honest")) {
                ++honestAnswered;
                longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(at - *honestSince));
                honestSince.reset();
            } else {
                missed[caller] = true;
            }
            return Outcome::answered;
        });
    }
    // The budget (8 per 10 s) is spent as fast as it comes back: the honest caller has the next
    // room each time it waits.
    EXPECT_GE(honestAnswered, 12);
    EXPECT_LE(longest, 10s);
    std::cout << "honest answered " << honestAnswered << " times, longest wait " << longest.count() << " ms\n";
}
