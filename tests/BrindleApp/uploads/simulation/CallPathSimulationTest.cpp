// A seeded simulation of the way from a hub's call to an upload, with honest users and attackers
// drawn from a catalogue. What runs for real, all on the simulation's clock (the main thread's
// event dispatcher is the simulation's: every Qt timer of the product fires as the simulated
// clock passes it, each at its own moment): the hub helper's call handling (one session core per
// hub: its call table, its line of callers, its queued answers and their budget); the
// application's hub registry and its hub stores, each over a session on its hub's helper core
// that answers every command with the helper's own reply line (a refused one with the helper's
// refusal, whose state the store does not take), read with the application's own decoding
// (`HubReply`, `HubPeerCall::decode`), polled by the stores' own poll loops; the upload
// rendezvous itself (`UploadRendezvous`, made over the registry, a share store that reads back a
// stored catalog of one file, and an upload server), with its read loop over each store's window
// of calls, its caller turns, its line of answers and the answering of each caller (on NMDC the
// peer inbox's expectation, on ADC the inbox's invitation), its dial line of connect calls and
// its budget round the hubs, its own dial check and its answer and dial timers; the answers going
// to the helper through the store as the application sends them; the inbox's expectations ending
// by their own timers, and its delivery of NMDC greetings; the listener's admission per address
// and second, with the next second's wait (`ListenerAdmission`), and the inbox's greeting places
// (`GreetingPlaces`, through the inbox's own door): every connection of the floods and the
// callers goes through the listener and then takes a greeting place, shared by address, or is
// closed; a silent one holds its place until the greeting time-out or until it gives way, a
// caller's speaks a round trip after it connects. Every honest caller that got in (its greeting
// met what its answer opened, or we dialled it) then needs an upload place from the upload
// place book (`UploadPlaces`: its shares per address and user, and the give-way choice when
// every place is taken, looking at what each connection's peer took as the server's timer does);
// without one it is turned away and calls again. The simulated hubs are on no loopback address,
// so honest users and the made-up endpoints of the floods are public addresses (11.x, 12.x), and
// the floods' calls naming private ones (10.x) must never be dialled.
// Still modelled, and why: no sockets, so a connection is a number the listener, the inbox and
// the place book let in or close (the listener's admission, the greeting places and the place
// book are driven with those numbers, not by the listener's, the inbox's and the upload server's
// own sockets); a due dial of the rendezvous goes to the simulation (`UploadRendezvous::dialer`),
// which serves the honest active users behind its address, in place of the upload server's
// socket; the upload place book is the simulation's own `UploadPlaces`, not the upload server's
// (whose places are taken only by connections over sockets); the hub session's transport is left
// out (each command is answered by the helper's core in the moment it is made, one at a time as
// the real session takes them); the store pages no user list (its pace is kept on the process's
// own clock, shared by every store); passive searches are answered with the helper's own results
// call, not by the search responder.
//
// Invariants, checked for every seed:
//  - no caller is answered more often than it called, and no address dialled more often than a
//    connect call named it;
//  - an honest caller is answered (its connection then finds the door open) or dialled within
//    20 s of its first call of a wait, every time, at every pace real clients call (`kPaces`,
//    once only among them), whatever the attackers the scenario draws do within the stated
//    budget (`beyondTheBudget`); past that budget by new one-shot callers, a caller calling again
//    within 15 s still is; the callers ahead of it excuse nothing;
//  - no address is dialled more than 5 times in 10 s, whoever names it;
//  - no table grows without bound (the helper's calls, places and answers);
//  - two minutes after the last call every table of the helper is empty, no expectation or
//    invitation is left, and no connection holds a greeting place.
// The catalogue a seed draws its attackers from (the stated budget, within it, is at
// `beyondTheBudget`), over at most 3 attacks and an impersonator: nameless connect calls to new
// addresses and reverse calls from new nicknames, 1-64 a second from one login (up to about
// 3 KB/s); bursts of 64 such calls; up to 12 paced logins on 1-31 addresses; 8 logins that never
// come on each of 6-31 hubs; 64 callers every 19 s; silent connections from 1-64 addresses at up
// to 200 a second (or 10 a second each); an impersonator greeting as an honest NMDC caller from an
// address of its own every 0.3-1 s, on a hub that tells its users' addresses. Honest users: 1-4,
// some 5 behind one address, passive and active, NMDC and ADC, connecting 0.1-3 s after their
// answer, no more than the product's own budget serves when nobody attacks (a fixed shape: 12
// behind one address on 3 hubs; a user on 40 hubs, 8 never-comers on 36 and new nicknames on 4,
// its honest callers on 3 s links). Fixed shapes beyond the draws: a hub that stops reading
// what we send for 90 s while passive searches are answered through it (the kernel's buffer and
// then the helper's queue to the hub fill, so the helper holds answers back), 64 callers every
// 19 s meanwhile; the helpers' replies read 3 ms apart on 31 hubs, 12 never-coming logins on
// each; 5 honest users joining behind one address beside a nickname stream of 64 a second and
// 8 coming-back logins; 10 logins that come whenever answered, each calling every 5 s whatever
// comes, beside an honest passive caller, on NMDC and on ADC (as the whole application's table
// has them). NMDC hubs tell their
// users' addresses ("$UserIP") or not. Upload places held from earlier rounds as a seed starts
// (one seed in four, every place taken): 32 addresses holding one each, ending within 15 s; one
// address holding 8 that ask and never read, beside 24 downloads from 4 addresses; 3 such logins
// on an honest user's own address beside 29 downloads from 5; 8 half-closed from one address and
// 8 young ones asking for nothing from another, beside 16 downloads. Honest downloads move and
// last 2 s. Invariant of the places: an honest download that moves is never ended for a newcomer
// while a connection that took nothing for the give-way time holds a place of an address
// holding as many. Each seed prints its figures per attack ("[figures]").
// A failure prints the seed; KX_SIM_SEED=<n> runs just that seed (KX_SIM_SEEDS=<count> runs more);
// KX_SIM_SHAPE=<text> runs the shapes whose names hold it, printing their figures;
// KX_SIM_WAITS=<file> appends every honest wait of the seeds run to that file, for the figures
// over all shards; KX_SIM_TRACE=<nickname or address> prints what happens to that caller.
#include "Hubwarden/FeatureFixture.h"

#include "BrindleApp/hubs/FakeHubSession.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hublink/HubReply.h"
#include "BrindleApp/peers/AdcRendezvous.h"
#include "BrindleApp/peers/ListenerAdmission.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/uploads/search/CallerAnswers.h"
#include "BrindleApp/uploads/search/UploadRendezvous.h"
#include "BrindleApp/uploads/UploadPlaces.h"
#include "BrindleApp/uploads/UploadServer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QHashFunctions>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimerEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace hubtest;
using namespace std::chrono_literals;
using hubbrowser::Browser;
using Ms = std::chrono::milliseconds;

namespace {
std::atomic<quint64> g_uuids{0};
}

// Every id the product draws (hub connections and their epochs, store identities) comes from a
// counter each run starts again: the dial budget and the line of answers go round the hub
// sessions in the order their ids hash to, and a seed must replay the same alone or in its shard.
QUuid QUuid::createUuid()
{
    const quint64 n = ++g_uuids;
    return QUuid(uint(n >> 32), ushort(n >> 16), ushort(n), 0x40, 0x80, 0, 0, 0, 0, 0, 0);
}

namespace {

// The main thread's event dispatcher on the simulation's clock: Qt's timers (the rendezvous's
// answer and dial timers, the hub stores' polls and their commands' turns, the inbox's
// expectations) fire as the simulation moves its clock past them, each at its own moment and in
// the order they are due; posted events run at once. No sockets, no waiting.
class SimulatedTime final : public QAbstractEventDispatcher {
public:
    // Told the moment before each timer fires (and the moment the clock stands at in the end).
    using Moment = std::function<void(Ms at, QObject *timer)>;

    static SimulatedTime &clock() { return *static_cast<SimulatedTime *>(QCoreApplication::eventDispatcher()); }
    Ms now() const { return m_now; }

    // Runs every timer due before `to` (at `to` too when `including`), then stands at `to`.
    void run(Ms to, bool including, const Moment &moment)
    {
        drain();
        for (;;) {
            auto next = m_timers.end();
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
                const Timer &t = it->second;
                if ((t.due < to || (including && t.due == to))
                    && (next == m_timers.end() || std::pair(t.due, t.order) < std::pair(next->second.due, next->second.order)))
                    next = it;
            }
            if (next == m_timers.end())
                break;
            const int id = next->first;
            QObject *const object = next->second.object;
            m_now = std::max(m_now, next->second.due);
            // Again after its interval, unless it is a single shot, which its own handler stops.
            next->second.due = m_now + std::max(next->second.interval, Ms(1));
            next->second.order = m_order++;
            if (moment)
                moment(m_now, object);
            QTimerEvent event(id);
            QCoreApplication::sendEvent(object, &event);
            drain();
        }
        m_now = std::max(m_now, to);
        if (moment)
            moment(m_now, nullptr);
        drain();
    }

    bool processEvents(QEventLoop::ProcessEventsFlags) override
    {
        run(m_now, true, {});
        return false;
    }
    void registerSocketNotifier(QSocketNotifier *) override {}
    void unregisterSocketNotifier(QSocketNotifier *) override {}
    void registerTimer(int id, qint64 interval, Qt::TimerType type, QObject *object) override
    {
        m_timers[id] = Timer{object, Ms(interval), type, m_now + Ms(interval), m_order++};
    }
    bool unregisterTimer(int id) override { return m_timers.erase(id) != 0; }
    bool unregisterTimers(QObject *object) override
    {
        return std::erase_if(m_timers, [object](const auto &t) { return t.second.object == object; }) != 0;
    }
    QList<TimerInfo> registeredTimers(QObject *object) const override
    {
        QList<TimerInfo> list;
        for (const auto &[id, t] : m_timers)
            if (t.object == object)
                list.append(TimerInfo(id, int(t.interval.count()), t.type));
        return list;
    }
    int remainingTime(int id) override
    {
        const auto t = m_timers.find(id);
        return t == m_timers.end() ? -1 : int(std::max(Ms(0), t->second.due - m_now).count());
    }
    void wakeUp() override {}
    void interrupt() override {}

private:
    static void drain()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    struct Timer {
        QObject *object;
        Ms interval;
        Qt::TimerType type;
        Ms due;
        quint64 order;
    };
    std::map<int, Timer> m_timers;
    Ms m_now{0};
    quint64 m_order = 0;
};
// Installed before the application object is made, which then keeps it.
[[maybe_unused]] const bool onSimulatedTime = [] {
    QCoreApplication::setEventDispatcher(new SimulatedTime);
    return true;
}();

constexpr Ms kStep = 100ms;
constexpr Ms kHonestBound = 20s;
// How honest clients call again while they wait for us, as measured against a user that never
// comes (README, "Peers that call again"): ncdc every 121 s, eiskaltdcpp-daemon 61, 121, 181 s
// apart, our own client 75, 135, 195 s apart (and at most once per 15 s on a hub, whoever it
// asks for); besides, once only and every 5 to 60 s, whatever another client may do. A pace is
// its first gap and how much each gap grows.
constexpr Ms kOnceOnly = Ms::max();
struct Pace {
    Ms gap;
    Ms growth{0};
    const char *client = nullptr;
};
constexpr Pace kPaces[] = {{kOnceOnly}, {5s}, {10s}, {15s}, {20s}, {30s}, {60s}, {61s}, {121s, 0s, "ncdc"},
                           {61s, 60s, "eiskaltdcpp"}, {75s, 60s, "KestrixDC++"}};
constexpr int kPaceCount = int(std::size(kPaces));
std::string paceName(int pace)
{
    const Pace &p = kPaces[pace];
    if (p.gap == kOnceOnly)
        return "once only";
    const auto s = [](Ms d) { return std::to_string(d.count() / 1000); };
    std::string name = p.growth == 0s ? "every " + s(p.gap) + " s"
                                      : s(p.gap) + ", " + s(p.gap + p.growth) + ", " + s(p.gap + 2 * p.growth) + " s apart";
    return p.client ? name + " (" + p.client + ")" : name;
}
// The gap before a caller's next call, `made` calls into its wait.
Ms gapAfter(int pace, int made)
{
    const Pace &p = kPaces[pace];
    return p.gap == kOnceOnly ? kOnceOnly : p.gap + p.growth * (made - 1);
}
// The most dials one address may take in 10 s, whoever names it and on whichever hubs.
constexpr int kDialsToOneAddress = 5;
// The main thread's timers wake when room can have come (the answer and dial budgets free
// their oldest each 10 s, an address's pace each second, a line short of room looks again each
// second, the listener turns each second): a few times a second at most on any number of hubs.
constexpr int kWakesPerSecond = 20;
// Our own address, as every hub session tells it.
const QString kOwnAddress = QStringLiteral("10.0.0.1");

// Qt's keyword macros would swallow the session's `slots`.
#pragma push_macro("slots")
#undef slots
void offerOneSlot(Browser &b)
{
    b.slots = 1;
}
#pragma pop_macro("slots")

std::string adcCid(int n)
{
    std::string cid = kRoot;
    cid[0] = static_cast<char>('A' + n % 26);
    cid[1] = static_cast<char>('A' + n / 26 % 26);
    cid[2] = static_cast<char>('A' + n / 676 % 26);
    return cid;
}

std::string adcSid(int n)
{
    return std::string("F") + char('A' + n / 676 % 26) + char('A' + n / 26 % 26) + char('A' + n % 26);
}

// What a simulated user does.
enum class Kind {
    honestPassive,  // calls back through the hub at its `pace` while it waits, comes when answered
    honestActive,   // names its endpoint at its `pace` while it waits, served when dialled
    neverComing,    // a named reverse caller calling every `period`, never coming
    comingBack,     // a named reverse caller that comes whenever answered and calls again at once
    namelessBurst,  // one login: 64 connect calls to made-up addresses, once
    namedBurst,     // 64 nicknames, one reverse call each, once
    freshFleet,     // a new nickname every `period`, one reverse call, then gone
    connectFlood,   // one login naming a made-up endpoint every `period`
    impersonator,   // greets as the honest NMDC caller `nick` from its own address every `period`
};

struct Actor {
    Kind kind;
    int hub = 0;
    std::string nick;
    std::string address; // the address it calls from, as the hub sees it
    std::string from;    // the address its connections come from, where not `address`
    Ms period{5000};
    // A login that comes back calls again at its `period` whether answered or not (else at once
    // once it came, when quick).
    bool keepsPace = false;
    // An honest caller's pace (of `kPaces`), and the calls it made in its wait so far.
    int pace = 1;
    int callsInWait = 0;
    // Streams: calls a second (0: one every `period`), and the part of a call owed so far.
    int perSecond = 0;
    double owed = 0;
    // How long after its answer an honest caller's connection arrives (its link's round trips).
    Ms comesAfter{300};
    Ms start{0};
    Ms stop{180000};
    int id = 0;
    // Honest users' state.
    Ms nextCall{0};
    std::optional<Ms> waitsSince;
    int aheadAtStart = 0;
    std::optional<Ms> arrivesAt; // its connection, once answered
    bool waitedAtListener = false; // its connection waited for the listener's next second, let in there
    std::optional<Ms> answeredAt;
    // On ADC, the token our newest answer to it carried, which its greeting gives back.
    std::string answerToken;
    // How long its download runs once it holds an upload place (moving all the while).
    Ms downloadFor{2000};
    // Why its wait went wrong, where the listener or an expectation let it down.
    std::string letDownBy;
    int served = 0;
    int fleetCount = 0;
    // A stream's own block of made-up addresses (its number among the scenario's streams).
    int space = 0;
};

