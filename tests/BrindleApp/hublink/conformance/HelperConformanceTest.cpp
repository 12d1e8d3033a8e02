// The real Hubwarden against a real uhub (ADC) and against the scripted NMDC fixture hub:
// every command line the application writes is accepted by the helper, and every reply the
// helper writes passes the application's acceptance, page merging and part checks.
#include "Hubwarden/support/AdcTestClient.h"
#include "Hubwarden/support/HelperDriver.h"
#include "Hubwarden/support/HubRelay.h"
#include "Hubwarden/support/NmdcFixtureHub.h"
#include "Hubwarden/support/TestNet.h"
#include "Hubwarden/support/TestProfileFolder.h"
#include "Hubwarden/support/UhubProcess.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HubCommand.h"
#include "BrindleApp/hublink/HubHelperText.h"
#include "BrindleApp/hublink/HubReplyAcceptance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace hubtest;

namespace {

// One helper run held to the application's acceptance; the hub it talks to is the subclass's.
struct ConformanceSession : ::testing::Test {
    // Members are destroyed in reverse order, so the helper goes before the relay it connects
    // through, and the profile folder goes last.
    TestProfileFolder folder;
    std::unique_ptr<HubRelay> relay;
    HelperDriver helper;
    // What the application knows about this run; each reply is judged against it, so it has to be
    // filled before the first line is accepted.
    HubReplyAcceptance::Session session;
    // Raised before each command, so the first command gets 1 and 0 stays with the ready reply.
    qint64 nextId = 0;
    // The raw text of the latest reply, kept for failure messages and for the search through the
    // trace.
    std::string lastLine;

    // The relay comes first because its port is one of the helper's arguments, and the session is
    // filled before the ready line is read. It returns void because ASSERT macros need that. A
    // fatal failure leaves only this function, but as SetUp calls it, the test body is then not
    // run.
    void launch(std::uint16_t hubPort, const std::string &protocol, const QString &address)
    {
        ASSERT_TRUE(folder.valid());
        relay = std::make_unique<HubRelay>(TestProfileFolder::token(), hubPort);
        ASSERT_TRUE(helper.start(HelperDriver::arguments(folder.path(), folder.identity(), relay->port(), "utf8", protocol)));
        session.profilePath = QString::fromStdString(folder.path());
        // The session keeps the public hub address, while the traffic itself goes to the relay on
        // 127.0.0.1.
        session.address = *HubAddress::validating(address);
        session.endpointIP = QStringLiteral("127.0.0.1");
        session.relayPort = relay->port();
        session.encoding = HubTextEncoding::utf8;
        session.pid = helper.pid();
        // The ready reply carries id 0.
        session.pendingId = 0;
        // The ready line has to be read before any command, otherwise it would be taken for the
        // first command's reply.
        const auto ready = accept(helper.readLine());
        ASSERT_TRUE(ready);
        // Starting the helper does not connect it; that waits for a connect command.
        EXPECT_EQ(ready->state.phase, HubSnapshot::Phase::disconnected);
    }
    // Closes the helper's input and waits for it to end before the relay stops, so its connection
    // is not cut while it still runs. TearDown also runs after a skipped or failed SetUp, so the
    // relay may be null here.
    void stopHelper()
    {
        helper.closeInput();
        helper.wait();
        if (relay)
            relay->stop();
    }

    // Judges one line and, when it yields a reply, moves the session forward for the next. A
    // refusal is recorded without ending the test, and an empty result is left for the caller to
    // assert on.
    std::optional<HubReply> accept(const std::string &line)
    {
        lastLine = line;
        const auto verdict = HubReplyAcceptance::accept(
            session, HubReplyAcceptance::Incoming::fromLine(QByteArray::fromStdString(line)));
        // The stage names the check that refused the line; the line is cut to 2000 characters to
        // keep the output readable.
        EXPECT_EQ(verdict.outcome, HubReplyAcceptance::Outcome::accepted)
            << "stage " << verdict.stage.toStdString() << ": " << line.substr(0, 2000);
        if (!verdict.reply)
            return std::nullopt;
        // The next reply is judged with this search as the one already received, so skipping this
        // would leave the session behind the helper.
        session.receivedSearch = verdict.reply->state.search;
        // The id is used up; send sets a new one for each command.
        session.pendingId.reset();
        return verdict.reply;
    }

