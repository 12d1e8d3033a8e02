// Chat, searches ($Search active and passive, $SR from the hub and by UDP), incoming searches
// answered with sr, $ConnectToMe / $RevConnectToMe brokering, $UserCommand with run, and the
// trace, against the scripted NMDC fixture hub. Every reply is held to the application's rules.
#include "FeatureSession.h"

#include "Hubwarden/support/HubRelay.h"
#include "Hubwarden/support/NmdcFixtureHub.h"
#include "Hubwarden/support/TestProfileFolder.h"

#include <iostream>

using namespace hubtest;

namespace {
// Sent in $SR lines after "TTH:" and expected back unchanged as "tth".
const std::string kRoot = "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ";
// Names a peer request towards the helper only. The NMDC lines have no place for it, so
// $RevConnectToMe goes out without it.
const std::string kIntent = "0123456789abcdef0123456789abcdef";

// `extra` is placed just before the closing brace, so it must be empty or start with a comma, like
// the accounts of the trace test.
std::string scenario(const std::string &extra = {})
{
    // bob is the one other user, and two $UserCommand lines follow each login; connect() waits for
    // exactly these numbers. The rules answer a passive search and a passive connection request of
    // alice. In the menu command, &#124; stands for the bar, which would otherwise end the
    // message.
    return R"({"hub_name": "Fixture", "user_ip": "127.0.0.1",
               "users": [{"nick": "bob", "tag": "<X V:1,M:A,H:1/0/0,S:2>", "share": "100"}],
               "after_login": ["$UserCommand 1 3 Menu\\Kick$$Kick %[nick]&#124;", "$UserCommand 0 1"],
               "rules": [{"match": "$Search Hub:alice", "send": ["$SR bob share\\two.txt\u0005100 1/2\u0005TTH:)"
        + kRoot + R"( (127.0.0.1:411)\u0005alice"]},
                         {"match": "$RevConnectToMe alice bob", "send": ["$ConnectToMe bob alice 127.0.0.1:4000"]}])"
        + extra + "}";
}

// There is no SetUp: the scenario differs between tests, so each calls begin() first. `driver` is
// declared before `helper` because `helper` refers to it.
struct HubFeaturesNmdc : ::testing::Test {
    NmdcFixtureHub hub;
    TestProfileFolder folder;
    std::unique_ptr<HubRelay> relay;
    HelperDriver driver;
    CheckedHelper helper{driver};

    // Starts hub, relay and helper in the order their ports are needed, then takes the line the
    // helper writes unasked, so that the next line read is the reply to a question.
    void begin(const std::string &scenarioText = scenario())
    {
        ASSERT_TRUE(hub.start(scenarioText));
        relay = std::make_unique<HubRelay>(TestProfileFolder::token(), hub.port());
        ASSERT_TRUE(driver.start(HelperDriver::arguments(folder.path(), folder.identity(), relay->port())));
        EXPECT_EQ(conformanceError(driver.readLine(), 0, driver.pid()), "");
    }
    // The helper ends when its input closes, and its exit code is taken while relay and hub still
    // run, so their stopping cannot affect it.
    void TearDown() override
    {
        driver.closeInput();
        EXPECT_EQ(driver.wait(), 0);
        EXPECT_EQ(driver.errorOutput(), "");
        if (relay)
            relay->stop();
        hub.stop();
    }
    // Fits scenario() only: it waits for two users, bob and alice, and for command revision 2, one
    // for each $UserCommand line. Tests with other users connect by themselves.
    std::string connect(const std::string &password = "-")
    {
        helper.ask("connect", hex("alice") + " " + (password == "-" ? "-" : hex(password)));
        const std::string r = helper.until([](const std::string &s) {
            return jsonString(s, "state.phase") == "connected" && jsonField(s, "state.userCount") == "2"
                && jsonField(s, "state.commandRevision") == "2";
        });
        EXPECT_EQ(jsonString(r, "state.phase"), "connected") << r;
        return r;
    }
    // Hex spares the text any JSON escaping, so bars, dollars and control characters pass as they
    // are. The caller ends each NMDC message with its own bar, and several may go in one call.
    void send(const std::string &text) { hub.control(R"({"send_hex": ")" + hex(text) + "\"}"); }
    // A chat line from `from` after every line the hub sent so far: whether a status shows it.
    std::function<bool(const std::string &)> mark(const std::string &from)
    {
        // Each mark gets a new number, so one still shown from an earlier call cannot satisfy this
        // one. The returned function keeps its own copy of the text, since it is used after this
        // method has ended.
        const std::string shown = "\"text\":\"mark " + std::to_string(++marks) + "\"";
        send("<" + from + "> mark " + std::to_string(marks) + "|");
        return [shown](const std::string &status) { return contains(status, shown); };
    }
    int marks = 0;
};
}