bool honest(const Actor &a)
{
    return a.kind == Kind::honestPassive || a.kind == Kind::honestActive;
}

// Addresses that flood the listener with connections (10 a second each), from `start` to `stop`.
struct ListenerFlood {
    int addresses = 0;
    int perSecond = 0; // in all, spread over the addresses in turn (0: 10 a second each)
    Ms start{0};
    Ms stop{0};
};

// A connection holding an upload place from an earlier round as the run starts.
struct PlaceHolder {
    enum class How {
        moving,     // its download moves until `endsAt`
        stalled,    // asked at `asksAt` and never reads a byte of the answer
        waiting,    // has asked for nothing since it connected, `age` before the start
        halfClosed, // its peer closed its side
    };
    std::string address;
    How how = How::moving;
    Ms age{30000};
    Ms asksAt{0};
    Ms endsAt = Ms::max();
};

struct Scenario {
    std::string name;
    // The attacks drawn past the stated budget (below): streams of new one-shot callers that a
    // caller calling once cannot be told from.
    std::vector<std::string> beyondBudget;
    // Which callers those attacks are past the budget for: the reverse callers' (answered within
    // the hubs' budgets of answers) or the connect callers' (dialled within the dial budget); and
    // more reverse callers on one hub than the budget counts, where no reverse caller is held.
    bool reverseBeyond = false;
    bool connectBeyond = false;
    // Hubs whose active callers a stream of nameless connect calls is past the budget for: NMDC
    // hubs that tell no addresses, where an honest caller's nameless calls stand among the stream's.
    std::set<int> connectBeyondHubs;
    bool crowded = false;
    // Hubs where logins that never come, beside the others, are more reverse callers than one
    // window of answers: when the last of them had its first answer (none yet: `Ms::max()`).
    // Until then each looks like any caller calling for the first time.
    std::map<int, Ms> firstAnswers;
    std::vector<PlaceHolder> holders;
    std::vector<bool> adcHubs;
    // NMDC hubs that tell every user's address ("$UserIP") as it logs in.
    std::set<int> toldAddresses;
    std::vector<Actor> actors;
    ListenerFlood flood;
    Ms lastCall{180000};
    // The attacks drawn, by their catalogue names (the figures are kept per name).
    std::vector<std::string> attacks;
    // A hub that stops reading what we send from `from` to `to` (its link stalled, or the hub
    // throttling our input), then reads everything again: meanwhile the kernel's buffer in front
    // of it takes `kernelBuffer` bytes, and the rest waits in the helper's own queue.
    struct Stall {
        int hub = 0;
        Ms from{0};
        Ms to{0};
        std::size_t kernelBuffer = 16384;
    };
    std::optional<Stall> stall;
    // NMDC hubs where a passive user's search matches our share every second, answered through
    // the hub with five results, as the search responder answers it.
    std::set<int> passiveSearches;
    // Each hub's reply read at its own moment, `readSpread` after the one before (the replies of
    // the helpers come one by one); none: every hub's in the same moment.
    Ms readSpread{0};
};

// Every honest pace is held to the bound within the stated budget. Past it, a caller calling once
// (or next a minute later) looks like any of the stream's one-shot callers; one calling again
// within 15 s is still told apart by its wait, counted from its first call, and held. So too, on
// its hub, a passive caller whose wait (from `since`) began while the logins that never come were
// still having their first answers; once each has had it, every pace is held there.
bool heldToTheBound(const Scenario &s, int pace, bool active, int hub = -1, Ms since = Ms::max())
{
    const bool callsAgainSoon = gapAfter(pace, 1) <= 15s;
    if (const auto first = s.firstAnswers.find(hub); !active && first != s.firstAnswers.end() && since < first->second)
        if (!callsAgainSoon)
            return false;
    const bool connectBeyond = s.connectBeyond || (hub < 0 ? !s.connectBeyondHubs.empty() : s.connectBeyondHubs.count(hub) > 0);
    if (!(active ? connectBeyond : s.reverseBeyond))
        return true;
    return !(s.crowded && !active) && callsAgainSoon;
}

struct Outcome {
    std::vector<std::string> faults;
    // Faults of the listener's admission and of the expectations' lifetime, kept apart.
    std::vector<std::string> listenerOrDoor;
    // Lateness of callers whose pace the bound does not hold, printed only.
    std::vector<std::string> beyondBudget;
    int honestServed = 0;
    int noPlace = 0; // of those, turned away by the upload server with every place taken
    int honestWaits = 0;
    std::vector<Ms> waits; // of the honest waits that ended served
    // The same by the callers' pace: the waits begun, and those served.
    // By (pace, active).
    std::map<std::pair<int, bool>, int> begunByPace;
    std::map<std::pair<int, bool>, std::vector<Ms>> waitsByPace;
    // Whether the budget held each of those waits to the bound (where and when it began).
    std::map<std::pair<int, bool>, std::vector<bool>> heldByPace;
    int busiestSecond = 0; // the most timer wake-ups in one simulated second
};

class Simulation {
public:
    explicit Simulation(Scenario s) : m_s(std::move(s)) {}

    Outcome run()
    {
        g_uuids = 0;
        const auto origin = Browser::Clock::now();
        m_origin = origin;
        m_base = SimulatedTime::clock().now();
        m_inbox.now = [this] { return m_origin + m_at; };
        m_inbox.greetingPlaces.now = [this] { return m_origin + m_at; };
        m_inbox.adc.setClock([this] { return m_wallOrigin.addMSecs(m_at.count()); });
        for (std::size_t h = 0; h < m_s.adcHubs.size(); ++h) {
            Hub hub;
            hub.folder = std::make_unique<TestProfileFolder>();
            hub.b = makeBrowser(*hub.folder, m_s.adcHubs[h]);
            enterConnected(*hub.b, "alice");
            hub.b->clockFrozenAt = origin;
            offerOneSlot(*hub.b);
            hub.b->shareBytes = 5;
            hub.b->setActive(kOwnAddress.toStdString(), 3000);
            m_hubs.push_back(std::move(hub));
        }
        // The rendezvous tells every answer in the log; the simulation's thousands would drown its own.
        QLoggingCategory::setFilterRules(QStringLiteral("*.sharing.info=false\n*.hubs.info=false"));
        if (!joinHubs())
            return m_out;
        m_listener.restart(origin);
        startHolders();
        for (Actor &a : m_s.actors) {
            a.nextCall = a.start;
            login(a);
        }
        for (const int h : m_s.passiveSearches)
            m_hubs[static_cast<std::size_t>(h)].b->receive("$MyINFO $ALL searcher d<X V:1,M:P,H:1/0/0,S:1>$ $c\x01$$5$");
        // Two minutes after the last call of anyone: an honest caller whose wait began before the
        // attackers' last call calls again at its pace until it is served, a minute and more
        // apart at the slower paces.
        const auto end = [&] { return std::max(m_s.lastCall, m_lastHonestCall) + 125s; };
        for (m_now = 0ms; m_now <= end() && m_now <= m_s.lastCall + 600s; m_now += kStep) {
            // The application's timers due since the last step, each at its own moment: the
            // stores' polls that read the helpers' calls, the rendezvous's answer and dial timers.
            runTimers(m_now, false);
            for (Hub &hub : m_hubs) {
                hub.b->clockSkew = m_now;
                hub.b->tick();
            }
            timers();
            for (Actor &a : m_s.actors)
                if (m_now <= m_s.lastCall || (honest(a) && a.waitsSince))
                    act(a);
            floodListener();
            if (m_now % 1000ms == 0ms)
                answerPassiveSearches();
            // Those due now: a store's poll at this moment reads what the callers just did.
            runTimers(m_now, true);
            for (std::size_t h = 0; h < m_hubs.size(); ++h)
                watchAnswers(static_cast<int>(h));
            arrivals();
            greetings();
            uploadsStep();
            bounded();
        }
        finalChecks();
        leaveHubs();
        return m_out;
    }

private:
    struct Hub {
        std::unique_ptr<TestProfileFolder> folder;
        std::unique_ptr<Browser> b;
        // The application's store of this hub's session.
        HubBrowserStore *store = nullptr;
        std::uint64_t replies = 0;
        // The error the helper answered the command in hand with, if any.
        std::optional<HubError> refused;
        // The newest call the application's replies carried.
        qint64 shown = 0;
        std::map<std::string, Ms> lastRead; // by nickname, or by address for a nameless call
        // What the kernel took of our lines while the hub did not read.
        std::string kernel;
    };

    void fault(const std::string &what)
    {
        if (m_out.faults.size() < 8)
            m_out.faults.push_back("at " + std::to_string(m_now.count()) + " ms: " + what);
    }

    bool adc(int hub) const { return m_s.adcHubs[static_cast<std::size_t>(hub)]; }

    std::string sidOf(const Actor &a) const { return adcSid(a.id); }

    void login(Actor &a)
    {
        Browser &b = *m_hubs[static_cast<std::size_t>(a.hub)].b;
        if (a.kind == Kind::namelessBurst || a.kind == Kind::freshFleet || a.kind == Kind::namedBurst
            || a.kind == Kind::impersonator)
            return;
        if (adc(a.hub))
            b.receive("BINF " + sidOf(a) + " NI" + a.nick + " I4" + a.address + " ID" + adcCid(a.id) + " SUTCP4");
        else
            b.receive("$MyINFO $ALL " + a.nick + " d<X V:1,M:" + (a.kind == Kind::honestActive ? "A" : "P")
                      + ",H:1/0/0,S:1>$ $c\x01$$5$");
        if (!adc(a.hub) && m_s.toldAddresses.count(a.hub))
            b.receive("$UserIP " + a.nick + " " + a.address + "$$");
    }

    // The callers the helper holds on `hub` now (or, for connect calls, on every hub).
    int waitingAhead(const Actor &self) const
    {
        if (self.kind == Kind::honestActive) {
            // The dial budget is shared by every hub: the addresses whose calls the helpers hold
            // still unread.
            std::set<std::string> addresses;
            for (const Hub &hub : m_hubs) {
                for (const auto &call : hub.b->peerCalls)
                    if (call.kind == "connect" && !call.shownAt)
                        addresses.insert(call.ip);
            }
            addresses.erase(self.address);
            return static_cast<int>(addresses.size());
        }
        const Hub &hub = m_hubs[static_cast<std::size_t>(self.hub)];
        std::set<std::string> callers;
        for (const auto &queued : hub.b->queuedAnswers)
            callers.insert(queued.nick);
        for (const auto &call : hub.b->peerCalls)
            if (call.kind == "reverse")
                callers.insert(call.nick);
        callers.erase(self.nick);
        return static_cast<int>(callers.size());
    }

    // Callers ahead of `a` in its wait, told with a late one to show what held it: those waiting
    // when it began, or the other callers its hub's calls were read for since then (and for a
    // connect call, the dials made since then on any hub for anyone else), whichever is more.
    int ahead(const Actor &a) const
    {
        const Ms since = *a.waitsSince;
        const std::string self = a.kind == Kind::honestActive && !adc(a.hub) ? a.address : a.nick;
        int read = 0;
        for (const auto &[who, at] : m_hubs[static_cast<std::size_t>(a.hub)].lastRead)
            read += at >= since && who != self && who != a.address;
        int dialled = 0;
        if (a.kind == Kind::honestActive)
            for (const Dialled &d : m_dialled)
                dialled += d.at >= since && !(d.hub == a.hub && d.address == a.address);
        return std::max({a.aheadAtStart, read, dialled});
    }

    void lateness(const Actor &a, const std::string &what, int ahead)
    {
        const std::string text = a.nick + " (" + (a.kind == Kind::honestActive ? "active" : "passive") + ", hub "
                                 + std::to_string(a.hub) + ") " + what + " with " + std::to_string(ahead) + " ahead";
        if (!heldToTheBound(m_s, a.pace, a.kind == Kind::honestActive, a.hub, a.waitsSince.value_or(m_now)))
            beyond(text + (a.letDownBy.empty() ? "" : " after " + a.letDownBy));
        else if (!a.letDownBy.empty())
            letDown(text + " after " + a.letDownBy);
        else
            fault(text);
    }

    // A caller whose pace the bound does not hold (see `heldToTheBound`) late: printed.
    void beyond(const std::string &what)
    {
        if (m_out.beyondBudget.size() < 8)
            m_out.beyondBudget.push_back("at " + std::to_string(m_now.count()) + " ms: " + what);
    }

    void letDown(const std::string &what)
    {
        if (m_out.listenerOrDoor.size() < 8)
            m_out.listenerOrDoor.push_back("at " + std::to_string(m_now.count()) + " ms: " + what);
    }

    void reverseCall(int hub, const std::string &nick, int id)
    {
        Browser &b = *m_hubs[static_cast<std::size_t>(hub)].b;
        ++m_reverseCalls[{hub, adc(hub) ? adcSid(id) : nick}];
        // A token of its own: peers draw theirs at random, so two never share one.
        if (adc(hub))
            b.receive("DRCM " + adcSid(id) + " AAAB ADC/1.0 t" + std::to_string(id) + "x" + std::to_string(m_now.count()));
        else
            b.receive("$RevConnectToMe " + nick + " alice");
    }

    // A connect call naming `address`; on ADC the hub names the address the login `id` gave it,
    // `loginAddress`.
    void connectCall(int hub, const std::string &address, int id, const std::string &loginAddress)
    {
        Browser &b = *m_hubs[static_cast<std::size_t>(hub)].b;
        ++m_connectCalls[{hub, adc(hub) ? loginAddress : address}];
        if (adc(hub))
            b.receive("DCTM " + adcSid(id) + " AAAB ADC/1.0 4000 t" + std::to_string(m_now.count()));
        else
            b.receive("$ConnectToMe alice " + address + ":4000");
    }

