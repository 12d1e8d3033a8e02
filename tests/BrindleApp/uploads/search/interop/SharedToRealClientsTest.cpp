// Our share seen by real clients (127.0.0.1, ports of the system's choosing). On a real uhub,
// ncdc searches by words and by TTH, finds our files under their published paths and downloads
// a shared file (it takes its tree leaves and checks the TTH itself) and our file list, over ADC
// and over ADCS (it asks us for our address: a reverse call and an ADC invitation);
// eiskaltdcpp-daemon searches, and downloads our list and then a file over connections we dial.
// Active on an NMDC hub, eiskaltdcpp-daemon gets our answers by UDP, and a login flooding us with
// reverse calls leaves other passive users answered; on uhub, ADC logins calling us and coming
// back under their own tokens leave them answered too. Everything runs through the
// registry and its active mode, the hub store and Hubwarden, the upload rendezvous, the search
// responder and the upload server.
#include "SharedShareRig.h"

#include "BrindleApp/peers/PeerTLS.h"
#include "BrindleApp/peers/interop/AdcCallers.h"
#include "BrindleApp/peers/interop/AdcCalls.h"
#include "support/NmdcHubUser.h"
#include "support/PeerTLSListener.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <iostream>
#include <map>
#include <set>

using namespace sharedrig;
using namespace hubstoretest;

// ncdc over plain ADC, and with TLS preferred, over ADCS (our side then runs TLS with this
// run's identity).
struct SharedToNcdc : SharedToRealClients, ::testing::WithParamInterface<bool> {};

TEST_P(SharedToNcdc, FindsOurFilesAndDownloadsAFileAndOurList)
{
    const bool tls = GetParam();
    ncdcJoins(tls);
    if (IsSkipped() || HasFatalFailure())
        return;

    // A word search: ncdc is passive, so the answers travel through the hub.
    ncdc.type(QStringLiteral("/search blue song"));
    QString screen = screenAfter([](const QString &s) { return s.contains(QStringLiteral("Blue Song.mp3")); }, 20000);
    ASSERT_TRUE(screen.contains(QStringLiteral("Blue Song.mp3")))
        << screen.toStdString() << "\nreceived " << rendezvous->searches().received() << ", answered "
        << rendezvous->searches().answered() << ", index " << (rendezvous->searches().index() != nullptr);
    EXPECT_GE(rendezvous->searches().received(), 1);
    EXPECT_GE(rendezvous->searches().answered(), 1);
    ASSERT_FALSE(rendezvous->searches().seen().empty());
    EXPECT_EQ(rendezvous->searches().seen().front().answers, 1);
    EXPECT_TRUE(rendezvous->searches().seen().front().isPassive);
    // The path is the published one: the folder's name, then the file's place in it.
    EXPECT_TRUE(screen.contains(QStringLiteral("Tunes/Album")) || screen.contains(QStringLiteral("/Tunes/Album/")))
        << screen.toStdString();
    EXPECT_FALSE(screen.contains(home)) << screen.toStdString();

    // A TTH search finds the same file.
    const QString root = share->catalog()->folders.front().entries.value(QStringLiteral("Album/Blue Song.mp3")).tth;
    ASSERT_EQ(root.size(), 39);
    ncdc.key(QStringLiteral("M-2")); // commands are typed on the hub tab
    ncdc.type(QStringLiteral("/search -tth ") + root);
    screen = screenAfter([](const QString &s) { return s.count(QStringLiteral("Blue Song.mp3")) >= 1; }, 20000);
    ASSERT_TRUE(interop::waitFor([&] { return rendezvous->searches().receivedByRoot() >= 1 &&
                                              rendezvous->searches().answeredByRoot() >= 1; }, 20000))
        << screen.toStdString();

    // Download the selected result: ncdc asks us for our address (RCM), connects to our
    // listener and verifies the file against its TTH.
    EXPECT_TRUE(ncdcDownloadsTheSong()) << ncdc.screen().toStdString();
    EXPECT_GE(server->served(), 1);
    ASSERT_FALSE(server->records().isEmpty());
    EXPECT_EQ(server->records().front().secure, tls);

    // Our file list, which ncdc keeps under its session folder ("fl").
    ncdc.key(QStringLiteral("M-2")); // back to the hub tab
    ncdc.type(QStringLiteral("/browse kxshare"));
    QByteArray list;
    const bool listed = interop::waitFor([&] { return (list = ourList(ncdcSession + QStringLiteral("/fl"))).size() > 0; }, 30000);
    ASSERT_TRUE(listed) << ncdc.screen().toStdString();
    EXPECT_TRUE(list.contains("<Directory Name=\"Tunes\"")) << list.toStdString();
    EXPECT_TRUE(list.contains("TTH=\"" + root.toLatin1() + "\"")) << list.toStdString();
    EXPECT_FALSE(list.contains(home.toUtf8()));
    expectTreeLeavesServed([&] { ncdc.stop(); });
}

INSTANTIATE_TEST_SUITE_P(PlainAndTLS, SharedToNcdc, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "adcs" : "adc"; });

namespace {

QStringList g_sharingWarnings;

void keepSharingWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg && context.category && QByteArray(context.category).contains("sharing"))
        g_sharingWarnings << text;
}

}