TEST_F(HubFeaturesNmdc, ChatAndPrivateMessages)
{
    begin();
    connect();
    // The bar ends an NMDC message and the dollar starts a command, so both are sent as entities:
    // "a|b $c" becomes "a&#124;b &#36;c". The lone ampersand needs none and stays.
    EXPECT_EQ(jsonField(helper.ask("chat", hex("a|b $c & d")), "ok"), "true");
    EXPECT_EQ(hub.waitForCommand("<alice> "), "<alice> a&#124;b &#36;c & d");
    // Private messages wait on the same interval as chat, so this one is held by the chat line
    // just sent.
    EXPECT_EQ(jsonString(helper.ask("pm", hex("bob") + " " + hex("x")), "error"), "Wait for the message interval");
    std::this_thread::sleep_for(std::chrono::milliseconds(1250));
    EXPECT_EQ(jsonField(helper.ask("pm", hex("bob") + " " + hex("psst")), "ok"), "true");
    EXPECT_EQ(hub.waitForCommand("$To: "), "$To: bob From: alice $<alice> psst");
    // Both messages go in one piece, which also checks that they are split at the bar. The entity
    // &#36; in the second has to be shown as a dollar.
    send("$To: alice From: bob $<bob> hi there|<bob> room &#36;5|");
    const std::string r = helper.until([](const std::string &s) { return contains(s, "room $5"); });
    // Numbering starts at "psst": the public line alice sent before it has no entry under that
    // number. Messages of both directions and of the main chat share one sequence.
    EXPECT_TRUE(contains(r, "{\"seq\":1,\"scope\":\"bob\",\"from\":\"alice\",\"text\":\"psst\",\"own\":true}")) << r;
    EXPECT_TRUE(contains(r, "{\"seq\":2,\"scope\":\"bob\",\"from\":\"bob\",\"text\":\"hi there\",\"own\":false}")) << r;
    EXPECT_TRUE(contains(r, "{\"seq\":3,\"scope\":null,\"from\":\"bob\",\"text\":\"room $5\",\"own\":false}")) << r;
}

TEST_F(HubFeaturesNmdc, PrivateMessagesOnlyFromNicknamesWeCanAnswer)
{
    begin();
    connect();
    // `pm` cannot address "bo$b": no conversation may be kept under that name.
    send("$To: alice From: bo$b $<bob> psst|$To: alice From: bob $<bob> fine|<bob> marker|");
    // The marker was sent last, so once it shows, the message from "bo$b" has been dealt with.
    // That "fine" has seq 1 tells that the dropped one took no number.
    const std::string r = helper.until([](const std::string &s) { return contains(s, "\"text\":\"marker\""); });
    EXPECT_TRUE(contains(r, "{\"seq\":1,\"scope\":\"bob\",\"from\":\"bob\",\"text\":\"fine\",\"own\":false}")) << r;
    EXPECT_FALSE(contains(r, "bo$b") || contains(r, "psst")) << r;
    // The nickname is refused as a recipient at once, for its form, not for being absent from the
    // hub.
    EXPECT_EQ(jsonString(helper.ask("pm", hex("bo$b") + " " + hex("x")), "error"), "Invalid message recipient");
}

TEST_F(HubFeaturesNmdc, PassiveSearchWithResultsThroughTheHub)
{
    begin();
    connect();
    EXPECT_EQ(jsonField(helper.ask("search", "any any 0 0 " + hex("two")), "ok"), "true");
    // "Hub:alice" asks for results through the hub, as a passive session must. The first F means
    // no size limit, and the 1 before the pattern is the type for "any".
    EXPECT_EQ(hub.waitForCommand("$Search "), "$Search Hub:alice F?T?0?1?two");
    const std::string r = helper.until([](const std::string &s) { return contains(s, "share\\\\two.txt"); });
    // In $SR, "1/2" gives free and total slots apart, so both are known here.
    EXPECT_TRUE(contains(r, "\"nick\":\"bob\",\"path\":\"share\\\\two.txt\",\"size\":100,\"tth\":\"" + kRoot
                                + "\",\"freeSlots\":1,\"totalSlots\":2,\"isDirectory\":false}"))
        << r;
}