    // Writes one command as the application would and accepts its reply.
    std::optional<HubReply> send(const HubCommand &command)
    {
        // The id is consumed even when encoding fails, so ids never repeat.
        const auto bytes = command.encoded(++nextId);
        EXPECT_TRUE(bytes);
        if (!bytes)
            return std::nullopt;
        // Must be set before the reply is accepted, because acceptance compares the reply with the
        // pending id.
        session.pendingId = nextId;
        const std::string line = bytes->toStdString();
        // Request gets the line without its last character, whereas a datagram goes through write
        // with all its bytes.
        return accept(helper.request(line.substr(0, line.size() - 1)));
    }

    // Asks `status` until `done` holds (or the phase turns to error); returns the last reply.
    std::optional<HubReply> waitUntil(const std::function<bool(const HubReply &)> &done, int attempts = 100)
    {
        std::optional<HubReply> r;
        for (int i = 0; i < attempts; ++i) {
            // With the default of 100 attempts and 100 ms between them this polls for about ten
            // seconds plus the reply times. After that the last reply comes back although done
            // does not hold, so callers check the condition again.
            r = send(HubCommand::status());
            if (!r || done(*r) || r->state.phase == HubSnapshot::Phase::error)
                return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return r;
    }
    // May return a reply in another phase, after a timeout or an error, which is why the tests
    // assert the phase once more.
    std::optional<HubReply> waitForPhase(HubSnapshot::Phase phase)
    {
        return waitUntil([phase](const HubReply &r) { return r.state.phase == phase; });
    }

    // Settings before the connection, as the session sends them.
    void sendSettings()
    {
        // A fatal failure in here leaves only this function, so the tests ask HasFatalFailure
        // before they go on. The 2 slots in the share are looked for again once the session is
        // connected.
        for (const HubCommand &c : {HubCommand::hubCounts({1, 0, 0}), HubCommand::hubCount(2),
                                    HubCommand::searchInterval(15000), HubCommand::tagPace({0, 0}),
                                    HubCommand::share(HubShareAdvert{2, 1048576, 10}), HubCommand::uploadLimit(100),
                                    HubCommand::tls({false, false, {}}), HubCommand::listen(0),
                                    HubCommand::watchProtocol(true)}) {
            const auto r = send(c);
            ASSERT_TRUE(r);
            // The refusal text is printed when a setting is not taken, and the loop still tries
            // the rest.
            EXPECT_TRUE(r->ok) << (r->error ? r->error->toStdString() : std::string());
        }
    }
};

// Runs the session against a real uhub speaking ADC. The hub starts first because launch needs its
// port, and it stops last so that the helper can end while the hub is still there.
struct HelperConformance : ConformanceSession {
    UhubProcess hub;