// Two users on the hub ask us to dial them over ADCS. The hub names the keyprint of one in a form
// that is no keyprint (one character short): that one is not dialled at all, where it would
// otherwise have been taken with any certificate, and the refusal is logged. The other, with its
// keyprint readable, is dialled and held to it.
TEST_F(SharedToRealClients, APeerWhoseKeyprintCannotBeReadIsNotDialled)
{
    login();
    ASSERT_TRUE(store);
    const auto identity = PeerTLSIdentity::makeNow().value();
    const std::string keyprint = identity->keyprint().toStdString();
    PeerTLSListener unreadable(identity), readable(identity);
    ASSERT_TRUE(unreadable.listen(QHostAddress::LocalHost, 0) && readable.listen(QHostAddress::LocalHost, 0));
    hubtest::AdcTestClient bad, good;
    ASSERT_TRUE(bad.login(quint16(hub.port()), "kpbad", {"I4127.0.0.1", "SUTCP4,ADC0,ADCS", "KP" + keyprint.substr(0, keyprint.size() - 1)}));
    ASSERT_TRUE(good.login(quint16(hub.port()), "kpgood", {"I4127.0.0.1", "SUTCP4,ADC0,ADCS", "KP" + keyprint}));
    ASSERT_TRUE(waitUntil([&] {
        const auto &users = store->users().directory().users;
        return users.contains(QStringLiteral("kpbad")) && users.contains(QStringLiteral("kpgood"));
    }, 20000));
    const auto ours = interop::userField(good.received(), "kxshare", "NI");
    ASSERT_TRUE(ours);

    g_sharingWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepSharingWarnings);
    const auto call = [&](hubtest::AdcTestClient &peer, const QTcpServer &listener, const std::string &token) {
        return peer.send("DCTM " + peer.sid() + " " + ours->first + " ADCS/0.10 " + std::to_string(listener.serverPort()) + " "
                         + token);
    };
    EXPECT_TRUE(call(bad, unreadable, "kpbad1"));
    EXPECT_TRUE(call(good, readable, "kpgood1"));
    std::unique_ptr<QTcpSocket> dialled;
    const bool encrypted = waitUntil([&] {
        if (!dialled && readable.hasPendingConnections())
            dialled.reset(readable.nextPendingConnection());
        return dialled && static_cast<PeerTLSSocket *>(dialled.get())->isEncrypted();
    }, 20000);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(encrypted);
    EXPECT_FALSE(unreadable.hasPendingConnections());
    ASSERT_EQ(g_sharingWarnings.size(), 1) << g_sharingWarnings.join(u'\n').toStdString();
    EXPECT_TRUE(g_sharingWarnings.front().contains(QStringLiteral("keyprint"))) << g_sharingWarnings.front().toStdString();
    if (dialled)
        dialled->abort();
}

// eiskaltdcpp-daemon, active (so it asks us to dial it: an ADC "CTM" call), over plain ADC and,
// requiring TLS, over ADCS: a word search reaches us and is answered with the published path, it
// downloads our file list over the connection we dialled, and then our song, queued by its
// magnet link and given its source by our list (the daemon checks the TTH itself).
struct SharedToEiskalt : SharedToRealClients, ::testing::WithParamInterface<bool> {};

TEST_P(SharedToEiskalt, FindsOurFilesAndDownloadsOurListAndAFile)
{
    const bool tls = GetParam();
    if (QStandardPaths::findExecutable(QStringLiteral("eiskaltdcpp-daemon")).isEmpty())
        GTEST_SKIP() << "eiskaltdcpp-daemon is not installed";
    const QString config = home + QStringLiteral("/eiskalt");
    const QString downloads = home + QStringLiteral("/eiskalt-downloads/");
    ASSERT_TRUE(QDir().mkpath(downloads));
    ASSERT_TRUE(eiskalt.start(config, QStringLiteral("ekseeker"), tls,
                              QStringLiteral("<DownloadDirectory type=\"string\">%1</DownloadDirectory>\n").arg(downloads)));
    login();
    ASSERT_TRUE(store);
    const QJsonObject hubAdd{{QStringLiteral("huburl"), url()}, {QStringLiteral("enc"), QString()}};
    eiskalt.call(QStringLiteral("hub.add"), hubAdd);
    int rounds = 0;
    // The daemon sometimes misses its first hub connection.
    ASSERT_TRUE(interop::waitFor([&] {
        if (++rounds % 500 == 0)
            eiskalt.call(QStringLiteral("hub.add"), hubAdd);
        return store->users().directory().users.contains(QStringLiteral("ekseeker"));
    }, 40000));

    eiskalt.call(QStringLiteral("search.send"), {{QStringLiteral("searchstring"), QStringLiteral("blue song")},
                                                 {QStringLiteral("huburls"), url()}});
    ASSERT_TRUE(interop::waitFor([&] { return rendezvous->searches().answered() >= 1; }, 20000))
        << "received " << rendezvous->searches().received();
    std::optional<QJsonValue> results;
    interop::waitFor([&] {
        results = eiskalt.call(QStringLiteral("search.getresults"), {{QStringLiteral("huburl"), url()}});
        return results && QJsonDocument(results->toArray()).toJson().contains("Blue Song.mp3");
    }, 20000);
    ASSERT_TRUE(results);
    const QByteArray shown = QJsonDocument(results->toArray()).toJson();
    EXPECT_TRUE(shown.contains("Tunes")) << shown.toStdString();
    EXPECT_FALSE(shown.contains(home.toUtf8())) << shown.toStdString();

    // Our list: the daemon keeps it in its "FileLists" folder.
    eiskalt.call(QStringLiteral("list.download"), {{QStringLiteral("huburl"), url()}, {QStringLiteral("nick"), QStringLiteral("kxshare")}});
    QByteArray list;
    const bool listed = interop::waitFor([&] { return (list = ourList(config)).size() > 0; }, 30000);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(list.contains("<Directory Name=\"Tunes\""));

    const QString root = share->catalog()->folders.front().entries.value(QStringLiteral("Album/Blue Song.mp3")).tth;
    ASSERT_EQ(root.size(), 39);
    const QString magnet = QStringLiteral("magnet:?xt=urn:tree:tiger:%1&xl=%2&dn=Blue%20Song.mp3").arg(root).arg(songBytes.size());
    ASSERT_TRUE(eiskalt.call(QStringLiteral("magnet.add"), {{QStringLiteral("magnet"), magnet}, {QStringLiteral("directory"), downloads}}));
    const int servedBefore = server->served();
    QElapsedTimer asked;
    const bool fetched = interop::waitFor([&] {
        // The queued file learns its source when the daemon matches it against the lists it has.
        if (!asked.isValid() || asked.elapsed() > 3000) {
            eiskalt.call(QStringLiteral("queue.matchlists"), {});
            asked.restart();
        }
        QFile f(downloads + QStringLiteral("Blue Song.mp3"));
        return f.open(QIODevice::ReadOnly) && f.readAll() == songBytes;
    }, 60000);
    EXPECT_TRUE(fetched) << QDir(downloads).entryList().join(QLatin1Char(' ')).toStdString();
    EXPECT_GT(server->served(), servedBefore);
    ASSERT_FALSE(server->records().isEmpty());
    EXPECT_EQ(server->records().front().secure, tls);
    expectTreeLeavesServed([&] { eiskalt.stop(); });
}