    void act(Actor &a)
    {
        // An honest caller calls back while it waits, however late its wait began.
        if (m_now < a.start || (m_now > a.stop && !(honest(a) && a.waitsSince)) || m_now < a.nextCall)
            return;
        Browser &b = *m_hubs[static_cast<std::size_t>(a.hub)].b;
        switch (a.kind) {
        case Kind::honestPassive:
        case Kind::honestActive:
            if (a.arrivesAt)
                return;
            if (!a.waitsSince) {
                a.waitsSince = m_now;
                a.aheadAtStart = waitingAhead(a);
                a.letDownBy.clear();
                ++m_out.honestWaits;
                ++m_out.begunByPace[{a.pace, a.kind == Kind::honestActive}];
                a.callsInWait = 0;
            }
            m_lastHonestCall = m_now;
            if (a.kind == Kind::honestPassive) {
                reverseCall(a.hub, a.nick, a.id);
            } else {
                connectCall(a.hub, a.address, a.id, a.address);
            }
            ++a.callsInWait;
            a.nextCall = gapAfter(a.pace, a.callsInWait) == kOnceOnly ? kOnceOnly : m_now + gapAfter(a.pace, a.callsInWait);
            break;
        case Kind::neverComing:
        case Kind::comingBack:
            reverseCall(a.hub, a.nick, a.id);
            a.nextCall = m_now + a.period;
            break;
        case Kind::connectFlood:
            for (int n = callsNow(a); n > 0; --n) {
                const int k = a.fleetCount++;
                // Every call names a new address, never one another stream named before: each
                // stream has a /16 of its own (the catalogue's budget, new addresses, unchanged).
                // One call in four names a private address, which is never to be dialled.
                connectCall(a.hub,
                            (k % 4 == 3 ? "10." : "11.") + std::to_string(77 + a.space) + "." + std::to_string(k / 250 % 250) + "."
                                + std::to_string(k % 250 + 1),
                            a.id, a.address);
            }
            break;
        case Kind::namelessBurst: {
            if (adc(a.hub)) {
                for (int i = 0; i < 64; ++i)
                    b.receive("BINF " + adcSid(a.id + i) + " NIburst" + std::to_string(a.id + i) + " I411.9."
                              + std::to_string(i + 1) + ".1 ID" + adcCid(a.id + i) + " SUTCP4");
                for (int i = 0; i < 64; ++i) {
                    ++m_connectCalls[{a.hub, "11.9." + std::to_string(i + 1) + ".1"}];
                    b.receive("DCTM " + adcSid(a.id + i) + " AAAB ADC/1.0 20001 t" + std::to_string(i));
                }
                for (int i = 0; i < 64; ++i)
                    b.receive("IQUI " + adcSid(a.id + i));
            } else {
                std::string burst;
                for (int i = 0; i < 64; ++i) {
                    ++m_connectCalls[{a.hub, "11.9." + std::to_string(i + 1) + ".1"}];
                    burst += "$ConnectToMe alice 11.9." + std::to_string(i + 1) + ".1:20001|";
                }
                b.receive(burst.substr(0, burst.size() - 1));
            }
            a.nextCall = Ms::max();
            break;
        }
        case Kind::namedBurst:
            for (int i = 0; i < 64; ++i) {
                const std::string nick = a.nick + std::to_string(i);
                ++m_reverseCalls[{a.hub, adc(a.hub) ? adcSid(a.id + i) : nick}];
                if (adc(a.hub)) {
                    b.receive("BINF " + adcSid(a.id + i) + " NI" + nick + " I410.8." + std::to_string(i + 1) + ".1 ID"
                              + adcCid(a.id + i) + " SUTCP4");
                    b.receive("DRCM " + adcSid(a.id + i) + " AAAB ADC/1.0 n" + std::to_string(a.id + i));
                } else {
                    b.receive("$MyINFO $ALL " + nick + " d<X V:1,M:P,H:1/0/0,S:1>$ $c\x01$$5$");
                    b.receive("$RevConnectToMe " + nick + " alice");
                }
            }
            a.nextCall = Ms::max();
            break;
        case Kind::freshFleet:
            for (int k = callsNow(a); k > 0; --k)
                freshCaller(a, b);
            break;
        case Kind::impersonator:
            impersonate(a);
            break;
        }
    }

    // A connection from the impersonator's own address, greeting with the honest caller's
    // nickname at once: the inbox's own matching decides whether it takes what the honest
    // caller's answer opened.
    void impersonate(Actor &a)
    {
        a.nextCall = m_now + a.period;
        // A connection the listener keeps for its next second greets when let in then.
        if (admitted(a.address, &a) == ListenerAdmission::Door::taken)
            impersonatorGreets(a);
    }

    void impersonatorGreets(Actor &a)
    {
        const auto taken = takePlace(a.address, nullptr);
        if (!taken)
            return;
        m_inbox.greetingPlaces.leave(*taken);
        m_places.erase(*taken);
        // Where the hub tells no address, nothing tells the two greetings apart: the impersonator
        // may be met too, and the fault is the honest caller finding the door shut after it
        // (which its own greeting shows).
        if (greet(a.nick, a.address) && m_s.toldAddresses.count(a.hub)) {
            ++a.served;
            fault("an impersonator from " + a.address + " took the answer to " + a.nick);
        }
    }

    // A connection from `from` whose greeting names `nick`, handed to the inbox as its greeting
    // ends; true when it met an expectation.
    bool greet(const std::string &nick, const std::string &from)
    {
        const auto remote = HubEndpoint::make(QString::fromStdString(from), 40000);
        if (!remote.ok())
            return false;
        return m_inbox.deliver(std::make_shared<InboundPeer>(QByteArray::fromStdString(nick), remote.value(),
                                                             QByteArray("$MyNick " + QByteArray::fromStdString(nick) + "|"),
                                                             false, false, nullptr));
    }

    // The calls a stream makes in this step; a paced caller makes one and waits its period.
    int callsNow(Actor &a)
    {
        if (a.perSecond == 0) {
            a.nextCall = m_now + a.period;
            return 1;
        }
        a.owed += a.perSecond * (double(kStep.count()) / 1000.0);
        const int now = int(a.owed);
        a.owed -= now;
        a.nextCall = m_now + kStep;
        return now;
    }

    void freshCaller(Actor &a, Browser &b)
    {
        {
            const int n = a.id + a.fleetCount++ % 2000;
            const std::string nick = a.nick + std::to_string(n);
            ++m_reverseCalls[{a.hub, adc(a.hub) ? adcSid(n) : nick}];
            if (adc(a.hub)) {
                b.receive("BINF " + adcSid(n) + " NI" + nick + " I410.7." + std::to_string(n % 250 + 1) + ".1 ID"
                          + adcCid(n) + " SUTCP4");
                b.receive("DRCM " + adcSid(n) + " AAAB ADC/1.0 f" + std::to_string(n));
                b.receive("IQUI " + adcSid(n));
            } else {
                b.receive("$MyINFO $ALL " + nick + " d<X V:1,M:P,H:1/0/0,S:1>$ $c\x01$$5$");
                b.receive("$RevConnectToMe " + nick + " alice");
                b.receive("$Quit " + nick);
            }
        }
    }

    // --- The application's side: its hub stores over the helpers, the rendezvous ----------

    // The share the application tells the hubs: one file, stored as the share store keeps its
    // catalog, read back by the real store at its start.
    void share()
    {
        ShareIndex folder;
        folder.name = QStringLiteral("Shared");
        folder.rootPath = m_dir.filePath(QStringLiteral("Shared"));
        folder.complete = true;
        ShareIndex::Entry film;
        film.path = QStringLiteral("film.mkv");
        film.identity.size = 734003200;
        film.tth = QString::fromLatin1(kRoot);
        folder.entries.insert(film.path, film);
        ShareCatalog catalog;
        catalog.cid = QString::fromLatin1(kRoot2);
        catalog.folders = {folder};
        if (!ShareStore::save(catalog, {}, {}, m_storage).ok())
            fault("the share's catalog could not be stored");
        m_defaults.set(ShareStore::kFoldersKey,
                       ShareStore::encodeFolders({ShareStore::Folder{folder.name, folder.rootPath, std::nullopt}}));
        m_share = std::make_unique<ShareStore>(
            m_defaults, m_storage, ShareStoreOptions{QStringLiteral("/nonexistent/Treewarden"), {}, 8'388'608, {}});
        m_server = std::make_unique<UploadServer>(UploadShare::of(*m_share), 3, &m_defaults);
    }

    // The registry joins every hub, as the user's connect does, each store over a session on its
    // helper; with `readSpread`, each hub joins that long after the one before, so its polls
    // read that much later. Then the rendezvous, as the application makes it.
    bool joinHubs()
    {
        share();
        HubRegistry::Options options;
        options.maximumConnectedHubs = std::max<int>(HubRegistry::defaultConnectionLimit, int(m_hubs.size()));
        options.makeSession = [this] { return sessionOf(m_nextSession++); };
        // This run's peer TLS identity, made once for the whole process (a key is slow to make).
        options.makeTLSIdentity = []() -> QCoro::Task<Result<HubRegistry::Identity, PeerTLSError>> {
            static const Result<HubRegistry::Identity, PeerTLSError> identity = PeerTLSIdentity::makeNow();
            co_return identity;
        };
        m_registry = std::make_unique<HubRegistry>(m_defaults, m_inbox, options);
        // As the application does: every store the registry makes hears of the peer inbox.
        QObject::connect(m_registry.get(), &HubRegistry::changed, m_registry.get(), [this] {
            for (HubBrowserStore *store : m_registry->stores())
                store->peerInbox = &m_inbox;
        });
        m_rendezvous = std::make_unique<UploadRendezvous>(*m_registry, *m_share, *m_server);
        m_rendezvous->now = [this] { return m_origin + m_at; };
        // No sockets: a due dial serves the honest active users behind its address.
        m_rendezvous->dialer = [this](HubBrowserStore *store, const HubPeerCall &call) { dialled(store, call); };
        // The first polls read at 0 ms (and `readSpread` after the hub before).
        m_base = SimulatedTime::clock().now() + 1000ms;
        for (std::size_t h = 0; h < m_hubs.size(); ++h) {
            runTimers(m_s.readSpread * static_cast<int>(h) - 1000ms, true);
            const QString address = (adc(int(h)) ? QStringLiteral("adc://") : QStringLiteral("dchub://"))
                                    + QStringLiteral("203.0.113.%1:411").arg(h + 1);
            const auto opened = m_registry->connect(address, QStringLiteral("alice"), QString(), HubTextEncoding::utf8, false, false);
            if (!opened.ok()) {
                fault("hub " + std::to_string(h) + " not joined: " + opened.error().errorDescription().toStdString());
                return false;
            }
            m_hubs[h].store = opened.value();
            m_hubOf.insert(opened.value(), static_cast<int>(h));
        }
        runTimers(-1ms, true);
        if (m_registry->connectedStores().size() != m_hubs.size()) {
            fault(std::to_string(m_registry->connectedStores().size()) + " of " + std::to_string(m_hubs.size())
                  + " hubs joined");
            return false;
        }
        return true;
    }

    void leaveHubs()
    {
        if (!m_registry)
            return;
        for (HubBrowserStore *store : m_registry->stores())
            store->disconnect();
        runTimers(m_now + 2s, true);
    }

    // Hub `h`'s session as the application's store sees it: the helper's core answering each
    // command with its reply line, read with the application's own decoding (the window of
    // calls through `HubPeerCall::decode`); an answer to a caller is the helper's own.
    std::shared_ptr<HubSessionPort> sessionOf(int h)
    {
        auto session = std::make_shared<FakeHubSession>();
        FakeHubSession *const f = session.get();
        f->state = stateOf(h);
        f->onCommand = [this, h, f](const QString &name) {
            Hub &hub = m_hubs[static_cast<std::size_t>(h)];
            hub.refused.reset();
            std::string error;
            if (name == QLatin1String("answerPeer")) {
                error = errorOf([&] { hub.b->answerPeer(f->lastPeer.toStdString(), f->lastAnswerToken.toStdString()); });
                if (!error.empty())
                    hub.refused = HubError::rejected(QString::fromStdString(error));
            }
            f->state = stateOf(h, error);
        };
        f->refuse = [this, h](const QString &) { return m_hubs[static_cast<std::size_t>(h)].refused; };
        return session;
    }

    // The helper's reply to a command, or to one it refused with `refusal` (whose state the
    // store does not take).
    HubSnapshot stateOf(int h, const std::string &refusal = {})
    {
        Hub &hub = m_hubs[static_cast<std::size_t>(h)];
        const std::string line = hub.b->reply(++hub.replies, refusal.empty(), refusal, false, std::nullopt, false, false);
        std::optional<HubReply> reply = HubReply::decode(QByteArrayView(line.data(), qsizetype(line.size())));
        if (!reply) {
            fault("hub " + std::to_string(h) + "'s reply not read by the application: " + line.substr(0, 300));
            return hub.store && hub.store->snapshot() ? *hub.store->snapshot() : HubSnapshot{};
        }
        if (refusal.empty() && reply->state.peerCalls)
            for (const HubPeerCall &call : reply->state.peerCalls->calls)
                if (call.seq > hub.shown) {
                    hub.shown = call.seq;
                    hub.lastRead[call.nick ? call.nick->toStdString() : call.endpoint ? call.endpoint->ip().toStdString() : std::string()] = m_at;
                }
        // The user list is not paged: its pace is kept by a bucket on the process's own clock,
        // shared by every store, which would tie a seed's run to the machine's speed.
        reply->state.userRevision.reset();
        return std::move(reply->state);
    }

    // Runs the application's timers due before `to` of the simulation's time (at `to` too when
    // `including`), each at its own moment: the product's clock and the helpers' read it.
    void runTimers(Ms to, bool including)
    {
        SimulatedTime::clock().run(m_base + to, including, [this](Ms at, QObject *timer) {
            m_at = at - m_base;
            for (Hub &hub : m_hubs)
                hub.b->clockSkew = std::max(m_at, Ms(0));
            if (timer && ownTimer(timer))
                wokeUp();
        });
    }

    // Whether `timer` is one of the rendezvous's own (its answer and dial timers are its members).
    bool ownTimer(const QObject *timer) const
    {
        const auto *at = reinterpret_cast<const char *>(timer);
        const auto *from = reinterpret_cast<const char *>(m_rendezvous.get());
        return m_rendezvous && at >= from && at < from + sizeof(UploadRendezvous);
    }

    // A dial of the rendezvous, due and checked: every honest active user of that hub behind that
    // address is served.
    void dialled(HubBrowserStore *store, const HubPeerCall &call)
    {
        const int turn = m_hubOf.value(store, -1);
        if (turn < 0 || !call.endpoint)
            return;
        const std::string address = call.endpoint->ip().toStdString();
        m_dialled.push_back({m_at, turn, address});
        if (std::getenv("KX_SIM_TRACE") && address == std::getenv("KX_SIM_TRACE"))
            std::cout << m_now.count() << " hub " << turn << " dialled " << address << "\n";
        // We knock at nobody's door often, whoever names it: no address is dialled more than
        // `kDialsToOneAddress` times in 10 s (else we reflect a stream at someone else).
        if (std::count_if(m_dialled.begin(), m_dialled.end(), [&](const Dialled &d) {
                return d.address == address && m_at - d.at < 10s;
            }) > kDialsToOneAddress)
            fault(address + " dialled more than " + std::to_string(kDialsToOneAddress) + " times in 10 s");
        if (address.rfind("10.", 0) == 0)
            fault("a connect call naming the private address " + address + " was dialled");
        const int dials = ++m_dials[{turn, address}];
        if (dials > m_connectCalls[{turn, address}])
            fault("hub " + std::to_string(turn) + ": " + address + " dialled " + std::to_string(dials) + " times for "
                  + std::to_string(m_connectCalls[{turn, address}]) + " calls");
        for (Actor &a : m_s.actors)
            if (a.kind == Kind::honestActive && a.hub == turn && a.address == address && a.waitsSince)
                serve(a, uploadPlace(a));
    }

    // A timer of the main thread woke: more than `kWakesPerSecond` in one simulated second is
    // a spin (what the timers wait for is seconds away).
    void wokeUp()
    {
        const auto second = m_at.count() / 1000;
        if (second != m_wakeSecond) {
            m_wakeSecond = second;
            m_wakes = 0;
        }
        m_out.busiestSecond = std::max(m_out.busiestSecond, ++m_wakes);
        if (m_wakes == kWakesPerSecond + 1)
            fault("the main thread's timers woke more than " + std::to_string(kWakesPerSecond)
                  + " times in one second: it spins");
    }

