#include "BrindleApp/foundation/ProcessLimits.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "InboxDoor.h"
#include "support/SyncWait.h"

#include <QCoreApplication>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <deque>
#include <iostream>
#include <optional>

namespace {

using namespace std::chrono_literals;

using Door = InboxDoor;

struct Client {
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    QByteArray received;
    bool closed = false;
    bool connected = false;
    QObject watching; // ends before the fields it writes, and before the socket

    Client(quint16 port, const QByteArray &send = {}, const QString &from = QStringLiteral("127.0.0.1"))
    {
        QObject::connect(socket.get(), &QTcpSocket::readyRead, &watching, [this] { received += socket->readAll(); });
        QObject::connect(socket.get(), &QTcpSocket::disconnected, &watching, [this] { closed = true; });
        QObject::connect(socket.get(), &QTcpSocket::connected, &watching, [this] { connected = true; });
        socket->bind(QHostAddress(from), 0);
        socket->connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(syncwait::waitUntil([this] { return connected; }, 10000));
        if (!send.isEmpty())
            socket->write(send);
    }
    bool waitClosed() { return syncwait::waitUntil([this] { return closed; }, 10000); }
};

const QString ownCID = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFG");

} // namespace

TEST(PeerInbox, NmdcHelloGoesToTheExpectationWithItsPrefixAndRealPort)
{
    PeerInbox inbox(10s);
    Door door(inbox);
    std::shared_ptr<InboundPeer> arrived;
    ASSERT_TRUE(inbox.expect("alice", [&](std::shared_ptr<InboundPeer> p) { arrived = std::move(p); }));
    Client c(door.serverPort(), "$MyNick alice|$Lock EXTENDEDPROTOCOLx Pk=y|");
    ASSERT_TRUE(syncwait::waitUntil([&] { return arrived != nullptr; }, 10000));
    EXPECT_EQ(arrived->nickname, "alice");
    EXPECT_EQ(arrived->prefix, "$MyNick alice|$Lock EXTENDEDPROTOCOLx Pk=y|");
    EXPECT_FALSE(arrived->secure);
    EXPECT_EQ(arrived->remote.ip(), "127.0.0.1");
    EXPECT_EQ(arrived->remote.port(), c.socket->localPort());
    auto socket = arrived->take();
    ASSERT_TRUE(socket);
    socket->write("$MyNick me|");
    EXPECT_TRUE(syncwait::waitUntil([&] { return c.received == "$MyNick me|"; }, 10000));
    EXPECT_EQ(inbox.greetingsRunning(), 0);
}

TEST(PeerInbox, OlderExpectationForOneNicknameIsServedFirst)
{
    PeerInbox inbox(10s);
    Door door(inbox);
    auto older = inbox.expect("bob");
    auto newer = inbox.expect("bob");
    Client first(door.serverPort(), "$MyNick bob|");
    ASSERT_TRUE(syncwait::waitUntil([&] { return older->peer != nullptr; }, 10000));
    EXPECT_FALSE(newer->peer);
    Client second(door.serverPort(), "$MyNick bob|");
    ASSERT_TRUE(syncwait::waitUntil([&] { return newer->peer != nullptr; }, 10000));
    inbox.forget(older); // never adopted: its connection closes
    EXPECT_TRUE(first.waitClosed());
}