INSTANTIATE_TEST_SUITE_P(PlainAndTLS, SharedToEiskalt, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "adcs" : "adc"; });

// eiskaltdcpp-daemon in active mode on an NMDC hub names its UDP address in its search, and our
// answers go there straight by UDP datagrams. The hub is on 127.0.0.1, the one case in which a
// searcher on 127.0.0.1 may be sent datagrams. The scripted hub lists us to the daemon and
// passes the daemon's search on to every client, as a hub does.
struct SharedOnNmdcHub : SharedToRealClients {
    hubtest::NmdcFixtureHub nmdc;
    SharedOnNmdcHub() { onUhub = false; }

    std::string received(const std::string &prefix) const
    {
        for (const auto &command : nmdc.received())
            if (command.rfind(prefix, 0) == 0)
                return command;
        return {};
    }
};

TEST_F(SharedOnNmdcHub, EiskaltSearchingActivelyGetsOurAnswersByUDP)
{
    if (QStandardPaths::findExecutable(QStringLiteral("eiskaltdcpp-daemon")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "eiskaltdcpp-daemon or python3 is not installed";
    ASSERT_TRUE(nmdc.start(R"({"hub_name": "Fixture", "user_ip": "127.0.0.1", "users": [{"nick": "kxshare",
        "share": "150012", "flag": 1, "tag": "<kx V:1,M:A,H:1/0/0,S:3>"}]})"));
    const QString hubURL = QStringLiteral("dchub://127.0.0.1:%1").arg(nmdc.port());
    login(hubURL);
    ASSERT_TRUE(store);
    const QString config = home + QStringLiteral("/eiskalt");
    ASSERT_TRUE(eiskalt.start(config, QStringLiteral("ekseeker"), false));
    ASSERT_TRUE(eiskalt.call(QStringLiteral("hub.add"), {{QStringLiteral("huburl"), hubURL}, {QStringLiteral("enc"), QStringLiteral("UTF-8")}}));
    ASSERT_TRUE(interop::waitFor([&] { return !received("$MyINFO $ALL ekseeker").empty(); }, 20000));

    std::string search;
    ASSERT_TRUE(interop::waitFor([&] {
        if (search.empty())
            eiskalt.call(QStringLiteral("search.send"), {{QStringLiteral("searchstring"), QStringLiteral("blue song")},
                                                         {QStringLiteral("huburls"), hubURL}});
        return !(search = received("$Search ")).empty();
    }, 20000));
    ASSERT_EQ(search.rfind("$Search 127.0.0.1:", 0), 0u) << search;
    ASSERT_TRUE(nmdc.control(R"({"send_hex": ")" + QByteArray::fromStdString(search + "|").toHex().toStdString() + R"("})"));

    ASSERT_TRUE(interop::waitFor([&] { return rendezvous->searches().answered() >= 1; }, 20000))
        << "received " << rendezvous->searches().received() << ", refused " << rendezvous->searches().refused();
    ASSERT_FALSE(rendezvous->searches().seen().empty());
    EXPECT_FALSE(rendezvous->searches().seen().front().isPassive);
    EXPECT_EQ(rendezvous->searches().seen().front().answers, 1);
    EXPECT_EQ(rendezvous->searches().refused(), 0);
    // Nothing went through the hub: the answer is a datagram.
    EXPECT_TRUE(received("$SR ").empty());

    std::optional<QJsonValue> results;
    interop::waitFor([&] {
        results = eiskalt.call(QStringLiteral("search.getresults"), {{QStringLiteral("huburl"), hubURL}});
        return results && QJsonDocument(results->toArray()).toJson().contains("Blue Song.mp3");
    }, 20000);
    ASSERT_TRUE(results);
    const QByteArray shown = QJsonDocument(results->toArray()).toJson();
    EXPECT_TRUE(shown.contains("Blue Song.mp3")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Tunes")) << shown.toStdString();
    EXPECT_FALSE(shown.contains(home.toUtf8())) << shown.toStdString();
}

// ncdc's size bounds and types: what we answer (the responder's log) and what ncdc shows. A size
// bound our song misses gets no answer, and folder searches are never answered (we answer with
// files only).
TEST_F(SharedToRealClients, NcdcSearchesBySizeAndType)
{
    ncdcJoins(false);
    if (IsSkipped() || HasFatalFailure())
        return;
    const ShareSearchResponder &searches = rendezvous->searches();
    struct Case {
        QString command;
        int answers;
        QString shown;
    };
    const QList<Case> cases = {
        {QStringLiteral("/search -ge 2M blue song"), 1, QStringLiteral("Blue Song.mp3")},
        {QStringLiteral("/search -le 2M blue song"), 0, {}},
        {QStringLiteral("/search -le 4M song"), 1, QStringLiteral("Blue Song.mp3")},
        {QStringLiteral("/search -t audio blue"), 1, QStringLiteral("Blue Song.mp3")},
        {QStringLiteral("/search -t dir album"), 0, {}},
    };
    for (const Case &c : cases) {
        const qint64 before = searches.received();
        ncdc.key(QStringLiteral("M-2")); // commands are typed on the hub tab
        ncdc.type(c.command);
        ASSERT_TRUE(interop::waitFor([&] {
            return searches.received() > before && !searches.seen().empty() && searches.seen().front().answers;
        }, 20000)) << c.command.toStdString();
        EXPECT_EQ(searches.seen().front().answers, c.answers) << c.command.toStdString();
        if (!c.shown.isEmpty()) {
            const QString screen = screenAfter([&](const QString &s) { return s.contains(c.shown); }, 20000);
            EXPECT_TRUE(screen.contains(c.shown)) << c.command.toStdString() << "\n" << screen.toStdString();
        }
    }
}

// We stay passive on uhub. Two users cannot connect when both are passive, so a passive ncdc's
// search goes unanswered; an active ncdc (listening on 127.0.0.1) gets our answer through the
// hub, as it can dial us when we ask it to.
struct SharedWhilePassive : SharedToRealClients {
    interop::NcdcPeer listening;
    SharedWhilePassive() { weListen = false; }
    void TearDown() override
    {
        listening.stop();
        SharedToRealClients::TearDown();
    }
};

TEST_F(SharedWhilePassive, OnlyAnActiveNcdcFindsOurFiles)
{
    ncdcJoins(false); // passive, "kxseeker"
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_FALSE(store->snapshot()->activeEndpoint);
    const QString session = home + QStringLiteral("/ncdc-active");
    ASSERT_TRUE(QDir().mkpath(session) && listening.start(session));
    for (const QString &line : {QStringLiteral("/set nick kxactive"), QStringLiteral("/set local_address 127.0.0.1"),
                                QStringLiteral("/set active_ip 127.0.0.1"), interop::activePortLine(),
                                QStringLiteral("/set active true"), QStringLiteral("/set tls_policy disabled")})
        listening.type(line);
    const auto listed = [&](const QString &nick, bool passive) {
        const auto &users = store->users().directory().users;
        return users.contains(nick) && users.value(nick).isPassive == passive;
    };
    ASSERT_TRUE(listening.openHub(QStringLiteral("test"), url(), [&] { return listed(QStringLiteral("kxactive"), false); }))
        << listening.screen().toStdString();
    ASSERT_TRUE(listed(QStringLiteral("kxseeker"), true));

    // The passive search goes first; each search is answered in the order the hub passes them
    // on, so once the active one's answer has arrived the passive one has been judged.
    ncdc.type(QStringLiteral("/search blue song"));
    interop::waitFor([&] { return rendezvous->searches().received() >= 1; }, 3000);
    const qint64 receivedBefore = rendezvous->searches().received();
    listening.type(QStringLiteral("/search blue song"));
    QString screen;
    ASSERT_TRUE(interop::waitFor([&] { return (screen = listening.screen()).contains(QStringLiteral("Blue Song.mp3")); }, 20000))
        << screen.toStdString() << "\nreceived " << rendezvous->searches().received() << ", answered "
        << rendezvous->searches().answered();
    EXPECT_EQ(rendezvous->searches().received(), receivedBefore + 1);
    EXPECT_EQ(rendezvous->searches().answered(), 1) << "only the active searcher is answered";
    for (const auto &seen : rendezvous->searches().seen()) {
        EXPECT_EQ(seen.answers, seen.nickname == QStringLiteral("kxactive") ? 1 : 0) << seen.nickname->toStdString();
        EXPECT_TRUE(seen.isPassive); // on ADC every answer travels through the hub
    }
    EXPECT_FALSE(ncdc.screen().contains(QStringLiteral("Blue Song.mp3"))) << ncdc.screen().toStdString();
}

namespace {

// A bare passive NMDC login from a loopback address of its own: reads what the hub passes on.
struct BareLogin : kxtest::NmdcHubUser {
    // A passive user, once the hub listed its users to it.
    bool login(quint16 port, const QByteArray &nick, const QString &from)
    {
        return NmdcHubUser::login(port, nick, 'P', from) && waitFor("$NickList ");
    }
    // The endpoint of the next "$ConnectToMe <nick> <ip:port>" after `from` in what was seen.
    std::optional<HubEndpoint> calledAt(const QByteArray &nick, qsizetype from) const
    {
        const QByteArray head = "$ConnectToMe " + nick + " ";
        const qsizetype at = seen.indexOf(head, from);
        const qsizetype end = at < 0 ? -1 : seen.indexOf('|', at);
        if (end < 0)
            return std::nullopt;
        const QByteArray endpoint = seen.mid(at + head.size(), end - at - head.size());
        const qsizetype colon = endpoint.lastIndexOf(':');
        auto made = HubEndpoint::make(QString::fromLatin1(endpoint.first(colon)), endpoint.mid(colon + 1).toInt());
        return made.ok() ? std::optional(made.value()) : std::nullopt;
    }
};

}

// Logins on the hub ask to be called ("$RevConnectToMe") twenty times a second each: one that
// never comes, four that come back at once whenever answered, eight that never come. The hub
// helper answers only eight calls per ten seconds on a hub session. An honest passive user from
// another address calls every 5 s on our side's own clock and connects each time it is
// answered: it is answered and served our handshake every time.
TEST_F(SharedOnNmdcHub, FloodsOfReverseCallsLeaveAnHonestPassiveUserAnsweredEveryTime)
{
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    const struct {
        const char *name;
        int logins;
        bool comeBack;
    } shapes[] = {
        {"one login that never comes", 1, false},
        {"four logins that come back at once", 4, true},
        {"eight logins that never come", 8, false},
    };
    // The hub lists every login to us (we answer only users we know), as passive users.
    QByteArray users = R"({"nick": "honest", "tag": "<kx V:1,M:P,H:1/0/0,S:1>"})";
    for (int i = 0; i < 8; ++i)
        users += R"(, {"nick": "flood)" + QByteArray::number(i) + R"(", "tag": "<kx V:1,M:P,H:1/0/0,S:1>"})";
    ASSERT_TRUE(nmdc.start(R"({"hub_name": "Fixture", "broker": true, "user_ip": "127.0.0.1", "users": [)" + users.toStdString() + "]}"));
    login(QStringLiteral("dchub://127.0.0.1:%1").arg(nmdc.port()));
    ASSERT_TRUE(store);
    store->peerInbox = &inbox; // as the application equips every hub store
    std::deque<BareLogin> floods(8);
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(floods[size_t(i)].login(nmdc.port(), "flood" + QByteArray::number(i), QStringLiteral("127.0.0.%1").arg(10 + i)));
    BareLogin honest;
    ASSERT_TRUE(honest.login(nmdc.port(), "honest", QStringLiteral("127.0.0.3")));

    for (const auto &shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::vector<qsizetype> read(size_t(shape.logins));
        std::vector<qsizetype> answeredBefore(size_t(shape.logins));
        for (int i = 0; i < shape.logins; ++i) {
            BareLogin &f = floods[size_t(i)];
            f.seen += f.socket.readAll();
            read[size_t(i)] = answeredBefore[size_t(i)] = f.seen.size();
        }
        std::deque<std::unique_ptr<QTcpSocket>> back;
        QTimer flooding;
        QObject::connect(&flooding, &QTimer::timeout, &flooding, [&] {
            for (int i = 0; i < shape.logins; ++i) {
                BareLogin &f = floods[size_t(i)];
                const QByteArray nick = "flood" + QByteArray::number(i);
                f.seen += f.socket.readAll();
                // Those that come back take every answer at once, as the peer we expect.
                for (std::optional<HubEndpoint> at; shape.comeBack && (at = f.calledAt(nick, read[size_t(i)]));) {
                    read[size_t(i)] = f.seen.indexOf("$ConnectToMe " + nick + " ", read[size_t(i)]) + 1;
                    back.push_back(std::make_unique<QTcpSocket>());
                    back.back()->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + i)), 0);
                    back.back()->connectToHost(QHostAddress(at->ip()), quint16(at->port()));
                    back.back()->write("$MyNick " + nick + "|$Lock EXTENDEDPROTOCOL" + nick + " Pk=" + nick + "|");
                    while (back.size() > 8) {
                        back.front()->abort();
                        back.pop_front();
                    }
                }
                f.socket.write("$RevConnectToMe " + nick + " kxshare|");
            }
        });
        flooding.start(50);
        // The flood's steady state: the helper's budget is spent as fast as it comes back.
        spin(3000);

        const int calls = 4;
        int answered = 0;
        int served = 0;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < calls; ++i) {
            const qsizetype before = honest.seen.size();
            const UploadRendezvous::Clock::time_point called = rendezvous->now();
            honest.socket.write("$RevConnectToMe honest kxshare|");
            std::optional<HubEndpoint> at;
            // Its turn comes after every caller that has waited longer: with the eight floods
            // ahead of it that is 8 of the helper's answers, 10 s at 8 per 10 s, and a loaded
            // machine's ticks on top. It is answered while the helper still holds the answer
            // (20 s).
            waitUntil([&] { return (honest.seen += honest.socket.readAll(), at = honest.calledAt("honest", before)).has_value(); }, 20000);
            if (at) {
                ++answered;
                // It comes, from its own address, and our side greets it as the peer it expected.
                QTcpSocket peer;
                ASSERT_TRUE(peer.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
                peer.connectToHost(QHostAddress(at->ip()), quint16(at->port()));
                peer.write("$MyNick honest|$Lock EXTENDEDPROTOCOLhonest Pk=honest|");
                QByteArray greeting;
                if (waitUntil([&] { return (greeting += peer.readAll()).contains("$MyNick kxshare|"); }, 10000))
                    ++served;
                peer.abort();
            }
            // Its next call comes 5 s after this one on our side's own clock.
            waitUntil([&] { return rendezvous->now() - called >= std::chrono::seconds(5); }, 20000);
        }
        flooding.stop();
        const qint64 flooded = clock.elapsed() + 3000;
        int floodAnswers = 0;
        for (int i = 0; i < shape.logins; ++i) {
            BareLogin &f = floods[size_t(i)];
            f.seen += f.socket.readAll();
            floodAnswers += int(f.seen.mid(answeredBefore[size_t(i)]).count("$ConnectToMe flood" + QByteArray::number(i) + " "));
        }
        std::cout << shape.name << ": honest " << answered << " of " << calls << " calls answered, " << served
                  << " served; flood: " << floodAnswers << " answers over " << flooded / 1000 << " s\n";
        EXPECT_EQ(answered, calls);
        EXPECT_EQ(served, calls);
    }
}