    void SetUp() override
    {
        // A machine without uhub reports a skip instead of a failure. The skip leaves SetUp at
        // once; the body does not run, but TearDown does.
        if (!UhubProcess::available())
            GTEST_SKIP() << "uhub is not installed";
        // The one account belongs to another nickname, so visitor gets in without being asked for
        // a password.
        ASSERT_TRUE(hub.start({{"other", "secret", "user"}}));
        launch(hub.port(), "adc", QStringLiteral("adc://hub.example.org:411"));
    }
    void TearDown() override
    {
        stopHelper();
        hub.stop();
    }
};

} // namespace

TEST_F(HelperConformance, EveryCommandLineIsAcceptedAndEveryReplyPasses)
{
    sendSettings();
    if (HasFatalFailure())
        return;
    // The last argument is 39 characters long: 38 times A, with the one at index 38 replaced by Q.
    const auto connected = send(HubCommand::connect("visitor", "", QString(39, u'A').replace(38, 1, u'Q')));
    ASSERT_TRUE(connected);
    EXPECT_TRUE(connected->ok) << (connected->error ? connected->error->toStdString() : std::string());
    const auto state = waitForPhase(HubSnapshot::Phase::connected);
    ASSERT_TRUE(state);
    // The wait may have ended on an error or a timeout; the hub's log then shows its side of the
    // login.
    ASSERT_EQ(state->state.phase, HubSnapshot::Phase::connected) << hub.log();
    // The share was sent before the connection, so this shows that the setting survived the login.
    EXPECT_EQ(state->state.share->slotCount, 2);

    const auto search = send(HubCommand::search(*HubSearchRequest::make(
        QStringLiteral("nothing here"), HubSearchFileType::any, HubSearchSizeMode::atLeast, 1, false)));
    ASSERT_TRUE(search);
    EXPECT_TRUE(search->ok);
    ASSERT_TRUE(search->state.search);
    // The state echoes the request, which ties the results that follow to this search.
    EXPECT_EQ(search->state.search->request.query, QStringLiteral("nothing here"));

    // A line feed, a dollar sign and a pipe in one message must all be taken; the last two are
    // delimiters in NMDC, but not in ADC.
    const auto chat = send(HubCommand::say(QStringLiteral("hello all\nsecond line $|")));
    ASSERT_TRUE(chat);
    EXPECT_TRUE(chat->ok) << (chat->error ? chat->error->toStdString() : std::string());
    // ADC text cannot carry a tab: the helper refuses it with a text the application translates.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    // The pause before this is longer than the 1200 ms that chat validation allows as a cooldown,
    // so the refusal comes from the tab and not from sending too soon.
    const auto tab = send(HubCommand::say(QStringLiteral("a\tb")));
    ASSERT_TRUE(tab);
    EXPECT_FALSE(tab->ok);
    ASSERT_TRUE(tab->error);
    EXPECT_TRUE(HubHelperText::isKnown(*tab->error)) << tab->error->toStdString();

    const auto users = send(HubCommand::users(0, 0));
    ASSERT_TRUE(users);
    ASSERT_TRUE(users->users);
    // The page is checked with the same since and skip that were asked for and with the revision
    // from the same reply, so both describe one moment.
    EXPECT_TRUE(users->users->validate(0, 0, users->state.userRevision)) << "users page";

    // These replies only need to pass acceptance and report ok; what they contain is not looked at
    // here.
    for (const HubCommand &c : {HubCommand::userCommands(), HubCommand::searches(), HubCommand::takeProtocol()}) {
        const auto r = send(c);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->ok);
    }
    const auto trace = send(HubCommand::takeProtocol());
    // Taking the protocol straight after another take must still give a trace part, even if few
    // lines are left for it.
    ASSERT_TRUE(trace && trace->trace);

    // Refusals come back as ok false with a helper text the application translates.
    const auto nobody = send(HubCommand::requestPeer(QStringLiteral("nobody"), QUuid::createUuid()));
    ASSERT_TRUE(nobody);
    EXPECT_FALSE(nobody->ok);
    ASSERT_TRUE(nobody->error);
    EXPECT_TRUE(HubHelperText::isKnown(*nobody->error)) << nobody->error->toStdString();
    const auto pm = send(HubCommand::privateMessage(QStringLiteral("nobody"), QStringLiteral("hi")));
    ASSERT_TRUE(pm);
    // Either outcome is allowed for a message to an absent user; only a refusal has to carry a
    // known text.
    if (!pm->ok) {
        ASSERT_TRUE(pm->error);
        EXPECT_TRUE(HubHelperText::isKnown(*pm->error)) << pm->error->toStdString();
    }
    const auto password = send(HubCommand::password(QStringLiteral("unasked")));
    ASSERT_TRUE(password);
    EXPECT_FALSE(password->ok);
    // The helper's sentence, wrapped as a rejection, must come out as the application's own
    // wording.
    EXPECT_EQ(HubError::rejected(*password->error).errorDescription(), L10n::tr(ru("Хаб сейчас не просит пароль.")));

    // A datagram gets no reply; the next command's reply is the next line.
    const auto datagram = HubCommand::datagram(QByteArray("$SR x|")).encoded(++nextId);
    ASSERT_TRUE(datagram);
    // Written without a wait for an answer and without a pending id. Its id is used up all the
    // same, so the status command after it gets the next one.
    ASSERT_TRUE(helper.write(datagram->toStdString()));
    // If the helper did answer the datagram, that line would be read here and refused for its id.
    const auto after = send(HubCommand::status());
    ASSERT_TRUE(after);

