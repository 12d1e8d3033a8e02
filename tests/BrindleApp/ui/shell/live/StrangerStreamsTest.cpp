// Honest callers beside attackers, against the application as the executable builds it (real
// Hubwarden, real listener, inbox and upload server, the share indexed by the real Treewarden), on
// the scripted NMDC hub at 127.0.0.1, which tells its users' addresses, or on a real uhub. Each case
// is one attacker and one honest caller:
//  - one login sending nameless "$ConnectToMe", each naming a new made-up address: 0.3 a second
//    (about 14 B/s) or 32 a second;
//  - 32 addresses opening 100 connections a second in all to our listener, each sending nothing;
//  - 10 nicknames on the NMDC hub, each asking to be called ("$RevConnectToMe") every 5 s and
//    coming, greeting from its own address, whenever answered;
//  - 10 passive logins on uhub, each asking to be called ("DRCM") every 5 s and coming back under
//    its tokens.
// The honest caller, from an address of its own, calls at its pace while it waits: every 15 s (our
// own client asks a hub for at most one connection per 15 s) or every 5 s; or it calls once for each
// want, a new want every 15 s (the clients we measured call a user again only a minute or more
// later, so the first call is the one to answer). An active one asks to be dialled ("$ConnectToMe",
// "DCTM") and is served once our dial greets it; a passive one asks to be called, comes (on NMDC over
// a slow link: it greets 0.3 s after it connects) and is served once it has our file list. Over the
// calls of a case it is served within 20 s of each want's first call, every time, and the uploads
// list shows each list a passive one fetched. Each case prints its figures (served k of n wants,
// the longest wait).
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/peers/ActiveModeListener.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "Hubwarden/support/NmdcFixtureHub.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/NmdcHubUser.h"

#include "tests/BrindleApp/peers/interop/AdcCallers.h"
#include "tests/BrindleApp/ui/shell/live/NmdcCallers.h"

#include <QNetworkProxy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <iostream>

namespace {

using syncwait::waitUntil;

enum class Attack { madeUpCalls, namelessCalls, silentConnections, comingBackNicks, comingBackLogins };
enum class Side { active, passive };

struct Case {
    Attack attack;
    int pace; // seconds between the honest caller's calls while it waits
    Side side;
    bool again = true; // false: it calls once for each want, a new want at its pace
};

bool onUhub(Attack attack) { return attack == Attack::comingBackLogins; }

const char *attackName(Attack attack)
{
    switch (attack) {
    case Attack::madeUpCalls:
        return "MadeUpCalls";
    case Attack::namelessCalls:
        return "NamelessCalls";
    case Attack::silentConnections:
        return "SilentConnections";
    case Attack::comingBackNicks:
        return "ComingBackNicks";
    case Attack::comingBackLogins:
        return "ComingBackAdcLogins";
    }
    return "";
}

std::string caseName(const Case &c)
{
    return std::string(attackName(c.attack)) + (c.side == Side::active ? "_Active" : "_Passive") + std::to_string(c.pace) + "s"
           + (c.again ? "" : "Once");
}

void PrintTo(const Case &c, std::ostream *out) { *out << caseName(c); }

// The honest caller of one case. A want begins with `begin`, is called for with `call` at the
// caller's pace, and is served once `served` (polled) says so.
struct HonestCaller {
    virtual ~HonestCaller() = default;
    virtual void begin() = 0;
    virtual void call() = 0;
    virtual bool served() = 0;
};

// What an active honest caller's listener was dialled with: served once a dial greets it with
// `greeting`. Dials that come while it does not wait are dropped when the next want begins.
struct Dialled {
    QTcpServer listener;
    std::unique_ptr<QTcpSocket> dial;
    QByteArray got;

    void begin()
    {
        dial.reset();
        while (listener.hasPendingConnections())
            delete listener.nextPendingConnection();
    }
    bool greeted(const QByteArray &greeting)
    {
        if (!dial && listener.hasPendingConnections()) {
            dial.reset(listener.nextPendingConnection());
            got.clear();
        }
        if (!dial)
            return false;
        got += dial->readAll();
        if (got.contains(greeting)) {
            dial->abort();
            dial.reset();
            return true;
        }
        if (dial->state() == QAbstractSocket::UnconnectedState)
            dial.reset();
        return false;
    }
};

// An active NMDC user at 127.0.0.4, listening there.
struct NmdcActive : HonestCaller {
    kxtest::NmdcHubUser user;
    Dialled dialled;