TEST_F(HubFeaturesNmdc, ActiveSearchUdpResultsAndIncomingSearches)
{
    begin();
    UdpListener udp;
    ASSERT_NE(udp.port(), 0);
    // Only a port is given. The address in the endpoint checked below is the one the hub reports
    // as the user's own, so the mode turns active some time after the login and has to be waited
    // for.
    helper.ask("listen", std::to_string(udp.port()));
    helper.ask("share", "2 5000");
    connect();
    const std::string active = helper.until([](const std::string &s) { return jsonString(s, "state.mode") == "active"; });
    ASSERT_EQ(jsonField(active, "state.activeEndpoint"), "{\"ip\":\"127.0.0.1\",\"port\":" + std::to_string(udp.port()) + "}");
    EXPECT_EQ(jsonField(helper.ask("search", "video any 0 0 " + hex("two")), "ok"), "true");
    // The search now names our UDP endpoint in place of the nickname, and "video" becomes type 7.
    EXPECT_EQ(hub.waitForCommand("$Search 127.0.0.1"), "$Search 127.0.0.1:" + std::to_string(udp.port()) + " F?T?0?7?two");
    // One datagram carries two results, and the file type is checked on each: the .mkv is kept and
    // the .txt dropped. The literal is split after \x05 because a following 5 would be read as
    // part of the hex escape.
    UdpListener::send(udp.port(), "$SR bob share\\two.mkv\x05" "5 1/1\x05TTH:" + kRoot + " (127.0.0.1:411)|$SR bob share\\two.txt\x05"
                                      "5 1/1\x05TTH:" + kRoot + " (127.0.0.1:411)|");
    const std::string datagram = udp.receive();
    ASSERT_FALSE(datagram.empty());
    helper.datagram(datagram);
    const std::string r = helper.until([](const std::string &s) { return contains(s, "two.mkv"); });
    EXPECT_FALSE(contains(r, "share\\\\two.txt")) << "a video search keeps only video files";

    // The first search has no size limit and names an address. The second comes from passive bob:
    // "T?T?100" means at most 100, the dollar divides the words, and "Two" and "Words" are
    // lowered.
    send("$Search 127.0.0.2:6000 F?T?0?1?two|$Search Hub:bob T?T?100?1?Two$Words|");
    // Eight equal searches from one address are one more than it is allowed within 5 s.
    for (int i = 0; i < 8; ++i)
        send("$Search 127.0.0.3:6000 F?T?0?1?flood|");
    std::string incoming;
    // Replies are added up, not replaced, because the searches may be spread over several of them.
    // At 50 ms a round this gives up after about 5 s.
    for (int i = 0; i < 100 && !contains(incoming, "\"ip\":\"127.0.0.3\""); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        incoming += helper.ask("searches");
    }
    // The loop ends at the first search of the flood. This pause and the last question gather the
    // rest, without which the count below could come out short, or miss an eighth.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    incoming += helper.ask("searches");
    EXPECT_TRUE(contains(incoming, "{\"passive\":false,\"nick\":null,\"ip\":\"127.0.0.2\",\"port\":6000,\"sizeMode\":\"any\","
                                   "\"size\":0,\"type\":1,\"terms\":[\"two\"],\"tth\":null}"))
        << incoming;
    EXPECT_TRUE(contains(incoming, "{\"passive\":true,\"nick\":\"bob\",\"ip\":null,\"port\":0,\"sizeMode\":\"atMost\","
                                   "\"size\":100,\"type\":1,\"terms\":[\"two\",\"words\"],\"tth\":null}"))
        << incoming;
    std::size_t flood = 0;
    for (std::size_t at = incoming.find("\"ip\":\"127.0.0.3\""); at != std::string::npos;
         at = incoming.find("\"ip\":\"127.0.0.3\"", at + 1))
        ++flood;
    EXPECT_EQ(flood, 7u) << "the eighth search within 5 s is dropped";

    EXPECT_EQ(jsonField(helper.ask("sr", hex("bob") + " " + hex("100\t1\t2\t" + kRoot + "\tshare\\two.txt")), "ok"), "true");
    // bob searched passively, so the answer goes through the hub and his nickname is added at its
    // end for the hub to route it. The literal is split before "bob" because b is a hex digit too.
    EXPECT_EQ(hub.waitForCommand("$SR "), "$SR alice share\\two.txt\x05" "100 1/2\x05TTH:" + kRoot + " (127.0.0.1:411)\x05" "bob");
}