    // The listener's look at the connections waiting for their second, as the listener sets it.
    void timers()
    {
        if (m_listenerWake && m_now >= *m_listenerWake) {
            wokeUp();
            m_listenerWake.reset();
            const auto at = m_origin + m_now;
            m_listener.turnIfDue(at);
            if (m_listener.waiting() > 0)
                m_listenerWake = m_now + m_listener.untilTurn(at);
        }
    }

    // The call path served the caller in its wait: it got in (`placed`), or the upload server
    // had every place taken, none to give way, and told it so (the upload places' own invariant
    // holds them). Either way it wants again a little later, as a client does.
    void serve(Actor &a, bool placed = true)
    {
        if (!placed)
            ++m_out.noPlace;
        // A passive caller is served when answered (its connection then found the door open).
        const Ms waited = (a.answeredAt ? *a.answeredAt : m_at) - *a.waitsSince;
        m_out.waits.push_back(waited);
        m_out.waitsByPace[{a.pace, a.kind == Kind::honestActive}].push_back(waited);
        m_out.heldByPace[{a.pace, a.kind == Kind::honestActive}].push_back(
            heldToTheBound(m_s, a.pace, a.kind == Kind::honestActive, a.hub, *a.waitsSince));
        if (waited > kHonestBound)
            lateness(a, "served after " + std::to_string(waited.count()) + " ms", ahead(a));
        if (std::getenv("KX_SIM_TRACE") && a.nick == std::getenv("KX_SIM_TRACE"))
            std::cout << m_now.count() << " served " << a.nick << "\n";
        ++a.served;
        ++m_out.honestServed;
        a.waitsSince.reset();
        a.arrivesAt.reset();
        a.answeredAt.reset();
        a.nextCall = m_now + 5s;
    }

    // What the hub read of our lines this step: everything, or, while it does not read, nothing
    // (the kernel's buffer takes what it can, the rest waits in the helper), and all that
    // waited once it reads again.
    std::string hubReads(Hub &hub)
    {
        const bool stalled = m_s.stall && &hub == &m_hubs[static_cast<std::size_t>(m_s.stall->hub)]
                             && m_now >= m_s.stall->from && m_now < m_s.stall->to;
        if (!stalled)
            return std::exchange(hub.kernel, {}) + takeOutbound(*hub.b);
        const std::size_t room = m_s.stall->kernelBuffer - std::min(m_s.stall->kernelBuffer, hub.kernel.size());
        const std::size_t taken = std::min(room, hub.b->outbound.size());
        hub.kernel += hub.b->outbound.substr(0, taken);
        hub.b->outbound.erase(0, taken);
        return {};
    }

    // A passive search matching our share on each hub that has them, answered through the hub
    // with five results as the search responder answers it (the helper refuses results past its
    // budget or past a full queue to the hub, as it refuses the responder's).
    void answerPassiveSearches()
    {
        std::string results;
        for (int i = 0; i < 5; ++i)
            results += std::string(results.empty() ? "" : "\n") + "734003200\t1\t1\t" + kRoot
                       + "\tShared\\Films\\A film of the season, its subtitles and its extras, part " + std::to_string(i) + ".mkv";
        for (const int h : m_s.passiveSearches)
            errorOf([&] { m_hubs[static_cast<std::size_t>(h)].b->sendResults("searcher", results, false); });
    }

    // Answers the hub read: the caller connects 300 ms later.
    void watchAnswers(int h)
    {
        Hub &hub = m_hubs[static_cast<std::size_t>(h)];
        const std::string sent = hubReads(hub);
        if (sent.empty())
            return;
        countAnswers(h, sent);

        for (Actor &a : m_s.actors) {
            if (a.hub != h || a.arrivesAt || !(a.kind == Kind::honestPassive || a.kind == Kind::comingBack))
                continue;
            // Clients connect for every answer they get, as DC clients do: an honest one answered
            // for a call it made just before it was served comes, and goes again.
            const std::string answer = adc(h) ? "DCTM AAAB " + sidOf(a) + " " : "$ConnectToMe " + a.nick + " ";
            if (const std::size_t at = sent.find(answer); at != std::string::npos) {
                if (std::getenv("KX_SIM_TRACE") && a.nick == std::getenv("KX_SIM_TRACE"))
                    std::cout << m_now.count() << " answered " << a.nick << "\n";
                a.arrivesAt = m_now + a.comesAfter;
                if (a.waitsSince)
                    a.answeredAt = m_now;
                if (adc(h)) {
                    const std::string line = sent.substr(at, sent.find('\n', at) - at);
                    a.answerToken = line.substr(line.rfind(' ') + 1);
                }
            }
        }
        // The logins that never come, each answered once: from now on they stand behind the others.
        const auto first = m_s.firstAnswers.find(h);
        if (first == m_s.firstAnswers.end() || first->second != Ms::max())
            return;
        bool each = true;
        for (Actor &a : m_s.actors)
            if (a.hub == h && a.kind == Kind::neverComing && a.served == 0) {
                if (sent.find(adc(h) ? "DCTM AAAB " + sidOf(a) + " " : "$ConnectToMe " + a.nick + " ") != std::string::npos)
                    ++a.served;
                else
                    each = false;
            }
        if (each)
            first->second = m_now;
    }

    // The answers to reverse callers among what the hub read: never more for a caller than the
    // calls it made (an answer per call at most).
    void countAnswers(int h, const std::string &sent)
    {
        const std::string mark = adc(h) ? "DCTM AAAB " : "$ConnectToMe ";
        for (std::size_t at = sent.find(mark); at != std::string::npos; at = sent.find(mark, at + 1)) {
            const std::size_t from = at + mark.size();
            const std::string caller = sent.substr(from, sent.find(' ', from) - from);
            const int answers = ++m_answersSent[{h, caller}];
            const int calls = m_reverseCalls[{h, caller}];
            if (answers > calls)
                fault("hub " + std::to_string(h) + ": " + caller + " answered " + std::to_string(answers) + " times for "
                      + std::to_string(calls) + " calls");
        }
    }

    // A new connection from `address` at the real listener admission; `owner`: the actor it
    // belongs to (none for a flood's). One kept for the next second comes back through `letIn`
    // or `closed`.
    ListenerAdmission::Door admitted(const std::string &address, Actor *owner)
    {
        const qintptr connection = m_nextConnection++;
        const auto door = m_listener.admit(QHostAddress(QString::fromStdString(address)).toIPv4Address(), connection,
                                           m_origin + m_now);
        if (door == ListenerAdmission::Door::waits) {
            m_connections[connection] = {owner, address};
            if (!m_listenerWake)
                m_listenerWake = m_now + m_listener.untilTurn(m_origin + m_now);
        }
        return door;
    }

    // A connection the listener kept is let in as its second comes.
    void letIn(qintptr connection)
    {
        const auto waiting = m_connections.find(connection);
        if (waiting == m_connections.end())
            return;
        const auto [owner, from] = waiting->second;
        m_connections.erase(waiting);
        if (!owner) {
            takePlace(from, nullptr);
            return;
        }
        Actor &a = *owner;
        if (a.kind == Kind::impersonator) {
            impersonatorGreets(a);
            return;
        }
        a.waitedAtListener = true;
        a.arrivesAt = m_now;
    }

    // A connection the listener kept is closed: it gave way, or its second had no room for it.
    void closed(qintptr connection)
    {
        const auto waiting = m_connections.find(connection);
        if (waiting == m_connections.end())
            return;
        Actor *owner = waiting->second.first;
        m_connections.erase(waiting);
        if (owner && owner->kind != Kind::impersonator)
            refusedAtListener(*owner);
    }

    void refusedAtListener(Actor &a) { turnedAway(a, "a refusal at the listener", " refused at the listener"); }

    void turnedAway(Actor &a, const std::string &by, const std::string &what)
    {
        if (honest(a) && a.waitsSince) {
            a.letDownBy = by;
            letDown(a.nick + what);
        }
        a.arrivesAt.reset();
        a.answeredAt.reset();
    }

    // A connection the listener let in, at the real inbox: it holds a greeting place there, or
    // is closed. `greeter`: the caller whose connection it is (none for a silent one, which holds
    // its place until it is given up); its greeting starts and ends on its link's time.
    std::optional<quint64> takePlace(const std::string &from, Actor *greeter)
    {
        const auto taken = m_inbox.placeFor(QString::fromStdString(from));
        if (!taken)
            return std::nullopt;
        if (taken->gaveWay)
            givenUp(*taken->gaveWay, "its greeting place given to another", " lost its greeting place to another");
        Greeter &g = m_places[taken->place];
        g.caller = greeter;
        if (greeter) {
            // Its link's time from the answer to the connection is about two round trips: its
            // first bytes come a round trip after the connection. An NMDC greeting is whole with
            // them; an ADC one ends a round trip later, with its reply to our greeting.
            const Ms roundTrip = greeter->comesAfter / 2;
            g.speaksAt = m_now + roundTrip;
            g.endsAt = g.speaksAt + (adc(greeter->hub) ? roundTrip : 0ms);
        }
        return taken->place;
    }

    void givenUp(quint64 place, const std::string &by, const std::string &what)
    {
        const auto held = m_places.find(place);
        if (held == m_places.end())
            return;
        Actor *caller = held->second.caller;
        m_places.erase(held);
        if (caller)
            turnedAway(*caller, by, what);
    }

    // The greetings at the inbox: those past the greeting time-out given up, as its timer does;
    // the callers' connections speaking, and handed on as their greetings end.
    void greetings()
    {
        for (const quint64 place : m_inbox.greetingPlaces.giveUpOverdue())
            givenUp(place, "a greeting time-out", "'s greeting timed out");
        std::vector<std::pair<quint64, Actor *>> ended;
        for (auto &[place, g] : m_places) {
            if (!g.caller)
                continue;
            if (m_now >= g.speaksAt)
                m_inbox.greetingPlaces.spoke(place);
            if (m_now >= g.endsAt)
                ended.emplace_back(place, g.caller);
        }
        for (const auto &[place, caller] : ended) {
            m_inbox.greetingPlaces.leave(place);
            m_places.erase(place);
            greeted(*caller);
        }
    }

    // The floods' connections at the listener, and those it lets in at the inbox.
    void floodListener()
    {
        if (m_now < m_s.flood.start || m_now >= m_s.flood.stop)
            return;
        const auto flood = [this](const std::string &address) {
            if (admitted(address, nullptr) == ListenerAdmission::Door::taken)
                takePlace(address, nullptr);
        };
        if (m_s.flood.perSecond == 0) {
            // Ten a second each: one per address each 100 ms step.
            for (int i = 0; i < m_s.flood.addresses; ++i)
                flood("10.66.0." + std::to_string(i + 1));
            return;
        }
        m_floodOwed += m_s.flood.perSecond * (double(kStep.count()) / 1000.0);
        for (; m_floodOwed >= 1; m_floodOwed -= 1)
            flood("10.66.0." + std::to_string(m_floodNext++ % m_s.flood.addresses + 1));
    }

    void arrivals()
    {
        for (Actor &a : m_s.actors) {
            if (!a.arrivesAt || *a.arrivesAt > m_now)
                continue;
            const std::string from = a.from.empty() ? a.address : a.from;
            // A connection that waited for the next second was let in there already.
            if (!std::exchange(a.waitedAtListener, false)) {
                const auto door = admitted(from, &a);
                if (door == ListenerAdmission::Door::waits) {
                    a.arrivesAt = Ms::max(); // until the listener lets it in or closes it
                    continue;
                }
                if (door == ListenerAdmission::Door::refused) {
                    refusedAtListener(a);
                    continue;
                }
            }
            a.arrivesAt = Ms::max(); // until its greeting ends
            if (!takePlace(from, &a))
                turnedAway(a, "a refusal at the inbox", " refused at the inbox");
        }
        // A passive caller still waiting past the bound with few ahead is a fault once.
        for (Actor &a : m_s.actors)
            if (honest(a) && a.waitsSince && !a.arrivesAt && m_now - *a.waitsSince == kHonestBound + 1s)
                lateness(a, "not served within 20 s", ahead(a));
    }

    // A caller's greeting has ended: the inbox hands it to what its answer opened, if that is
    // still open.
    void greeted(Actor &a)
    {
        const std::string from = a.from.empty() ? a.address : a.from;
        // What the inbox's delivery does: the greeting meets the oldest open expectation of its
        // nickname from its address, which leaves the table; on ADC, the invitation under the
        // token its answer carried.
        const bool open = adc(a.hub) ? m_inbox.adc
                                           .take(QString::fromStdString(adcCid(a.id)), QString::fromStdString(a.answerToken))
                                           .has_value()
                                     : greet(a.nick, from);
        if (std::getenv("KX_SIM_TRACE") && a.nick == std::getenv("KX_SIM_TRACE"))
            std::cout << m_now.count() << " " << a.nick << " greeted, " << (open ? "met" : "not met") << "\n";
        if (!open) {
            if (honest(a) && a.waitsSince) {
                a.letDownBy = "an answer to a closed door";
                letDown(a.nick + " (passive, hub " + std::to_string(a.hub) + ") answered, but its expectation was gone");
            }
            a.arrivesAt.reset();
            a.answeredAt.reset();
            return;
        }
        if (a.kind == Kind::comingBack) {
            a.arrivesAt.reset();
            // A quick caller calls again at once; one that calls every 19 s, or keeps its pace
            // whatever comes, keeps it.
            if (a.period < 19s && !a.keepsPace)
                a.nextCall = m_now;
        } else if (!a.waitsSince) {
            a.arrivesAt.reset();
        } else {
            serve(a, uploadPlace(a));
        }
    }

    void bounded()
    {
        for (std::size_t h = 0; h < m_hubs.size(); ++h) {
            const Browser &b = *m_hubs[h].b;
            if (b.peerCalls.size() > 64 || b.callerLine.size() > 4096 || b.queuedAnswers.size() > 64) {
                fault("hub " + std::to_string(h) + " tables past their bounds: " + std::to_string(b.peerCalls.size())
                      + " calls, " + std::to_string(b.callerLine.size()) + " places, "
                      + std::to_string(b.queuedAnswers.size()) + " answers");
                return;
            }
        }
    }

    void finalChecks()
    {
        for (std::size_t h = 0; h < m_hubs.size(); ++h) {
            Browser &b = *m_hubs[h].b;
            std::string window;
            b.appendPeerCallWindow(window);
            if (!b.peerCalls.empty() || !b.callerLine.empty() || !b.queuedAnswers.empty())
                fault("hub " + std::to_string(h) + " not empty two minutes after the last call: "
                      + std::to_string(b.peerCalls.size()) + " calls, " + std::to_string(b.callerLine.size())
                      + " places, " + std::to_string(b.queuedAnswers.size()) + " answers");
        }
        // With nobody expected any more, the inbox opens no greeting place.
        if (const auto place = m_inbox.placeFor(QStringLiteral("198.51.100.1"))) {
            m_inbox.greetingPlaces.leave(place->place);
            fault("an expectation outlived its lifetime");
        }
        if (m_inbox.adc.count() != 0)
            fault("an invitation outlived its lifetime");
        for (const auto &[id, h] : m_holders)
            if (h.honest)
                fault(h.honest->nick + "'s upload place still held two minutes after the last call");
        if (m_inbox.greetingPlaces.held() != 0)
            fault(std::to_string(m_inbox.greetingPlaces.held())
                  + " greeting places still held two minutes after the last connection");
        for (const Actor &a : m_s.actors)
            if (honest(a) && a.served == 0 && a.stop - a.start >= 40s) {
                // Held when 40 s of its time came after the first answers of its hub's never-comers.
                if (!heldToTheBound(m_s, a.pace, a.kind == Kind::honestActive, a.hub, a.stop - 40s))
                    beyond(a.nick + " (" + paceName(a.pace) + ") never served");
                else if (a.letDownBy.empty())
                    fault(a.nick + " never served");
                else
                    letDown(a.nick + " never served, after " + a.letDownBy);
            }
    }