    const auto bye = send(HubCommand::disconnect());
    ASSERT_TRUE(bye);
    const auto quit = send(HubCommand::quit());
    ASSERT_TRUE(quit);
    // The helper must end by itself after quit, with exit code 0, before TearDown closes its
    // input.
    EXPECT_EQ(helper.wait(), 0);
}

namespace {

// Used in the scripted $SR, in the check of the found result and in the answer sent to bob, so the
// three agree.
const std::string kRoot = "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ";

// The same session against a scripted hub speaking NMDC. It needs no installed program, so it has
// no skip.
struct HelperConformanceNmdc : ConformanceSession {
    NmdcFixtureHub hub;

    void SetUp() override
    {
        // A registered nickname, one other user, two hub menu entries, a $SR answer to our
        // passive search and a connection offer answering our reverse request.
        ASSERT_TRUE(hub.start(
            R"({"hub_name": "Fixture", "user_ip": "127.0.0.1", "accounts": {"alice": "s3cret"},
               "users": [{"nick": "bob", "tag": "<X V:1,M:A,H:1/0/0,S:2>", "share": "100"}],
               "after_login": ["$UserCommand 1 3 Menu\\Kick$$Kick %[nick]&#124;", "$UserCommand 0 1"],
               "rules": [{"match": "$Search Hub:alice", "send": ["$SR bob share\\two.txt\u0005100 1/2\u0005TTH:)"
            + kRoot + R"( (127.0.0.1:411)\u0005alice"]},
                         {"match": "$RevConnectToMe alice bob", "send": ["$ConnectToMe bob alice 127.0.0.1:4000"]}]})"));
        launch(hub.port(), std::string(), QStringLiteral("dchub://hub.example.org:411"));
    }
    void TearDown() override
    {
        stopHelper();
        hub.stop();
    }
    // Sends the text to the helper exactly as given, so the caller writes the closing pipes. Hex
    // keeps quotes and control characters from needing JSON escapes.
    void hubSends(const std::string &text) { hub.control(R"({"send_hex": ")" + hex(text) + "\"}"); }
};

// Compares the text only, so a private message and a main chat line both match. No chat part means
// false.
bool hasChat(const HubReply &r, const QString &text)
{
    if (!r.state.chat)
        return false;
    for (const auto &m : r.state.chat->messages)
        if (m.text == text)
            return true;
    return false;
}

// Looks through all the calls in the state, not just the newest; without a peerCalls part the
// answer is false.
bool hasCall(const HubReply &r, HubPeerCall::Kind kind)
{
    if (!r.state.peerCalls)
        return false;
    for (const auto &c : r.state.peerCalls->calls)
        if (c.kind == kind)
            return true;
    return false;
}

} // namespace