TEST_F(HubFeaturesNmdc, ConnectionRequestsBothWays)
{
    begin();
    helper.ask("share", "1 100");
    connect();
    // The session is still passive, so the reverse call in the same piece cannot be answered and
    // is not listed: the expected text has one call and goes on at seq 2.
    send("$ConnectToMe alice 127.0.0.1:4000|$RevConnectToMe bob alice|");
    std::string r = helper.until([](const std::string &s) { return contains(s, "\"kind\":\"connect\""); });
    EXPECT_TRUE(contains(r, "\"peerCalls\":{\"nextSeq\":2,\"calls\":[{\"seq\":1,\"kind\":\"connect\",\"nick\":null,"
                            "\"endpoint\":{\"ip\":\"127.0.0.1\",\"port\":4000},\"secure\":false}]}"))
        << r;

    EXPECT_EQ(jsonField(helper.ask("peer-request", kIntent + " " + hex("bob")), "ok"), "true");
    EXPECT_EQ(hub.waitForCommand("$RevConnectToMe "), "$RevConnectToMe alice bob");
    r = helper.until([](const std::string &s) { return jsonString(s, "state.peerRequest.phase") == "offered"; });
    EXPECT_TRUE(contains(r, "\"peerRequest\":{\"id\":\"" + kIntent + "\",\"nick\":\"bob\",\"phase\":\"offered\","))
        << r;
    EXPECT_TRUE(contains(r, "\"endpoint\":{\"ip\":\"127.0.0.1\",\"port\":4000},\"secure\":false,\"cid\":null,\"error\":null}"));

    // Answering a reverse call needs an endpoint. The mode is waited for, or the call could arrive
    // while the session is still passive and be dropped like the one above.
    helper.ask("listen", "5557");
    helper.until([](const std::string &s) { return jsonString(s, "state.mode") == "active"; });
    send("$RevConnectToMe bob alice|");
    r = helper.until([](const std::string &s) { return contains(s, "\"kind\":\"reverse\""); });
    // This call has seq 2, which shows that the one sent while passive took no number.
    EXPECT_TRUE(contains(r, "{\"seq\":2,\"kind\":\"reverse\",\"nick\":\"bob\",\"endpoint\":null,\"secure\":false}")) << r;
    EXPECT_EQ(jsonField(helper.ask("peer-answer", hex("bob")), "ok"), "true");
    // The answer gives the endpoint without a token, since NMDC calls have none.
    EXPECT_EQ(hub.waitForCommand("$ConnectToMe bob"), "$ConnectToMe bob 127.0.0.1:5557");
}

TEST_F(HubFeaturesNmdc, UserCommandsAndRun)
{
    begin();
    connect();
    const std::string r = helper.ask("commands");
    // The entity in the stored command is turned back into a bar, while %[nick] is left for the
    // application to fill in. The separator is kept with an empty name and text, so the order of
    // the menu survives.
    EXPECT_EQ(jsonField(r, "commands"), "[{\"type\":1,\"context\":3,\"name\":\"Menu\\\\Kick\",\"text\":\"$Kick %[nick]|\"},"
                                        "{\"type\":0,\"context\":1,\"name\":\"\",\"text\":\"\"}]");
    // One run may hold several messages; the bar divides them and each reaches the hub by itself.
    EXPECT_EQ(jsonField(helper.ask("run", hex("$Kick bob|<alice> bye")), "ok"), "true");
    EXPECT_EQ(hub.waitForCommand("$Kick"), "$Kick bob");
    EXPECT_EQ(hub.waitForCommand("<alice> bye"), "<alice> bye");
    // This command is well formed, so only the interval stops it. After the pause, the next two
    // are refused for what they say.
    EXPECT_EQ(jsonString(helper.ask("run", hex("$Kick carol")), "error"), "Wait for the command interval");
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    EXPECT_EQ(jsonString(helper.ask("run", hex("$MyPass x")), "error"), "A hub command may not send a handshake command");
    EXPECT_EQ(jsonString(helper.ask("run", hex("BMSG AAAB hi")), "error"),
              "This hub speaks NMDC: the command is not an NMDC command or chat line");
    // Type 255 clears the list. Clearing is a change like an addition, so the revision goes from 2
    // to 3, which tells the application to ask again.
    send("$UserCommand 255 1|");
    EXPECT_EQ(jsonField(helper.until([](const std::string &s) { return jsonField(s, "state.commandRevision") == "3"; }),
                        "state.commandRevision"),
              "3");
    EXPECT_EQ(jsonField(helper.ask("commands"), "commands"), "[]");
}

