// Chat, searches, incoming searches, UDP results and peer brokering through a real uhub, with a
// scripted ADC client as the other user. Every reply the helper writes is held to the
// application's acceptance rules.
#include "FeatureSession.h"

#include "Hubwarden/support/AdcTestClient.h"
#include "Hubwarden/support/HubRelay.h"
#include "Hubwarden/support/TestProfileFolder.h"
#include "Hubwarden/support/UhubProcess.h"

#include <iostream>
#include <memory>
#include <sstream>

using namespace hubtest;

namespace {
// The same text goes out as the TR value of a result and must come back unchanged as "tth", so one
// constant serves both directions.
const std::string kRoot = "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ";
// The identity of a peer request. It is also the token on the ADC wire: the helper sends it in its
// RCM or CTM, and bob repeats it in his CTM to have his offer matched to the request.
const std::string kIntent = "0123456789abcdef0123456789abcdef";

// `helper` holds a reference to `driver`, so `driver` must stay declared before it. aliceSid is
// empty until connect() has run, and the lines expected from or sent to alice are built from it,
// so tests connect first.
struct HubFeaturesAdc : ::testing::Test {
    UhubProcess hub;
    TestProfileFolder folder;
    std::unique_ptr<HubRelay> relay;
    HelperDriver driver;
    CheckedHelper helper{driver};
    AdcTestClient bob;
    std::string aliceSid;

    // The order follows the ports: the relay needs the hub's, the helper needs the relay's. bob
    // logs in last but still before alice, so connect() can count on finding him among the users.
    void SetUp() override
    {
        // GTEST_SKIP leaves SetUp at once, yet googletest still runs TearDown, which therefore has
        // to cope with a relay that was never made.
        if (!UhubProcess::available())
            GTEST_SKIP() << "uhub is not installed";
        // Both accounts exist for every test, but just the two registration tests log in with
        // them: "member" as a registered user and "boss" as an operator.
        ASSERT_TRUE(hub.start({{"member", "letmein", "user"}, {"boss", "chief", "op"}}));
        relay = std::make_unique<HubRelay>(TestProfileFolder::token(), hub.port());
        // The helper is given the relay's port, not the hub's, so alice's session runs through the
        // relay while bob speaks to the hub directly.
        ASSERT_TRUE(driver.start(HelperDriver::arguments(folder.path(), folder.identity(), relay->port(), "utf8", "adc")));
        // The helper writes this line before anything is asked of it. It has to be taken here, or
        // the first question would read it as its reply.
        const std::string first = driver.readLine();
        EXPECT_EQ(conformanceError(first, 0, driver.pid()), "");
        // TCP4, UDP4 and an I4 address make bob a user others can connect to. Tests rely on it:
        // his calls carry only a port, and the address expected with them is this 127.0.0.1.
        ASSERT_TRUE(bob.login(hub.port(), "bob", {"SS1000", "SL2", "SUTCP4,UDP4", "I4127.0.0.1"}));
    }
    // Closing its input is what asks the helper to end, so this must come before wait(). The relay
    // and the hub stop only afterwards, so the helper's exit code and error output are not those
    // of a lost connection.
    void TearDown() override
    {
        bob.leave();
        driver.closeInput();
        EXPECT_EQ(driver.wait(), 0);
        EXPECT_EQ(driver.errorOutput(), "");
        if (relay)
            relay->stop();
        hub.stop();
    }
    // Logs alice in, waits until she and bob are both listed, then learns her SID from what bob
    // was sent, since the hub hands out the SID.
    void connect(const std::string &nick = "alice", const std::string &password = {})
    {
        // Arguments are separated by blanks, so an empty password cannot be left out: "-" stands
        // for none. Hex keeps blanks and line breaks in a value from splitting it.
        EXPECT_EQ(jsonField(helper.ask("connect", hex(nick) + " " + (password.empty() ? "-" : hex(password))), "ok"),
                  "true");
        const std::string r = helper.until([](const std::string &s) {
            // Two users are bob and alice. Waiting for the count as well as the phase means later
            // commands naming bob find him in the helper's list.
            return jsonString(s, "state.phase") == "connected" && jsonField(s, "state.userCount") == "2";
        });
        ASSERT_EQ(jsonString(r, "state.phase"), "connected") << r << hub.log();
        const std::string seen = waitForText([&] { return bob.received(); }, " NI" + nick);
        std::istringstream lines(seen);
        // In "BINF AAAC ... NIalice" the SID is the four characters after the five of "BINF ",
        // hence substr(5, 4). The loop does not stop at a match, so the latest such line counts.
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("BINF ", 0) == 0 && contains(line, " NI" + nick))
                aliceSid = line.substr(5, 4);
        ASSERT_EQ(aliceSid.size(), 4u);
    }
    // bob says `marker` in the main chat; once it shows, everything bob sent before it was read.
    std::string afterMarker(const std::string &marker)
    {
        // The marker goes out unescaped, and a blank ends a message text in ADC, so it must be a
        // single word.
        bob.send("BMSG " + bob.sid() + " " + marker);
        return helper.until([&](const std::string &s) { return contains(s, "\"text\":\"" + marker + "\""); });
    }
    // flood1 to flood`count` logged in with `fields`, up to the first that could not log in.
    std::vector<std::unique_ptr<AdcTestClient>> loginFlooders(int count, const std::vector<std::string> &fields)
    {
        // The caller owns the clients and compares the size with `count`: a shorter list tells
        // that a login failed.
        std::vector<std::unique_ptr<AdcTestClient>> flooders;
        for (int i = 1; i <= count; ++i) {
            auto flooder = std::make_unique<AdcTestClient>();
            if (!flooder->login(hub.port(), "flood" + std::to_string(i), fields))
                break;
            flooders.push_back(std::move(flooder));
        }
        return flooders;
    }
    // The user count the application tells once it is `count`, or when the helper stops waiting.
    std::string listedUsers(const std::string &count)
    {
        // Returns the count that was reached instead of a yes or no, so a failed comparison in the
        // test shows how many users were listed. Both sides are text because jsonField gives the
        // raw JSON value.
        return jsonField(helper.until([&](const std::string &s) { return jsonField(s, "state.userCount") == count; }),
                         "state.userCount");
    }
    // The wait can end without the part having come, so callers look for it again in the returned
    // text.
    std::string bobReceives(const std::string &part) { return waitForText([&] { return bob.received(); }, part); }
    std::string bobCid()
    {
        // The CID starts 12 characters into the line: "BINF " is 5, the SID 4 and " ID" 3. It is
        // 39 characters long. Without bob's INF the result is empty, which callers needing it can
        // tell by the size.
        const std::string all = bob.received();
        const std::size_t at = all.find("BINF " + bob.sid() + " ID");
        return at == std::string::npos ? std::string() : all.substr(at + 12, 39);
    }
};
}