// One login floods us with nameless "$ConnectToMe" calls from its one address, twenty a second,
// each naming a new port there; an honest active user from another address asks to be dialled
// every 5 s until it is. Callers are dialled per address in the order they wait and the dials
// are spread over the minute, so the honest user is dialled within 20 s every time, though the
// flood spends every dial it can.
TEST_F(SharedOnNmdcHub, ANamelessFloodOfConnectCallsLeavesAnHonestActiveCallerDialled)
{
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(nmdc.start(R"({"hub_name": "Fixture", "broker": true, "user_ip": "127.0.0.1", "users": [
        {"nick": "honest", "tag": "<kx V:1,M:A,H:1/0/0,S:1>"}, {"nick": "flood0", "tag": "<kx V:1,M:A,H:1/0/0,S:1>"}]})"));
    login(QStringLiteral("dchub://127.0.0.1:%1").arg(nmdc.port()));
    ASSERT_TRUE(store);
    store->peerInbox = &inbox;
    BareLogin flood;
    ASSERT_TRUE(flood.login(nmdc.port(), "flood0", QStringLiteral("127.0.0.10")));
    BareLogin honest;
    ASSERT_TRUE(honest.login(nmdc.port(), "honest", QStringLiteral("127.0.0.3")));
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress(QStringLiteral("127.0.0.3")), 0));

    // Ports no test listens on (the ports tests hand out stay below 20000).
    int port = 20000;
    QTimer flooding;
    QObject::connect(&flooding, &QTimer::timeout, &flooding, [&] {
        flood.socket.write("$ConnectToMe kxshare 127.0.0.10:" + QByteArray::number(port++) + "|");
    });
    flooding.start(50);
    // The flood has had time to spend a whole minute's dials.
    spin(31000);

    const int rounds = 3;
    int dialled = 0;
    qint64 longest = 0;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer waited;
        waited.start();
        bool came = false;
        while (!came && waited.elapsed() < 25000) {
            honest.socket.write("$ConnectToMe kxshare 127.0.0.3:" + QByteArray::number(listener.serverPort()) + "|");
            came = waitUntil([&] { return listener.hasPendingConnections(); }, 5000);
        }
        if (came) {
            ++dialled;
            longest = std::max(longest, waited.elapsed());
            while (listener.hasPendingConnections())
                listener.nextPendingConnection()->abort();
        }
    }
    flooding.stop();
    std::cout << "nameless flood: honest dialled " << dialled << " of " << rounds << " times, longest wait " << longest
              << " ms, flood calls " << port - 20000 << "\n";
    EXPECT_EQ(dialled, rounds);
    EXPECT_LE(longest, 20000);
}