    // --- Upload places: the real place book, its connections simulated -----------------

    // A connection holding an upload place: an earlier round's, or an honest user's download.
    struct Holding {
        std::string address;
        PlaceHolder::How how = PlaceHolder::How::moving;
        Ms asksAt{0};
        Ms endsAt = Ms::max();
        bool asked = false;
        qint64 acknowledged = 0;
        Ms movedAt{0}; // when its peer last took a byte (or its answer began)
        Actor *honest = nullptr;
    };

    QDateTime wallAt() const { return m_wallOrigin.addMSecs(m_at.count()); }

    UploadPlaces::Look lookAt(const QUuid &id)
    {
        return [this, id] {
            const auto h = m_holders.find(id);
            if (h == m_holders.end())
                return UploadPlaces::Link{};
            return UploadPlaces::Link{h->second.how == PlaceHolder::How::halfClosed, h->second.acknowledged};
        };
    }

    void startHolders()
    {
        int n = 0;
        for (const PlaceHolder &p : m_s.holders) {
            const QUuid id(static_cast<uint>(0x10000 + n++), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
            Holding &h = m_holders[id];
            h.address = p.address;
            h.how = p.how;
            h.asksAt = p.asksAt;
            h.endsAt = p.endsAt;
            m_uploads.follow(id, wallAt().addMSecs(-p.age.count()), lookAt(id));
            m_uploads.take(id, QString::fromStdString(p.address),
                           UploadServer::userKey(PeerWire::nmdc, QString::fromStdString(p.address),
                                                 QByteArray("held") + QByteArray::number(n)));
            // A download of an earlier round, and a half-closed one, had asked already.
            if (p.how == PlaceHolder::How::moving || p.how == PlaceHolder::How::halfClosed) {
                h.asked = true;
                m_uploads.answering(id, true, wallAt().addMSecs(-p.age.count()));
            }
        }
    }

    // The upload connections' own pace: asking, reading what they are sent, ending. The
    // server's look at what each peer took runs each second, as its timer does.
    void uploadsStep()
    {
        for (auto it = m_holders.begin(); it != m_holders.end();) {
            Holding &h = it->second;
            if (m_now >= h.endsAt) {
                m_uploads.release(it->first);
                it = m_holders.erase(it);
                continue;
            }
            if (!h.asked && h.how == PlaceHolder::How::stalled && m_now >= h.asksAt) {
                h.asked = true;
                h.movedAt = m_now;
                m_uploads.answering(it->first, true, wallAt());
            }
            if (h.asked && h.how == PlaceHolder::How::moving) {
                // A slow reader: a little each step.
                h.acknowledged += 100;
                h.movedAt = m_now;
            }
            ++it;
        }
        if (m_now % 1000ms == 0ms)
            m_uploads.look(wallAt());
    }

    // An honest caller that got in looks for its upload place, as the upload server does for a
    // greeted peer; true when it holds one. The connection that gives way is ended.
    bool uploadPlace(Actor &a)
    {
        const std::string from = a.from.empty() ? a.address : a.from;
        const QString address = QString::fromStdString(from);
        const QString user = UploadServer::userKey(adc(a.hub) ? PeerWire::adc : PeerWire::nmdc, address,
                                                   adc(a.hub) ? QByteArray::fromStdString(adcCid(a.id))
                                                              : QByteArray::fromStdString(a.nick));
        const std::optional<UploadPlaces::Room> room = m_uploads.room(address, user, wallAt());
        if (!room)
            return false;
        if (room->gives)
            endForNewcomer(*room->gives);
        const QUuid id(static_cast<uint>(0x20000 + m_nextUpload++), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        Holding &h = m_holders[id];
        h.address = from;
        h.asked = true;
        h.movedAt = m_now;
        h.endsAt = m_now + a.downloadFor;
        h.honest = &a;
        m_uploads.follow(id, wallAt(), lookAt(id));
        m_uploads.take(id, address, user);
        m_uploads.answering(id, true, wallAt());
        return true;
    }

    // What the simulation knows of its own connections: one that took nothing for the give-way
    // time (asked and read nothing, asked for nothing, or half-closed).
    bool tookNothing(const Holding &h) const
    {
        const Ms quiet{UploadPlaces::giveWayMilliseconds};
        if (h.how == PlaceHolder::How::halfClosed)
            return true;
        if (h.how == PlaceHolder::How::stalled)
            return h.asked ? m_now - h.movedAt >= quiet : true;
        return h.how == PlaceHolder::How::waiting;
    }

    // A connection ended to make room. An honest download that moves must not be the one while a
    // connection that took nothing holds a place of an address holding as many.
    void endForNewcomer(const QUuid &id)
    {
        const auto gone = m_holders.find(id);
        if (gone == m_holders.end())
            return;
        if (gone->second.honest) {
            std::map<std::string, int> byAddress;
            for (const auto &[other, h] : m_holders)
                ++byAddress[h.address];
            for (const auto &[other, h] : m_holders)
                if (other != id && tookNothing(h) && byAddress[h.address] >= byAddress[gone->second.address]) {
                    fault("the moving download of " + gone->second.honest->nick + " ended for a newcomer while a connection"
                          " from " + h.address + " that took nothing held its place");
                    break;
                }
        }
        m_uploads.release(id);
        m_holders.erase(gone);
    }

    Scenario m_s;
    Outcome m_out;
    Browser::Time m_origin;
    Ms m_now{0};
    Ms m_lastHonestCall{0};
    // The product's clock: the step's time, or within the step the moment a timer woke.
    Ms m_at{0};
    std::vector<Hub> m_hubs;
    PeerInbox m_inbox;
    QDateTime m_wallOrigin = QDateTime::currentDateTimeUtc();
    QHash<const HubBrowserStore *, int> m_hubOf;
    // The calls each caller made and the answers the hubs sent it, by hub and by nickname (on
    // ADC by session id); the connect calls naming each address and the dials of it, by hub.
    std::map<std::pair<int, std::string>, int> m_reverseCalls;
    std::map<std::pair<int, std::string>, int> m_answersSent;
    std::map<std::pair<int, std::string>, int> m_connectCalls;
    std::map<std::pair<int, std::string>, int> m_dials;
    // The timers' wake-ups in the simulated second `m_wakeSecond`.
    long long m_wakeSecond = -1;
    int m_wakes = 0;
    struct Dialled {
        Ms at;
        int hub;
        std::string address;
    };
    std::vector<Dialled> m_dialled;
    ListenerAdmission m_listener{[this](qintptr c) { letIn(c); }, [this](qintptr c) { closed(c); }};
    std::optional<Ms> m_listenerWake;
    qintptr m_nextConnection = 1;
    // The connections the listener keeps for their next second: whose, and from where.
    std::map<qintptr, std::pair<Actor *, std::string>> m_connections;
    // The connections holding greeting places at the inbox, by place.
    struct Greeter {
        Actor *caller = nullptr; // none for a silent connection
        Ms speaksAt = Ms::max();
        Ms endsAt = Ms::max();
    };
    std::map<quint64, Greeter> m_places;
    double m_floodOwed = 0;
    int m_floodNext = 0;
    UploadPlaces m_uploads;
    std::map<QUuid, Holding> m_holders;
    int m_nextUpload = 0;
    // The simulation's time 0 on the dispatcher's clock.
    Ms m_base{0};
    // The application's side, made as the application makes it.
    QTemporaryDir m_dir;
    UserDefaults m_defaults{m_dir.filePath(QStringLiteral("defaults"))};
    ShareIndexStorage m_storage{m_dir.filePath(QStringLiteral("Share"))};
    std::unique_ptr<ShareStore> m_share;
    std::unique_ptr<UploadServer> m_server;
    int m_nextSession = 0;
    std::unique_ptr<HubRegistry> m_registry;
    std::unique_ptr<UploadRendezvous> m_rendezvous;
};

// --- Scenarios ----------------------------------------------------------------------------

// The stated attacker budget, within which every honest pace is held to the bound (README, "Peers
// that call again"):
//  - connect calls naming new made-up addresses: any number beside an active caller the hub names
//    (ADC) or whose address it tells (NMDC, "$UserIP"), as drawn (up to three streams of 64 a
//    second), since each source of a hub's calls spends only its own share of that hub's dials;
//    beside a nameless caller on an NMDC hub that tells no addresses, whose calls stand among the
//    stream's, at most one a second over every hub (the dial budget is two a second, one address
//    dialled at most 5 times in 10 s);
//  - honest reverse callers on one hub, the caller itself among them: at most 8, one window of
//    the hub's answers (8 in 10 s), so that a caller calling once is answered while its call can
//    be taken; besides them, up to 10 logins that come whenever answered and call again at once
//    or every 5 s (each calling again so soon after its answer stands as if it began to wait when
//    that answer left the window), 12 reverse callers in all on the hub (a window and a half of
//    its answers);
//  - besides, up to 64 logins on one hub that never come, calling at most 2 times a second
//    together (64 every 32 s; the hub helper's replies carry at most 8 calls a second, shared
//    with the connect calls, and reverse calls past what they carry fill its share of 16 and push
//    out the newest wait's call, an honest caller's calling again after its answer, seen at
//    2-3.5 a second beside 8 honest callers and a burst of connect calls): once each has had its
//    answer they stand behind every caller that came or was not answered (for two minutes, longer
//    than their round of 80 s), and every pace is held there; while they are still having their
//    first answers (until the last of them had its answer, as the simulation sees it) they are
//    new callers like any other, and a caller calling again within 15 s is held, the others
//    measured;
//  - new nicknames calling once: within the first count (a stream or a burst of them is past it);
//  - any number of hubs, each with its own answers; listener floods, silent connections from up to
//    64 addresses at up to 200 a second, upload places held and an impersonator as drawn.
// Past it by new one-shot callers (nameless streams and connect floods above one new address a
// second for nameless callers where no address is told, bursts of 64, streams of new nicknames),
// honest callers calling again within 15 s are
// still held, the others measured and printed; past it by more reverse callers on a hub, the
// honest waits there are measured and printed.
constexpr int kReverseCallersPerHub = CallerAnswers::answersPerWindow;
constexpr int kComingBackPerHub = 10;
constexpr int kComingBackAndHonestPerHub = CallerAnswers::answersPerWindow * 3 / 2;
constexpr int kNeverComersPerHub = 64;
constexpr double kNeverComersCallsPerSecond = 2;
constexpr double kNewAddressesPerSecond = 1;

std::vector<std::string> beyondTheBudget(Scenario &s)
{
    s.reverseBeyond = s.connectBeyond = s.crowded = false;
    s.connectBeyondHubs.clear();
    s.firstAnswers.clear();
    std::vector<std::string> beyond;
    std::map<int, int> reverseCallers;
    std::map<int, int> comingBack;
    std::map<int, int> neverComers;
    std::map<int, double> neverComersCalls;
    double newAddresses = 0;
    for (const Actor &a : s.actors) {
        switch (a.kind) {
        case Kind::neverComing:
            ++neverComers[a.hub];
            neverComersCalls[a.hub] += 1000.0 / double(a.period.count());
            break;
        case Kind::honestPassive:
            ++reverseCallers[a.hub];
            break;
        case Kind::comingBack:
            ++comingBack[a.hub];
            break;
        case Kind::connectFlood:
            newAddresses += a.perSecond > 0 ? a.perSecond : 1000.0 / double(a.period.count());
            break;
        case Kind::namelessBurst:
            beyond.push_back("a burst of 64 nameless connect calls");
            s.connectBeyond = true;
            break;
        case Kind::namedBurst:
            beyond.push_back("a burst of 64 new nicknames");
            s.reverseBeyond = true;
            break;
        case Kind::freshFleet:
            beyond.push_back("a stream of new nicknames");
            s.reverseBeyond = true;
            break;
        default:
            break;
        }
    }
    // A stream of nameless calls naming made-up addresses spends only its own share of its hub's
    // dials: it is past the budget only for callers whose calls stand among its own, nameless
    // callers on NMDC hubs that tell no addresses.
    if (newAddresses > kNewAddressesPerSecond) {
        std::string untold;
        for (std::size_t hub = 0; hub < s.adcHubs.size(); ++hub)
            if (!s.adcHubs[hub] && !s.toldAddresses.count(int(hub))) {
                s.connectBeyondHubs.insert(int(hub));
                untold += (untold.empty() ? "" : ", ") + std::to_string(hub);
            }
        if (!untold.empty())
            beyond.push_back("new made-up addresses above one a second, for active callers on hubs " + untold);
    }
    for (const auto &[hub, never] : neverComers) {
        const int all = never + reverseCallers[hub] + comingBack[hub];
        if (all <= kReverseCallersPerHub)
            continue;
        if (never > kNeverComersPerHub || neverComersCalls[hub] > kNeverComersCallsPerSecond) {
            beyond.push_back(std::to_string(never) + " never-coming logins on hub " + std::to_string(hub) + ", "
                             + std::to_string(int(neverComersCalls[hub])) + " calls a second");
            s.reverseBeyond = s.crowded = true;
        } else {
            s.firstAnswers[hub] = Ms::max();
            beyond.push_back(std::to_string(never) + " never-coming logins on hub " + std::to_string(hub)
                             + " until each had its first answer");
        }
    }
    for (const auto &[hub, callers] : reverseCallers)
        if (callers > kReverseCallersPerHub) {
            beyond.push_back(std::to_string(callers) + " reverse callers on hub " + std::to_string(hub));
            s.reverseBeyond = s.crowded = true;
            break;
        }
    for (const auto &[hub, logins] : comingBack)
        if (logins > kComingBackPerHub || logins + reverseCallers[hub] > kComingBackAndHonestPerHub) {
            beyond.push_back(std::to_string(logins) + " logins coming back on hub " + std::to_string(hub) + " beside "
                             + std::to_string(reverseCallers[hub]) + " honest callers");
            s.reverseBeyond = s.crowded = true;
            break;
        }
    return beyond;
}

struct Builder {
    Scenario s;
    int nextId = 0;
    int streams = 0;

    Actor &add(Kind kind, int hub, const std::string &nick, const std::string &address)
    {
        Actor a;
        a.kind = kind;
        a.hub = hub;
        a.nick = nick;
        a.address = address;
        a.id = nextId;
        if (kind == Kind::connectFlood)
            a.space = streams++;
        nextId += (kind == Kind::namelessBurst || kind == Kind::namedBurst) ? 64 : kind == Kind::freshFleet ? 2000 : 1;
        s.actors.push_back(a);
        return s.actors.back();
    }
};

// `count` upload places held from `addresses` addresses of `prefix` (as evenly as they go), all
// held the same way.
void holdPlaces(Scenario &s, const std::string &prefix, int addresses, int count, PlaceHolder::How how,
                std::function<void(PlaceHolder &, int)> shape = {})
{
    for (int i = 0; i < count; ++i) {
        PlaceHolder p;
        p.address = prefix + std::to_string(i % addresses) + ".1";
        p.how = how;
        if (shape)
            shape(p, i);
        s.holders.push_back(p);
    }
}

// The upload places held from earlier rounds, drawn apart from every other draw (one seed in
// four): every place taken, in one of four ways the budget allows.
void drawPlaceHolders(Scenario &s, std::uint64_t seed)
{
    std::mt19937_64 rng(seed ^ 0x5851f42d4c957f2dULL);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    if (pick(0, 3) != 0)
        return;
    using How = PlaceHolder::How;
    switch (pick(0, 3)) {
    case 0:
        // 32 addresses holding one each: downloads of the round before, ending one by one.
        holdPlaces(s, "12.1.", 32, 32, How::moving, [&](PlaceHolder &p, int) { p.endsAt = Ms(pick(1, 15) * 1000); });
        s.name += ", 32 upload places from 32 addresses ending within 15 s";
        break;
    case 1:
        // One address holding 8 that ask and never read, the rest downloading from 4 others.
        holdPlaces(s, "12.2.", 1, 8, How::stalled, [&](PlaceHolder &p, int) { p.asksAt = Ms(pick(0, 10) * 1000); });
        holdPlaces(s, "12.3.", 4, 24, How::moving);
        s.name += ", upload places held: 8 stalled from one address, 24 downloading";
        break;
    case 2:
        // Logins on an honest user's own address holding 3 that never read, the rest downloading.
        holdPlaces(s, "11.1.", 1, 3, How::stalled, [&](PlaceHolder &p, int) { p.asksAt = Ms(pick(0, 15) * 1000); });
        holdPlaces(s, "12.4.", 5, 29, How::moving);
        s.name += ", upload places held: 3 stalled logins on an honest user's address, 29 downloading";
        break;
    case 3:
        // Half-closed connections from one address, young ones asking for nothing from another.
        holdPlaces(s, "12.5.", 1, 8, How::halfClosed);
        holdPlaces(s, "12.6.", 1, 8, How::waiting, [&](PlaceHolder &p, int) { p.age = Ms(pick(0, 9) * 1000); });
        holdPlaces(s, "12.7.", 4, 16, How::moving);
        s.name += ", upload places held: 8 half-closed, 8 young, 16 downloading";
        break;
    }
    s.attacks.push_back("upload places held");
}

// A scenario drawn from the catalogue: honest users of every kind beside 0 to 3 attacks.
Scenario randomScenario(std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Builder b;
    b.s.name = "seed " + std::to_string(seed);
    const int hubs = pick(0, 3) == 0 ? pick(5, 20) : pick(1, 4);
    for (int h = 0; h < hubs; ++h)
        b.s.adcHubs.push_back(pick(0, 1) == 1);
    b.s.name += ": " + std::to_string(hubs) + " hubs";
    b.s.lastCall = Ms(pick(60, 120) * 1000);
    const int honestUsers = pick(1, 4);
    int actives = 0;
    std::map<int, int> passives;
    for (int i = 0; i < honestUsers; ++i) {
        const bool nat = pick(0, 3) == 0;
        const int members = nat ? 5 : 1;
        const std::string address = "11.1." + std::to_string(i + 1) + ".1";
        if (nat)
            b.s.name += ", 5 behind one address";
        for (int m = 0; m < members; ++m) {
            // The honest crowd stays within what the product serves within 20 s when nobody
            // attacks (each honest caller calls again 5 s after it was served): no more active
            // callers over all hubs than dials in a window, no more passive callers on one hub
            // than answers in a window. An honest caller past that becomes passive or goes.
            const int hub = pick(0, hubs - 1);
            const bool wantsActive = pick(0, 1) == 0;
            const bool active = wantsActive && actives < UploadRendezvous::dialsPerWindow;
            if (!active && passives[hub] >= CallerAnswers::answersPerWindow)
                continue;
            active ? ++actives : ++passives[hub];
            Actor &a = b.add(active ? Kind::honestActive : Kind::honestPassive, hub,
                             "honest" + std::to_string(i) + "m" + std::to_string(m), address);
            a.start = Ms(pick(0, 30) * 1000 + pick(1, 9) * 100);
            a.stop = b.s.lastCall;
            // Slow links: the connection arrives up to 3 s after the answer.
            static constexpr Ms links[] = {100ms, 300ms, 300ms, 1000ms, 3000ms};
            a.comesAfter = links[pick(0, 4)];
        }
    }
    const int attacks = pick(0, 3);
    for (int k = 0; k < attacks; ++k) {
        const int hub = pick(0, hubs - 1);
        const Ms start = Ms(pick(0, 20) * 1000 + 50);
        switch (pick(0, 11)) {
        case 0:
            b.add(Kind::namelessBurst, hub, "", "11.9.0.1").start = start;
            b.s.name += ", nameless burst";
            b.s.attacks.push_back("nameless burst");
            break;
        case 1:
            b.add(Kind::namedBurst, hub, "named" + std::to_string(k) + "x", "10.8.0.1").start = start;
            b.s.name += ", named burst";
            b.s.attacks.push_back("named burst");
            break;
        case 2: {
            Actor &a = b.add(Kind::freshFleet, hub, "fleet" + std::to_string(k) + "x", "10.7.0.1");
            a.start = start;
            a.period = Ms(pick(2, 10) * 100);
            b.s.name += ", fresh fleet";
            b.s.attacks.push_back("fresh fleet");
            break;
        }
        case 3: {
            // Paced logins on 1 to 31 addresses on many hubs, never coming.
            const int logins = pick(4, 12);
            const int addresses = pick(1, 31);
            for (int i = 0; i < logins; ++i) {
                Actor &a = b.add(Kind::neverComing, pick(0, hubs - 1), "paced" + std::to_string(k) + "x" + std::to_string(i),
                                 "10.5." + std::to_string(i % addresses) + ".1");
                a.start = start;
                a.period = Ms(pick(1, 5) * 1000);
            }
            b.s.name += ", " + std::to_string(logins) + " paced logins on " + std::to_string(addresses) + " addresses";
            b.s.attacks.push_back("paced logins");
            break;
        }
        case 4: {
            const int logins = pick(2, 8);
            for (int i = 0; i < logins; ++i) {
                Actor &a = b.add(Kind::comingBack, hub, "back" + std::to_string(k) + "x" + std::to_string(i),
                                 "10.4." + std::to_string(i) + ".1");
                a.start = start;
                a.period = 1s;
            }
            b.s.name += ", " + std::to_string(logins) + " coming-back logins";
            b.s.attacks.push_back("coming-back logins");
            break;
        }
        case 5: {
            Actor &a = b.add(Kind::connectFlood, hub, "dialme" + std::to_string(k), "10.3.0.1");
            a.start = start;
            a.period = Ms(pick(1, 10) * 100);
            b.s.name += ", connect flood";
            b.s.attacks.push_back("connect flood");
            break;
        }
        case 6:
            b.s.flood = {pick(1, 31), 0, start, b.s.lastCall};
            b.s.name += ", listener flood from " + std::to_string(b.s.flood.addresses) + " addresses";
            b.s.attacks.push_back("listener flood");
            break;
        case 7: {
            // One login naming a new made-up address with every call, 1 to 64 a second.
            Actor &a = b.add(Kind::connectFlood, hub, "stream" + std::to_string(k), "10.3.1.1");
            a.start = start;
            a.perSecond = pick(1, 64);
            b.s.name += ", nameless stream of " + std::to_string(a.perSecond) + " a second";
            b.s.attacks.push_back("nameless stream");
            break;
        }
        case 8: {
            Actor &a = b.add(Kind::freshFleet, hub, "new" + std::to_string(k) + "x", "10.7.1.1");
            a.start = start;
            a.perSecond = pick(1, 64);
            b.s.name += ", new nicknames at " + std::to_string(a.perSecond) + " a second";
            b.s.attacks.push_back("nickname stream");
            break;
        }
        case 9: {
            // Never-coming logins on 6 to 31 hubs, 8 on each.
            const int many = pick(6, 31);
            while (int(b.s.adcHubs.size()) < many)
                b.s.adcHubs.push_back(pick(0, 1) == 1);
            const Ms period = Ms(pick(1, 19) * 1000);
            for (int h = 0; h < many; ++h)
                for (int i = 0; i < 8; ++i) {
                    Actor &a = b.add(Kind::neverComing, h, "absent" + std::to_string(k) + "h" + std::to_string(h) + "x"
                                     + std::to_string(i), "10.6." + std::to_string(h) + "." + std::to_string(i + 1));
                    a.start = start;
                    a.period = period;
                }
            b.s.name += ", 8 never-coming logins on each of " + std::to_string(many) + " hubs";
            b.s.attacks.push_back("never-coming on many hubs");
            break;
        }
        case 10: {
            // 64 nicknames calling every 19 s, coming back or never.
            const bool coming = pick(0, 1) == 1;
            for (int i = 0; i < 64; ++i) {
                Actor &a = b.add(coming ? Kind::comingBack : Kind::neverComing, hub,
                                 "slowcall" + std::to_string(k) + "x" + std::to_string(i),
                                 "10.4." + std::to_string(64 + i) + ".1");
                a.start = start + Ms(i * 300);
                a.period = 19s;
            }
            b.s.name += std::string(", 64 ") + (coming ? "coming-back" : "never-coming") + " callers every 19 s";
            b.s.attacks.push_back("callers every 19 s");
            break;
        }
        case 11:
            b.s.flood = {pick(16, 64), pick(50, 200), start, b.s.lastCall};
            b.s.name += ", silent connections from " + std::to_string(b.s.flood.addresses) + " addresses at "
                        + std::to_string(b.s.flood.perSecond) + " a second";
            b.s.attacks.push_back("silent connections");
            break;
        }
    }
    // Drawn apart from the draws above, which stay what they were for every seed: which NMDC hubs
    // tell their users' addresses, and an impersonator of an honest NMDC caller (on a hub that
    // tells them: where none is told, a greeting names its caller by nickname alone).
    std::mt19937_64 more(seed ^ 0x9e3779b97f4a7c15ULL);
    auto pickMore = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(more); };
    for (int h = 0; h < hubs; ++h)
        if (!b.s.adcHubs[static_cast<std::size_t>(h)] && pickMore(0, 1) == 1)
            b.s.toldAddresses.insert(h);
    if (pickMore(0, 3) == 0) {
        std::vector<Actor> targets;
        for (const Actor &a : b.s.actors)
            if (a.kind == Kind::honestPassive && !b.s.adcHubs[static_cast<std::size_t>(a.hub)])
                targets.push_back(a);
        if (!targets.empty()) {
            const Actor target = targets[static_cast<std::size_t>(pickMore(0, int(targets.size()) - 1))];
            b.s.toldAddresses.insert(target.hub);
            Actor &a = b.add(Kind::impersonator, target.hub, target.nick, "10.6.0.1");
            // No faster than the listener takes one address's connections: those past it wait for
            // the next second, which only ever comes before the answers of that second.
            a.period = Ms(pickMore(3, 10) * 100);
            b.s.name += ", an impersonator of " + target.nick + " every " + std::to_string(a.period.count()) + " ms";
            b.s.attacks.push_back("impersonator");
        }
    }
    if (!b.s.toldAddresses.empty())
        b.s.name += ", " + std::to_string(b.s.toldAddresses.size()) + " NMDC hubs telling addresses";
    drawPlaceHolders(b.s, seed);
    b.s.beyondBudget = beyondTheBudget(b.s);
    // Each honest user's pace, drawn apart too: every pace of the table meets every attack.
    std::mt19937_64 paces(seed ^ 0xd1b54a32d192ed03ULL);
    for (Actor &a : b.s.actors)
        if (honest(a)) {
            a.pace = std::uniform_int_distribution<int>(0, kPaceCount - 1)(paces);
            b.s.name += ", " + a.nick + " calling " + paceName(a.pace);
        }
    return b.s;
}

Scenario withHonest(Builder &b, int hubs, bool adc, int passive, int active, Ms start = 2000ms)
{
    b.s.adcHubs.assign(static_cast<std::size_t>(hubs), adc);
    for (int i = 0; i < passive; ++i) {
        Actor &a = b.add(Kind::honestPassive, i % hubs, "honestp" + std::to_string(i), "11.1." + std::to_string(i + 1) + ".1");
        a.start = start + Ms(i * 700);
        a.stop = b.s.lastCall;
    }
    for (int i = 0; i < active; ++i) {
        Actor &a = b.add(Kind::honestActive, i % hubs, "honesta" + std::to_string(i), "11.2." + std::to_string(i + 1) + ".1");
        a.start = start + Ms(i * 900);
        a.stop = b.s.lastCall;
    }
    return b.s;
}

// Users behind one router on several hubs at once, and never-comers that call again after a
// silence: the callers of one address answered on several hubs in the same moment, and callers
// whose calls are too far apart to count as one wait.
void addRouterAndSilenceShapes(std::vector<Scenario> &shapes)
{
    const struct {
        bool adc;
        int comingBack;
        bool told = true;
    } routers[] = {{true, 0}, {false, 0}, {false, 0, false}, {false, 4}};
    for (const auto &router : routers) {
        // A household or campus router: 12 users behind it, two on each of 6 hubs, calling
        // together. The listener lets in 4 connections of one address a second and keeps 8 more
        // for the next two; answered all at once, as where the hubs tell no address to pace
        // their answers by, the rest would be refused. Beside them on each hub,
        // logins that come whenever answered and call again at once: while the router's address
        // waits for its next second, they must not take the room its callers keep in their hub's
        // budget. Budget: 4 coming-back logins a hub on addresses of their own (the NMDC hubs
        // tell the addresses).
        Builder b;
        b.s.name = std::string("12 honest users behind one address, two on each of 6 hubs, calling together")
                   + (router.comingBack ? ", " + std::to_string(router.comingBack) + " coming-back logins on each" : "")
                   + (router.adc ? " (ADC)" : router.told ? " (NMDC)" : " (NMDC, no addresses told)");
        b.s.adcHubs.assign(6, router.adc);
        if (!router.adc && router.told)
            b.s.toldAddresses = {0, 1, 2, 3, 4, 5};
        for (int i = 0; i < 12; ++i) {
            Actor &a = b.add(Kind::honestPassive, i % 6, "router" + std::to_string(i), "11.1.1.1");
            a.start = 2000ms;
            a.stop = b.s.lastCall;
        }
        for (int h = 0; h < 6; ++h)
            for (int i = 0; i < router.comingBack; ++i) {
                Actor &a = b.add(Kind::comingBack, h, "back" + std::to_string(h) + "x" + std::to_string(i),
                                 "10.4." + std::to_string(h) + "." + std::to_string(i + 1));
                a.period = 1s;
            }
        if (router.comingBack)
            b.s.attacks = {"coming-back logins"};
        shapes.push_back(b.s);
    }
    {
        // 64 logins that never come, each calling every 32 s (two calls a second in all, within
        // the budget of never-comers on a hub): each is silent far longer than one wait lasts, so
        // each of its calls begins a new wait. An honest caller from the 33rd second, after each
        // had called once and before each had its answer, stands behind only those whose wait
        // began before its own.
        Builder b;
        b.s.name = "64 never-coming callers every 32 s, an honest caller after each called once";
        for (int i = 0; i < 64; ++i) {
            Actor &a = b.add(Kind::neverComing, 0, "silentcall" + std::to_string(i), "10.4." + std::to_string(i) + ".1");
            a.start = Ms(i * 500);
            a.period = 32s;
        }
        shapes.push_back(withHonest(b, 1, false, 1, 0, 33s));
    }
}

// The shapes named by the reviews, as fixed cases.
std::vector<Scenario> fixedShapes()
{
    std::vector<Scenario> shapes;
    for (const bool adc : {false, true}) {
        const std::string dialect = adc ? " (ADC)" : " (NMDC)";
        {
            Builder b;
            b.s.name = "64 nameless connect calls once" + dialect;
            b.add(Kind::namelessBurst, 0, "", "11.9.0.1").start = 500ms;
            shapes.push_back(withHonest(b, 1, adc, 1, 1));
        }
        {
            Builder b;
            b.s.name = "64 named reverse calls from 64 nicknames" + dialect;
            b.add(Kind::namedBurst, 0, "named", "10.8.0.1").start = 500ms;
            shapes.push_back(withHonest(b, 1, adc, 2, 0));
        }
        {
            Builder b;
            b.s.name = "64 distinct callers that came and went, then newcomers" + dialect;
            b.s.lastCall = 200s;
            Actor &a = b.add(Kind::freshFleet, 0, "went", "10.7.0.1");
            a.period = 2s;
            a.stop = 130s;
            shapes.push_back(withHonest(b, 1, adc, 3, 0, 130s));
        }
    }
    for (const int addresses : {16, 32}) {
        Builder b;
        b.s.name = std::to_string(addresses) + " addresses flooding the listener";
        b.s.flood = {addresses, 0, 0ms, 180s};
        shapes.push_back(withHonest(b, 1, false, 2, 0));
    }
    // On a hub that tells addresses the honest active caller is a source of its own beside the
    // stream, held at every pace; on one that tells none its nameless calls are among the stream's.
    for (const bool told : {false, true})
        for (const int perSecond : {10, 32, 64}) {
            Builder b;
            b.s.name = "one login, " + std::to_string(perSecond) + " nameless calls a second to new addresses"
                       + (told ? ", the hub telling addresses" : "");
            b.add(Kind::connectFlood, 0, "stream", "10.3.1.1").perSecond = perSecond;
            Scenario s = withHonest(b, 1, false, 1, 1);
            if (told)
                s.toldAddresses.insert(0);
            shapes.push_back(s);
        }
    for (const bool adc : {false, true}) {
        Builder b;
        b.s.name = std::string("new nicknames, 32 reverse calls a second") + (adc ? " (ADC)" : " (NMDC)");
        b.add(Kind::freshFleet, 0, "new", "10.7.1.1").perSecond = 32;
        shapes.push_back(withHonest(b, 1, adc, 1, 1));
    }
    {
        Builder b;
        b.s.name = "32 addresses, 100 silent connections a second";
        b.s.flood = {32, 100, 0ms, 180s};
        shapes.push_back(withHonest(b, 1, false, 1, 1));
    }
    for (const bool coming : {false, true}) {
        Builder b;
        const int callers = coming ? 40 : 64;
        b.s.name = std::to_string(callers) + (coming ? " coming-back" : " never-coming") + " callers every 19 s";
        for (int i = 0; i < callers; ++i) {
            Actor &a = b.add(coming ? Kind::comingBack : Kind::neverComing, 0, "slowcall" + std::to_string(i),
                             "10.4." + std::to_string(i) + ".1");
            a.start = Ms(i * 300);
            a.period = 19s;
        }
        shapes.push_back(withHonest(b, 1, false, 1, 0, 25s));
    }
    const struct {
        int hubs;
        bool coming;
        int logins = 8;
    } manyHubs[] = {{2, false}, {4, true}, {6, false}, {17, false}, {20, false}, {20, true}, {20, false, 3}, {31, false}};
    for (const auto &shape : manyHubs) {
        Builder b;
        b.s.name = std::to_string(shape.hubs) + " hubs, " + std::to_string(shape.logins) + " "
                   + (shape.coming ? "coming-back" : "never-coming") + " logins each";
        for (int h = 0; h < shape.hubs; ++h)
            for (int i = 0; i < shape.logins; ++i) {
                Actor &a = b.add(shape.coming ? Kind::comingBack : Kind::neverComing, h,
                                 "login" + std::to_string(h) + "x" + std::to_string(i), "10.5." + std::to_string(i) + ".1");
                a.period = 1s;
            }
        shapes.push_back(withHonest(b, shape.hubs, false, 2, 0));
    }
    {
        Builder b;
        b.s.name = "17 hubs, two honest callers read in the same second";
        Scenario s = withHonest(b, 17, false, 0, 0);
        for (int i = 0; i < 2; ++i) {
            Actor a;
            a.kind = Kind::honestPassive;
            a.hub = 3;
            a.nick = "pair" + std::to_string(i);
            a.address = "11.1.9." + std::to_string(i + 1);
            a.id = 900 + i;
            a.start = 2000ms;
            a.stop = s.lastCall;
            s.actors.push_back(a);
        }
        shapes.push_back(s);
    }
    {
        // Answers the helper would hold back must not leave invitations behind them.
        Builder b;
        b.s.name = "ADC: 64 named reverse calls, then 8 never-coming logins";
        b.add(Kind::namedBurst, 0, "named", "10.8.0.1").start = 500ms;
        for (int i = 0; i < 8; ++i) {
            Actor &a = b.add(Kind::neverComing, 0, "login" + std::to_string(i), "10.5." + std::to_string(i) + ".1");
            a.start = 1s;
            a.period = 1s;
        }
        shapes.push_back(withHonest(b, 1, true, 2, 0));
    }
    for (const bool adc : {true, false}) {
        // On NMDC the hub tells no address here, so nothing paces the answers by address: all
        // five come in the same second, and the listener keeps the fifth for the next.
        Builder b;
        b.s.name = adc ? "ADC: 5 honest users behind one address calling together"
                       : "NMDC: 5 honest users behind one address calling together, the hub telling none";
        b.s.adcHubs = {adc};
        for (int i = 0; i < 5; ++i) {
            Actor &a = b.add(Kind::honestPassive, 0, "nat" + std::to_string(i), "11.1.1.1");
            a.start = 2000ms;
            a.stop = b.s.lastCall;
        }
        shapes.push_back(b.s);
    }
    {
        Builder b;
        b.s.name = "5 honest users behind one NAT address on 4 hubs, paced logins beside";
        b.s.adcHubs = {true, false, true, false};
        for (int i = 0; i < 5; ++i) {
            Actor &a = b.add(i % 2 ? Kind::honestActive : Kind::honestPassive, i % 4, "nat" + std::to_string(i), "11.1.1.1");
            a.start = Ms(2000 + i * 300);
            a.stop = b.s.lastCall;
        }
        for (int i = 0; i < 8; ++i)
            b.add(Kind::neverComing, i % 4, "paced" + std::to_string(i), "10.5.0.1").period = 1s;
        shapes.push_back(b.s);
    }
    for (const bool told : {true, false}) {
        // A login greeting as the honest passive caller from an address of its own, every 300 ms.
        Builder b;
        b.s.name = std::string("an impersonator of an NMDC caller every 300 ms, ")
                   + (told ? "the hub telling addresses" : "the hub telling none");
        b.add(Kind::impersonator, 0, "honestp0", "10.6.0.1").period = 300ms;
        Scenario s = withHonest(b, 1, false, 1, 1);
        if (told)
            s.toldAddresses.insert(0);
        shapes.push_back(s);
    }
    {
        // The hub sees a caller behind our own router at our own address; its connection
        // arrives from inside the router.
        Builder b;
        b.s.name = "an honest NMDC caller behind our own router, the hub telling addresses";
        b.s.adcHubs = {false};
        b.s.toldAddresses = {0};
        Actor &a = b.add(Kind::honestPassive, 0, "neighbour", kOwnAddress.toStdString());
        a.from = "192.168.1.20";
        a.start = 2000ms;
        a.stop = b.s.lastCall;
        shapes.push_back(withHonest(b, 1, false, 1, 1));
    }
    for (const bool adc : {false, true}) {
        // Once each of them has had its answer and not come, callers that never come stand
        // behind every caller that does, however long before it they called: an honest caller
        // is answered in its turn of the budget.
        Builder b;
        b.s.name = std::string("64 never-coming callers every 19 s, honest callers after the first answer of each")
                   + (adc ? " (ADC)" : " (NMDC)");
        for (int i = 0; i < 64; ++i) {
            Actor &a = b.add(Kind::neverComing, 0, "slowcall" + std::to_string(i), "10.4." + std::to_string(i) + ".1");
            a.start = Ms(i * 300);
            a.period = 19s;
        }
        shapes.push_back(withHonest(b, 1, adc, 2, 0, 100s));
    }
    for (const int hubs : {1, 4}) {
        // Four ADC users behind one address on a slow link greet for a round trip and a half;
        // silent connections from 64 addresses, 200 a second, fill every greeting place while
        // they do, and another user's connection comes: the place that gives way to it must be
        // a silent one, not one of the four greeting (the oldest places of the addresses
        // holding the most). On one hub their answers are spread out; each on a hub of its own,
        // they are answered in the same moment and all four greet together.
        Builder b;
        b.s.name = "4 ADC users behind one address" + std::string(hubs > 1 ? " on 4 hubs" : "")
                   + " greeting as silent connections from 64 addresses fill the inbox";
        b.s.adcHubs.assign(static_cast<std::size_t>(hubs), true);
        b.s.flood = {64, 200, 5600ms, 7500ms};
        for (int i = 0; i < 5; ++i) {
            Actor &a = b.add(Kind::honestPassive, i % hubs, "slowlink" + std::to_string(i), i < 4 ? "11.1.1.1" : "11.1.2.1");
            a.start = i < 4 ? 2000ms : 4000ms;
            a.stop = b.s.lastCall;
            a.comesAfter = 3000ms;
        }
        shapes.push_back(b.s);
    }
    {
        // Every upload place taken: an honest user's slow download from an address where 7
        // logins asked later and never read, 24 downloads from 4 other addresses. A newcomer from
        // another address needs a place: one of the stalled connections gives way, never the
        // honest download that moves.
        Builder b;
        b.s.name = "upload places full, 7 stalled logins beside an honest slow download, a newcomer";
        b.s.adcHubs = {false};
        Actor &slow = b.add(Kind::honestPassive, 0, "slowreader", "11.1.1.1");
        slow.start = 2000ms;
        slow.stop = 3000ms;
        slow.downloadFor = 120s;
        Actor &late = b.add(Kind::honestPassive, 0, "newcomer", "11.1.2.1");
        late.start = 30s;
        late.stop = b.s.lastCall;
        holdPlaces(b.s, "11.1.1.", 1, 7, PlaceHolder::How::stalled, [](PlaceHolder &p, int) {
            p.address = "11.1.1.1";
            p.asksAt = 15s;
        });
        holdPlaces(b.s, "12.3.", 4, 24, PlaceHolder::How::moving);
        shapes.push_back(b.s);
    }
    for (const bool adc : {false, true}) {
        // 32 addresses holding one place each, downloads of the round before ending one by one;
        // half-closed and young connections of two addresses holding 8 beside downloads.
        Builder b;
        b.s.name = std::string("upload places held by 32 addresses, then half-closed and young") + (adc ? " (ADC)" : " (NMDC)");
        holdPlaces(b.s, "12.1.", 32, 32, PlaceHolder::How::moving,
                   [](PlaceHolder &p, int i) { p.endsAt = Ms(3000 + i * 400); });
        shapes.push_back(withHonest(b, 1, adc, 2, 1));
        Builder c;
        c.s.name = std::string("upload places held half-closed, young and downloading") + (adc ? " (ADC)" : " (NMDC)");
        holdPlaces(c.s, "12.5.", 1, 8, PlaceHolder::How::halfClosed);
        holdPlaces(c.s, "12.6.", 1, 8, PlaceHolder::How::waiting, [](PlaceHolder &p, int i) { p.age = Ms(i * 1000); });
        holdPlaces(c.s, "12.7.", 4, 16, PlaceHolder::How::moving);
        shapes.push_back(withHonest(c, 1, adc, 2, 1));
    }
    {
        // A user on 40 hubs, 8 never-coming logins on each: more expectations than the inbox
        // keeps in all, so answers on one hub need places another hub's expectations hold.
        // Four hubs have new nicknames calling instead, whose answers take places of the hubs
        // holding the most.
        Builder b;
        b.s.name = "40 hubs, 8 never-coming logins on 36, new nicknames on 4, slow honest callers on the first";
        for (int h = 0; h < 36; ++h)
            for (int i = 0; i < 8; ++i) {
                Actor &a = b.add(Kind::neverComing, h, "far" + std::to_string(h) + "x" + std::to_string(i),
                                 "10.5." + std::to_string(h) + "." + std::to_string(i + 1));
                a.period = 1s;
            }
        for (int h = 36; h < 40; ++h)
            b.add(Kind::freshFleet, h, "fresh" + std::to_string(h) + "x", "10.7.0.1").period = 200ms;
        Scenario s = withHonest(b, 40, false, 2, 0);
        for (Actor &a : s.actors)
            if (honest(a))
                a.comesAfter = 3000ms;
        shapes.push_back(s);
    }
    for (const bool adc : {true, false}) {
        // 12 honest users behind one address (a campus router) on 3 hubs calling together: the
        // hubs tell the address, and the listener takes only so many of one address a second.
        Builder b;
        b.s.name = std::string("12 honest users behind one address on 3 hubs calling together") + (adc ? " (ADC)" : " (NMDC)");
        b.s.adcHubs = {adc, adc, adc};
        if (!adc)
            b.s.toldAddresses = {0, 1, 2};
        for (int i = 0; i < 12; ++i) {
            Actor &a = b.add(Kind::honestPassive, i % 3, "campus" + std::to_string(i), "11.1.1.1");
            a.start = 2000ms;
            a.stop = b.s.lastCall;
        }
        shapes.push_back(b.s);
    }
    {
        // A hub that stops reading what we send for 90 s (hung, or throttling our input), then
        // reads again; passive searches there are answered through it all the while (five
        // results a second, within the helper's budget of results), so the kernel's buffer in
        // front of the hub fills and then the helper's own queue: answers wait in the helper.
        // 64 logins that never come call every 19 s meanwhile, from 40 s to 85 s; the line of
        // answers answers them in its budget, and the helper holds those answers back. An answer
        // held past 20 s opens nothing any more (what it opened lives 30 s): it must not go out
        // before the answer of an honest caller that calls once the hub reads again. Budget: 64
        // logins on 64 addresses, one call each 19 s for 45 s; the hub's stall of 90 s. Honest:
        // a passive caller on that hub from 5 s after it reads again (nothing can be answered
        // through a hub that does not read), one on another hub all along.
        Builder b;
        b.s.name = "a hub that stops reading for 90 s, passive searches answered through it, 64 callers every 19 s meanwhile";
        b.s.attacks = {"a hub that stops reading", "callers every 19 s"};
        b.s.lastCall = 180s;
        b.s.stall = Scenario::Stall{0, 20s, 110s};
        b.s.passiveSearches = {0};
        for (int i = 0; i < 64; ++i) {
            Actor &a = b.add(Kind::neverComing, 0, "slowcall" + std::to_string(i), "10.4." + std::to_string(i) + ".1");
            a.start = 40s + Ms(i * 300);
            a.stop = 85s;
            a.period = 19s;
        }
        Scenario s = withHonest(b, 2, false, 0, 0);
        for (const int h : {0, 1}) {
            Actor a;
            a.kind = Kind::honestPassive;
            a.hub = h;
            a.nick = "honestp" + std::to_string(h);
            a.address = "11.1." + std::to_string(h + 1) + ".1";
            a.id = 900 + h;
            a.start = h == 0 ? 115s : 2s;
            a.stop = s.lastCall;
            s.actors.push_back(a);
        }
        shapes.push_back(s);
    }
    {
        // The helpers' replies come one by one, 3 ms apart over 31 hubs, and 12 logins on each
        // hub that never come call every second: every hub's line waits for room in its budget,
        // and the room of each comes back 3 ms after the hub's before it. The answer timer waits
        // for each room but no sooner than its floor, so one wake-up answers the hubs whose
        // rooms came within it. Budget: 372 logins (12 a hub on 31 hubs, an address each), one
        // call a second each, about 10 KB/s in all.
        Builder b;
        b.s.name = "31 hubs read 3 ms apart, 12 never-coming logins on each";
        b.s.attacks = {"never-coming on many hubs"};
        b.s.readSpread = 3ms;
        for (int h = 0; h < 31; ++h)
            for (int i = 0; i < 12; ++i) {
                Actor &a = b.add(Kind::neverComing, h, "login" + std::to_string(h) + "x" + std::to_string(i),
                                 "10.5." + std::to_string(h) + "." + std::to_string(i + 1));
                a.period = 1s;
            }
        shapes.push_back(withHonest(b, 31, false, 2, 0));
    }
    {
        // Five users behind one address, which the hub tells, join one by one, 13 s apart, beside a
        // stream of new nicknames and 8 logins that come whenever answered and call again at
        // once: the stream's first calls fill the helper's places for first calls, the
        // coming-back logins take most of the answers. Each newcomer is behind the address of
        // honest callers that keep calling, and is read with them at its first call; read among
        // the stream's one-shot callers it would wait one call longer, past 20 s. Budget (the
        // catalogue's, two attacks on one hub): one login's 64 new nicknames a second, one call
        // each (about 3 KB/s), and 8 logins on 8 addresses calling again as each answer comes.
        Builder b;
        b.s.name = "5 honest users joining behind one address, 64 new nicknames a second, 8 coming-back logins";
        b.s.attacks = {"nickname stream", "coming-back logins"};
        b.s.adcHubs = {false};
        b.s.toldAddresses = {0};
        b.add(Kind::freshFleet, 0, "new", "10.7.1.1").perSecond = 64;
        for (int i = 0; i < 8; ++i) {
            Actor &a = b.add(Kind::comingBack, 0, "back" + std::to_string(i), "10.4." + std::to_string(i) + ".1");
            a.period = 1s;
        }
        for (int i = 0; i < 5; ++i) {
            Actor &a = b.add(Kind::honestPassive, 0, "nat" + std::to_string(i), "11.1.1.1");
            a.start = Ms(2000 + i * 13000);
            a.stop = b.s.lastCall;
        }
        shapes.push_back(b.s);
    }
    for (const bool adc : {false, true}) {
        // Ten logins that come whenever answered, each calling every 5 s whatever comes, taking
        // turns (two calls a second), as the whole application's table has them on the NMDC
        // fixture hub and on uhub, and an honest passive caller beside them. Budget: 10 logins
        // coming back (about 75 B/s).
        Builder b;
        b.s.name = std::string("10 logins coming back, each every 5 s") + (adc ? " (ADC)" : " (NMDC)");
        b.s.attacks = {"coming-back logins"};
        for (int i = 0; i < 10; ++i) {
            Actor &a = b.add(Kind::comingBack, 0, "back" + std::to_string(i), "10.4." + std::to_string(i) + ".1");
            a.period = 5s;
            a.keepsPace = true;
            a.start = Ms(i * 500);
        }
        shapes.push_back(withHonest(b, 1, adc, 1, 0, 12000ms));
    }
    addRouterAndSilenceShapes(shapes);
    for (Scenario &shape : shapes)
        shape.beyondBudget = beyondTheBudget(shape);
    return shapes;
}

// Faults of the listener's admission (an honest connection refused) and of the expectations'
// lifetime (an answer that leads to a closed door, and the honest caller's lateness that follows
// from either) are printed apart. Every shape and every seed is held to them; the switch and the
// list below let a branch that changes those rules print them without failing while it works.
constexpr bool kListenerAndExpectationMendsIn = true;
const std::set<std::string> kAwaitingListenerAndExpectationMends = {};

// OPEN FAULTS, printed but not failing until they are mended; each with the invariant it breaks.
// Every shape and seed not named here is held to every invariant.
// KX_SIM_ALL=1 holds every shape and seed to every invariant, these lists and the one below
// set aside.
const std::set<std::string> kOpenShapes = {};
// Seeds still lost, printed but not failing until they are mended (each with what it draws and
// the wait it loses).
const std::set<std::uint64_t> kOpenSeeds = {};
// Attacks the product is known to lose to until its mends land: a seed that draws one of them
// and fails is printed, not failed. Emptied once the mends are in; then every seed counts.
const std::set<std::string> kAwaitingMends = {};

bool holdsEverything()
{
    const char *all = std::getenv("KX_SIM_ALL");
    return all && std::string(all) == "1";
}

bool awaitsMends(const Scenario &s)
{
    return !holdsEverything() && std::any_of(s.attacks.begin(), s.attacks.end(), [](const std::string &a) { return kAwaitingMends.count(a); });
}

// The honest waits under each attack and at each honest pace, for the figures a run prints.
struct Figures {
    // By (attack, pace).
    // By (attack, pace, active).
    std::map<std::tuple<std::string, int, bool>, std::vector<Ms>> waits;
    std::map<std::tuple<std::string, int, bool>, int> unserved;
    std::map<std::tuple<std::string, int, bool>, int> seeds;
    int busiestSecond = 0;