TEST_F(HubFeaturesAdc, ChatAndPrivateMessagesBothWays)
{
    connect();
    // The text holds a real line break. On the wire it has to become the two characters \n,
    // because a bare one would end the ADC message.
    EXPECT_EQ(jsonField(helper.ask("chat", hex("hello\nworld")), "ok"), "true");
    EXPECT_TRUE(contains(bobReceives("BMSG " + aliceSid + " hello\\nworld"), "BMSG " + aliceSid + " hello\\nworld"));
    // Sent straight after the first message, this one must be refused, and the status has to say
    // how long the wait still lasts.
    const std::string held = helper.ask("chat", hex("again"));
    EXPECT_EQ(jsonString(held, "error"), "Wait for the message interval");
    EXPECT_NE(jsonField(held, "state.chat.cooldownMs"), "0");
    // Chat and private messages share one interval, so the private message has to wait it out too.
    std::this_thread::sleep_for(std::chrono::milliseconds(1250));
    EXPECT_EQ(jsonField(helper.ask("pm", hex("bob") + " " + hex("psst")), "ok"), "true");
    // A private message goes out as EMSG, whose two SIDs are sender and receiver; PM names the SID
    // to answer to, here alice's own.
    EXPECT_TRUE(contains(bobReceives("EMSG " + aliceSid + " " + bob.sid() + " psst PM" + aliceSid),
                         "EMSG " + aliceSid + " " + bob.sid() + " psst PM" + aliceSid));

    bob.send("BMSG " + bob.sid() + " hi\\sall");
    bob.send("DMSG " + bob.sid() + " " + aliceSid + " secret PM" + bob.sid());
    // Both texts are awaited together, so the test does not depend on whether the public or the
    // private line arrives first.
    const std::string r = helper.until([](const std::string &s) {
        return contains(s, "\"text\":\"secret\"") && contains(s, "\"text\":\"hi all\"");
    });
    // A null scope is the main chat. For private messages the scope is the other user in both
    // directions, so "psst" from alice and "secret" from bob both stand under "bob".
    EXPECT_TRUE(contains(r, "\"scope\":null,\"from\":\"alice\",\"text\":\"hello\\nworld\",\"own\":true}")) << r;
    EXPECT_TRUE(contains(r, "\"scope\":null,\"from\":\"bob\",\"text\":\"hi all\",\"own\":false}")) << r;
    EXPECT_TRUE(contains(r, "\"scope\":\"bob\",\"from\":\"bob\",\"text\":\"secret\",\"own\":false}")) << r;
    EXPECT_TRUE(contains(r, "\"scope\":\"bob\",\"from\":\"alice\",\"text\":\"psst\",\"own\":true}")) << r;
    // With the interval over, the refusal below can only be about the unknown nickname.
    std::this_thread::sleep_for(std::chrono::milliseconds(1250));
    EXPECT_EQ(jsonString(helper.ask("pm", hex("nobody") + " " + hex("x")), "error"), "That user is not on this hub");
}