// One login sends 64 nameless "$ConnectToMe" lines once, each naming another made-up address
// (ports no test listens on). Then an honest passive user and an honest active user each ask
// every 5 s until they are served, and again 5 s after. The passive one is answered and served
// our handshake within 20 s every time. The active one is dialled every time: the first time
// once the 64 calls ahead of it in the dial line were dialled or expired (20 s after they were
// read, the dials being 5 per 10 s), later within 20 s.
TEST_F(SharedOnNmdcHub, ABurstOfNamelessCallsToMadeUpAddressesLeavesHonestCallersServed)
{
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(nmdc.start(R"({"hub_name": "Fixture", "broker": true, "user_ip": "127.0.0.1", "users": [
        {"nick": "honest", "tag": "<kx V:1,M:P,H:1/0/0,S:1>"}, {"nick": "active", "tag": "<kx V:1,M:A,H:1/0/0,S:1>"},
        {"nick": "flood0", "tag": "<kx V:1,M:A,H:1/0/0,S:1>"}]})"));
    login(QStringLiteral("dchub://127.0.0.1:%1").arg(nmdc.port()));
    ASSERT_TRUE(store);
    store->peerInbox = &inbox;
    BareLogin flood;
    ASSERT_TRUE(flood.login(nmdc.port(), "flood0", QStringLiteral("127.0.0.10")));
    BareLogin passive;
    ASSERT_TRUE(passive.login(nmdc.port(), "honest", QStringLiteral("127.0.0.3")));
    BareLogin active;
    ASSERT_TRUE(active.login(nmdc.port(), "active", QStringLiteral("127.0.0.4")));
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress(QStringLiteral("127.0.0.4")), 0));

    QByteArray burst;
    for (int i = 1; i <= 64; ++i)
        burst += "$ConnectToMe kxshare 127.0.9." + QByteArray::number(i) + ":20001|";
    flood.socket.write(burst);
    flood.socket.flush();

    struct Honest {
        const char *name;
        int served = 0;
        qint64 longest = 0;
        qint64 first = 0;
        std::optional<qint64> waitsSince;
        qint64 nextCall = 0;
        qsizetype seenBefore = 0;
        bool gaveUp = false;
        bool done() const { return served >= 3 || gaveUp; }
    } honestPassive{"passive"}, honestActive{"active"};
    const int rounds = 3;
    QElapsedTimer clock;
    clock.start();
    auto serve = [&](Honest &h) {
        if (++h.served == 1)
            h.first = clock.elapsed() - *h.waitsSince;
        else
            h.longest = std::max(h.longest, clock.elapsed() - *h.waitsSince);
        h.waitsSince.reset();
        h.nextCall = clock.elapsed() + 5000;
    };
    while ((!honestPassive.done() || !honestActive.done()) && clock.elapsed() < 120000) {
        spin(50);
        const qint64 now = clock.elapsed();
        for (Honest *h : {&honestPassive, &honestActive}) {
            if (h->done() || now < h->nextCall)
                continue;
            if (h->waitsSince && now - *h->waitsSince > 45000) {
                h->longest = std::max(h->longest, now - *h->waitsSince);
                h->gaveUp = true;
                continue;
            }
            if (!h->waitsSince) {
                h->waitsSince = now;
                passive.seen += passive.socket.readAll();
                h->seenBefore = passive.seen.size();
            }
            if (h == &honestPassive)
                passive.socket.write("$RevConnectToMe honest kxshare|");
            else
                active.socket.write("$ConnectToMe kxshare 127.0.0.4:" + QByteArray::number(listener.serverPort()) + "|");
            h->nextCall = now + 5000;
        }
        if (honestPassive.waitsSince) {
            passive.seen += passive.socket.readAll();
            if (const std::optional<HubEndpoint> at = passive.calledAt("honest", honestPassive.seenBefore)) {
                // It comes, from its own address, and our side greets it as the peer it expected.
                QTcpSocket peer;
                ASSERT_TRUE(peer.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
                peer.connectToHost(QHostAddress(at->ip()), quint16(at->port()));
                peer.write("$MyNick honest|$Lock EXTENDEDPROTOCOLhonest Pk=honest|");
                QByteArray greeting;
                if (waitUntil([&] { return (greeting += peer.readAll()).contains("$MyNick kxshare|"); }, 10000))
                    serve(honestPassive);
                else
                    honestPassive.waitsSince.reset();
                peer.abort();
            }
        }
        if (honestActive.waitsSince && listener.hasPendingConnections()) {
            while (listener.hasPendingConnections())
                listener.nextPendingConnection()->abort();
            serve(honestActive);
        }
    }
    std::cout << "after 64 nameless calls once: passive served " << honestPassive.served << " of " << rounds
              << ", first after " << honestPassive.first << " ms, then longest " << honestPassive.longest
              << " ms; active dialled " << honestActive.served << " of " << rounds << ", first after "
              << honestActive.first << " ms, then longest " << honestActive.longest << " ms\n";
    EXPECT_EQ(honestPassive.served, rounds);
    EXPECT_LE(std::max(honestPassive.first, honestPassive.longest), 20000);
    EXPECT_EQ(honestActive.served, rounds);
    EXPECT_LE(honestActive.first, 40000);
    EXPECT_LE(honestActive.longest, 20000);
}