TEST_F(HubFeaturesNmdc, TraceWithholdsPasswordsKeysAndTheRelayToken)
{
    // An account for alice makes the hub ask for a password, without which no $MyPass would appear
    // in the trace.
    begin(scenario(R"(, "accounts": {"alice": "s3cret-pass"})"));
    // Watching starts before the connection, so even the first line sent, which has seq 1, is in
    // the trace.
    EXPECT_EQ(jsonField(helper.ask("trace", "1"), "trace"), "{\"watching\":true,\"dropped\":0,\"lines\":[]}");
    connect("s3cret-pass");
    std::string all;
    // Five replies are joined, so the checks do not depend on which of them carries a line.
    for (int i = 0; i < 5; ++i)
        all += jsonField(helper.ask("trace-take"), "trace");
    EXPECT_TRUE(contains(all, "{\"seq\":1,\"out\":true,\"text\":\"<unsupported characters>\"}")) << all;
    // The command stays readable and only its argument is replaced by a length: "s3cret-pass" has
    // 11 characters.
    EXPECT_TRUE(contains(all, "\"text\":\"$MyPass <11 bytes withheld>\"")) << all;
    EXPECT_TRUE(contains(all, "\"text\":\"$Key <")) << all;
    EXPECT_TRUE(contains(all, "\"out\":false,\"text\":\"$Hello alice\"")) << all;
    // Neither secret may show anywhere in the joined text, not just in the lines where it is
    // expected to be replaced.
    EXPECT_FALSE(contains(all, "s3cret-pass"));
    EXPECT_FALSE(contains(all, TestProfileFolder::token()));
    EXPECT_EQ(jsonField(helper.ask("trace", "0"), "trace.watching"), "false");
}

// Logins calling at a steady pace (twenty a second, or every 3.4 s together or at random
// phases), asking again as soon as the application lets them or never coming: the honest passive
// user, calling every 5 s while it waits, is answered within 20 s each of three times.
TEST_F(HubFeaturesNmdc, AnHonestCallerIsAnsweredEveryTimeBesideAFloodOfReverseCalls)
{
    // At twenty steps a second, a third value of 1 is a call every 50 ms and 68 one every 3.4 s. A
    // pause of 15 s belongs to flooders that never come, and zero to those answered as they call.
    const FloodShape shapes[] = {
        {"one login, twenty calls a second, never coming", 1, 1, std::chrono::seconds(15), 0},
        {"four logins every 3.4 s together, answered whenever they call", 4, 68, std::chrono::seconds(0), 0},
        {"six logins every 3.4 s at random phases, answered whenever they call", 6, 68, std::chrono::seconds(0), 7},
        {"eight logins, twenty calls a second, never coming", 8, 1, std::chrono::seconds(15), 0},
    };
    std::string users;
    // All nine are passive by their tag, so $RevConnectToMe is the call they would make.
    for (const char *nick : {"honest", "flood1", "flood2", "flood3", "flood4", "flood5", "flood6", "flood7", "flood8"})
        users += std::string(users.empty() ? "" : ",") + R"({"nick": ")" + nick + R"(", "tag": "<X V:1,M:P,H:1/0/0,S:1>"})";
    // This scenario has no bob and no menu commands, so connect() would wait for a state that
    // never comes. The login below waits for ten users instead: these nine and alice.
    begin(R"({"hub_name": "Fixture", "user_ip": "127.0.0.1", "users": [)" + users + "]}");
    helper.ask("share", "1 100");
    helper.ask("connect", hex("alice") + " -");
    helper.until([](const std::string &s) {
        return jsonString(s, "state.phase") == "connected" && jsonField(s, "state.userCount") == "10";
    });
    EXPECT_EQ(jsonField(helper.ask("active", "127.0.0.1 5555"), "ok"), "true");
    for (const FloodShape &shape : shapes) {
        const std::vector<long> phases = shape.phases(shape.flooders);
        auto answersToHonest = [&] {
            int n = 0;
            // Each match adds 1, as the comparison counts as a number. The blank after the
            // nickname keeps a longer name starting with "honest" out.
            for (const std::string &command : hub.received())
                n += command.rfind("$ConnectToMe honest ", 0) == 0;
            return n;
        };
        // The last argument sends a marked chat line, so the loop can tell when the helper has
        // read all the hub sent before it. The empty one before it means no status needs looking
        // at here.
        const FloodTally tally = honestBesideFlood(
            helper, "honest", 3, shape.floodPause,
            [&](long step) {
                // All calls of one step go to the hub in one piece. On a step without callers
                // nothing is sent.
                std::string flood;
                for (int i = 1; i <= shape.flooders; ++i)
                    if (shape.calls(step, phases[static_cast<std::size_t>(i - 1)]))
                        flood += "$RevConnectToMe flood" + std::to_string(i) + " alice|";
                if (!flood.empty())
                    send(flood);
            },
            [&] { send("$RevConnectToMe honest alice|"); }, answersToHonest, {}, [&] { return mark("honest"); });
        std::cout << shape.name << ": honest " << tally.read << " read, " << tally.answered << " answered of "
                  << tally.calls << ", longest wait " << tally.longestWait.count() << " ms\n";
        // Every honest call has to be read here, one for one.
        EXPECT_EQ(tally.read, tally.calls) << shape.name;
        EXPECT_GE(tally.answered, 3) << shape.name;
        EXPECT_LE(tally.longestWait, std::chrono::seconds(20)) << shape.name;
    }
}