    bool login(quint16 hub)
    {
        return user.login(hub, "active", 'A', QStringLiteral("127.0.0.4"))
               && dialled.listener.listen(QHostAddress(QStringLiteral("127.0.0.4")), 0);
    }
    void begin() override { dialled.begin(); }
    void call() override
    {
        user.socket.write("$ConnectToMe kxshare 127.0.0.4:" + QByteArray::number(dialled.listener.serverPort()) + "|");
    }
    bool served() override
    {
        user.seen += user.socket.readAll();
        return dialled.greeted("$MyNick kxshare|");
    }
};

// A passive NMDC user at 127.0.0.3: it comes to the address of our answer on a slow link.
struct NmdcPassive : HonestCaller {
    kxtest::NmdcHubUser user;
    qsizetype from = 0; // where answers to the current want may begin in what the hub passed on
    std::unique_ptr<shelllive::Greeter> coming;
    QElapsedTimer since;
    bool greeted = false;

    bool login(quint16 hub) { return user.login(hub, "honest", 'P', QStringLiteral("127.0.0.3")); }
    void begin() override
    {
        user.seen += user.socket.readAll();
        from = user.seen.size();
        coming.reset();
    }
    void call() override { user.socket.write("$RevConnectToMe honest kxshare|"); }
    bool served() override
    {
        user.seen += user.socket.readAll();
        if (!coming) {
            const std::optional<HubEndpoint> at = shelllive::answerIn(user.seen, "honest", from);
            if (!at)
                return false;
            from = user.seen.indexOf("$ConnectToMe honest ", from) + 1;
            coming = std::make_unique<shelllive::Greeter>(QStringLiteral("127.0.0.3"), *at, "honest", false);
            since.start();
            greeted = false;
        }
        if (!greeted && since.elapsed() >= 300) {
            coming->greet();
            greeted = true;
        }
        coming->poll();
        if (coming->gotList()) {
            coming.reset();
            return true;
        }
        // Shut out or left unanswered: it waits for the next answer to its calls.
        if (coming->socket.state() == QAbstractSocket::UnconnectedState || since.elapsed() > 10000)
            coming.reset();
        return false;
    }
};

// An ADC user's tokens: each call of a want under a new one.
struct Tokens {
    int wants = 0;
    std::vector<std::string> current;

    void begin()
    {
        ++wants;
        current.clear();
    }
    const std::string &next()
    {
        current.push_back("H" + std::to_string(wants) + "x" + std::to_string(current.size()));
        return current.back();
    }
};

// An active ADC user, listening on 127.0.0.1 (where the hub sees it).
struct AdcActive : HonestCaller {
    interop::AdcCaller user;
    Dialled dialled;
    Tokens tokens;

    bool login(quint16 hub)
    {
        return dialled.listener.listen(QHostAddress::LocalHost, 0)
               && user.login(hub, "active", {"SS0", "SL1", "I4127.0.0.1", "SUTCP4,ADC0"});
    }
    void begin() override
    {
        tokens.begin();
        dialled.begin();
    }
    void call() override
    {
        user.client.send("DCTM " + user.client.sid() + " " + user.ours + " ADC/1.0 " + std::to_string(dialled.listener.serverPort())
                         + " " + tokens.next());
    }
    bool served() override { return dialled.greeted("CSUP "); }
};

// A passive ADC user: it comes back from 127.0.0.3 under the token of our answer.
struct AdcPassive : HonestCaller {
    interop::AdcCaller user;
    Tokens tokens;
    std::unique_ptr<QTcpSocket> coming;
    QByteArray got;
    bool asked = false;
    QElapsedTimer since;