// The dial line on our side's own clock. One login has made 1,024 invented addresses call once
// (the line's whole size), and keeps calling from more of them, one a second, while an honest
// active user from a new address calls every 5 s: it stands in line from its first call, ahead of
// every address that called after it, and is dialled within 20 s.
TEST_F(SharedOnNmdcHub, AFullDialLineStillTakesANewAddressInItsTurn)
{
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(nmdc.start(R"({"hub_name": "Fixture", "user_ip": "127.0.0.1", "users": []})"));
    login(QStringLiteral("dchub://127.0.0.1:%1").arg(nmdc.port()));
    ASSERT_TRUE(store);
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress(QStringLiteral("127.0.0.4")), 0));
    UploadRendezvous::Clock::time_point clock = UploadRendezvous::Clock::now();
    rendezvous->now = [&clock] { return clock; };
    auto call = [&](const QString &ip, int port) {
        HubPeerCall c;
        c.kind = HubPeerCall::Kind::connect;
        c.endpoint = HubEndpoint::make(ip, port).value();
        rendezvous->queueDial(store, c, true);
    };
    // Ports no test listens on (the ports tests hand out stay below 20000).
    auto invented = [](int n) { return QStringLiteral("127.1.%1.%2").arg(n / 250).arg(n % 250 + 1); };
    int next = 0;
    for (; next < UploadRendezvous::dialPlacesKept; ++next)
        call(invented(next), 20001);
    std::optional<std::chrono::seconds> dialledAfter;
    for (int second = 1; second <= 40 && !dialledAfter; ++second) {
        clock += std::chrono::seconds(1);
        if (second >= 5 && second % 5 == 0) {
            call(QStringLiteral("127.0.0.4"), listener.serverPort());
            // The invented address of this second calls after it.
            clock += std::chrono::milliseconds(1);
        }
        call(invented(next++), 20001);
        if (waitUntil([&] { return listener.hasPendingConnections(); }, 200))
            dialledAfter = std::chrono::seconds(second - 5);
    }
    ASSERT_TRUE(dialledAfter.has_value()) << "the honest caller was never dialled";
    EXPECT_LE(*dialledAfter, std::chrono::seconds(20));
}