TEST_F(HubFeaturesAdc, SearchAnsweredThroughTheHubAndByUdp)
{
    UdpListener udp;
    ASSERT_NE(udp.port(), 0);
    // Set before connecting, so the search goes to everyone as BSCH. A passive session sends FSCH
    // to connectable users instead, as the directory search test shows.
    EXPECT_EQ(jsonField(helper.ask("active", "127.0.0.1 " + std::to_string(udp.port())), "ok"), "true");
    connect();
    EXPECT_EQ(jsonField(helper.ask("search", "any any 0 0 " + hex("two")), "ok"), "true");
    const std::string seen = bobReceives("BSCH " + aliceSid + " TO");
    const std::size_t at = seen.find("BSCH " + aliceSid + " TO");
    ASSERT_NE(at, std::string::npos) << seen;
    // The helper picks the token, so it has to be read off the wire: 5 characters of "BSCH ", 4 of
    // SID and 3 of " TO" put it at offset 12, and it is 16 long. Both results below carry it,
    // which ties them to this search.
    const std::string token = seen.substr(at + 12, 16);
    // The closing line break makes this a check of the whole message: no size or type condition
    // may follow when both were given as "any".
    EXPECT_TRUE(contains(seen, "BSCH " + aliceSid + " TO" + token + " ANtwo\n")) << seen;

    bob.send("DRES " + bob.sid() + " " + aliceSid + " FN/share/two.txt SI100 SL2 TR" + kRoot + " TO" + token);
    // bob answers the active searcher by UDP; the application forwards what its port received.
    UdpListener::send(udp.port(), "URES " + bobCid() + " FN/share/two\\sby\\sudp.txt SI5 SL1 TO" + token + "\n");
    // The test plays the application here: it owns the UDP port and hands the raw datagram on. The
    // datagram names bob by CID, not SID, so the nickname expected below has to be found through
    // his INF.
    const std::string datagram = udp.receive();
    ASSERT_FALSE(datagram.empty());
    helper.datagram(datagram);
    // Paths lose their leading slash and get backslashes: /share/two.txt becomes share\two.txt,
    // which JSON writes with the backslash doubled.
    const std::string r = helper.until([](const std::string &s) {
        return contains(s, "share\\\\two.txt") && contains(s, "share\\\\two by udp.txt");
    });
    // SL gives a single number, so SL2 fills both freeSlots and totalSlots.
    EXPECT_TRUE(contains(r, "\"nick\":\"bob\",\"path\":\"share\\\\two.txt\",\"size\":100,\"tth\":\"" + kRoot
                                + "\",\"freeSlots\":2,\"totalSlots\":2,\"isDirectory\":false}"))
        << r;
    // The datagram had no TR field, which has to show as a null tth and not as an empty text.
    EXPECT_TRUE(contains(r, "\"nick\":\"bob\",\"path\":\"share\\\\two by udp.txt\",\"size\":5,\"tth\":null")) << r;
    // The first search is still within its window, so a second one is refused although its own
    // arguments are fine.
    EXPECT_EQ(jsonString(helper.ask("search", "any any 0 0 " + hex("again")), "error"),
              "Wait for the search window and cooldown");
}