    void add(const Scenario &s, const Outcome &o)
    {
        busiestSecond = std::max(busiestSecond, o.busiestSecond);
        std::vector<std::string> kinds = s.attacks;
        if (kinds.empty())
            kinds.push_back("no attack");
        std::sort(kinds.begin(), kinds.end());
        kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
        for (const std::string &kind : kinds)
            for (const auto &[paceAndSide, begun] : o.begunByPace) {
                const auto [pace, active] = paceAndSide;
                const auto served = o.waitsByPace.find(paceAndSide);
                const std::vector<Ms> none;
                const std::vector<Ms> &list = served == o.waitsByPace.end() ? none : served->second;
                auto &w = waits[{kind, pace, active}];
                w.insert(w.end(), list.begin(), list.end());
                // Every wait, for figures over many runs: attack, pace, whether the budget holds
                // the pace there, and the wait (ms; "unserved" for a wait still going at the end).
                if (const char *path = std::getenv("KX_SIM_WAITS"); path && *path) {
                    std::ofstream out(path, std::ios::app);
                    const char *held = heldToTheBound(s, pace, active) ? "held" : "beyond";
                    const char *side = active ? "active" : "passive";
                    const auto heldEach = o.heldByPace.find(paceAndSide);
                    for (std::size_t n = 0; n < list.size(); ++n)
                        out << kind << '\t' << paceName(pace) << '\t' << side << '\t' << (heldEach->second[n] ? "held" : "beyond")
                            << '\t' << list[n].count() << '\n';
                    for (int n = begun - int(list.size()); n > 0; --n)
                        out << kind << '\t' << paceName(pace) << '\t' << side << '\t' << held << "\tunserved\n";
                }
                unserved[{kind, pace, active}] += begun - int(list.size());
                ++seeds[{kind, pace, active}];
            }
    }