TEST_F(HelperConformanceNmdc, EveryCommandLineIsAcceptedAndEveryReplyPasses)
{
    sendSettings();
    if (HasFatalFailure())
        return;

    // Login: the hub asks for the password, the application answers with the password command.
    const auto connected = send(HubCommand::connect("alice", "", QString(39, u'A').replace(38, 1, u'Q')));
    // The reply only says that the command was taken; the login goes on behind it and is followed
    // through status.
    ASSERT_TRUE(connected);
    EXPECT_TRUE(connected->ok) << (connected->error ? connected->error->toStdString() : std::string());
    auto state = waitForPhase(HubSnapshot::Phase::passwordRequired);
    ASSERT_TRUE(state);
    ASSERT_EQ(state->state.phase, HubSnapshot::Phase::passwordRequired) << lastLine;
    const auto password = send(HubCommand::password(QStringLiteral("s3cret")));
    ASSERT_TRUE(password);
    EXPECT_TRUE(password->ok) << (password->error ? password->error->toStdString() : std::string());
    // Waits for the whole login and not just the phase: two users are alice and bob, and command
    // revision 2 matches the two $UserCommand lines sent after login. The later steps need bob and
    // the menu to be known.
    state = waitUntil([](const HubReply &r) {
        return r.state.phase == HubSnapshot::Phase::connected && r.state.userCount == 2 && r.state.commandRevision == 2;
    });
    ASSERT_TRUE(state);
    ASSERT_EQ(state->state.phase, HubSnapshot::Phase::connected) << lastLine;
    // True because alice has an account and gave its password.
    EXPECT_EQ(state->state.registered, true);

    // Chat and a private message both ways.
    const auto chat = send(HubCommand::say(QStringLiteral("hello all $|")));
    ASSERT_TRUE(chat);
    EXPECT_TRUE(chat->ok) << (chat->error ? chat->error->toStdString() : std::string());
    // Dollar and pipe delimit NMDC commands, so on the wire they must appear as &#36; and &#124;,
    // or the hub would see the message end early.
    EXPECT_EQ(hub.waitForCommand("<alice> "), "<alice> hello all &#36;&#124;");
    // Lets the chat cooldown, at most 1200 ms in a valid reply, run out before the next message.
    std::this_thread::sleep_for(std::chrono::milliseconds(1250));
    const auto pm = send(HubCommand::privateMessage(QStringLiteral("bob"), QStringLiteral("psst")));
    ASSERT_TRUE(pm);
    EXPECT_TRUE(pm->ok) << (pm->error ? pm->error->toStdString() : std::string());
    EXPECT_EQ(hub.waitForCommand("$To: "), "$To: bob From: alice $<alice> psst");
    // Two commands in one write. The room line comes second, so waiting for it alone is enough to
    // have the private message as well. Its &#36; must be turned back into a dollar sign.
    hubSends("$To: alice From: bob $<bob> hi there|<bob> room &#36;5|");
    state = waitUntil([](const HubReply &r) { return hasChat(r, QStringLiteral("room $5")); });
    ASSERT_TRUE(state);
    EXPECT_TRUE(hasChat(*state, QStringLiteral("hi there"))) << lastLine;
    EXPECT_TRUE(hasChat(*state, QStringLiteral("room $5"))) << lastLine;

    // A passive search answered by the hub with a $SR.
    const auto search = send(HubCommand::search(*HubSearchRequest::make(
        QStringLiteral("two"), HubSearchFileType::any, HubSearchSizeMode::atLeast, 0, false)));
    ASSERT_TRUE(search);
    EXPECT_TRUE(search->ok) << (search->error ? search->error->toStdString() : std::string());
    // An empty string means that the hub never saw the command. Checking it first separates a
    // search that was not sent from an answer that was lost.
    EXPECT_FALSE(hub.waitForCommand("$Search Hub:alice").empty());
    state = waitUntil([](const HubReply &r) { return r.state.search && !r.state.search->results.empty(); });
    ASSERT_TRUE(state && state->state.search);
    // Has to be fatal, since the next line dereferences begin.
    ASSERT_EQ(state->state.search->results.size(), 1) << lastLine;
    // A reference into state, so it may be used only until state is assigned again.
    const HubSearchResult &found = *state->state.search->results.begin();
    EXPECT_EQ(found.nick, QStringLiteral("bob"));
    EXPECT_EQ(found.path, QStringLiteral("share\\two.txt"));
    EXPECT_EQ(found.tth, QString::fromStdString(kRoot));

    const auto searches = send(HubCommand::searches());
    ASSERT_TRUE(searches);
    EXPECT_TRUE(searches->ok);

    // Connection requests: an offer from the hub, our reverse request and its answer.
    hubSends("$ConnectToMe alice 127.0.0.1:4000|");
    // The hub's $ConnectToMe is seen only by polling the state, where it shows up as a call of
    // kind connect.
    state = waitUntil([](const HubReply &r) { return hasCall(r, HubPeerCall::Kind::connect); });
    ASSERT_TRUE(state);
    EXPECT_TRUE(hasCall(*state, HubPeerCall::Kind::connect)) << lastLine;
    const auto request = send(HubCommand::requestPeer(QStringLiteral("bob"), QUuid::createUuid()));
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->ok) << (request->error ? request->error->toStdString() : std::string());
    // The scripted rule matches exactly this command and replies with bob's $ConnectToMe, which
    // moves the request to offered.
    EXPECT_EQ(hub.waitForCommand("$RevConnectToMe "), "$RevConnectToMe alice bob");
    state = waitUntil([](const HubReply &r) {
        return r.state.peerRequest && r.state.peerRequest->phase == HubPeerRequest::Phase::offered;
    });
    ASSERT_TRUE(state && state->state.peerRequest);
    EXPECT_EQ(state->state.peerRequest->phase, HubPeerRequest::Phase::offered) << lastLine;

    // Kept in a variable because the $ConnectToMe sent to bob further down must name this same
    // port.
    const std::uint16_t listenPort = freePort();
    const auto listen = send(HubCommand::listen(listenPort));
    ASSERT_TRUE(listen);
    EXPECT_TRUE(listen->ok);
    // The reply to listen does not settle the mode, so it is polled; the search answer and the
    // reply to bob's call both come after it.
    state = waitUntil([](const HubReply &r) { return r.state.mode == HubConnectivityMode::active; });
    ASSERT_TRUE(state);
    EXPECT_EQ(state->state.mode, HubConnectivityMode::active) << lastLine;
    // Answering someone else's search through the hub: only an active session does.
    const auto answer = send(HubCommand::searchResults(
        QStringLiteral("bob"), {HubSearchAnswer{100, 1, 2, QString::fromStdString(kRoot), QStringLiteral("share\\two.txt")}},
        false));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok) << (answer->error ? answer->error->toStdString() : std::string());
    // The literals are split after \x05 on purpose: a hex escape takes all the hex digits that
    // follow, so it would swallow the 100 and the b of bob. The numbers follow the answer {100, 1,
    // 2}: size 100, then slots 1/2.
    EXPECT_EQ(hub.waitForCommand("$SR alice"),
              "$SR alice share\\two.txt\x05" "100 1/2\x05TTH:" + kRoot + " (127.0.0.1:411)\x05" "bob");
    hubSends("$RevConnectToMe bob alice|");
    // Bob now asks alice to open the connection, which is listed as a reverse call and stays there
    // to be answered.
    state = waitUntil([](const HubReply &r) { return hasCall(r, HubPeerCall::Kind::reverse); });
    ASSERT_TRUE(state);
    EXPECT_TRUE(hasCall(*state, HubPeerCall::Kind::reverse)) << lastLine;
    const auto answered = send(HubCommand::answerPeer(QStringLiteral("bob")));
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->ok) << (answered->error ? answered->error->toStdString() : std::string());
    // The answer gives bob the address and the port set by the listen command above.
    EXPECT_EQ(hub.waitForCommand("$ConnectToMe bob"), "$ConnectToMe bob 127.0.0.1:" + std::to_string(listenPort));

    // Hub menu entries and running one.
    const auto commands = send(HubCommand::userCommands());
    ASSERT_TRUE(commands && commands->commands);
    ASSERT_EQ(commands->commands->size(), 2u) << lastLine;
    // The hub sent this entry with &#124; at its end, and the application gets it as a plain pipe.
    EXPECT_EQ(commands->commands->front().text, QStringLiteral("$Kick %[nick]|"));
    const auto run = send(HubCommand::runUserCommand(QStringLiteral("$Kick bob|<alice> bye")));
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->ok) << (run->error ? run->error->toStdString() : std::string());
    // The text holds two commands, and the pipe between them ends the first, so the hub sees $Kick
    // bob by itself.
    EXPECT_EQ(hub.waitForCommand("$Kick"), "$Kick bob");
    // A refusal comes back as ok false with a helper text the application translates.
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    // A login command may not go out as a menu command, even though its form is that of any other
    // NMDC command.
    const auto handshake = send(HubCommand::runUserCommand(QStringLiteral("$MyPass x")));
    ASSERT_TRUE(handshake);
    EXPECT_FALSE(handshake->ok);
    ASSERT_TRUE(handshake->error);
    EXPECT_TRUE(HubHelperText::isKnown(*handshake->error)) << handshake->error->toStdString();

    const auto users = send(HubCommand::users(0, 0));
    ASSERT_TRUE(users && users->users);
    EXPECT_TRUE(users->users->validate(0, 0, users->state.userRevision)) << "users page";

    // The trace, with the password withheld.
    std::string traced;
    // One page holds at most 400 lines, so several takes are joined. The raw replies are searched,
    // not the decoded trace, so a password anywhere in the line would be found.
    for (int i = 0; i < 3; ++i) {
        const auto trace = send(HubCommand::takeProtocol());
        ASSERT_TRUE(trace && trace->trace);
        traced += lastLine;
    }
    // The command itself must be there, followed by the start of the withheld marker; without
    // this, an empty trace would pass the next check.
    EXPECT_NE(traced.find("$MyPass <"), std::string::npos) << traced.substr(0, 2000);
    EXPECT_EQ(traced.find("s3cret"), std::string::npos);

    // A datagram gets no reply; the next command's reply is the next line.
    const auto datagram = HubCommand::datagram(QByteArray("$SR x|")).encoded(++nextId);
    ASSERT_TRUE(datagram);
    ASSERT_TRUE(helper.write(datagram->toStdString()));
    // Its id matches only if the helper wrote nothing for the datagram.
    ASSERT_TRUE(send(HubCommand::status()));

    const auto bye = send(HubCommand::disconnect());
    ASSERT_TRUE(bye);
    const auto quit = send(HubCommand::quit());
    ASSERT_TRUE(quit);
    EXPECT_EQ(helper.wait(), 0);
}