    bool login(quint16 hub) { return user.login(hub, "honest"); }
    void begin() override
    {
        tokens.begin();
        coming.reset();
    }
    void call() override { user.call(tokens.next()); }
    bool served() override
    {
        if (!coming) {
            const std::map<std::string, int> answers = user.answers();
            for (auto t = tokens.current.begin(); t != tokens.current.end() && !coming; ++t)
                if (const auto it = answers.find(*t); it != answers.end()) {
                    coming = user.comeBack(it->second, *t, QStringLiteral("127.0.0.3"));
                    tokens.current.erase(t);
                    got.clear();
                    asked = false;
                    since.start();
                    break;
                }
            if (!coming)
                return false;
        }
        got += coming->readAll();
        if (!asked && got.contains("CINF ID")) {
            coming->write("CGET file files.xml.bz2 0 -1\n");
            asked = true;
        }
        if (got.contains("CSND file files.xml.bz2 0 ")) {
            coming->abort();
            coming.reset();
            return true;
        }
        if (coming->state() == QAbstractSocket::UnconnectedState || since.elapsed() > 10000)
            coming.reset();
        return false;
    }
};

// The caller of type `Caller`, once logged in to the hub on `port`; null when it could not.
template <typename Caller>
std::unique_ptr<HonestCaller> loggedIn(quint16 port)
{
    auto caller = std::make_unique<Caller>();
    if (!caller->login(port))
        return nullptr;
    return caller;
}

// The attacker of a case, once started: `made` counts what it sent (calls or connections).
struct Attacker {
    Attack kind;
    quint16 hub = 0;
    HubEndpoint door;
    int made = 0;
    QElapsedTimer clock;
    QTimer timer;
    kxtest::NmdcHubUser flood;
    std::deque<kxtest::NmdcHubUser> nicks;
    std::vector<qsizetype> read;
    std::vector<std::unique_ptr<interop::AdcCaller>> logins;
    std::deque<std::unique_ptr<QTcpSocket>> sockets;

    Attacker(Attack kind, quint16 hub, const HubEndpoint &door) : kind(kind), hub(hub), door(door) {}

    static QByteArray backNick(int i) { return "back" + QByteArray::number(i); }
    static QString backAddress(int i) { return QStringLiteral("127.0.0.%1").arg(10 + i); }

    bool login()
    {
        switch (kind) {
        case Attack::madeUpCalls:
        case Attack::namelessCalls:
            return flood.login(hub, "flood0", 'A', QStringLiteral("127.0.0.10"));
        case Attack::silentConnections:
            return true;
        case Attack::comingBackNicks:
            for (int i = 0; i < 10; ++i) {
                nicks.emplace_back();
                if (!nicks.back().login(hub, backNick(i), 'P', backAddress(i)))
                    return false;
            }
            read.assign(10, 0);
            return true;
        case Attack::comingBackLogins:
            for (int i = 0; i < 10; ++i) {
                logins.push_back(std::make_unique<interop::AdcCaller>());
                if (!logins.back()->login(hub, "caller" + std::to_string(i)))
                    return false;
            }
            return true;
        }
        return false;
    }
    // What it sends a second.
    double rate() const
    {
        switch (kind) {
        case Attack::madeUpCalls:
            return 0.3;
        case Attack::namelessCalls:
            return 32;
        case Attack::silentConnections:
            return 100;
        case Attack::comingBackNicks:
        case Attack::comingBackLogins:
            return 2; // ten callers, each every 5 s, taking turns
        }
        return 0;
    }
    void start()
    {
        clock.start();
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            // What is due by now, whatever the timer's ticks under load.
            while (made < int(double(clock.elapsed()) * rate() / 1000))
                send(made++);
            comeBack();
        });
        timer.start(kind == Attack::silentConnections ? 10 : 25);
    }
    void stop()
    {
        timer.stop();
        for (auto &socket : sockets)
            socket->abort();
        sockets.clear();
    }
    void keep(std::unique_ptr<QTcpSocket> socket, size_t most)
    {
        sockets.push_back(std::move(socket));
        while (sockets.size() > most) {
            sockets.front()->abort();
            sockets.pop_front();
        }
    }
    void send(int n)
    {
        switch (kind) {
        case Attack::madeUpCalls:
        case Attack::namelessCalls:
            // Ports no test listens on (the ports tests hand out stay below 20000).
            flood.socket.write("$ConnectToMe kxshare 127.3." + QByteArray::number(n / 250 % 250) + "." + QByteArray::number(n % 250 + 1)
                               + ":20001|");
            flood.seen += flood.socket.readAll();
            return;
        case Attack::silentConnections: {
            auto socket = std::make_unique<QTcpSocket>();
            socket->setProxy(QNetworkProxy::NoProxy);
            socket->bind(QHostAddress(QStringLiteral("127.0.2.%1").arg(1 + n % 32)), 0);
            socket->connectToHost(QHostAddress(door.ip()), quint16(door.port()));
            keep(std::move(socket), 2000);
            return;
        }
        case Attack::comingBackNicks:
            nicks[size_t(n % 10)].socket.write("$RevConnectToMe " + backNick(n % 10) + " kxshare|");
            return;
        case Attack::comingBackLogins:
            logins[size_t(n % 10)]->call("F" + std::to_string(n));
            return;
        }
    }
    // The callers that come when answered come now.
    void comeBack()
    {
        if (kind == Attack::comingBackLogins) {
            for (size_t i = 0; i < logins.size(); ++i)
                logins[i]->comeBackUnderItsTokens(backAddress(int(i)));
            return;
        }
        if (kind != Attack::comingBackNicks)
            return;
        for (int i = 0; i < 10; ++i) {
            kxtest::NmdcHubUser &nick = nicks[size_t(i)];
            nick.seen += nick.socket.readAll();
            while (const std::optional<HubEndpoint> at = shelllive::answerIn(nick.seen, backNick(i), read[size_t(i)])) {
                read[size_t(i)] = nick.seen.indexOf("$ConnectToMe " + backNick(i) + " ", read[size_t(i)]) + 1;
                auto socket = std::make_unique<QTcpSocket>();
                socket->bind(QHostAddress(backAddress(i)), 0);
                socket->connectToHost(QHostAddress(at->ip()), quint16(at->port()));
                socket->write("$MyNick " + backNick(i) + "|$Lock EXTENDEDPROTOCOL" + backNick(i) + " Pk=" + backNick(i) + "|");
                keep(std::move(socket), 20);
            }
        }
    }
};