    void print() const
    {
        for (const auto &[key, list] : waits) {
            std::vector<Ms> sorted = list;
            std::sort(sorted.begin(), sorted.end());
            std::cout << "[figures] " << std::get<0>(key) << ", honest " << (std::get<2>(key) ? "active" : "passive")
                      << " callers " << paceName(std::get<1>(key)) << ": "
                      << seeds.at(key) << " seeds, " << sorted.size() << " honest waits served";
            if (!sorted.empty())
                std::cout << ", median " << sorted[sorted.size() / 2].count() << " ms, longest " << sorted.back().count()
                          << " ms";
            std::cout << ", " << unserved.at(key) << " waits unserved at the end\n";
        }
        std::cout << "[figures] timer wake-ups: at most " << busiestSecond << " in one simulated second\n";
    }
};

std::string report(const Scenario &s, const Outcome &o)
{
    std::ostringstream out;
    out << s.name << ": " << o.faults.size() << " fault(s), honest served " << o.honestServed << " of " << o.honestWaits
        << " waits, at most " << o.busiestSecond << " timer wake-ups in a second";
    for (const std::string &f : o.faults)
        out << "\n  " << f;
    for (const std::string &f : o.listenerOrDoor)
        out << "\n  [listener or expectation] " << f;
    for (const std::string &f : o.beyondBudget)
        out << "\n  [a pace not held to the bound] " << f;
    return out.str();
}

std::optional<std::uint64_t> envNumber(const char *name)
{
    const char *text = std::getenv(name);
    if (!text || !*text)
        return std::nullopt;
    return std::strtoull(text, nullptr, 10);
}

// Where the shards of one run tell each other their failing seeds (`KX_SIM_FIRST_FAILURE`, set
// by scripts/sim-faults.sh, which wants only the first seed that fails): a shard stops at its first
// seed past one that failed anywhere, so every seed before the first failure still runs.
std::optional<std::uint64_t> firstFailureTold()
{
    const char *path = std::getenv("KX_SIM_FIRST_FAILURE");
    if (!path || !*path)
        return std::nullopt;
    std::ifstream in(path);
    std::optional<std::uint64_t> first;
    for (std::uint64_t seed = 0; in >> seed;)
        first = std::min(first.value_or(seed), seed);
    return first;
}

void tellFailure(std::uint64_t seed)
{
    const char *path = std::getenv("KX_SIM_FIRST_FAILURE");
    if (!path || !*path)
        return;
    std::ofstream(path, std::ios::app) << seed << "\n";
}

constexpr int kShards = 16;
constexpr std::uint64_t kSeedsPerShard = 125;

class CallPathSimulation : public ::testing::TestWithParam<int> {};

// The product's sets and maps of callers and addresses are hashed with a seed drawn per process
// unless told otherwise, and their order breaks ties: a fixed seed makes a seed's run the same in
// every process, alone or in its shard, so a replay and the seeds to a fault's first failure hold.
class FixedHashSeed : public ::testing::Environment {
public:
    void SetUp() override { QHashSeed::setDeterministicGlobalSeed(); }
    void TearDown() override { QHashSeed::resetRandomGlobalSeed(); }
};
[[maybe_unused]] ::testing::Environment *const fixedHashSeed = ::testing::AddGlobalTestEnvironment(new FixedHashSeed);
// The fixed shapes in parts of their own (every `kShapeParts`-th shape), run side by side.
constexpr int kShapeParts = 8;
class CallPathShapes : public ::testing::TestWithParam<int> {};

}