TEST(PeerInbox, RefusalsAndTheirExactTexts)
{
    const struct {
        const char *name;
        bool requireTLS;
        QByteArray expectNick;
        QString expectToken;
        QByteArray send;
        QByteArray reply;
    } cases[] = {
        {"nmdc while TLS is required", true, "carol", {}, "$MyNick carol|", "$Error Secure connection required!|"},
        {"nmdc nobody named", false, "carol", {}, "$MyNick dave|", ""},
        {"nmdc opening with $Lock", false, "carol", {}, "$Lock x Pk=y|", ""},
        {"adc nobody expects", false, "carol", {}, "CSUP ADBASE ADTIGR\nCINF IDQ TOzzz\n",
         "CSUP ADBASE ADTIGR\nCINF ID" + ownCID.toUtf8() + "\nCSTA 141 ADC\\stransfers\\sare\\snot\\sserved\\shere\n"},
        {"plain adc with an expected token while TLS is required", true, {}, QStringLiteral("tok1"),
         "CSUP ADBASE ADTIGR\nCINF IDQ TOtok1\n",
         "CSUP ADBASE ADTIGR\nCINF ID" + ownCID.toUtf8() + "\nCSTA 141 Secure\\sconnection\\srequired\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PeerInbox inbox(10s);
        inbox.requireTLS = c.requireTLS;
        inbox.adcIdentity = [] { return std::optional(ownCID); };
        Door door(inbox);
        std::shared_ptr<PeerInbox::Expectation> nick, token;
        if (!c.expectNick.isEmpty())
            nick = inbox.expect(c.expectNick);
        if (!c.expectToken.isEmpty())
            token = inbox.expectADC(c.expectToken);
        Client client(door.serverPort(), c.send);
        ASSERT_TRUE(client.waitClosed());
        EXPECT_EQ(client.received, c.reply);
        if (nick) {
            EXPECT_TRUE(nick->open && !nick->peer);
        }
        if (token) {
            EXPECT_TRUE(token->open && !token->peer);
        }
    }
}

TEST(PeerInbox, AdcTokenGoesToItsDownloadAfterOurGreeting)
{
    PeerInbox inbox(10s);
    inbox.adcIdentity = [] { return std::optional(ownCID); };
    Door door(inbox);
    auto download = inbox.expectADC(QStringLiteral("t0k"));
    ASSERT_TRUE(download);
    EXPECT_FALSE(inbox.expectADC(QStringLiteral("t0k")));
    EXPECT_FALSE(inbox.expectADC(QString()));
    Client c(door.serverPort(), "CSUP ADBASE ADTIGR\n");
    ASSERT_TRUE(syncwait::waitUntil([&] { return c.received.endsWith('\n'); }, 10000));
    EXPECT_EQ(c.received, "CSUP ADBASE ADTIGR\nCINF ID" + ownCID.toUtf8() + "\n");
    c.socket->write("CINF IDQ TOt0k\n");
    ASSERT_TRUE(syncwait::waitUntil([&] { return download->peer != nullptr; }, 10000));
    EXPECT_TRUE(download->peer->greeted);
    EXPECT_TRUE(download->peer->nickname.isEmpty());
    EXPECT_EQ(download->peer->prefix, "CSUP ADBASE ADTIGR\nCINF IDQ TOt0k\n");
}

TEST(PeerInbox, NothingExpectedIsHungUpWithoutAGreeting)
{
    PeerInbox inbox(10s);
    Door door(inbox);
    Client c(door.serverPort());
    EXPECT_TRUE(c.waitClosed());
    EXPECT_EQ(inbox.greetingsRunning(), 0);
}

TEST(PeerInbox, IdleGreetingIsClosedAtTheTimeOut)
{
    PeerInbox inbox(300ms);
    Door door(inbox);
    inbox.expect("x");
    Client c(door.serverPort(), "$MyNi");
    ASSERT_TRUE(syncwait::waitUntil([&] { return inbox.greetingsRunning() == 1; }, 10000));
    EXPECT_TRUE(c.waitClosed());
    EXPECT_EQ(inbox.greetingsRunning(), 0);
}

TEST(PeerInbox, GreetingLimitsGlobalAndPerAddress)
{
    ProcessLimits::raiseOpenFiles();
    PeerInbox inbox(30s);
    Door door(inbox);
    inbox.expect("x");
    std::vector<std::unique_ptr<Client>> held;
    // Four from one address fill its share; a fifth from it is hung up at once.
    for (int i = 0; i < PeerInbox::greetingsPerAddress; ++i)
        held.push_back(std::make_unique<Client>(door.serverPort()));
    ASSERT_TRUE(syncwait::waitUntil([&] { return inbox.greetingsRunning() == 4; }, 10000));
    Client fifth(door.serverPort());
    EXPECT_TRUE(fifth.waitClosed());
    // Other addresses still get in, up to the limit in all.
    for (int a = 2; a <= PeerInbox::greetingLimit / PeerInbox::greetingsPerAddress; ++a)
        for (int i = 0; i < PeerInbox::greetingsPerAddress; ++i)
            held.push_back(std::make_unique<Client>(door.serverPort(), QByteArray(), QStringLiteral("127.0.0.%1").arg(a)));
    ASSERT_TRUE(syncwait::waitUntil([&] { return inbox.greetingsRunning() == PeerInbox::greetingLimit; }, 10000));
    // All taken by hosts holding four each: a host with none still gets in, in place of the oldest
    // greeting of a host that holds the most; the host pushed out cannot push back in.
    Client newcomer(door.serverPort(), QByteArray(), QStringLiteral("127.0.0.199"));
    EXPECT_TRUE(held.front()->waitClosed());
    EXPECT_FALSE(newcomer.closed);
    EXPECT_EQ(inbox.greetingsRunning(), PeerInbox::greetingLimit);
    Client back(door.serverPort());
    EXPECT_TRUE(back.waitClosed());
    EXPECT_FALSE(newcomer.closed);
    EXPECT_EQ(inbox.greetingsRunning(), PeerInbox::greetingLimit);
    inbox.closeGreetings();
    EXPECT_EQ(inbox.greetingsRunning(), 0);
    for (auto &c : held)
        EXPECT_TRUE(c->waitClosed());
}

// Users behind one router that we answered together on a slow link greet at once: each peer we
// asked to come from an address, and that has not come yet, widens that address's share of the
// greeting places by one; nothing else does (a download expected from anywhere, callers told at
// another address, a caller whose greeting already met its expectation).
TEST(PeerInbox, PeersAskedToComeFromOneAddressGreetBeyondItsShare)
{
    const QString router = QStringLiteral("10.1.1.1");
    const QUuid hub = QUuid::createUuid();
    const struct {
        const char *name;
        int nmdcFromRouter;
        int adcFromRouter;
        int fromElsewhere;
        int metFromRouter;
        int placesAfterShare; // the router's connections let in past its share
    } cases[] = {
        {"nobody asked from the router", 0, 0, 0, 0, 0},
        {"two NMDC callers told at the router", 2, 0, 0, 0, 2},
        {"an ADC caller named at the router", 0, 1, 0, 0, 1},
        {"both kinds", 1, 2, 0, 0, 3},
        {"callers told at another address", 0, 0, 3, 0, 0},
        {"a caller that came already", 1, 0, 0, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PeerInbox inbox(30s);
        inbox.expect("download");
        std::vector<std::shared_ptr<PeerInbox::Expectation>> held;
        for (int i = 0; i < c.nmdcFromRouter; ++i)
            held.push_back(inbox.expectCaller("nat" + QByteArray::number(i), hub, 1, 30s, {}, router));
        for (int i = 0; i < c.fromElsewhere; ++i)
            held.push_back(inbox.expectCaller("far" + QByteArray::number(i), hub, 1, 30s, {},
                                              QStringLiteral("10.1.2.%1").arg(i + 1)));
        for (int i = 0; i < c.adcFromRouter; ++i)
            ASSERT_TRUE(inbox.adc.invite(QStringLiteral("tok%1").arg(i), QString(39, QLatin1Char(char('B' + i))),
                                         UploadOrigin{}, 30, router));
        for (int i = 0; i < c.metFromRouter; ++i) {
            const auto remote = HubEndpoint::make(router, 40000);
            ASSERT_TRUE(remote.ok());
            ASSERT_TRUE(inbox.deliver(std::make_shared<InboundPeer>("nat" + QByteArray::number(i), remote.value(),
                                                                    QByteArray("$MyNick nat|"), false, false,
                                                                    nullptr)));
        }
        int letIn = 0;
        while (letIn <= PeerInbox::greetingsPerAddress + 8 && inbox.placeFor(router))
            ++letIn;
        EXPECT_EQ(letIn, PeerInbox::greetingsPerAddress + c.placesAfterShare);
        EXPECT_TRUE(inbox.placeFor(QStringLiteral("10.1.3.1"))) << "another address keeps its own share";
    }
}

TEST(PeerInbox, DestroyedWithGreetingsRunningEndsThemWithoutCallingBackIntoItself)
{
    // Paths that skip the orderly shutdown drop the inbox with greetings under way: every one
    // of them ends, and none of their sockets reaches back into the inbox being destroyed.
    auto inbox = std::make_unique<PeerInbox>(30s);
    auto door = std::make_unique<Door>(*inbox);
    inbox->expect("x");
    std::vector<std::unique_ptr<Client>> held;
    for (int a = 2; a <= 4; ++a)
        for (int i = 0; i < 3; ++i)
            held.push_back(std::make_unique<Client>(door->serverPort(), i == 0 ? QByteArray("$MyNi") : QByteArray(),
                                                    QStringLiteral("127.0.0.%1").arg(a)));
    ASSERT_TRUE(syncwait::waitUntil([&] { return inbox->greetingsRunning() == 9; }, 10000));
    // A turn of the loop, so that every greeting holds a socket of its own.
    QCoreApplication::processEvents();
    door.reset();
    inbox.reset();
    for (auto &c : held)
        EXPECT_TRUE(c->waitClosed());
}

// The probe's attack: hosts holding four each keep every greeting slot with sockets that never
// speak, again and again. A peer we invited, from another host, is greeted and handed over at
// once, not after the slow greetings time out.
TEST(PeerInbox, SlowGreetingsFromAFewHostsDoNotShutOutAnInvitedPeer)
{
    ProcessLimits::raiseOpenFiles();
    PeerInbox inbox(60s);
    Door door(inbox);
    std::shared_ptr<InboundPeer> arrived;
    ASSERT_TRUE(inbox.expect("alice", [&](std::shared_ptr<InboundPeer> p) { arrived = std::move(p); }));
    std::vector<std::unique_ptr<Client>> slow;
    for (int round = 0; round < 2; ++round) // the second round finds every slot taken
        for (int a = 1; a <= PeerInbox::greetingLimit / PeerInbox::greetingsPerAddress; ++a)
            for (int i = 0; i < PeerInbox::greetingsPerAddress; ++i)
                slow.push_back(std::make_unique<Client>(door.serverPort(), QByteArray(), QStringLiteral("127.0.3.%1").arg(a)));
    ASSERT_TRUE(syncwait::waitUntil([&] { return inbox.greetingsRunning() == PeerInbox::greetingLimit; }, 10000));
    Client invited(door.serverPort(), "$MyNick alice|$Lock EXTENDEDPROTOCOLx Pk=y|", QStringLiteral("127.0.3.199"));
    // Well before the slow greetings' time-out.
    ASSERT_TRUE(syncwait::waitUntil([&] { return arrived != nullptr; }, 20000));
    EXPECT_EQ(arrived->remote.ip(), "127.0.3.199");
    inbox.closeGreetings();
}

// The same with one slow socket from each of many hosts, reopened from ever new ones: every
// host holds one greeting, and a newcomer still takes the place of the oldest slow one.
// One host of many: the `n`th of them, 127.0.4.1 on.
QString manyHost(int n) { return QStringLiteral("127.0.%1.%2").arg(4 + n / 250).arg(n % 250 + 1); }

TEST(PeerInbox, SlowGreetingsFromManyHostsDoNotShutOutAnInvitedPeer)
{
    ProcessLimits::raiseOpenFiles();
    PeerInbox inbox(60s);
    Door door(inbox);
    std::shared_ptr<InboundPeer> arrived;
    ASSERT_TRUE(inbox.expect("alice", [&](std::shared_ptr<InboundPeer> p) { arrived = std::move(p); }));
    std::vector<std::unique_ptr<Client>> slow;
    for (int a = 0; a < 2 * PeerInbox::greetingLimit; ++a)
        slow.push_back(std::make_unique<Client>(door.serverPort(), QByteArray(), manyHost(a)));
    ASSERT_TRUE(syncwait::waitUntil([&] { return inbox.greetingsRunning() == PeerInbox::greetingLimit; }, 10000));
    // The first ones gave way to as many after them, oldest first.
    EXPECT_TRUE(slow.front()->waitClosed());
    EXPECT_TRUE(slow[PeerInbox::greetingLimit - 1]->waitClosed());
    EXPECT_FALSE(slow.back()->closed);
    Client invited(door.serverPort(), "$MyNick alice|$Lock EXTENDEDPROTOCOLx Pk=y|", manyHost(2 * PeerInbox::greetingLimit));
    // Well before the slow greetings' time-out.
    ASSERT_TRUE(syncwait::waitUntil([&] { return arrived != nullptr; }, 20000));
    EXPECT_EQ(arrived->remote.ip(), manyHost(2 * PeerInbox::greetingLimit));
    inbox.closeGreetings();
}

// Every place is held by a silent connection of its own host when an invited peer connects and
// starts greeting, and as many silent ones from new hosts come before it ends its greeting: they
// push out the silent ones, older and younger, never the greeting under way.
TEST(PeerInbox, SilentConnectionsGiveWayBeforeAGreetingUnderWay)
{
    ProcessLimits::raiseOpenFiles();
    PeerInbox inbox(60s);
    Door door(inbox);
    std::shared_ptr<InboundPeer> arrived;
    ASSERT_TRUE(inbox.expect("alice", [&](std::shared_ptr<InboundPeer> p) { arrived = std::move(p); }));
    std::vector<std::unique_ptr<Client>> silent;
    for (int a = 0; a < PeerInbox::greetingLimit; ++a)
        silent.push_back(std::make_unique<Client>(door.serverPort(), QByteArray(), manyHost(a)));
    ASSERT_TRUE(syncwait::waitUntil([&] { return inbox.greetingsRunning() == PeerInbox::greetingLimit; }, 10000));
    Client invited(door.serverPort(), "$MyNick al", manyHost(3 * PeerInbox::greetingLimit));
    ASSERT_TRUE(silent.front()->waitClosed()) << "the oldest silent one made room";
    // Its first bytes are read before the next connections come.
    syncwait::waitUntil([] { return false; }, 200);
    for (int a = PeerInbox::greetingLimit; a < 3 * PeerInbox::greetingLimit; ++a)
        silent.push_back(std::make_unique<Client>(door.serverPort(), QByteArray(), manyHost(a)));
    ASSERT_TRUE(syncwait::waitUntil([&] { return silent[2 * PeerInbox::greetingLimit - 1]->closed; }, 10000));
    EXPECT_FALSE(invited.closed);
    invited.socket->write("ice|$Lock EXTENDEDPROTOCOLx Pk=y|");
    ASSERT_TRUE(syncwait::waitUntil([&] { return arrived != nullptr; }, 10000));
    EXPECT_EQ(arrived->remote.ip(), manyHost(3 * PeerInbox::greetingLimit));
    inbox.closeGreetings();
}

TEST(PeerInbox, TlsGreetingIsTerminatedHereWithOurKeyprint)
{
    auto identity = PeerTLS::makeIdentity(QStringLiteral("KestrixDC++"));
    ASSERT_TRUE(identity.ok());
    PeerInbox inbox(10s);
    inbox.tlsIdentity = identity.value();
    inbox.requireTLS = true;
    Door door(inbox);
    std::shared_ptr<InboundPeer> arrived;
    inbox.expect("erin", [&](std::shared_ptr<InboundPeer> p) { arrived = std::move(p); });
    QSslSocket client;
    client.setPeerVerifyMode(QSslSocket::VerifyNone);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), door.serverPort());
    ASSERT_TRUE(syncwait::waitUntil([&] { return client.isEncrypted(); }, 10000));
    const auto presented = PeerTLS::presented(client.peerCertificateChain());
    ASSERT_TRUE(presented);
    EXPECT_EQ(presented->text(), identity.value()->keyprint());
    client.write("$MyNick erin|$Lock a Pk=b|");
    ASSERT_TRUE(syncwait::waitUntil([&] { return arrived != nullptr; }, 10000));
    EXPECT_TRUE(arrived->secure);
    EXPECT_EQ(arrived->remote.port(), client.localPort());
    EXPECT_EQ(arrived->prefix, "$MyNick erin|$Lock a Pk=b|");
    EXPECT_EQ(inbox.secureRunning(), 1);
    auto socket = arrived->take();
    socket->write("$MyNick me|");
    QByteArray back;
    EXPECT_TRUE(syncwait::waitUntil([&] { back += client.readAll(); return back == "$MyNick me|"; }, 10000));
    socket.reset();
    EXPECT_EQ(inbox.secureRunning(), 0);
}