// Another user's reverse call from uhub through the helper: the application reads the address
// the hub names for the caller, which is what its invitations are counted by.
TEST_F(HelperConformance, AReverseCallCarriesTheCallersAddress)
{
    sendSettings();
    if (HasFatalFailure())
        return;
    const auto connected = send(HubCommand::connect("visitor", "", QString(39, u'A').replace(38, 1, u'Q')));
    ASSERT_TRUE(connected && connected->ok);
    auto state = waitForPhase(HubSnapshot::Phase::connected);
    ASSERT_TRUE(state);
    ASSERT_EQ(state->state.phase, HubSnapshot::Phase::connected) << hub.log();
    // The session has to be listening before bob can ask it for a connection.
    const auto listen = send(HubCommand::listen(freePort()));
    ASSERT_TRUE(listen && listen->ok);
    state = waitUntil([](const HubReply &r) { return r.state.mode == HubConnectivityMode::active; });
    ASSERT_TRUE(state);
    ASSERT_EQ(state->state.mode, HubConnectivityMode::active) << lastLine;

    AdcTestClient bob;
    // Bob logs in to the hub directly and not through the relay. The address in his I4 field is
    // the one expected in the call at the end.
    ASSERT_TRUE(bob.login(hub.port(), "bob", {"SS1000", "SL2", "SUTCP4", "I4127.0.0.1"}));
    std::string visitorSid;
    for (int i = 0; i < 100 && visitorSid.empty(); ++i) {
        const std::string seen = bob.received();
        // Finds visitor's INF by nickname, goes back to the nearest "BINF " and takes the four
        // characters after it. In "BINF AAAB IDx NIvisitor" that gives AAAB. The text may arrive
        // in pieces, so it is tried up to 100 times, 50 ms apart.
        if (const std::size_t at = seen.find(" NIvisitor"); at != std::string::npos)
            if (const std::size_t line = seen.rfind("BINF ", at); line != std::string::npos)
                visitorSid = seen.substr(line + 5, 4);
        if (visitorSid.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(visitorSid.size(), 4u) << bob.received();
    // The helper must know bob (and his address) before his call reaches it.
    state = waitUntil([](const HubReply &r) { return r.state.userCount == 2; });
    ASSERT_TRUE(state);
    // A direct message from bob's session id to visitor's, asking for a connection under the token
    // rtok.
    ASSERT_TRUE(bob.send("DRCM " + bob.sid() + " " + visitorSid + " ADC/1.0 rtok"));
    state = waitUntil([](const HubReply &r) { return hasCall(r, HubPeerCall::Kind::reverse); });
    ASSERT_TRUE(state && state->state.peerCalls);
    // Fatal, because back() on an empty list is undefined.
    ASSERT_TRUE(hasCall(*state, HubPeerCall::Kind::reverse)) << lastLine;
    const HubPeerCall &call = state->state.peerCalls->calls.back();
    EXPECT_EQ(call.token, QStringLiteral("rtok"));
    // The DRCM line holds only session ids, a protocol and a token. The cid and the address must
    // therefore come from what the helper had learned about bob when he joined.
    EXPECT_EQ(call.cid.size(), 39);
    EXPECT_EQ(call.address, QStringLiteral("127.0.0.1")) << lastLine;
    bob.leave();
}