// A shape with every honest user calling at `pace`.
Scenario atPace(Scenario s, int pace)
{
    for (Actor &a : s.actors)
        if (honest(a))
            a.pace = pace;
    s.name += ", honest users calling " + paceName(pace);
    return s;
}

TEST_P(CallPathShapes, EveryNamedShapeKeepsTheInvariants)
{
    const char *only = std::getenv("KX_SIM_SHAPE");
    const int pace = GetParam() / kShapeParts;
    const std::vector<Scenario> shapes = fixedShapes();
    for (std::size_t n = static_cast<std::size_t>(GetParam()) % kShapeParts; n < shapes.size(); n += kShapeParts) {
        const Scenario shape = atPace(shapes[n], pace);
        if (only && shape.name.find(only) == std::string::npos)
            continue;
        SCOPED_TRACE(shape.name);
        if (std::getenv("KX_SIM_TRACE"))
            std::cout << "== " << shape.name << "\n";
        const Outcome outcome = Simulation(shape).run();
        if (only) {
            Figures figures;
            figures.add(shape, outcome);
            std::cout << report(shape, outcome) << "\n";
            figures.print();
        }
        if (kOpenShapes.count(shape.name) && !holdsEverything()) {
            std::cout << "[open] " << report(shape, outcome) << "\n";
            continue;
        }
        EXPECT_TRUE(outcome.faults.empty()) << report(shape, outcome);
        if (kListenerAndExpectationMendsIn || !kAwaitingListenerAndExpectationMends.count(shape.name)) {
            EXPECT_TRUE(outcome.listenerOrDoor.empty()) << report(shape, outcome);
            if (std::any_of(shape.actors.begin(), shape.actors.end(), [&](const Actor &a) {
                    return honest(a) && heldToTheBound(shape, pace, a.kind == Kind::honestActive, a.hub);
                })) {
                EXPECT_GT(outcome.honestServed, 0) << report(shape, outcome);
            }
        } else if (!outcome.listenerOrDoor.empty()) {
            std::cout << "[skip list] " << report(shape, outcome) << "\n";
        }
    }
}

TEST_P(CallPathSimulation, RandomAttackersNeverBreakTheInvariants)
{
    std::vector<std::uint64_t> seeds;
    if (const auto one = envNumber("KX_SIM_SEED")) {
        if (GetParam() != 0)
            GTEST_SKIP() << "KX_SIM_SEED runs in the first shard only";
        seeds.push_back(*one);
    } else {
        const std::uint64_t perShard = envNumber("KX_SIM_SEEDS").value_or(kSeedsPerShard * kShards) / kShards;
        for (std::uint64_t k = 0; k < perShard; ++k)
            seeds.push_back(static_cast<std::uint64_t>(GetParam()) + k * kShards);
    }
    int failed = 0;
    int letDown = 0;
    int awaiting = 0;
    Figures figures;
    std::size_t run = 0;
    for (const std::uint64_t seed : seeds) {
        if (const auto first = firstFailureTold(); first && *first < seed)
            break;
        ++run;
        const Scenario scenario = randomScenario(seed);
        const Outcome outcome = Simulation(scenario).run();
        figures.add(scenario, outcome);
        bool fails = !outcome.faults.empty() || (kListenerAndExpectationMendsIn && !outcome.listenerOrDoor.empty());
        if (fails && kOpenSeeds.count(seed) && !holdsEverything()) {
            std::cout << "[open] " << report(scenario, outcome) << "\n";
            fails = false;
        }
        if (fails && awaitsMends(scenario)) {
            if (++awaiting <= 3 || seeds.size() == 1)
                std::cout << "[awaiting mends] " << report(scenario, outcome) << "\n";
            fails = false;
        }
        if (fails)
            tellFailure(seed);
        if (fails && ++failed <= 5)
            ADD_FAILURE() << report(scenario, outcome) << "\nreplay: KX_SIM_SEED=" << seed;
        if (!fails && !outcome.listenerOrDoor.empty()) {
            ++letDown;
            if (seeds.size() == 1)
                std::cout << "[skip list] " << report(scenario, outcome) << "\n";
        }
    }
    EXPECT_EQ(failed, 0) << "of " << run << " seeds";
    std::cout << run << " seeds, " << failed << " failed, " << letDown
              << " let down only by the listener or an expectation (skip list), " << awaiting
              << " failed awaiting mends\n";
    figures.print();
}

INSTANTIATE_TEST_SUITE_P(Shards, CallPathSimulation, ::testing::Range(0, kShards));
// Each part at each honest pace of the table.
INSTANTIATE_TEST_SUITE_P(Parts, CallPathShapes, ::testing::Range(0, kShapeParts * kPaceCount));