TEST(PeerInbox, StrangeFirstByteIsClosedWhenTlsIsDetected)
{
    auto identity = PeerTLS::makeIdentity(QStringLiteral("KestrixDC++"));
    ASSERT_TRUE(identity.ok());
    PeerInbox inbox(10s);
    inbox.tlsIdentity = identity.value();
    Door door(inbox);
    inbox.expect("x");
    Client c(door.serverPort(), "GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(c.waitClosed());
    EXPECT_TRUE(c.received.isEmpty());
}

// With two, four or twenty hubs answering reverse calls, logins on one hub are answered twice a
// second, eight of them in turn: logins that never come, or logins that come back at once. An
// honest caller of that hub waits at the head of the line (nobody is answered before it while
// there is no room for it), is answered, and comes nine seconds later; it calls again five
// seconds after it came. Each time it is answered, it is met when it comes.
TEST(PeerInbox, LoginsAnsweredAgainAndAgainLeaveAnHonestCallerMetEachTimeItIsAnswered)
{
    for (const int hubCount : {2, 4, 20}) {
        for (const bool comeBack : {false, true}) {
            SCOPED_TRACE(std::to_string(hubCount) + (comeBack ? " hubs, logins coming back" : " hubs, logins never coming"));
            PeerInbox inbox(10s);
            PeerInbox::Clock::time_point clock = PeerInbox::Clock::now();
            inbox.now = [&] { return clock; };
            Door door(inbox);
            const QUuid hub = QUuid::createUuid();
            int met = 0;
            int answered = 0;
            int came = 0;
            bool honestWaits = true;
            // When the honest caller comes, and calls again; never while it is not due to.
            const auto never = PeerInbox::Clock::time_point::max();
            PeerInbox::Clock::time_point comesAt = never, callsAt = never;
            std::deque<std::unique_ptr<Client>> back;
            int turn = 0;
            for (int step = 0; step < 120; ++step) {
                clock += 500ms;
                if (clock >= callsAt) {
                    callsAt = never;
                    honestWaits = true;
                }
                if (honestWaits) {
                    if (inbox.expectCaller("honest", hub, hubCount, 30s, [&](std::shared_ptr<InboundPeer>) { ++met; })) {
                        ++answered;
                        honestWaits = false;
                        comesAt = clock + 9s;
                    }
                } else {
                    const int k = turn++ % 8;
                    const QByteArray nick = "login" + QByteArray::number(k);
                    if (inbox.expectCaller(nick, hub, hubCount, 30s, {}) && comeBack) {
                        back.push_back(std::make_unique<Client>(door.serverPort(), "$MyNick " + nick + "|$Lock EXTENDEDPROTOCOLx Pk=y|",
                                                                QStringLiteral("127.0.0.%1").arg(10 + k)));
                        if (back.size() > 8)
                            back.pop_front();
                    }
                }
                if (clock >= comesAt) {
                    comesAt = never;
                    callsAt = clock + 5s;
                    ++came;
                    const int before = met;
                    Client c(door.serverPort(), "$MyNick honest|$Lock EXTENDEDPROTOCOLx Pk=y|", QStringLiteral("127.0.0.3"));
                    EXPECT_TRUE(syncwait::waitUntil([&] { return met > before; }, 10000)) << "come at step " << step;
                }
            }
            std::cout << hubCount << " hubs (share " << PeerInbox::callerShare(hubCount) << ")"
                      << (comeBack ? ", logins coming back" : ", logins never coming") << ": honest answered " << answered
                      << ", came " << came << ", met " << met << "\n";
            EXPECT_EQ(met, came);
            EXPECT_GE(came, 3);
        }
    }
}

// Twenty hubs answer reverse calls (an even share of one place each once the part is full). A
// flood on one hub took the rest of the part a moment ago; two honest callers of another hub are
// answered in the same second: the first takes the last place, the second waits (nobody's caller
// has had its time to come) until the first has come, and both are met. Once the flood's callers
// had their time, a caller of a third hub takes the place of the flood's oldest.
TEST(PeerInbox, TwoCallersAnsweredTogetherOnAHubOfManyAreBothMet)
{
    PeerInbox inbox(10s);
    PeerInbox::Clock::time_point clock = PeerInbox::Clock::now();
    inbox.now = [&] { return clock; };
    Door door(inbox);
    const QUuid flooded = QUuid::createUuid();
    const QUuid hub = QUuid::createUuid();
    std::vector<std::shared_ptr<PeerInbox::Expectation>> flood;
    for (int i = 0; i < PeerInbox::callerPart(20) - 1; ++i)
        flood.push_back(inbox.expectCaller("flood" + QByteArray::number(i), flooded, 20, 30s, {}));
    ASSERT_TRUE(flood.back());
    bool aliceMet = false;
    bool bobMet = false;
    ASSERT_TRUE(inbox.expectCaller("alice", hub, 20, 30s, [&](std::shared_ptr<InboundPeer>) { aliceMet = true; }));
    EXPECT_FALSE(inbox.expectCaller("bob", hub, 20, 30s, [&](std::shared_ptr<InboundPeer>) { bobMet = true; }));
    Client alice(door.serverPort(), "$MyNick alice|$Lock EXTENDEDPROTOCOLx Pk=y|", QStringLiteral("127.0.0.3"));
    ASSERT_TRUE(syncwait::waitUntil([&] { return aliceMet; }, 10000));
    clock += 1s;
    ASSERT_TRUE(inbox.expectCaller("bob", hub, 20, 30s, [&](std::shared_ptr<InboundPeer>) { bobMet = true; }));
    const QUuid third = QUuid::createUuid();
    EXPECT_FALSE(inbox.expectCaller("carol", third, 20, 30s, {}));
    Client bob(door.serverPort(), "$MyNick bob|$Lock EXTENDEDPROTOCOLx Pk=y|", QStringLiteral("127.0.0.4"));
    EXPECT_TRUE(syncwait::waitUntil([&] { return bobMet; }, 10000));
    ASSERT_TRUE(inbox.expectCaller("dave", hub, 20, 30s, {}));
    EXPECT_FALSE(inbox.expectCaller("carol", third, 20, 30s, {}));
    clock += PeerInbox::callerComesWithin;
    EXPECT_TRUE(inbox.expectCaller("carol", third, 20, 30s, {}));
    EXPECT_FALSE(flood.front()->open);
    EXPECT_TRUE(flood[1]->open);
}

// A caller answered again and again holds one expectation, renewed each time: its first answer's
// end does not close the door its last answer opened.
TEST(PeerInbox, ACallerAnsweredAgainHoldsOneRenewedExpectation)
{
    PeerInbox inbox(10s);
    PeerInbox::Clock::time_point clock = PeerInbox::Clock::now();
    inbox.now = [&] { return clock; };
    Door door(inbox);
    const QUuid hub = QUuid::createUuid();
    const auto first = inbox.expectCaller("carol", hub, 1, 30s, {});
    clock += 20s;
    const auto again = inbox.expectCaller("carol", hub, 1, 30s, {});
    EXPECT_EQ(first, again);
    for (int i = 0; i < PeerInbox::callerShare(1) - 1; ++i)
        ASSERT_TRUE(inbox.expectCaller("other" + QByteArray::number(i), hub, 1, 30s, {}));
    // The hub's share is full: carol's one place and the others'.
    clock += 15s; // 35 s after the first answer, 15 s after the second
    bool met = false;
    ASSERT_TRUE(inbox.expectCaller("carol", hub, 1, 30s, [&](std::shared_ptr<InboundPeer>) { met = true; }));
    Client c(door.serverPort(), "$MyNick carol|$Lock EXTENDEDPROTOCOLx Pk=y|", QStringLiteral("127.0.0.5"));
    EXPECT_TRUE(syncwait::waitUntil([&] { return met; }, 10000));
}

// Where the hub told us a peer's address, a greeting with its nickname from another address is
// someone else's: it is closed unheard, and the expectation waits for the peer — a caller we
// answered, or the source of our own download. Where it told none, or told our own address, a
// greeting from anywhere meets it (a peer behind a router whose hub address differs from the one
// it dials from, or one behind ours, is still served).
TEST(PeerInbox, AGreetingMeetsACallersExpectationOnlyFromTheAddressTheHubTold)
{
    const QString own = QStringLiteral("127.0.0.1");
    const struct {
        const char *name;
        bool download;   // our own download's expectation, else a reverse caller's
        QString told;    // the address the hub told, or none
        QString renewed; // told with the caller's next answer, where that differs
        QString other;   // a greeting with the peer's nickname comes first from here
        bool otherMeets;
    } cases[] = {
        {"told, another address first", false, QStringLiteral("127.0.0.3"), QString(), QStringLiteral("127.0.0.5"), false},
        {"none told, another address first", false, QString(), QString(), QStringLiteral("127.0.0.5"), true},
        {"told again as another address", false, QStringLiteral("127.0.0.5"), QStringLiteral("127.0.0.3"),
         QStringLiteral("127.0.0.5"), false},
        {"told no longer", false, QStringLiteral("127.0.0.3"), QStringLiteral("-"), QStringLiteral("127.0.0.5"), true},
        {"download, told, another address first", true, QStringLiteral("127.0.0.3"), QString(),
         QStringLiteral("127.0.0.5"), false},
        {"download, none told, another address first", true, QString(), QString(), QStringLiteral("127.0.0.5"), true},
        {"download, told our own address", true, own, QString(), QStringLiteral("127.0.0.5"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PeerInbox inbox(10s);
        Door door(inbox);
        const QUuid hub = QUuid::createUuid();
        std::vector<QString> arrived;
        const auto arrival = [&](std::shared_ptr<InboundPeer> peer) { arrived.push_back(peer->remote.ip()); };
        auto e = c.download ? inbox.expect("carol", arrival, PeerInbox::greetingAddress(c.told, own))
                            : inbox.expectCaller("carol", hub, 1, 30s, arrival, c.told);
        ASSERT_TRUE(e);
        if (!c.renewed.isEmpty()) {
            ASSERT_EQ(inbox.expectCaller("carol", hub, 1, 30s, arrival, c.renewed == u"-" ? QString() : c.renewed), e);
        }
        Client other(door.serverPort(), "$MyNick carol|$Lock EXTENDEDPROTOCOLx Pk=y|", c.other);
        if (c.otherMeets) {
            EXPECT_TRUE(syncwait::waitUntil([&] { return !arrived.empty(); }, 10000));
            EXPECT_EQ(arrived, std::vector<QString>{c.other});
            continue;
        }
        EXPECT_TRUE(other.waitClosed());
        EXPECT_TRUE(other.received.isEmpty()) << "nothing is said to a stranger";
        EXPECT_TRUE(arrived.empty());
        EXPECT_TRUE(e->open && !e->met);
        Client caller(door.serverPort(), "$MyNick carol|$Lock EXTENDEDPROTOCOLx Pk=y|", QStringLiteral("127.0.0.3"));
        EXPECT_TRUE(syncwait::waitUntil([&] { return !arrived.empty(); }, 10000));
        EXPECT_EQ(arrived, std::vector<QString>{QStringLiteral("127.0.0.3")});
        EXPECT_TRUE(e->met);
    }
}

// Where the hub tells no address, a greeting proves only the nickname: a caller's expectation
// meets greetings from up to `untoldGreeters` addresses, one each, until the caller had its time
// to come, so a login typing the nickname first does not shut the caller out. Each case: the
// greetings in turn (from where, seconds after the answer), and whether each is met.
TEST(PeerInbox, AnUntoldCallersExpectationMeetsGreetingsFromAFewAddresses)
{
    const QString caller = QStringLiteral("127.0.0.3");
    const QString stranger = QStringLiteral("127.0.0.5");
    struct Greeting {
        QString from;
        int after;
        bool meets;
    };
    const struct {
        const char *name;
        std::vector<Greeting> greetings;
    } cases[] = {
        {"a stranger first, then the caller", {{stranger, 0, true}, {caller, 1, true}}},
        {"the caller, then a stranger", {{caller, 0, true}, {stranger, 1, true}}},
        {"one address twice", {{stranger, 0, true}, {stranger, 1, false}, {caller, 2, true}}},
        {"a fourth address", {{stranger, 0, true}, {QStringLiteral("127.0.0.6"), 0, true}, {QStringLiteral("127.0.0.7"), 0, true}, {caller, 1, false}}},
        {"the caller after its time to come", {{stranger, 0, true}, {caller, int(PeerInbox::callerComesWithin.count()), false}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PeerInbox inbox(10s);
        const PeerInbox::Clock::time_point answeredAt = PeerInbox::Clock::now();
        PeerInbox::Clock::time_point clock = answeredAt;
        inbox.now = [&] { return clock; };
        Door door(inbox);
        std::vector<QString> arrived;
        const auto e = inbox.expectCaller("carol", QUuid::createUuid(), 1, 30s,
                                          [&](std::shared_ptr<InboundPeer> peer) { arrived.push_back(peer->remote.ip()); });
        ASSERT_TRUE(e);
        std::vector<QString> met;
        for (const Greeting &g : c.greetings) {
            clock = answeredAt + std::chrono::seconds(g.after);
            Client greeter(door.serverPort(), "$MyNick carol|$Lock EXTENDEDPROTOCOLx Pk=y|", g.from);
            if (g.meets) {
                met.push_back(g.from);
                EXPECT_TRUE(syncwait::waitUntil([&] { return arrived.size() == met.size(); }, 10000)) << g.from.toStdString();
            } else {
                EXPECT_TRUE(greeter.waitClosed()) << g.from.toStdString();
            }
        }
        EXPECT_EQ(arrived, met);
        EXPECT_TRUE(e->met);
    }
}

// A user on 31 hubs, each answering eight callers at once (what its helper sends in one window):
// every one of them is expected, so an honest caller behind eight that never come is answered
// in the next window, and our own downloads still find room.
TEST(PeerInbox, EachOfThirtyOneHubsHasRoomForEightCallers)
{
    PeerInbox inbox(10s);
    PeerInbox::Clock::time_point clock = PeerInbox::Clock::now();
    inbox.now = [&] { return clock; };
    int expected = 0;
    for (int h = 0; h < 31; ++h) {
        const QUuid hub = QUuid::createUuid();
        for (int i = 0; i < 8; ++i)
            expected += inbox.expectCaller("caller" + QByteArray::number(h * 8 + i), hub, 31, 30s, {}) ? 1 : 0;
    }
    EXPECT_EQ(expected, 31 * 8);
    EXPECT_TRUE(inbox.expect("own"));
}

TEST(PeerInbox, ReverseCallsHoldTheirPartOfTheTableAndEachHubItsShare)
{
    PeerInbox inbox(10s);
    PeerInbox::Clock::time_point clock = PeerInbox::Clock::now();
    inbox.now = [&] { return clock; };
    Door door(inbox);
    const QUuid hubs[] = {QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid()};
    std::vector<std::shared_ptr<PeerInbox::Expectation>> calls;
    int serial = 0;
    // Every hub's callers keep calling: each call asks for one more expectation. Between rounds
    // the callers answered before have had their time to come (and never came).
    const auto flood = [&](int hubCount, int rounds) {
        std::vector<int> taken(hubCount);
        for (int round = 0; round < rounds; ++round) {
            clock += PeerInbox::callerComesWithin;
            for (int h = 0; h < hubCount; ++h)
                if (auto e = inbox.expectCaller("caller" + QByteArray::number(++serial), hubs[h], hubCount, 24h, {})) {
                    calls.push_back(e);
                    ++taken[h];
                }
        }
        return taken;
    };
    const auto heldBy = [&](int h) {
        return std::count_if(calls.begin(), calls.end(), [&](const auto &e) { return e->open && e->hub == hubs[h]; });
    };
    const int half = PeerInbox::callerLimit / 2;
    const int third = PeerInbox::callerLimit / 3;
    const struct {
        const char *name;
        int hubCount;
        std::vector<int> held; // each hub's open expectations afterwards
    } steps[] = {
        {"one hub alone takes the whole part", 1, {PeerInbox::callerLimit}},
        {"a second hub takes from the first down to even shares", 2, {half, half}},
        {"a third hub takes from those holding more than a third, oldest first", 3,
         {(PeerInbox::callerLimit - third) / 2, (PeerInbox::callerLimit - third) / 2, third}},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        flood(s.hubCount, 2 * PeerInbox::expectationLimit);
        for (int h = 0; h < s.hubCount; ++h)
            EXPECT_EQ(heldBy(h), s.held[h]) << "hub " << h;
    }
    // Once the first two hubs' callers are gone, the three hubs fill the part again, each
    // holding at least its third; a hub holding its share gives its oldest place to each new
    // caller instead of refusing it, so callers that never come cannot shut out the next one.
    for (auto &e : calls)
        if (e->hub != hubs[2])
            inbox.forget(e);
    const int rounds = 2 * PeerInbox::expectationLimit;
    EXPECT_EQ(flood(3, rounds), (std::vector<int>{rounds, rounds, rounds}));
    for (int h = 0; h < 3; ++h)
        EXPECT_GE(heldBy(h), third) << "hub " << h;
    EXPECT_EQ(heldBy(0) + heldBy(1) + heldBy(2), PeerInbox::callerLimit);
    EXPECT_TRUE(calls.back()->open);
    const auto before = heldBy(2);
    const auto honest = inbox.expectCaller("honest", hubs[2], 3, 24h, {});
    ASSERT_TRUE(honest);
    EXPECT_EQ(heldBy(2), before - 1) << "the hub's oldest gave way";

    // Our own downloads are still expected, up to the whole table less what reverse calls hold,
    // and one of them meets its peer.
    std::shared_ptr<InboundPeer> arrived;
    ASSERT_TRUE(inbox.expect("alice", [&](std::shared_ptr<InboundPeer> p) { arrived = std::move(p); }));
    Client c(door.serverPort(), "$MyNick alice|$Lock EXTENDEDPROTOCOLx Pk=y|");
    ASSERT_TRUE(syncwait::waitUntil([&] { return arrived != nullptr; }, 10000));
    // Our own downloads take the places of callers that had their time to come, never of one
    // still within it.
    std::vector<std::shared_ptr<PeerInbox::Expectation>> own;
    while (auto e = inbox.expect("own" + QByteArray::number(own.size())))
        own.push_back(e);
    EXPECT_EQ(int(own.size()), PeerInbox::expectationLimit - heldBy(0) - heldBy(1) - heldBy(2) - 1);
    EXPECT_TRUE(honest->open);
    clock += PeerInbox::callerComesWithin;
    while (auto e = inbox.expect("own" + QByteArray::number(own.size())))
        own.push_back(e);
    EXPECT_EQ(int(own.size()), PeerInbox::expectationLimit);
    // With the table full of our own, a caller waits; one place freed is its.
    EXPECT_FALSE(inbox.expectCaller("late", QUuid::createUuid(), 4, 24h, {}));
    inbox.forget(own.back());
    own.pop_back();
    ASSERT_TRUE(inbox.expectCaller("late", QUuid::createUuid(), 4, 24h, {}));
    EXPECT_FALSE(inbox.expect("one more"));
    EXPECT_TRUE(std::all_of(own.begin(), own.end(), [](const auto &e) { return e->open; }));
}