TEST_F(HubFeaturesAdc, IncomingSearchAnsweredWithSr)
{
    EXPECT_EQ(jsonField(helper.ask("share", "2 5000 10"), "ok"), "true");
    connect();
    // The term is sent as "Two" and expected as "two": terms are lowered. The token t1 is not part
    // of what the application reads, so the helper has to keep it for the answer.
    bob.send("BSCH " + bob.sid() + " ANTwo TOt1");
    std::string r;
    // Incoming searches are asked for, so this polls, up to 100 times with 30 ms between. The loop
    // ends before asking again once bob shows, which keeps the reply that carried his search in
    // `r`.
    for (int i = 0; i < 100 && !contains(r, "\"nick\":\"bob\""); ++i) {
        r = helper.ask("searches");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // Bob's INF names TCP4 and an address: he listens, so even a passive session may answer him.
    EXPECT_TRUE(contains(r, "\"incomingSearches\":[{\"passive\":true,\"nick\":\"bob\",\"ip\":null,\"port\":0,"
                            "\"sizeMode\":\"any\",\"size\":0,\"type\":1,\"terms\":[\"two\"],\"tth\":null,"
                            "\"reachable\":true}]"))
        << r;
    // The tab-separated fields are size, free slots, total slots, root and path. ADC has room for
    // the free slots only, so 1 of 2 goes out as SL1, and share\two.txt becomes /share/two.txt.
    EXPECT_EQ(jsonField(helper.ask("sr", hex("bob") + " " + hex("100\t1\t2\t" + kRoot + "\tshare\\two.txt")), "ok"), "true");
    const std::string line = "DRES " + aliceSid + " " + bob.sid() + " FN/share/two.txt SI100 SL1 TR" + kRoot + " TOt1";
    EXPECT_TRUE(contains(bobReceives(line), line));
    EXPECT_EQ(jsonString(helper.ask("sr", hex("nobody") + " " + hex("1\t1\t1\t" + kRoot + "\tx")), "error"),
              "No such user on this hub");
}

TEST_F(HubFeaturesAdc, PeerCallsAndRequestsWithTheTokenRules)
{
    EXPECT_EQ(jsonField(helper.ask("share", "1 100"), "ok"), "true");
    connect();
    // An empty or cut CID would make the expected texts below meaningless, so its length is
    // settled first.
    const std::string cid = bobCid();
    ASSERT_EQ(cid.size(), 39u);
    bob.send("DCTM " + bob.sid() + " " + aliceSid + " ADC/1.0 4000 tok9");
    std::string r = helper.until([](const std::string &s) { return contains(s, "\"token\":\"tok9\""); });
    EXPECT_TRUE(contains(r, "\"calls\":[{\"seq\":1,\"kind\":\"connect\",\"nick\":\"bob\",\"endpoint\":{\"ip\":\"127.0.0.1\","
                            "\"port\":4000},\"secure\":false,\"token\":\"tok9\",\"cid\":\""
                                + cid + "\"}]"))
        << r;
    // bob's newest usable call takes the place of the one the application read, which counts his
    // wait itself: no reply failed to carry one of his calls, so none tells how long he waited.
    bob.send("DCTM " + bob.sid() + " " + aliceSid + " ADCS/0.10 4001 tok10");
    // Unescaped, this token holds a blank. The call is dropped, and it must not hinder the good
    // one that follows.
    bob.send("DCTM " + bob.sid() + " " + aliceSid + " ADC/1.0 4002 bad\\stoken");
    bob.send("DCTM " + bob.sid() + " " + aliceSid + " ADC/1.0 4003 tok11");
    r = helper.until([](const std::string &s) { return contains(s, "\"token\":\"tok11\""); });
    // tok11 has seq 2, right after tok9: neither the refused ADCS call nor the one with the
    // unusable token used up a number.
    EXPECT_TRUE(contains(r, "\"calls\":[{\"seq\":2,\"kind\":\"connect\",\"nick\":\"bob\",\"endpoint\":{\"ip\":\"127.0.0.1\","
                            "\"port\":4003},\"secure\":false,\"token\":\"tok11\",\"cid\":\""
                                + cid + "\"}]"))
        << r;
    EXPECT_FALSE(contains(r, "bad token"));
    // The refusal repeats the token and the protocol of bob's call, so his client can tell which
    // of his calls it answers.
    const std::string refusal = "DSTA " + aliceSid + " " + bob.sid() + " 141 Protocol\\sunsupported TOtok10 PRADCS/0.10";
    EXPECT_TRUE(contains(bobReceives(refusal), refusal));

    // Passive: the request asks bob for an endpoint, which bob offers with the intent as token.
    EXPECT_EQ(jsonField(helper.ask("peer-request", kIntent + " " + hex("bob")), "ok"), "true");
    // A passive session cannot name an endpoint of its own, so it sends RCM, with the intent as
    // token.
    const std::string rcm = "DRCM " + aliceSid + " " + bob.sid() + " ADC/1.0 " + kIntent;
    EXPECT_TRUE(contains(bobReceives(rcm), rcm));
    // The token matches the open request, so this call becomes its offer and does not join the
    // list of calls. The reverse call below has seq 3 for that reason: tok9 was 1, tok11 was 2 and
    // this one took none.
    bob.send("DCTM " + bob.sid() + " " + aliceSid + " ADC/1.0 4004 " + kIntent);
    r = helper.until([](const std::string &s) { return jsonString(s, "state.peerRequest.phase") == "offered"; });
    EXPECT_TRUE(contains(r, "\"phase\":\"offered\"") && contains(r, "\"endpoint\":{\"ip\":\"127.0.0.1\",\"port\":4004}")) << r;
    // Another identity for the same user is refused while the first request and its cooldown still
    // hold.
    EXPECT_EQ(jsonString(helper.ask("peer-request", "fedcba9876543210fedcba9876543210 " + hex("bob")), "error"),
              "Wait for the peer request and cooldown");

    // Active: bob's reverse call is answered with the token he gave.
    EXPECT_EQ(jsonField(helper.ask("active", "127.0.0.1 5555"), "ok"), "true");
    // The plain call is listed for the application. The ADCS one sent right after it is refused
    // with a status, and must not push the plain one out.
    bob.send("DRCM " + bob.sid() + " " + aliceSid + " ADC/1.0 rtok");
    bob.send("DRCM " + bob.sid() + " " + aliceSid + " ADCS/0.10 stok");
    r = helper.until([](const std::string &s) { return contains(s, "\"kind\":\"reverse\""); });
    // A reverse call offers nothing to connect to, so its endpoint is null; the address is given
    // apart from it.
    EXPECT_TRUE(contains(r, "{\"seq\":3,\"kind\":\"reverse\",\"nick\":\"bob\",\"endpoint\":null,\"secure\":false,"
                            "\"token\":\"rtok\",\"cid\":\"" + cid + "\",\"address\":\"127.0.0.1\"}"))
        << r;
    const std::string sta = "DSTA " + aliceSid + " " + bob.sid() + " 141 Protocol\\sunsupported TOstok PRADCS/0.10";
    EXPECT_TRUE(contains(bobReceives(sta), sta));
    // Only the nickname is passed. The helper adds the port from "active" and the token "rtok" it
    // kept from bob's call.
    EXPECT_EQ(jsonField(helper.ask("peer-answer", hex("bob")), "ok"), "true");
    const std::string ctm = "DCTM " + aliceSid + " " + bob.sid() + " ADC/1.0 5555 rtok";
    EXPECT_TRUE(contains(bobReceives(ctm), ctm));
}

TEST_F(HubFeaturesAdc, ActiveRequestSendsOurEndpoint)
{
    // An active session has an endpoint to offer, so the same peer-request sends CTM with port
    // 5556 where a passive one sends RCM.
    EXPECT_EQ(jsonField(helper.ask("active", "127.0.0.1 5556"), "ok"), "true");
    connect();
    EXPECT_EQ(jsonField(helper.ask("peer-request", kIntent + " " + hex("bob")), "ok"), "true");
    const std::string ctm = "DCTM " + aliceSid + " " + bob.sid() + " ADC/1.0 5556 " + kIntent;
    EXPECT_TRUE(contains(bobReceives(ctm), ctm));
    // The request now waits for bob to connect, so its phase is "expecting"; "offered" is for the
    // passive case, where bob names the endpoint.
    EXPECT_EQ(jsonString(helper.ask("status"), "state.peerRequest.phase"), "expecting");
    // Cancelling takes the identity of the request. A different one is refused, so a late cancel
    // cannot hit another request.
    EXPECT_EQ(jsonString(helper.ask("peer-cancel", kIntent), "state.peerRequest.phase"), "cancelled");
    EXPECT_EQ(jsonString(helper.ask("peer-cancel", "fedcba9876543210fedcba9876543210"), "error"),
              "Peer request identity does not match");
}

TEST_F(HubFeaturesAdc, StatusFromOtherUsersNeverEndsOurSession)
{
    connect();
    // A client refusing a plain connection, a user "banning" everyone, and other users' status.
    bob.send("DSTA " + bob.sid() + " " + aliceSid + " 241 Protocol\\sunknown TOtok PRADC/1.0");
    // The first digit of an ADC status is its severity, and 2 is fatal. The lines marked 2 here,
    // like the QUI naming alice, would matter if the hub had sent them; coming from bob, they must
    // not.
    bob.send("BSTA " + bob.sid() + " 131 go\\saway");
    bob.send("DSTA " + bob.sid() + " " + aliceSid + " 240 bad");
    bob.send("DSTA " + bob.sid() + " " + aliceSid + " 223 wrong\\spassword");
    bob.send("BQUI " + bob.sid() + " " + aliceSid + " TL-1 MSbanned");
    // Once the marker is shown, whatever the hub passed on of the lines above has been read, so
    // the wait that follows covers their effects.
    std::string r = afterMarker("marker");
    ASSERT_TRUE(contains(r, "\"text\":\"marker\"")) << r;
    // A hub status that ends a session does so after 2 s at the latest.
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    r = helper.ask("status");
    EXPECT_EQ(jsonString(r, "state.phase"), "connected") << r;
    EXPECT_EQ(jsonField(r, "state.failure"), "null") << r;
    // The texts of other users' statuses must not reach alice's chat or her session's messages
    // either.
    EXPECT_FALSE(contains(r, "go away") || contains(r, "Protocol unknown")) << r;
    std::this_thread::sleep_for(std::chrono::milliseconds(1250));
    // A phase of "connected" could be stale, so a chat line that reaches bob proves that the
    // session still carries traffic.
    EXPECT_EQ(jsonField(helper.ask("chat", hex("still here")), "ok"), "true");
    EXPECT_TRUE(contains(bobReceives("BMSG " + aliceSid + " still\\shere"), "BMSG " + aliceSid + " still\\shere"));
}

TEST_F(HubFeaturesAdc, OtherUsersUnreadableBroadcastsAreNotHeldAgainstTheHub)
{
    connect();
    // Each line is 9 characters of command and SID plus 300 times " p", 609 in all, and forty of
    // them make over 24,000 characters of a command nobody knows. That amount must not be taken as
    // the hub misbehaving.
    std::string unknown = "BXYZ " + bob.sid();
    for (int i = 0; i < 300; ++i)
        unknown += " p";
    for (int i = 0; i < 40; ++i)
        bob.send(unknown);
    const std::string r = afterMarker("marker");
    EXPECT_EQ(jsonString(r, "state.phase"), "connected") << r;
    EXPECT_TRUE(contains(r, "\"text\":\"marker\"")) << r;
}

TEST_F(HubFeaturesAdc, TabsAndCarriageReturnsInChatAreShown)
{
    connect();
    // The tab and the carriage return are sent raw, while \\n is the ADC escape for a line break.
    // Thirty-three lines make col32 the last, so finding it shows the ones before did not end the
    // session.
    for (int i = 0; i < 33; ++i)
        bob.send("BMSG " + bob.sid() + " col" + std::to_string(i) + "\tvalue\r\\nnext");
    bob.send("DMSG " + bob.sid() + " " + aliceSid + " a\tb\rc PM" + bob.sid());
    const std::string r = afterMarker("marker");
    EXPECT_EQ(jsonString(r, "state.phase"), "connected") << r;
    // A carriage return followed by a line break becomes one line break, not two. In the private
    // message below, a lone carriage return becomes a line break as well.
    EXPECT_TRUE(contains(r, "\"scope\":null,\"from\":\"bob\",\"text\":\"col32\\tvalue\\nnext\",\"own\":false}")) << r;
    EXPECT_TRUE(contains(r, "\"scope\":\"bob\",\"from\":\"bob\",\"text\":\"a\\tb\\nc\",\"own\":false}")) << r;
}

TEST_F(HubFeaturesAdc, HubMessagesReachTheMainChat)
{
    connect();
    // The helper sends the command like any chat line; the hub is the one that gives it a meaning.
    EXPECT_EQ(jsonField(helper.ask("chat", hex("!help")), "ok"), "true");
    // uhub answers hub commands with IMSG; a hub name with blanks is no author name, so the
    // lines go under the host name.
    const std::string r = helper.until([](const std::string &s) { return contains(s, "Available commands"); });
    // The expected text has no closing quote because the list of commands goes on after it.
    EXPECT_TRUE(contains(r, "\"scope\":null,\"from\":\"hub.example.org\",\"text\":\"*** help: Available commands:"))
        << r;
}

TEST_F(HubFeaturesAdc, HugeShareAndVersionOnlyClientAreListed)
{
    connect();
    AdcTestClient carol;
    // More than 8 TiB, a client that names itself by VE alone, with slots, hub counts and mode.
    ASSERT_TRUE(carol.login(hub.port(), "carol", {"SS9000000000000", "SL3", "HN2", "HR1", "HO0", "VEncdc\\s1.23.1",
                                                  "SUTCP4", "I4127.0.0.1"}));
    std::string r = helper.until([](const std::string &s) { return jsonField(s, "state.userCount") == "3"; });
    ASSERT_EQ(jsonField(r, "state.userCount"), "3") << r;
    // The share is capped at 8 TiB: 9000000000000 is listed as 8796093022208, which is 8 times 2
    // to the 40th. The VE text splits at its blank into name and version, TCP4 with an address
    // gives M:A, and HN2, HR1, HO0 and SL3 give H:2/1/0 and S:3.
    r = helper.ask("users", "0 0");
    EXPECT_TRUE(contains(r, "{\"nick\":\"carol\",\"share\":8796093022208,\"tag\":\"<ncdc V:1.23.1,M:A,H:2/1/0,S:3>\"}"))
        << r;
    // A user told only by VE can still be asked for a connection like any other.
    EXPECT_EQ(jsonField(helper.ask("peer-request", kIntent + " " + hex("carol")), "ok"), "true");
    const std::string rcm = "DRCM " + aliceSid + " " + carol.sid() + " ADC/1.0 " + kIntent;
    EXPECT_TRUE(contains(waitForText([&] { return carol.received(); }, rcm), rcm));
    carol.leave();
}

TEST_F(HubFeaturesAdc, RunRefusesNmdcCommandsAndLinesStayApart)
{
    connect();
    EXPECT_EQ(jsonString(helper.ask("run", hex("$Kick bob|")), "error"),
              "This hub speaks ADC: the command is not an ADC message of this client");
    EXPECT_EQ(jsonField(helper.ask("chat", hex("hello")), "ok"), "true");
    const std::string seen = bobReceives("BMSG " + aliceSid + " hello\n");
    // The line break in front shows that the chat message starts a line of its own, with nothing
    // left over from the refused command.
    EXPECT_TRUE(contains(seen, "\nBMSG " + aliceSid + " hello\n")) << seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    // The argument must already be a complete ADC message under alice's own SID. It goes out as
    // given, so its blank is escaped here and stays escaped.
    EXPECT_EQ(jsonField(helper.ask("run", hex("BMSG " + aliceSid + " from\\smenu")), "ok"), "true");
    EXPECT_TRUE(contains(bobReceives("BMSG " + aliceSid + " from\\smenu\n"), "BMSG " + aliceSid + " from\\smenu\n"));
}

TEST_F(HubFeaturesAdc, FolderAnswersToADirectorySearch)
{
    connect();
    // The session was never made active. The type "directory" becomes TY2 in the search.
    EXPECT_EQ(jsonField(helper.ask("search", "directory any 0 0 " + hex("music")), "ok"), "true");
    // Passive: the search goes to the users that can connect to us.
    const std::string seen = bobReceives("FSCH " + aliceSid + " +TCP4 TO");
    const std::size_t at = seen.find("FSCH " + aliceSid + " +TCP4 TO");
    ASSERT_NE(at, std::string::npos) << seen;
    // The token sits at offset 18: 5 characters of "FSCH ", 4 of SID, 6 of " +TCP4" and 3 of "
    // TO".
    const std::string token = seen.substr(at + 18, 16);
    EXPECT_TRUE(contains(seen, "FSCH " + aliceSid + " +TCP4 TO" + token + " ANmusic TY2\n")) << seen;
    // The slash at the end of the name marks a folder. It is taken off the path, and the size and
    // root bob gives are dropped: 4096 is listed as 0 and the tth is null.
    bob.send("DRES " + bob.sid() + " " + aliceSid + " FN/share/music/ SI4096 SL2 TR" + std::string(39, 'A') + " TO" + token);
    const std::string r = helper.until([](const std::string &s) { return contains(s, "share\\\\music"); });
    EXPECT_TRUE(contains(r, "\"nick\":\"bob\",\"path\":\"share\\\\music\",\"size\":0,\"tth\":null,\"freeSlots\":2,"
                            "\"totalSlots\":2,\"isDirectory\":true}"))
        << r;
}

TEST_F(HubFeaturesAdc, ConfirmedRegistrationCorrectsOurHubCounts)
{
    // The first advert goes out before the hub asks for the password: it says "normal user".
    connect("member", "letmein");
    // The closing line break shows that the update carries the corrected counts alone and does not
    // repeat the whole INF.
    const std::string update = "BINF " + aliceSid + " HN0 HR1\n";
    EXPECT_TRUE(contains(bobReceives(update), update)) << bob.received();
}

TEST_F(HubFeaturesAdc, ConfirmedOperatorRightsCorrectOurHubCounts)
{
    // An operator account has to be counted under HO, where a registered one counts under HR.
    connect("boss", "chief");
    const std::string update = "BINF " + aliceSid + " HN0 HO1\n";
    EXPECT_TRUE(contains(bobReceives(update), update)) << bob.received();
}

// Logins calling at a steady pace (twenty a second, or every 3.4 s together or at random
// phases), asking again as soon as the application lets them or never coming, all from the
// honest user's own address: the honest passive user, calling every 5 s while it waits, is
// answered within 20 s each of three times.
TEST_F(HubFeaturesAdc, AnHonestCallerIsAnsweredEveryTimeBesideAFloodOfReverseCalls)
{
    // The third value is the number of steps between two calls of one login: at 50 ms a step, 1
    // gives twenty a second and 68 gives 3.4 s. The pause is 15 s where the flooders never come
    // and zero where they do. The last value is non-zero only for the random phases.
    const FloodShape shapes[] = {
        {"one login, every call it makes answered", 1, 1, std::chrono::seconds(0), 0},
        {"six logins every 3.4 s together, answered whenever they call", 6, 68, std::chrono::seconds(0), 0},
        {"eight logins every 3.4 s at random phases, answered whenever they call", 8, 68, std::chrono::seconds(0), 11},
        {"eight logins, twenty calls a second, never coming", 8, 1, std::chrono::seconds(15), 0},
    };
    EXPECT_EQ(jsonField(helper.ask("share", "1 100"), "ok"), "true");
    connect();
    const std::vector<std::string> fields{"SS1000", "SL2", "SUTCP4", "I4127.0.0.1"};
    AdcTestClient honest;
    ASSERT_TRUE(honest.login(hub.port(), "honest", fields));
    std::vector<std::unique_ptr<AdcTestClient>> flooders = loginFlooders(8, fields);
    ASSERT_EQ(flooders.size(), 8u);
    // Eleven are alice, bob, the honest user and eight flooders. All must be listed before the
    // calls start, so that no call comes from a user the helper does not know yet.
    ASSERT_EQ(listedUsers("11"), "11");
    // A reverse call can be answered only with an endpoint of our own; 5555 is the port counted in
    // the answers below.
    EXPECT_EQ(jsonField(helper.ask("active", "127.0.0.1 5555"), "ok"), "true");
    // Kept outside the loop, so tokens go on rising through all shapes and no later call repeats
    // an earlier one's token.
    int token = 0;
    for (const FloodShape &shape : shapes) {
        const std::vector<long> phases = shape.phases(shape.flooders);
        // Counts the connect calls alice sent to the honest user. The search moves on by one
        // character after each match, or it would find the same one forever.
        auto answersToHonest = [&] {
            const std::string seen = honest.received();
            const std::string answer = "DCTM " + aliceSid + " " + honest.sid() + " ADC/1.0 5555 ";
            int n = 0;
            for (std::size_t at = seen.find(answer); at != std::string::npos; at = seen.find(answer, at + 1))
                ++n;
            return n;
        };
        const FloodTally tally = honestBesideFlood(
            helper, "honest", 3, shape.floodPause,
            [&](long step) {
                // The token rises on each step, even one on which nobody calls, and flooders
                // calling on the same step share it.
                ++token;
                for (int i = 0; i < shape.flooders; ++i)
                    if (shape.calls(step, phases[static_cast<std::size_t>(i)]))
                        flooders[static_cast<std::size_t>(i)]->send("DRCM " + flooders[static_cast<std::size_t>(i)]->sid()
                                                                     + " " + aliceSid + " ADC/1.0 f" + std::to_string(token));
            },
            [&] { honest.send("DRCM " + honest.sid() + " " + aliceSid + " ADC/1.0 h" + std::to_string(++token)); },
            answersToHonest);
        std::cout << shape.name << ": honest " << tally.read << " read, " << tally.answered << " answered of "
                  << tally.calls << ", longest wait " << tally.longestWait.count() << " ms\n";
        // A call repeated while the caller's earlier one still waits in the helper's line is
        // folded into it, so not every call is read apart; every answer still comes of a call read.
        EXPECT_LE(tally.read, tally.calls) << shape.name;
        // Answers cannot outnumber the calls read, since each answer is made to a call the
        // application saw.
        EXPECT_GE(tally.read, tally.answered) << shape.name;
        EXPECT_GE(tally.answered, 3) << shape.name;
        EXPECT_LE(tally.longestWait, std::chrono::seconds(20)) << shape.name;
    }
    // The same eight logins serve every shape, which uses the first one, six or eight of them, so
    // they leave only now.
    for (auto &flooder : flooders)
        flooder->leave();
    honest.leave();
}

// Sixty-four logins each send one connect call and leave. An honest passive user, asking to be
// called every 5 s while it waits, is answered within 20 s every time; the connect call an honest
// active user sends with each of those reaches the application within 20 s every time.
TEST_F(HubFeaturesAdc, ABurstOfOneCallEachFromManyLoginsKeepsNoLaterCallerOut)
{
    EXPECT_EQ(jsonField(helper.ask("share", "1 100"), "ok"), "true");
    connect();
    const std::vector<std::string> fields{"SS1000", "SL2", "SUTCP4", "I4127.0.0.1"};
    AdcTestClient honest;
    ASSERT_TRUE(honest.login(hub.port(), "honest", fields));
    AdcTestClient active;
    ASSERT_TRUE(active.login(hub.port(), "active", fields));
    std::vector<std::unique_ptr<AdcTestClient>> flooders = loginFlooders(64, fields);
    ASSERT_EQ(flooders.size(), 64u);
    // Sixty-eight are alice, bob, the honest user, the active user and the sixty-four flooders.
    ASSERT_EQ(listedUsers("68"), "68");
    EXPECT_EQ(jsonField(helper.ask("active", "127.0.0.1 5555"), "ok"), "true");
    CallWaits activeWaits;
    int token = 0;
    auto answersToHonest = [&] {
        const std::string seen = honest.received();
        const std::string answer = "DCTM " + aliceSid + " " + honest.sid() + " ADC/1.0 5555 ";
        int n = 0;
        for (std::size_t at = seen.find(answer); at != std::string::npos; at = seen.find(answer, at + 1))
            ++n;
        return n;
    };
    const FloodTally tally = honestBesideFlood(
        helper, "honest", 4, std::chrono::seconds(15),
        [&](long step) {
            // The burst happens on the first step only; from then on the honest users are alone
            // with what it left behind.
            if (step != 0)
                return;
            // All calls go out before the first login leaves, so the whole burst is sent while
            // every caller is still online.
            for (auto &flooder : flooders)
                flooder->send("DCTM " + flooder->sid() + " " + aliceSid + " ADC/1.0 20001 f" + std::to_string(++token));
            for (auto &flooder : flooders)
                flooder->leave();
        },
        [&] {
            // Both honest users call at the same moment, one asking to be called and one naming
            // port 4000, so both kinds of call meet the same backlog.
            honest.send("DRCM " + honest.sid() + " " + aliceSid + " ADC/1.0 h" + std::to_string(++token));
            active.send("DCTM " + active.sid() + " " + aliceSid + " ADC/1.0 4000 a" + std::to_string(++token));
            activeWaits.called();
        },
        answersToHonest,
        [&](const std::string &status) {
            // A call can stay in later statuses after it was first seen. Counting only while one
            // is waiting keeps it from being counted twice.
            if (activeWaits.waiting() && contains(status, "\"nick\":\"active\""))
                activeWaits.read();
        });
    activeWaits.finish();
    std::cout << "passive: " << tally.read << " read, " << tally.answered << " answered of " << tally.calls
              << ", longest wait " << tally.longestWait.count() << " ms; active: read " << activeWaits.reads()
              << " times, longest wait " << activeWaits.longest().count() << " ms\n";
    // A call made again before the application read it is read once.
    EXPECT_GE(tally.read, 2);
    EXPECT_GE(tally.answered, 2);
    EXPECT_LE(tally.longestWait, std::chrono::seconds(20));
    // The active user's calls are judged apart from the passive user's, since reading one kind in
    // time says nothing of the other.
    EXPECT_GE(activeWaits.reads(), 2);
    EXPECT_LE(activeWaits.longest(), std::chrono::seconds(20));
    honest.leave();
    active.leave();
}