struct StrangerStreams : ::testing::TestWithParam<Case> {};

TEST_P(StrangerStreams, HonestCallersAreServedWithinTwentySecondsEveryTime)
{
    const Case c = GetParam();
    if (onUhub(c.attack) ? !hubtest::UhubProcess::available() : QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "the hub (uhub, or python3 for the scripted one) is not installed";
    if (SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready)
        GTEST_SKIP() << "the sandbox launcher does not work here";
    ASSERT_TRUE(QFileInfo(shelllive::hubHelper()).isExecutable()) << "Hubwarden is not built";
    QElapsedTimer whole;
    whole.start();

    hubtest::NmdcFixtureHub nmdc;
    hubtest::UhubProcess uhub;
    QString url;
    quint16 hubPort = 0;
    if (onUhub(c.attack)) {
        ASSERT_TRUE(uhub.start({}));
        hubPort = uhub.port();
        url = shelllive::hubAddress(uhub);
    } else {
        // The hub lists every login to us (we answer only users we know).
        std::string users = R"({"nick": "honest", "tag": "<kx V:1,M:P,H:1/0/0,S:1>"},
                               {"nick": "active", "tag": "<kx V:1,M:A,H:1/0/0,S:1>"},
                               {"nick": "flood0", "tag": "<kx V:1,M:A,H:1/0/0,S:1>"})";
        for (int i = 0; i < 10; ++i)
            users += R"(, {"nick": ")" + Attacker::backNick(i).toStdString() + R"(", "tag": "<kx V:1,M:P,H:1/0/0,S:1>"})";
        ASSERT_TRUE(nmdc.start(R"({"hub_name": "Fixture", "broker": true, "user_ip": "127.0.0.1", "users": [)" + users + "]}"));
        hubPort = nmdc.port();
        url = QStringLiteral("dchub://127.0.0.1:%1").arg(nmdc.port());
    }

    shelllive::LiveApp app(shelllive::hubHelper());
    ASSERT_TRUE(app.window() && QTest::qWaitForWindowExposed(app.window()));
    QTemporaryDir folder;
    std::vector<QCoro::Task<>> starts;
    std::string why;
    HubBrowserStore *store = shelllive::shareAndJoin(app, folder, url, starts, why);
    ASSERT_TRUE(store) << why;
    HubRegistry &hubs = app.root->hubs();
    const auto door = HubEndpoint::make(QStringLiteral("127.0.0.1"), hubs.listener().state().port);
    ASSERT_TRUE(door.ok());

    Attacker attacker(c.attack, hubPort, door.value());
    ASSERT_TRUE(attacker.login());
    const bool active = c.side == Side::active;
    std::unique_ptr<HonestCaller> honest = onUhub(c.attack) ? (active ? loggedIn<AdcActive>(hubPort) : loggedIn<AdcPassive>(hubPort))
                                                            : (active ? loggedIn<NmdcActive>(hubPort) : loggedIn<NmdcPassive>(hubPort));
    ASSERT_TRUE(honest) << "the honest caller could not log in";
    if (onUhub(c.attack)) {
        // Every login listed to us.
        ASSERT_TRUE(waitUntil([&] { return store->users().directory().users.size() >= 12; }, 20000));
    } else {
        // The hub tells where its users are.
        std::string told = "$UserIP honest 127.0.0.3$$active 127.0.0.4$$flood0 127.0.0.10$$";
        for (int i = 0; i < 10; ++i)
            told += Attacker::backNick(i).toStdString() + " " + Attacker::backAddress(i).toStdString() + "$$";
        ASSERT_TRUE(nmdc.control(R"({"send": ")" + told + R"(|"})"));
    }

    attacker.start();
    // The attack's steady state: coming-back callers have called often enough to be known for what
    // they are, and the made-up addresses stand in line.
    waitUntil([] { return false; }, 12000);

    // The honest caller calls every `pace` while it waits; a want not served within 20 s of its
    // first call is given up, and the next begins at the next call. No want begins once the calls'
    // time is over, and the one still waiting then is called for at its pace until it ends.
    const qint64 pace = c.pace * 1000;
    const qint64 callsFor = std::max<qint64>(50000, 6 * pace);
    int wants = 0;
    int served = 0;
    int calls = 0;
    qint64 longest = 0;
    std::optional<qint64> waitsSince;
    qint64 nextCall = 0;
    QElapsedTimer clock;
    clock.start();
    while (true) {
        waitUntil([] { return false; }, 50);
        const qint64 now = clock.elapsed();
        if (now >= nextCall && (now < callsFor || waitsSince)) {
            const bool first = !waitsSince;
            if (first) {
                waitsSince = now;
                ++wants;
                honest->begin();
            }
            if (first || c.again) {
                honest->call();
                ++calls;
            }
            nextCall += pace;
        }
        if (waitsSince && honest->served()) {
            ++served;
            longest = std::max(longest, now - *waitsSince);
            waitsSince.reset();
        } else if (waitsSince && now - *waitsSince > 20000) {
            longest = std::max(longest, now - *waitsSince);
            waitsSince.reset();
        }
        if (now >= callsFor && !waitsSince)
            break;
    }
    attacker.stop();

    int uploadsToHonest = 0;
    for (const UploadRecord &r : app.root->uploadServer().records())
        uploadsToHonest += r.peer == QStringLiteral("honest");
    std::cout << caseName(c) << ": served " << served << " of " << wants << " wants (" << calls << " calls), longest wait " << longest
              << " ms; attacker sent " << attacker.made << "; lists uploaded to \"honest\": " << uploadsToHonest << "; case took "
              << whole.elapsed() / 1000 << " s\n";
    EXPECT_EQ(served, wants);
    EXPECT_LE(longest, 20000);
    // What the uploads list shows: a list to "honest" for each time a passive caller was served.
    if (c.side == Side::passive) {
        EXPECT_EQ(uploadsToHonest, served);
    }
    honest.reset();
    attacker.nicks.clear();
    attacker.logins.clear();
    attacker.flood.socket.abort();
    EXPECT_TRUE(app.quit(20000));
    app.close();
    nmdc.stop();
}

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const Attack attack : {Attack::madeUpCalls, Attack::namelessCalls, Attack::comingBackNicks, Attack::comingBackLogins})
        for (const int pace : {15, 5})
            for (const Side side : {Side::active, Side::passive})
                all.push_back({attack, pace, side});
    for (const Side side : {Side::active, Side::passive})
        all.push_back({Attack::silentConnections, 5, side});
    for (const Attack attack : {Attack::madeUpCalls, Attack::namelessCalls, Attack::comingBackNicks, Attack::comingBackLogins})
        for (const Side side : {Side::active, Side::passive})
            all.push_back({attack, 15, side, false});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Attackers, StrangerStreams, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) { return caseName(info.param); });

} // namespace