// One login sends 64 nameless "$ConnectToMe" lines once, each naming another made-up address.
// An honest passive user, asking to be called every 5 s while it waits, is answered within 20 s
// every time; the connect call an honest active user sends with each of those reaches the
// application within 20 s every time.
TEST_F(HubFeaturesNmdc, ABurstOfNamelessCallsToMadeUpAddressesKeepsNoLaterCallerOut)
{
    // Just three users are needed, as the burst comes from a single login; alice is the third.
    begin(R"({"hub_name": "Fixture", "user_ip": "127.0.0.1", "users": [
        {"nick": "honest", "tag": "<X V:1,M:P,H:1/0/0,S:1>"}, {"nick": "flood", "tag": "<X V:1,M:A,H:1/0/0,S:1>"}]})");
    helper.ask("share", "1 100");
    helper.ask("connect", hex("alice") + " -");
    helper.until([](const std::string &s) {
        return jsonString(s, "state.phase") == "connected" && jsonField(s, "state.userCount") == "3";
    });
    EXPECT_EQ(jsonField(helper.ask("active", "127.0.0.1 5555"), "ok"), "true");
    std::string burst;
    for (int i = 1; i <= 64; ++i)
        burst += "$ConnectToMe alice 127.0.9." + std::to_string(i) + ":20001|";
    CallWaits activeWaits;
    int activeCalls = 0;
    auto answersToHonest = [&] {
        int n = 0;
        for (const std::string &command : hub.received())
            n += command.rfind("$ConnectToMe honest ", 0) == 0;
        return n;
    };
    const FloodTally tally = honestBesideFlood(
        helper, "honest", 4, std::chrono::seconds(15),
        [&](long step) {
            // The burst is sent on the first step only, before the honest users have had any
            // answer.
            if (step == 0)
                send(burst);
        },
        [&] {
            send("$RevConnectToMe honest alice|$ConnectToMe alice 127.0.0.5:4000|");
            ++activeCalls;
            activeWaits.called();
        },
        answersToHonest,
        [&](const std::string &status) {
            // The call has no nickname, so its endpoint identifies it. Asking waiting() first
            // keeps a call that is still listed from being counted as read again.
            if (activeWaits.waiting() && contains(status, "\"endpoint\":{\"ip\":\"127.0.0.5\",\"port\":4000}"))
                activeWaits.read();
        });
    activeWaits.finish();
    std::cout << "passive: " << tally.read << " read, " << tally.answered << " answered of " << tally.calls
              << ", longest wait " << tally.longestWait.count() << " ms; active: read " << activeWaits.reads() << " times for "
              << activeCalls << " calls, longest wait " << activeWaits.longest().count() << " ms\n";
    // A call made again before the application read it is read once.
    EXPECT_GE(tally.read, 2);
    EXPECT_GE(tally.answered, 2);
    EXPECT_LE(tally.longestWait, std::chrono::seconds(20));
    // Reads of the active user's call are counted apart, so a backlog that held up only connect
    // calls would show here.
    EXPECT_GE(activeWaits.reads(), 2);
    EXPECT_LE(activeWaits.longest(), std::chrono::seconds(20));
}