// The dial line on our side's own clock, read as fast as the hub helper hands calls over: a
// stream of calls, each naming a new invented address once (10 or 32 a second), while an honest
// active user calls every 5 s until dialled and 5 s after. Once it has called again it goes
// before every address that called once, so it is dialled within 20 s of its first call every
// time, though the stream's addresses take the rest of the dial budget.
TEST_F(SharedOnNmdcHub, AStreamOfOneShotAddressesStandsBehindACallerThatCallsAgain)
{
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(nmdc.start(R"({"hub_name": "Fixture", "user_ip": "127.0.0.1", "users": []})"));
    login(QStringLiteral("dchub://127.0.0.1:%1").arg(nmdc.port()));
    ASSERT_TRUE(store);
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress(QStringLiteral("127.0.0.4")), 0));
    UploadRendezvous::Clock::time_point clock = UploadRendezvous::Clock::now();
    rendezvous->now = [&clock] { return clock; };
    auto call = [&](const QString &ip, int port) {
        HubPeerCall c;
        c.kind = HubPeerCall::Kind::connect;
        c.endpoint = HubEndpoint::make(ip, port).value();
        rendezvous->queueDial(store, c, true);
    };
    auto invented = [](int n) { return QStringLiteral("127.%1.%2.%3").arg(2 + n / 62500).arg(n / 250 % 250).arg(n % 250 + 1); };
    for (const int perSecond : {10, 32}) {
        SCOPED_TRACE(perSecond);
        int next = 0;
        int dialled = 0;
        std::chrono::milliseconds longest{0};
        // When the honest caller began to wait; below zero while it does not (no optional: g++ 12
        // at -O3 takes its value for possibly unset).
        std::chrono::milliseconds waitsSince{-1};
        std::chrono::milliseconds nextCall{5000};
        const auto step = std::chrono::milliseconds(1000 / perSecond);
        for (auto at = step; at <= std::chrono::milliseconds(90000); at += step) {
            clock += step;
            call(invented(next++), 20001);
            if (at >= nextCall) {
                if (waitsSince.count() < 0)
                    waitsSince = at;
                call(QStringLiteral("127.0.0.4"), listener.serverPort());
                nextCall = at + std::chrono::milliseconds(5000);
            }
            if (at % std::chrono::milliseconds(1000) >= step)
                continue;
            // Once a second, a look at what was dialled.
            if (waitUntil([&] { return listener.hasPendingConnections(); }, 50)) {
                while (listener.hasPendingConnections())
                    listener.nextPendingConnection()->abort();
                if (waitsSince.count() >= 0) {
                    ++dialled;
                    longest = std::max(longest, at - waitsSince);
                    waitsSince = std::chrono::milliseconds(-1);
                    nextCall = at + std::chrono::milliseconds(5000);
                }
            }
        }
        std::cout << perSecond << " one-shot addresses a second: honest dialled " << dialled << " times, longest wait "
                  << longest.count() << " ms\n";
        // The stream spends the budget's five dials the moment they come back, every 10 s: the
        // honest caller, ahead of it from its second call, has the next of them.
        EXPECT_GE(dialled, 4);
        EXPECT_LE(longest, std::chrono::milliseconds(20000));
        // What the stream left waits out its time before the next round.
        clock += std::chrono::seconds(60);
    }
}

namespace {

using interop::AdcCaller;

// What the honest caller saw: calls answered, our list served, and calls neither answered
// nor dropped from our invitations.
struct Honesty {
    std::string tokens; // what its tokens start with
    int calls = 0;
    int answered = 0;
    int served = 0;
    int hanging = 0;
    std::chrono::milliseconds longest{0}; // from a want's first call to its answer
};

}

// Passive ADC logins on uhub ask us to call them: one or eight calling all the time, each coming
// back at once under every token it chose, so its invitations are taken and it may ask again. An
// honest passive user from another address asks whenever our answer pause has passed on our own
// clock since its last answer, and comes back to fetch our list each time it is answered.
struct SharedToAdcCallers : SharedToRealClients {
    std::vector<std::unique_ptr<AdcCaller>> callers;
    AdcCaller honest;
    QTimer flooding;
    int turn = 0;

    void SetUp() override
    {
        SharedToRealClients::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        login();
    }

    // `count` logins, each calling once every `every` ms (taking turns), and the honest user.
    void logIn(int count)
    {
        for (int i = 0; i < count; ++i) {
            callers.push_back(std::make_unique<AdcCaller>());
            ASSERT_TRUE(callers.back()->login(quint16(hub.port()), "caller" + std::to_string(i)));
        }
        ASSERT_TRUE(honest.login(quint16(hub.port()), "honest"));
        ASSERT_TRUE(waitUntil([&] { return store->users().directory().users.size() >= qsizetype(callers.size()) + 2; }, 20000));
    }
    void flood(int every)
    {
        QObject::connect(&flooding, &QTimer::timeout, &flooding, [this] {
            const size_t index = size_t(turn) % callers.size();
            AdcCaller &c = *callers[index];
            c.comeBackUnderItsTokens(QStringLiteral("127.0.0.%1").arg(10 + index));
            c.call("F" + std::to_string(turn++));
        });
        flooding.start(std::max(1, every / int(callers.size())));
    }
    int floodAnswers() const
    {
        int n = 0;
        for (const auto &c : callers)
            n += int(c->answers().size());
        return n;
    }

    // One honest want: it calls and waits in line until it is answered (then it fetches our
    // list), within 20 s of its first call; at `pace` it calls again under a new token while it
    // waits (as our own client does every 15 s), else never. An answer that never came must
    // leave no invitation. The next want comes 5 s after its first call on our side's clock.
    void honestCalls(Honesty &h, std::optional<std::chrono::seconds> pace = std::nullopt)
    {
        const std::string want = h.tokens + std::to_string(h.calls++);
        const auto sent = rendezvous->now();
        std::vector<std::string> tokens;
        std::optional<int> port;
        std::string token;
        while (!port && rendezvous->now() - sent < std::chrono::seconds(20)) {
            tokens.push_back(want + "x" + std::to_string(tokens.size()));
            honest.call(tokens.back());
            const auto called = rendezvous->now();
            waitUntil([&] {
                const auto answers = honest.answers();
                for (const std::string &t : tokens)
                    if (const auto it = answers.find(t); it != answers.end()) {
                        port = it->second;
                        token = t;
                    }
                const auto now = rendezvous->now();
                return port || now - sent >= std::chrono::seconds(20) || (pace && now - called >= *pace);
            }, 21000);
            if (!pace)
                break;
        }
        h.longest = std::max(h.longest, std::chrono::duration_cast<std::chrono::milliseconds>(rendezvous->now() - sent));
        if (!port)
            for (const std::string &t : tokens)
                if (inbox.adc.holds(QString::fromStdString(t)))
                    ++h.hanging;
        if (port) {
            ++h.answered;
            const auto peer = honest.comeBack(*port, token, QStringLiteral("127.0.0.3"));
            QByteArray got;
            if (waitUntil([&] { return (got += peer->readAll()).contains("CINF ID"); }, 10000)) {
                peer->write("CGET file files.xml.bz2 0 -1\n");
                if (waitUntil([&] { return (got += peer->readAll()).contains("CSND file files.xml.bz2 0 "); }, 10000))
                    ++h.served;
            }
            peer->abort();
        }
        waitUntil([&] { return rendezvous->now() - sent >= std::chrono::seconds(5); }, 20000);
    }

    // `count` logins calling, each once every `every` ms, while the honest user calls four
    // times: it is answered and served every time, and no call of its is left hanging. It
    // starts once the flood is steady: the helper has seen each login call often enough to
    // know it for what it is, and the answers of the flood's first moments have left its
    // ten-second window.
    void honestBesideFlood(int count, int every, int steadyAfter, std::optional<std::chrono::seconds> pace = std::nullopt,
                           int wants = 4)
    {
        logIn(count);
        if (HasFatalFailure())
            return;
        flood(every);
        spin(steadyAfter);
        Honesty h{"H"};
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < wants; ++i)
            honestCalls(h, pace);
        flooding.stop();
        std::cout << count << " logins calling every " << every << " ms: honest " << h.answered << " of " << h.calls
                  << " calls answered, " << h.served << " served; flood: " << floodAnswers() << " answers over "
                  << (clock.elapsed() + steadyAfter) / 1000 << " s; longest wait " << h.longest.count() << " ms\n";
        EXPECT_EQ(h.answered, h.calls);
        EXPECT_EQ(h.served, h.calls);
        EXPECT_EQ(h.hanging, 0);
    }
};

// One login calling twice a second, more than the hub helper answers (eight per ten seconds),
// and coming back under each of its tokens gets one answer per pause.
TEST_F(SharedToAdcCallers, OneLoginComingBackAtOnceLeavesOtherPassiveUsersAnswered)
{
    honestBesideFlood(1, 500, 3000);
}

// Eight logins calling and coming back at once ask for more answers than the hub helper gives;
// the answers it keeps for callers at an unhurried pace, and our own pause counted so that a
// reading's delay cannot make a 5 s pace look faster, leave the honest user answered every time.
TEST_F(SharedToAdcCallers, EightLoginsComingBackAtOnceLeaveOtherPassiveUsersAnswered)
{
    honestBesideFlood(8, 2000, 12000);
}

// Ten logins calling every 5 s and coming back at once whenever answered take every answer they
// can; an honest user calling every 15 s while it waits (our own client's pace) is answered
// within 20 s of its first call every time: its second call is that of a caller that keeps
// calling, and the logins answered a moment before leave it room in the window.
TEST_F(SharedToAdcCallers, TenLoginsComingBackLeaveAUserCallingEvery15SecondsAnswered)
{
    honestBesideFlood(10, 5000, 12000, std::chrono::seconds(15), 3);
}

// One login connects to our listener twenty times a second under tokens nobody gave it, while
// an invitation of its own is live: none of those connections reaches the upload side (none
// ends an upload connection or makes a "different user" record), and the honest user beside it,
// from another address, gets through our listener and is answered and served every time.
TEST_F(SharedToAdcCallers, ALoginConnectingUnderMadeUpTokensNeverReachesTheUploads)
{
    logIn(1);
    if (HasFatalFailure())
        return;
    AdcCaller &flooder = *callers.front();
    flooder.call("F0");
    ASSERT_TRUE(waitUntil([&] { return flooder.answers().count("F0") == 1; }, 20000));
    const int port = flooder.answers().at("F0");
    std::deque<std::unique_ptr<QTcpSocket>> made;
    int sent = 0;
    QTimer connecting;
    QObject::connect(&connecting, &QTimer::timeout, &connecting, [&] {
        made.push_back(flooder.comeBack(port, "made" + std::to_string(sent++), QStringLiteral("127.0.0.20")));
        if (made.size() > 8)
            made.pop_front();
    });
    // Every upload connection started, counted as the count of them grows.
    int last = server->connections();
    int entered = 0;
    QObject::connect(server.get(), &UploadServer::connectionsChanged, &connecting, [&] {
        entered += server->connections() > last ? 1 : 0;
        last = server->connections();
    });
    connecting.start(50);
    Honesty h{"H"};
    for (int i = 0; i < 3; ++i)
        honestCalls(h);
    connecting.stop();
    std::cout << "made-up tokens: " << sent << " connections; honest " << h.answered << " of " << h.calls << " answered, "
              << h.served << " served; " << entered << " upload connections started\n";
    EXPECT_GT(sent, 100);
    EXPECT_EQ(h.answered, h.calls);
    EXPECT_EQ(h.served, h.calls);
    EXPECT_LE(entered, h.calls);
    const QString stranger = uploadErrorSummary(PeerUploadError::unexpectedPeer);
    EXPECT_FALSE(std::any_of(server->records().begin(), server->records().end(),
                             [&](const UploadRecord &r) { return r.failure == stranger; }));
}
