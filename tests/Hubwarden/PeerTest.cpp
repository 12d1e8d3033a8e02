// Peer brokering: the user's own request through its phases, answers to reverse calls, and
// the calls of other users in both dialects, with everything the application would refuse
// kept out of the reply.
#include "FeatureFixture.h"

#include "Hubwarden/Checks.h"

#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>

using namespace hubtest;
using namespace std::chrono_literals;
using hubbrowser::Browser;

namespace {
const std::string kIntent = "0123456789abcdef0123456789abcdef";
const std::string kIntent2 = "fedcba9876543210fedcba9876543210";
const std::string kCid = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFG";

std::string peerPart(Browser &b)
{
    const std::string r = checkedReply(b);
    const std::size_t at = r.find("\"peerRequest\":");
    return r.substr(at + 14, r.find(",\"share\":", at) - at - 14);
}

void nmdcSession(Browser &b)
{
    enterConnected(b, "alice");
    b.receive("$MyINFO $ALL bob d<X V:1,M:A,H:1/0/0,S:1>$ $c\x01$$5$");
    b.receive("$MyINFO $ALL pat d<X V:1,M:P,H:1/0/0,S:1>$ $c\x11$$5$");
}
}

TEST(HubPeers, RequestRefusals)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    EXPECT_EQ(errorOf([&] { b->requestPeer(kIntent, "bob"); }), "Hub handshake is not complete");
    nmdcSession(*b);
    for (const std::string &bad : {std::string("0123456789ABCDEF0123456789abcdef"), kIntent.substr(1),
                                   std::string("01234567-89ab-cdef-0123-456789abcdef")})
        EXPECT_EQ(errorOf([&] { b->requestPeer(bad, "bob"); }), "Invalid peer request identity") << bad;
    for (const std::string &bad : {std::string("alice"), std::string("b b"), std::string("b|b")})
        EXPECT_EQ(errorOf([&] { b->requestPeer(kIntent, bad); }), "Invalid peer nickname") << bad;
    EXPECT_EQ(errorOf([&] { b->requestPeer(kIntent, "nobody"); }), "No such user on this hub");
    EXPECT_EQ(errorOf([&] { b->requestPeer(kIntent, "pat"); }), "Both are passive: neither can reach the other");
    b->setTls(false, true, "");
    EXPECT_EQ(errorOf([&] { b->requestPeer(kIntent, "bob"); }), "TLS is required but is not available yet");
    b->setTls(true, true, "");
    EXPECT_EQ(errorOf([&] { b->requestPeer(kIntent, "bob"); }), "The source does not support TLS, and TLS is required");
    b->setTls(false, false, "");
    EXPECT_FALSE(b->peerRequestMade);
    EXPECT_EQ(peerPart(*b), "null");
}

TEST(HubPeers, PassiveRequestWaitsThenFails)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    nmdcSession(*b);
    b->requestPeer(kIntent, "bob");
    EXPECT_EQ(takeOutbound(*b), "$RevConnectToMe alice bob|");
    EXPECT_EQ(peerPart(*b), "{\"id\":\"" + kIntent
                                + "\",\"nick\":\"bob\",\"phase\":\"waiting\",\"remainingMs\":15000,\"endpoint\":null,"
                                  "\"secure\":false,\"cid\":null,\"error\":null}");
    EXPECT_EQ(errorOf([&] { b->requestPeer(kIntent2, "bob"); }), "Wait for the peer request and cooldown");
    later(*b, 14999ms);
    EXPECT_NE(peerPart(*b).find("\"phase\":\"waiting\",\"remainingMs\":1,"), std::string::npos);
    later(*b, 1ms);
    EXPECT_EQ(peerPart(*b), "{\"id\":\"" + kIntent
                                + "\",\"nick\":\"bob\",\"phase\":\"failed\",\"remainingMs\":0,\"endpoint\":null,"
                                  "\"secure\":false,\"cid\":null,\"error\":\"The source did not provide a reachable "
                                  "endpoint within fifteen seconds\"}");
    EXPECT_EQ(errorOf([&] { b->requestPeer(kIntent, "bob"); }), "Peer request identity was already used or limit reached");
    EXPECT_EQ(errorOf([&] { b->cancelPeer(kIntent2); }), "Peer request identity does not match");
    b->cancelPeer(kIntent);
    EXPECT_NE(peerPart(*b).find("\"phase\":\"failed\""), std::string::npos);
    b->requestPeer(kIntent2, "bob");
    EXPECT_NE(peerPart(*b).find("\"phase\":\"waiting\""), std::string::npos);
}

TEST(HubPeers, AWaitingRequestIsNeverReportedWithoutTimeLeft)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    nmdcSession(*b);
    b->requestPeer(kIntent, "bob");
    // The clock passes the window between the tick and the peer part of the same reply.
    b->clockSkew += 15s;
    const std::string part = peerPart(*b);
    EXPECT_NE(part.find("\"phase\":\"failed\",\"remainingMs\":0"), std::string::npos) << part;
}

TEST(HubPeers, OffersCompleteAWaitingRequest)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    nmdcSession(*b);
    b->requestPeer(kIntent, "bob");
    b->receive("$ConnectToMe carol alice 10.0.0.5:4000");
    b->receive("$ConnectToMe bob alice 0.1.2.3:4000");
    b->receive("$ConnectToMe bob alice 10.0.0.5:4000S"); // no TLS here
    EXPECT_NE(peerPart(*b).find("\"phase\":\"waiting\""), std::string::npos);
    b->receive("$ConnectToMe bob alice 10.0.0.5:4000");
    EXPECT_EQ(peerPart(*b), "{\"id\":\"" + kIntent
                                + "\",\"nick\":\"bob\",\"phase\":\"offered\",\"remainingMs\":15000,\"endpoint\":{\"ip\":"
                                  "\"10.0.0.5\",\"port\":4000},\"secure\":false,\"cid\":null,\"error\":null}");
    b->cancelPeer(kIntent);
    EXPECT_NE(peerPart(*b).find("\"phase\":\"cancelled\",\"remainingMs\":15000,\"endpoint\":null"), std::string::npos);

    later(*b, 15s);
    b->setTls(true, true, "");
    b->receive("$MyINFO $ALL bob d<X V:1,M:A,H:1/0/0,S:1>$ $c\x11$$5$");
    takeOutbound(*b);
    b->requestPeer(kIntent2, "bob");
    EXPECT_EQ(takeOutbound(*b), "$RevConnectToMe alice bob|");
    b->receive("$ConnectToMe alice 10.0.0.6:4001");
    EXPECT_EQ(peerPart(*b), "{\"id\":\"" + kIntent2
                                + "\",\"nick\":\"bob\",\"phase\":\"failed\",\"remainingMs\":15000,\"endpoint\":null,"
                                  "\"secure\":false,\"cid\":null,\"error\":\"The source offered an unencrypted "
                                  "connection, and TLS is required\"}");
}

TEST(HubPeers, ActiveRequestExpectsUntilCancelled)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    nmdcSession(*b);
    b->setActive("10.0.0.1", 3000);
    takeOutbound(*b);
    b->requestPeer(kIntent, "pat");
    EXPECT_EQ(takeOutbound(*b), "$ConnectToMe pat 10.0.0.1:3000|");
    later(*b, 60s);
    EXPECT_NE(peerPart(*b).find("\"phase\":\"expecting\",\"remainingMs\":0"), std::string::npos);
    EXPECT_EQ(errorOf([&] { b->requestPeer(kIntent2, "pat"); }), "Wait for the peer request and cooldown");
    b->cancelPeer(kIntent);
    b->requestPeer(kIntent2, "pat");
    EXPECT_EQ(errorOf([&] { b->requestPeer("00000000000000000000000000000000", "pat"); }),
              "Wait for the peer request and cooldown");
    b->cancelPeer(kIntent2);
    later(*b, 14s);
    EXPECT_EQ(errorOf([&] { b->requestPeer("00000000000000000000000000000000", "pat"); }),
              "Wait for the peer request and cooldown");
    later(*b, 1s);
    b->requestPeer("00000000000000000000000000000000", "pat");
    b->disconnect();
    EXPECT_NE(peerPart(*b).find("\"phase\":\"failed\",\"remainingMs\":0,\"endpoint\":null,\"secure\":false,\"cid\":null,"
                                "\"error\":\"The hub connection ended before the source replied\""),
              std::string::npos);
}

TEST(HubPeers, NmdcCallsAndAnswers)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    nmdcSession(*b);
    b->receive("$ConnectToMe alice 10.0.0.5:4000");
    EXPECT_TRUE(b->peerCalls.empty()) << "sharing nothing";
    b->slots = 1;
    b->shareBytes = 5;
    b->receive("$ConnectToMe alice 10.0.0.5:4000");
    b->receive("$ConnectToMe alice 10.0.0.5:4001S");
    for (const char *bad : {"0.1.2.3:4000", "224.0.0.1:4000", "240.0.0.1:4000", "10.0.0.5:0", "10.0.0.05:4000",
                            "10.0.0.5", "10.0.0.5:4000:1"})
        b->receive(std::string("$ConnectToMe alice ") + bad);
    b->receive("$ConnectToMe bob alice 10.0.0.7:4002");
    b->receive("$ConnectToMe b|b alice 10.0.0.7:4002");
    b->receive("$ConnectToMe alice alice 10.0.0.7:4002");
    b->receive("$RevConnectToMe bob alice");
    ASSERT_EQ(b->peerCalls.size(), 2u);
    EXPECT_EQ(b->peerCalls[0].jsonValue(),
              "{\"seq\":1,\"kind\":\"connect\",\"nick\":null,\"endpoint\":{\"ip\":\"10.0.0.5\",\"port\":4000},\"secure\":false}");
    EXPECT_EQ(b->peerCalls[1].nick, "bob");

    b->setTls(true, false, "");
    b->setActive("10.0.0.1", 3000);
    const auto callOf = [&](const std::string &kind, const std::string &who) {
        const auto call = std::find_if(b->peerCalls.begin(), b->peerCalls.end(), [&](const hubbrowser::PeerCall &kept) {
            return kept.kind == kind && (kept.nick.empty() ? kept.ip : kept.nick) == who;
        });
        return call == b->peerCalls.end() ? std::string("none") : call->jsonValue();
    };
    // A nameless caller is its address: a new port there replaces its call.
    b->receive("$ConnectToMe alice 10.0.0.5:4001S");
    ASSERT_EQ(b->peerCalls.size(), 2u);
    EXPECT_NE(callOf("connect", "10.0.0.5").find("\"port\":4001},\"secure\":true"), std::string::npos);
    b->receive("$ConnectToMe alice 10.0.0.6:4001S");
    EXPECT_NE(callOf("connect", "10.0.0.6").find("\"secure\":true"), std::string::npos);
    b->receive("$RevConnectToMe bob alice");
    b->receive("$RevConnectToMe b$b alice");
    b->receive("$RevConnectToMe bob carol");
    // Numbered in the order replies will carry them, reverse and connect calls in turn, each by
    // when its caller began to wait: bob called before; how long it waited is told once a reply
    // carries it.
    EXPECT_EQ(callOf("reverse", "bob"), "{\"seq\":1,\"kind\":\"reverse\",\"nick\":\"bob\",\"endpoint\":null,\"secure\":false}");
    for (int i = 0; i < 5; ++i)
        b->receive("$ConnectToMe alice 10.0.1." + std::to_string(i + 1) + ":4000");
    // Nine callers, none read yet: all are kept, and the reply carries the eight oldest.
    ASSERT_EQ(b->peerCalls.size(), 9u);
    EXPECT_EQ(b->peerCalls.front().seq, 1u);
    EXPECT_EQ(b->peerCalls.back().seq, 9u);
    const std::string r = checkedReply(*b);
    EXPECT_NE(r.find("\"peerCalls\":{\"nextSeq\":10,\"calls\":[{\"seq\":1,"), std::string::npos);
    EXPECT_EQ(r.find("{\"seq\":9,"), std::string::npos);

    takeOutbound(*b);
    b->answerPeer("bob");
    EXPECT_EQ(takeOutbound(*b), "$ConnectToMe bob 10.0.0.1:3000|");
    EXPECT_EQ(errorOf([&] { b->answerPeer("nobody"); }), "No such user on this hub");
    b->receive("$RevConnectToMe pat alice");
    later(*b, 1s);
    for (int i = 0; i < 7; ++i)
        b->answerPeer("bob");
    takeOutbound(*b);
    // Eight answers in 10 s: the next waits for room rather than being refused, and the caller
    // that waited longest goes first (pat since its call, bob since its last answer).
    b->answerPeer("bob");
    b->answerPeer("pat");
    EXPECT_EQ(takeOutbound(*b), "");
    later(*b, 10s);
    EXPECT_EQ(takeOutbound(*b), "$ConnectToMe pat 10.0.0.1:3000S|$ConnectToMe bob 10.0.0.1:3000|");
    b->setTls(false, true, "");
    EXPECT_EQ(errorOf([&] { b->answerPeer("bob"); }), "TLS is required but is not available yet");
    b->setTls(true, true, "");
    EXPECT_EQ(errorOf([&] { b->answerPeer("bob"); }), "The peer does not support TLS, and TLS is required");
    b->setPassive();
    EXPECT_EQ(errorOf([&] { b->answerPeer("pat"); }), "Only an active, sharing session can ask a peer to dial it");
    b->setShare(0, 0, 0);
    EXPECT_TRUE(b->peerCalls.empty());
}

// Where the hub tells another user's address ("$UserIP"), that user's reverse calls carry it and
// stand in line by it; an address that cannot be dialled, one told for nobody present, and one
// of a user who left are not kept.
TEST(HubPeers, NmdcReverseCallsCarryTheAddressTheHubTold)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    nmdcSession(*b);
    b->slots = 1;
    b->shareBytes = 5;
    b->setActive("10.0.0.1", 3000);
    b->receive("$MyINFO $ALL sue d<X V:1,M:P,H:1/0/0,S:1>$ $c\x01$$5$");
    b->receive("$UserIP bob 10.0.0.7$$pat 240.0.0.1$$ghost 10.0.0.9$$sue 10.0.0.8$$alice 10.0.0.1");
    b->receive("$UserIP sue 0.0.0.0");
    EXPECT_EQ(b->externalIP, "10.0.0.1");
    std::map<std::string, std::string> told;
    for (const auto &[name, user] : b->users)
        if (!user.address.empty())
            told[name] = user.address;
    EXPECT_EQ(told, (std::map<std::string, std::string>{{"bob", "10.0.0.7"}}));
    b->receive("$MyINFO $ALL bob d<X V:2,M:A,H:1/0/0,S:1>$ $c\x01$$5$");
    EXPECT_EQ(b->users.at("bob").address, "10.0.0.7") << "kept as the user tells more of itself";
    std::string entry;
    b->users.at("bob").appendJson(entry, "bob");
    EXPECT_NE(entry.find(",\"ip\":\"10.0.0.7\""), std::string::npos) << entry;
    b->receive("$RevConnectToMe bob alice");
    b->receive("$RevConnectToMe pat alice");
    b->receive("$RevConnectToMe sue alice");
    ASSERT_EQ(b->peerCalls.size(), 3u);
    EXPECT_EQ(b->peerCalls[0].jsonValue(),
              "{\"seq\":1,\"kind\":\"reverse\",\"nick\":\"bob\",\"endpoint\":null,\"secure\":false,\"address\":\"10.0.0.7\"}");
    EXPECT_EQ(b->peerCalls[1].address, "") << "an address nobody could be dialled at is not told";
    EXPECT_EQ(b->peerCalls[2].address, "") << "an address told again unusable is forgotten";
    EXPECT_EQ(b->callerLine.count("a:10.0.0.7"), 1u);
    EXPECT_EQ(b->callerLine.count("a:10.0.0.9"), 0u);
    takeOutbound(*b);
    b->answerPeer("bob");
    EXPECT_EQ(takeOutbound(*b), "$ConnectToMe bob 10.0.0.1:3000|");

    // Gone, and back without a told address: its calls carry none.
    b->receive("$Quit bob");
    EXPECT_EQ(b->users.count("bob"), 0u);
    b->receive("$MyINFO $ALL bob d<X V:1,M:P,H:1/0/0,S:1>$ $c\x01$$5$");
    later(*b, 2s);
    checkedReply(*b);
    b->receive("$RevConnectToMe bob alice");
    EXPECT_EQ(b->peerCalls.back().nick, "bob");
    EXPECT_EQ(b->peerCalls.back().address, "");
}

TEST(HubPeers, AdcCallsKeepOutWhatTheApplicationRefuses)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder, true);
    enterConnected(*b, "alice");
    b->slots = 1;
    b->shareBytes = 5;
    b->receive("BINF BBBB NIbob I4127.0.0.2 ID" + kCid + " KPSHA256/ABCDEFG SUTCP4");
    b->receive("BINF CCCC NIc$rol I4127.0.0.3 IDCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC");
    b->receive("BINF DDDD NIdan I4240.0.0.1 ID" + kCid);
    b->receive("BINF EEEE NIeve I4127.0.0.5 ID0123456789012345678901234567890123456 KPSHA256/AB\\sCD");

    b->receive("DCTM BBBB AAAB ADCS/0.10 4000 tok1");
    EXPECT_EQ(takeOutbound(*b), "DSTA AAAB BBBB 141 Protocol\\sunsupported TOtok1 PRADCS/0.10\n");
    b->receive("DCTM BBBB AAAB NMDC/1.0 4000 tok1");
    EXPECT_EQ(takeOutbound(*b), "DSTA AAAB BBBB 141 Protocol\\sunsupported TOtok1 PRNMDC/1.0\n");
    b->receive("DCTM BBBB AAAB ADC/1.0 4000 tok\\swith\\sblanks");
    b->receive("DCTM BBBB AAAB ADC/1.0 4000 " + std::string(65, 't'));
    b->receive("DCTM BBBB AAAB ADC/1.0 04000 tok2");
    b->receive("DCTM CCCC AAAB ADC/1.0 4000 tok2");
    b->receive("DCTM DDDD AAAB ADC/1.0 4000 tok2");
    EXPECT_TRUE(b->peerCalls.empty());
    b->receive("DCTM BBBB AAAB ADC/1.0 4000 tok2");
    b->receive("DCTM EEEE AAAB ADC/1.0 4001 tok3");
    ASSERT_EQ(b->peerCalls.size(), 2u);
    EXPECT_EQ(b->peerCalls[0].jsonValue(), "{\"seq\":1,\"kind\":\"connect\",\"nick\":\"bob\",\"endpoint\":{\"ip\":\"127.0.0.2\","
                                           "\"port\":4000},\"secure\":false,\"token\":\"tok2\",\"cid\":\""
                                               + kCid + "\",\"keyprint\":\"SHA256/ABCDEFG\"}");
    EXPECT_EQ(b->peerCalls[1].cid, "") << "a CID outside the Base32 alphabet is left out";
    EXPECT_EQ(b->peerCalls[1].keyprint, "") << "a keyprint with a blank is left out";

    b->receive("DRCM BBBB AAAB ADC/1.0 rtok");
    EXPECT_EQ(b->peerCalls.size(), 2u) << "passive: no reverse calls";
    b->setActive("10.0.0.1", 3000);
    takeOutbound(*b);
    b->receive("DRCM BBBB AAAB ADC/1.0 rtok");
    b->receive("DRCM CCCC AAAB ADC/1.0 rtok");
    b->receive("DRCM DDDD AAAB ADC/1.0 dtok");
    ASSERT_EQ(b->peerCalls.size(), 4u);
    // The caller's address goes with a reverse call; one that could not be dialled stays out.
    const auto reverseOf = [&](const std::string &nick) {
        return std::find_if(b->peerCalls.begin(), b->peerCalls.end(),
                            [&](const hubbrowser::PeerCall &kept) { return kept.kind == "reverse" && kept.nick == nick; })
            ->jsonValue();
    };
    EXPECT_EQ(std::regex_replace(reverseOf("bob"), std::regex("\"seq\":[0-9]+"), "\"seq\":4"),
              "{\"seq\":4,\"kind\":\"reverse\",\"nick\":\"bob\",\"endpoint\":null,\"secure\":false,\"token\":\"rtok\",\"cid\":\""
                  + kCid + "\",\"address\":\"127.0.0.2\"}");
    EXPECT_EQ(std::regex_replace(reverseOf("dan"), std::regex("\"seq\":[0-9]+"), "\"seq\":3"), "{\"seq\":3,\"kind\":\"reverse\",\"nick\":\"dan\",\"endpoint\":null,"
                                           "\"secure\":false,\"token\":\"dtok\",\"cid\":\"" + kCid + "\"}");
    b->answerPeer("bob");
    EXPECT_EQ(takeOutbound(*b), "DCTM AAAB BBBB ADC/1.0 3000 rtok\n");
    b->answerPeer("eve");
    EXPECT_EQ(takeOutbound(*b), "DCTM AAAB EEEE ADC/1.0 3000 T1\n");
    checkedReply(*b);
}

// A peer that asks several times gets each call it makes after the application read the last
// one answered with that call's own token; calls that come together before a reply keep only
// the newest, whose token the answer carries.
TEST(HubPeers, EachAdcRequestIsAnsweredWithItsOwnToken)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder, true);
    enterConnected(*b, "alice");
    b->slots = 1;
    b->setActive("10.0.0.1", 3000);
    b->shareBytes = 5;
    b->receive("BINF BBBB NIbob I4127.0.0.2 ID" + kCid + " SUTCP4");
    takeOutbound(*b);
    for (const char *token : {"r1", "r2", "r3"}) {
        b->receive(std::string("DRCM BBBB AAAB ADC/1.0 ") + token);
        checkedReply(*b);
        ASSERT_EQ(b->peerCalls.size(), 1u);
        b->answerPeer("bob", b->peerCalls.back().token);
    }
    EXPECT_EQ(takeOutbound(*b), "DCTM AAAB BBBB ADC/1.0 3000 r1\nDCTM AAAB BBBB ADC/1.0 3000 r2\n"
                                "DCTM AAAB BBBB ADC/1.0 3000 r3\n");
    for (const char *token : {"r4", "r5", "r6"})
        b->receive(std::string("DRCM BBBB AAAB ADC/1.0 ") + token);
    ASSERT_EQ(b->peerCalls.size(), 1u);
    EXPECT_EQ(b->peerCalls.back().token, "r6");
    EXPECT_EQ(b->peerCalls.back().seq, 4u) << "one number for the calls no reply carried";
    EXPECT_EQ(errorOf([&] { b->answerPeer("bob", "has blank"); }), "Invalid peer token");
    EXPECT_EQ(errorOf([&] { b->answerPeer("bob", std::string(65, 't')); }), "Invalid peer token");
}

TEST(HubPeers, AdcRequestAndOffer)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder, true);
    enterConnected(*b, "alice");
    b->receive("BINF BBBB NIbob I4127.0.0.2 ID" + kCid + " SUTCP4");
    b->receive("BINF EEEE NIeve I4127.0.0.5 ID0123456789012345678901234567890123456 SUTCP4");
    EXPECT_EQ(errorOf([&] { b->requestPeer(kIntent, "eve"); }), "That user has not named an identity");
    b->requestPeer(kIntent, "bob");
    EXPECT_EQ(takeOutbound(*b), "DRCM AAAB BBBB ADC/1.0 " + kIntent + "\n");
    b->receive("DCTM BBBB AAAB ADC/1.0 4000 " + kIntent);
    EXPECT_EQ(peerPart(*b), "{\"id\":\"" + kIntent
                                + "\",\"nick\":\"bob\",\"phase\":\"offered\",\"remainingMs\":15000,\"endpoint\":{\"ip\":"
                                  "\"127.0.0.2\",\"port\":4000},\"secure\":false,\"cid\":\""
                                + kCid + "\",\"error\":null}");
    EXPECT_TRUE(b->peerCalls.empty()) << "an offer is not a call";
}

namespace {
// The numbers of the calls a reply carries, in order: of a command done (`taken`: the
// application takes its state), or of a refusal.
std::vector<std::uint64_t> windowSeqs(Browser &b, bool taken = true)
{
    const std::string r = taken ? checkedReply(b) : b.reply(1, false, "Refused", false, std::nullopt, false, false);
    if (!taken) {
        EXPECT_EQ(conformanceError(r), "") << r.substr(0, 4000);
    }
    const std::size_t at = r.find("\"calls\":[");
    const std::string calls = r.substr(at, r.find("]}", at) - at);
    EXPECT_LE(calls.size(), 1024u + 9u);
    std::vector<std::uint64_t> seqs;
    for (std::size_t p = calls.find("{\"seq\":"); p != std::string::npos; p = calls.find("{\"seq\":", p + 1))
        seqs.push_back(std::stoull(calls.substr(p + 7)));
    return seqs;
}
}

TEST(HubPeers, CallWindowCarriesTheOldestUnreadForASecondThenLetsThemGo)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    nmdcSession(*b);
    b->slots = 1;
    b->shareBytes = 5;
    for (int i = 0; i < 8; ++i)
        b->receive("$ConnectToMe " + std::string(120, static_cast<char>('a' + i)) + " alice 10.0.0." + std::to_string(i + 1)
                   + ":4000");
    ASSERT_EQ(b->peerCalls.size(), 8u);
    // Each call is about 215 bytes, so four fit the 1,024-byte window: the four oldest until
    // replies have carried them for a second, then the four after them.
    const std::vector<std::uint64_t> first{1, 2, 3, 4}, second{5, 6, 7, 8};
    EXPECT_EQ(windowSeqs(*b), first);
    later(*b, 999ms);
    EXPECT_EQ(windowSeqs(*b), first);
    later(*b, 1ms);
    EXPECT_EQ(windowSeqs(*b), second);
    EXPECT_EQ(b->peerCalls.size(), 4u) << "the calls read leave the table";
    // Everything read: nothing is carried again, and a new call is carried alone.
    later(*b, 60s);
    EXPECT_EQ(windowSeqs(*b), std::vector<std::uint64_t>{});
    EXPECT_TRUE(b->peerCalls.empty());
    b->receive("$ConnectToMe " + std::string(120, 'z') + " alice 10.0.0.9:4000");
    EXPECT_EQ(windowSeqs(*b), std::vector<std::uint64_t>{9});
}

TEST(HubPeers, CallNumbersStopWhereNextSeqStillFits)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    nmdcSession(*b);
    b->slots = 1;
    b->shareBytes = 5;
    b->peerCallSeq = Browser::kMaxRevision - 2;
    b->receive("$ConnectToMe alice 10.0.0.5:4000");
    b->receive("$ConnectToMe alice 10.0.0.6:4000");
    ASSERT_EQ(b->peerCalls.size(), 1u);
    EXPECT_EQ(b->peerCalls.back().seq, Browser::kMaxRevision - 1);
    EXPECT_NE(checkedReply(*b).find("\"peerCalls\":{\"nextSeq\":9007199254740991,"), std::string::npos);
}

namespace {
// A string field of one call object in a reply, or empty.
std::string callField(const std::string &object, const std::string &key)
{
    const std::size_t at = object.find("\"" + key + "\":\"");
    if (at == std::string::npos)
        return std::string();
    const std::size_t from = at + key.size() + 4;
    return object.substr(from, object.find('"', from) - from);
}

// The call objects of a reply's "calls" array, each from its "{"seq":" on, in order.
std::vector<std::string> callObjects(const std::string &reply)
{
    const std::size_t at = reply.find("\"calls\":[");
    const std::string calls = reply.substr(at, reply.find("]}", at) - at);
    std::vector<std::string> objects;
    for (std::size_t p = calls.find("{\"seq\":"); p != std::string::npos;) {
        const std::size_t next = calls.find("{\"seq\":", p + 1);
        objects.push_back(calls.substr(p, next == std::string::npos ? std::string::npos : next - p));
        p = next;
    }
    return objects;
}

// One reverse call as the application reads it from a reply.
struct ReadCall {
    std::uint64_t seq = 0;
    std::string nick;
    std::string token;
};

std::vector<ReadCall> reverseCalls(const std::string &reply)
{
    std::vector<ReadCall> read;
    for (const std::string &object : callObjects(reply)) {
        if (object.find("\"kind\":\"reverse\"") != std::string::npos)
            read.push_back({std::stoull(object.substr(7)), callField(object, "nick"), callField(object, "token")});
    }
    return read;
}

// Logins calling beside an honest passive user, played on the helper's own clock for 100 s.
// The application reads a reply every second and asks an answer for each new reverse call of a
// caller whose turn is open: a turn closes at the ask and opens again when the caller comes
// (at once after its answer went out, for those that come back) or 15 s after the ask.
struct FloodShape {
    const char *name;
    bool adc;
    int logins;
    std::chrono::milliseconds every;
    bool comeBack;
    // 0: every login calls in the same instant, just before the honest user; 1: spread evenly
    // over their pace; above 1: phases drawn at random from this seed.
    unsigned phases = 0;
    // One login calling under a new made-up name (a fresh login) each time.
    bool fleet = false;
    // ADC: every login on one address the hub names.
    bool oneAddress = false;
};

struct FloodOutcome {
    int answered = 0;
    std::chrono::milliseconds longestWait{0};
    int floodAnswers = 0;
};

FloodOutcome honestBesideFlood(const FloodShape &shape)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder, shape.adc);
    enterConnected(*b, "alice");
    b->slots = 1;
    b->shareBytes = 5;
    b->setActive("10.0.0.1", 3000);
    std::map<std::string, std::string> nickOfSid;
    auto login = [&](const std::string &nick, int n, bool onOwnAddress) {
        if (shape.adc) {
            const std::string sid = nick == "honest" ? "HHHH" : "F" + std::string(1, char('A' + n / 676 % 26))
                                                                    + char('A' + n / 26 % 26) + char('A' + n % 26);
            std::string cid = kCid;
            cid[0] = static_cast<char>('A' + n % 26);
            cid[1] = static_cast<char>('A' + n / 26 % 26);
            cid[2] = static_cast<char>('A' + n / 676 % 26);
            b->receive("BINF " + sid + " NI" + nick + " I4127.0." + (onOwnAddress ? "2." + std::to_string(n % 250 + 1) : "1.1")
                       + " ID" + cid + " SUTCP4");
            nickOfSid[sid] = nick;
            return "DRCM " + sid + " AAAB ADC/1.0 t";
        }
        b->receive("$MyINFO $ALL " + nick + " d<X V:1,M:P,H:1/0/0,S:1>$ $c\x01$$5$");
        return "$RevConnectToMe " + nick + " alice";
    };
    const std::string honestLine = login("honest", 999, true);
    std::vector<std::string> lines;
    for (int i = 0; i < shape.logins; ++i)
        lines.push_back(login("flood" + std::to_string(i), i, !shape.oneAddress));
    takeOutbound(*b);

    std::vector<std::chrono::milliseconds> phase(static_cast<std::size_t>(shape.logins));
    std::mt19937 random(shape.phases);
    // On the 50 ms steps of the play.
    for (int i = 0; i < shape.logins; ++i) {
        const long long ms = shape.phases == 0   ? shape.every.count() - 100 % shape.every.count()
                             : shape.phases == 1 ? shape.every.count() * i / shape.logins
                                                 : static_cast<long long>(random() % static_cast<unsigned>(shape.every.count()));
        phase[static_cast<std::size_t>(i)] = std::chrono::milliseconds(ms / 50 * 50);
    }

    FloodOutcome outcome;
    std::uint64_t seen = 0;
    std::map<std::string, std::chrono::milliseconds> turnOpensAt;
    // Since when the honest user has called without an answer; negative while it is not waiting.
    std::chrono::milliseconds honestWaitsSince{-1};
    std::chrono::milliseconds nextHonest = 10s;
    int fresh = 0;
    const auto step = 50ms;
    for (auto at = step; at <= 100s; at += step) {
        later(*b, step);
        for (int i = 0; i < shape.logins; ++i)
            if (at >= phase[static_cast<std::size_t>(i)] && (at - phase[static_cast<std::size_t>(i)]) % shape.every == 0ms)
                b->receive(lines[static_cast<std::size_t>(i)] + (shape.adc ? std::to_string(at.count()) : ""));
        if (shape.fleet && at % 1200ms == 0ms) {
            ++fresh;
            b->receive(login("fresh" + std::to_string(fresh), 300 + fresh, !shape.oneAddress)
                       + (shape.adc ? std::to_string(at.count()) : ""));
        }
        // The honest user calls every 5 s while it waits, and 5 s after each answer.
        if (at == nextHonest) {
            if (honestWaitsSince < 0ms)
                honestWaitsSince = at;
            b->receive(honestLine + (shape.adc ? "h" + std::to_string(at.count()) : ""));
            nextHonest = at + 5s;
        }
        if (at % 1000ms == 0ms)
            for (const ReadCall &call : reverseCalls(checkedReply(*b))) {
                if (call.seq <= seen)
                    continue;
                seen = call.seq;
                if (turnOpensAt[call.nick] > at)
                    continue;
                if (errorOf([&] { b->answerPeer(call.nick, call.token); }).empty())
                    turnOpensAt[call.nick] = at + 15s;
            }
        // What went out to the hub: the answered callers come back at once, if they come.
        const std::string sent = takeOutbound(*b);
        for (std::size_t p = 0; (p = sent.find(shape.adc ? "DCTM AAAB " : "$ConnectToMe ", p)) != std::string::npos; ++p) {
            const std::size_t from = p + (shape.adc ? 10 : 13);
            const std::string who = shape.adc ? nickOfSid[sent.substr(from, 4)] : sent.substr(from, sent.find(' ', from) - from);
            if (who == "honest") {
                ++outcome.answered;
                if (honestWaitsSince >= 0ms)
                    outcome.longestWait = std::max(outcome.longestWait, at - honestWaitsSince);
                honestWaitsSince = -1ms;
                turnOpensAt[who] = at;
                nextHonest = at + 5s;
            } else {
                ++outcome.floodAnswers;
                if (shape.comeBack)
                    turnOpensAt[who] = at;
            }
        }
    }
    if (honestWaitsSince >= 0ms)
        outcome.longestWait = std::max(outcome.longestWait, 100s - honestWaitsSince);
    return outcome;
}
}

// Logins calling at any steady pace, together or at random phases, coming back at once or never,
// and fleets of fresh logins: the honest passive user, calling every 5 s while it waits, is
// answered within 20 s every time, and keeps being answered.
TEST(HubPeers, AnHonestCallerIsAnsweredWithinTwentySecondsBesideAnyFloodOfCalls)
{
    std::vector<FloodShape> shapes;
    for (const bool adc : {false, true})
        for (const int logins : {4, 6, 8})
            for (const auto every : {3400ms, 1000ms, 50ms})
                for (const unsigned phases : {0u, 1u, 7u, 12345u})
                    for (const bool comeBack : {true, false})
                        shapes.push_back({adc ? "ADC" : "NMDC", adc, logins, every, comeBack, phases});
    shapes.push_back({"NMDC, a fleet of fresh logins", false, 0, 1000ms, true, 0, true});
    shapes.push_back({"ADC, a fleet of fresh logins on one address", true, 0, 1000ms, true, 0, true, true});
    shapes.push_back({"ADC, eight logins on one address", true, 8, 3400ms, true, 0, false, true});
    for (const FloodShape &shape : shapes) {
        const FloodOutcome outcome = honestBesideFlood(shape);
        const std::string name = std::string(shape.name) + ", " + std::to_string(shape.logins) + " logins every "
                                 + std::to_string(shape.every.count()) + " ms, phases " + std::to_string(shape.phases)
                                 + (shape.comeBack ? ", coming back" : ", never coming");
        EXPECT_LE(outcome.longestWait, 20s) << name;
        EXPECT_GE(outcome.answered, 4) << name;
        if (outcome.longestWait > 20s || outcome.answered < 4)
            std::cout << name << ": honest answered " << outcome.answered << " times, longest wait "
                      << outcome.longestWait.count() << " ms; flood answered " << outcome.floodAnswers << " times\n";
    }
}

namespace {
// One call as the application reads it from a reply: who (the nickname, or for a nameless call
// its endpoint's address) and what kind.
struct SeenCall {
    std::uint64_t seq = 0;
    bool reverse = false;
    std::string who;
    std::string token;
};

std::vector<SeenCall> seenCalls(const std::string &reply)
{
    std::vector<SeenCall> seen;
    for (const std::string &object : callObjects(reply)) {
        const std::string nick = callField(object, "nick");
        seen.push_back({std::stoull(object.substr(7)), object.find("\"kind\":\"reverse\"") != std::string::npos,
                        nick.empty() ? callField(object, "ip") : nick, callField(object, "token")});
    }
    return seen;
}

// The application on the helper's clock: it takes a reply every second, handles each call
// numbered above the last it handled, and asks an answer for a reverse call whose caller's turn
// is open (closed 15 s after an answer was asked).
struct ReadingApplication {
    Browser &b;
    std::uint64_t handled = 0;
    std::map<std::string, std::chrono::milliseconds> turnOpensAt;
    std::vector<std::string> read;

    void take(std::chrono::milliseconds at)
    {
        read.clear();
        for (const SeenCall &call : seenCalls(checkedReply(b))) {
            if (call.seq <= handled)
                continue;
            handled = call.seq;
            read.push_back(call.who);
            if (!call.reverse || turnOpensAt[call.who] > at)
                continue;
            if (errorOf([&] { b.answerPeer(call.who, call.token); }).empty())
                turnOpensAt[call.who] = at + 15s;
        }
    }
    bool wasRead(const std::string &who) const { return std::find(read.begin(), read.end(), who) != read.end(); }
};

// Whether what went out to the hub answers `nick` (its SID on ADC).
bool answers(const std::string &sent, bool adc, const std::string &nickOrSid)
{
    return sent.find(adc ? "DCTM AAAB " + nickOrSid + " " : "$ConnectToMe " + nickOrSid + " ") != std::string::npos;
}

std::string adcCid(int n)
{
    std::string cid = kCid;
    cid[0] = static_cast<char>('A' + n % 26);
    cid[1] = static_cast<char>('A' + n / 26 % 26);
    cid[2] = static_cast<char>('A' + n / 676 % 26);
    return cid;
}

std::string adcSid(int n)
{
    return std::string("F") + char('A' + n / 676 % 26) + char('A' + n / 26 % 26) + char('A' + n % 26);
}

std::unique_ptr<Browser> sharingSession(TestProfileFolder &folder, bool adc)
{
    auto b = makeBrowser(folder, adc);
    enterConnected(*b, "alice");
    b->slots = 1;
    b->shareBytes = 5;
    b->setActive("10.0.0.1", 3000);
    return b;
}
}

// The application takes the state of the replies to commands done, never of a refusal's: the
// calls a refusal carries are read by nobody, and wait for the next reply it takes, however long
// after (within the 10 s a call waits); a reply taken lets them go a second later.
TEST(HubPeers, ARefusalsReplyLeavesItsCallsForTheNextReplyTaken)
{
    struct Reply {
        std::chrono::milliseconds after; // since the reply before (the calls come at 0)
        bool taken;
        std::vector<std::uint64_t> carries;
    };
    const std::vector<std::uint64_t> all{1, 2, 3}, none;
    const struct {
        const char *name;
        std::vector<Reply> replies;
    } cases[] = {
        {"taken, then a second later", {{0ms, true, all}, {1s, true, none}}},
        {"refused, then taken two seconds later", {{0ms, false, all}, {2s, true, all}, {1s, true, none}}},
        {"refused three times within a second, then taken five seconds later",
         {{0ms, false, all}, {500ms, false, all}, {400ms, false, all}, {5s, true, all}, {1s, true, none}}},
        {"refused, taken, then refused and taken a second after that",
         {{0ms, false, all}, {500ms, true, all}, {500ms, false, all}, {500ms, true, none}}},
        {"refused until the calls are too old to be taken", {{0ms, false, all}, {9s, false, all}, {1s, true, none}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestProfileFolder folder;
        auto b = sharingSession(folder, false);
        for (int i = 0; i < 3; ++i)
            b->receive("$ConnectToMe alice 11.0.0." + std::to_string(i + 1) + ":4000");
        for (const Reply &r : c.replies) {
            later(*b, r.after);
            EXPECT_EQ(windowSeqs(*b, r.taken), r.carries)
                << (r.taken ? "taken" : "refused") << " after " << r.after.count() << " ms";
        }
    }
}

// One login sends 64 nameless connect calls once, each naming another made-up address (on ADC:
// 64 logins on 64 addresses call once and leave). An honest passive caller and an honest active
// caller, calling every 5 s while they wait and 5 s after being served, are each answered (the
// passive) and read (the active, which the application then dials) within 20 s every time.
TEST(HubPeers, OneBurstOfNamelessCallsKeepsNoLaterCallerWaitingPastTwentySeconds)
{
    for (const bool adc : {false, true}) {
        SCOPED_TRACE(adc ? "ADC" : "NMDC");
        TestProfileFolder folder;
        auto b = sharingSession(folder, adc);
        std::string passiveLine, activeLine;
        if (adc) {
            b->receive("BINF HHHH NIhonest I4127.0.2.1 ID" + adcCid(900) + " SUTCP4");
            b->receive("BINF GGGG NIactive I4127.0.3.1 ID" + adcCid(901) + " SUTCP4");
            passiveLine = "DRCM HHHH AAAB ADC/1.0 h";
            activeLine = "DCTM GGGG AAAB ADC/1.0 4000 a";
            for (int i = 0; i < 64; ++i)
                b->receive("BINF " + adcSid(i) + " NIflood" + std::to_string(i) + " I410.9." + std::to_string(i + 1)
                           + ".1 ID" + adcCid(i) + " SUTCP4");
            for (int i = 0; i < 64; ++i)
                b->receive("DCTM " + adcSid(i) + " AAAB ADC/1.0 20001 t" + std::to_string(i));
            for (int i = 0; i < 64; ++i)
                b->receive("IQUI " + adcSid(i));
        } else {
            b->receive("$MyINFO $ALL honest d<X V:1,M:P,H:1/0/0,S:1>$ $c\x01$$5$");
            passiveLine = "$RevConnectToMe honest alice";
            activeLine = "$ConnectToMe alice 10.0.0.3:4000";
            std::string burst;
            for (int i = 0; i < 64; ++i)
                burst += "$ConnectToMe alice 10.9." + std::to_string(i + 1) + ".1:20001|";
            b->receive(burst.substr(0, burst.size() - 1));
        }
        takeOutbound(*b);
        ReadingApplication application{*b};
        struct Honest {
            std::string line;
            std::chrono::milliseconds nextCall{1s};
            std::optional<std::chrono::milliseconds> waitsSince;
            std::chrono::milliseconds longestWait{0};
            int served = 0;
            void serve(std::chrono::milliseconds at)
            {
                ++served;
                longestWait = std::max(longestWait, at - *waitsSince);
                waitsSince.reset();
                nextCall = at + 5s;
            }
        } passive{passiveLine}, active{activeLine};
        for (auto at = 50ms; at <= 60s; at += 50ms) {
            later(*b, 50ms);
            for (Honest *honest : {&passive, &active})
                if (at == honest->nextCall) {
                    if (!honest->waitsSince)
                        honest->waitsSince = at;
                    b->receive(honest->line + (adc ? std::to_string(at.count()) : ""));
                    honest->nextCall = at + 5s;
                }
            if (at % 1000ms == 0ms) {
                application.take(at);
                if (active.waitsSince && application.wasRead(adc ? "active" : "10.0.0.3"))
                    active.serve(at);
            }
            if (answers(takeOutbound(*b), adc, adc ? "HHHH" : "honest") && passive.waitsSince)
                passive.serve(at);
        }
        for (const Honest *honest : {&passive, &active}) {
            if (honest->waitsSince) {
                EXPECT_LE(60s - *honest->waitsSince, 20s) << honest->line;
            }
            EXPECT_LE(honest->longestWait, 20s) << honest->line;
            EXPECT_GE(honest->served, 3) << honest->line;
        }
    }
}

// Nobody hostile: callers who call once, are answered and go. However many came before, the
// next caller is read and answered at once, after a quiet minute too; two minutes after the last
// call, the helper holds no call, no place in line and no answer.
TEST(HubPeers, CallersWhoCameAndWentNeverKeepANewCallerOut)
{
    const struct {
        const char *name;
        int before;
        std::chrono::milliseconds quiet;
    } shapes[] = {
        {"100 callers one after another", 100, 0ms},
        {"64 callers, then a quiet minute", 64, 60s},
        {"1,100 callers one after another", 1100, 0ms},
    };
    for (const bool adc : {false, true})
        for (const auto &shape : shapes) {
            SCOPED_TRACE(std::string(adc ? "ADC, " : "NMDC, ") + shape.name);
            TestProfileFolder folder;
            auto b = sharingSession(folder, adc);
            ReadingApplication application{*b};
            auto call = [&](int n) {
                const std::string nick = "user" + std::to_string(n);
                if (adc) {
                    b->receive("BINF " + adcSid(n) + " NI" + nick + " I4127.0." + std::to_string(n / 250 + 1) + "."
                               + std::to_string(n % 250 + 1) + " ID" + adcCid(n) + " SUTCP4");
                    b->receive("DRCM " + adcSid(n) + " AAAB ADC/1.0 t" + std::to_string(n));
                } else {
                    b->receive("$MyINFO $ALL " + nick + " d<X V:1,M:P,H:1/0/0,S:1>$ $c\x01$$5$");
                    b->receive("$RevConnectToMe " + nick + " alice");
                }
                return adc ? adcSid(n) : nick;
            };
            // One caller every 2 s, each answered within the 2 s.
            std::chrono::milliseconds at{0};
            int answered = 0;
            for (int n = 0; n < shape.before; ++n) {
                const std::string who = call(n);
                bool done = false;
                for (int s = 0; s < 2; ++s) {
                    later(*b, 1s);
                    at += 1s;
                    application.take(at);
                    done = answers(takeOutbound(*b), adc, who) || done;
                }
                answered += done;
                if (adc)
                    b->receive("IQUI " + adcSid(n));
            }
            EXPECT_EQ(answered, shape.before);
            later(*b, shape.quiet);
            at += shape.quiet;
            const std::string newcomer = call(5000);
            std::optional<std::chrono::milliseconds> answeredAfter;
            for (auto waited = 1s; waited <= 20s && !answeredAfter; waited += 1s) {
                later(*b, 1s);
                application.take(at + waited);
                if (answers(takeOutbound(*b), adc, newcomer))
                    answeredAfter = waited;
            }
            ASSERT_TRUE(answeredAfter.has_value()) << "the newcomer after " << shape.before << " callers was never answered";
            EXPECT_LE(*answeredAfter, 2s);
            later(*b, 120s);
            checkedReply(*b);
            EXPECT_TRUE(b->peerCalls.empty());
            EXPECT_TRUE(b->callerLine.empty());
            EXPECT_TRUE(b->queuedAnswers.empty());
        }
}

// Unread reverse calls fill their share of the table: the call that would be read last goes, the
// one whose caller began to wait last, newcomer or not; a caller calling again keeps the wait of
// its first call. Connect calls have a share of their own. Waiting answers: when 64 wait, the
// address holding the most gives up the one that would go out last.
TEST(HubPeers, AFullShareGivesUpTheCallReadLastAndWaitingAnswersTheAddressHoldingTheMost)
{
    TestProfileFolder folder;
    auto b = sharingSession(folder, true);
    // Forty-two logins on one address, then thirty on thirty addresses of their own, each calling
    // once, then again, before any reply carried a call.
    for (const int round : {0, 1})
        for (int n = 0; n < 72; ++n) {
            const std::string address = n < 42 ? "127.0.9.9" : "127.0.8." + std::to_string(n);
            if (round == 0)
                b->receive("BINF " + adcSid(n) + " NIuser" + std::to_string(n) + " I4" + address + " ID" + adcCid(n) + " SUTCP4");
            b->receive("DRCM " + adcSid(n) + " AAAB ADC/1.0 t" + std::to_string(n));
            later(*b, 10ms);
        }
    ASSERT_EQ(b->peerCalls.size(), 16u);
    std::set<std::string> kept;
    for (const hubbrowser::PeerCall &call : b->peerCalls)
        kept.insert(call.nick);
    for (int n = 0; n < 16; ++n)
        EXPECT_EQ(kept.count("user" + std::to_string(n)), 1u) << n;
    b->receive("DCTM " + adcSid(50) + " AAAB ADC/1.0 4000 c50");
    EXPECT_EQ(b->peerCalls.size(), 17u) << "a connect call takes a place of its own share";

    // Eight answers spend the budget; 64 wait, 34 of them for the shared address.
    for (int n = 0; n < 72; ++n)
        b->answerPeer("user" + std::to_string(n), "t" + std::to_string(n));
    ASSERT_EQ(b->queuedAnswers.size(), 64u);
    b->receive("BINF FZZZ NInewcomer I4127.0.7.1 ID" + adcCid(999) + " SUTCP4");
    EXPECT_EQ(errorOf([&] { b->answerPeer("newcomer", "tn"); }), "");
    ASSERT_EQ(b->queuedAnswers.size(), 64u);
    std::size_t shared = 0;
    bool newcomerWaits = false;
    for (const auto &queued : b->queuedAnswers) {
        shared += queued.addressKey == "a:127.0.9.9";
        newcomerWaits = newcomerWaits || queued.nick == "newcomer";
    }
    EXPECT_TRUE(newcomerWaits);
    EXPECT_EQ(shared, 33u) << "the shared address gave one up";
}

// Streams of one-shot callers faster than replies carry calls: one login sending nameless connect
// calls, each naming a new made-up address, or calls under ever new nicknames (or a thousand
// nicknames in turn), 32 or 64 a second. The honest passive and active callers call every 5 s
// while they wait and 5 s after being served; a caller's wait counts from its first call, a full
// share gives up the call whose wait began last, so each is read (and the passive one answered)
// within 20 s of its first call, every time, beside the streams of new callers.
TEST(HubPeers, AStreamOfOneShotCallersPushesOutNoCallerThatCallsAgain)
{
    const struct {
        const char *name;
        bool nicknames;
        int perSecond;
        int inTurn = 0; // the callers it goes round (0: a new one each time)
    } shapes[] = {
        {"nameless calls to made-up addresses, 32 a second", false, 32},
        {"nameless calls to made-up addresses, 64 a second", false, 64},
        {"calls under new nicknames, 32 a second", true, 32},
        {"calls under a thousand nicknames in turn, 32 a second", true, 32, 1000},
    };
    for (const auto &shape : shapes) {
        SCOPED_TRACE(shape.name);
        TestProfileFolder folder;
        auto b = sharingSession(folder, false);
        b->receive("$MyINFO $ALL honest d<X V:1,M:P,H:1/0/0,S:1>$ $c\x01$$5$");
        takeOutbound(*b);
        ReadingApplication application{*b};
        struct Honest {
            std::string line;
            std::chrono::milliseconds nextCall{1s};
            std::optional<std::chrono::milliseconds> waitsSince;
            std::chrono::milliseconds longestWait{0};
            int served = 0;
            // Its calls come at moments of their own, not in step with the replies.
            std::chrono::milliseconds every{5000};
        } passive{"$RevConnectToMe honest alice", 1s, {}, 0ms, 0, 5313ms}, active{"$ConnectToMe alice 10.0.0.3:4000", 1s, {}, 0ms, 0, 5571ms};
        const auto serve = [](Honest &h, std::chrono::milliseconds at) {
            ++h.served;
            h.longestWait = std::max(h.longestWait, at - *h.waitsSince);
            h.waitsSince.reset();
            h.nextCall = at + h.every;
        };
        int made = 0;
        const auto step = std::chrono::milliseconds(1000 / shape.perSecond);
        for (auto at = step; at <= 90s; at += step) {
            later(*b, step);
            ++made;
            if (shape.inTurn != 0)
                made = made % shape.inTurn + 1;
            if (shape.nicknames)
                b->receive("$RevConnectToMe flood" + std::to_string(made) + " alice");
            else
                b->receive("$ConnectToMe alice 10." + std::to_string(9 + made / 62500) + "." + std::to_string(made / 250 % 250 + 1)
                           + "." + std::to_string(made % 250 + 1) + ":20001");
            for (Honest *h : {&passive, &active})
                if (at >= h->nextCall) {
                    if (!h->waitsSince)
                        h->waitsSince = at;
                    b->receive(h->line);
                    h->nextCall = at + h->every;
                }
            if (at % 1000ms < step) {
                application.take(at);
                if (active.waitsSince && application.wasRead("10.0.0.3"))
                    serve(active, at);
            }
            if (answers(takeOutbound(*b), false, "honest") && passive.waitsSince) {
                serve(passive, at);
                // It comes at once: its turn reopens.
                application.turnOpensAt["honest"] = at;
            }
        }
        for (const Honest *h : {&passive, &active}) {
            // Nicknames in turn come back every 15.6 s (the stream takes every other one): 500
            // logins that each keep calling, far past the nine reverse callers a hub's budget
            // holds. The passive caller takes its turn among them, one wait counted from its first
            // call like theirs: read about once a minute.
            const bool pastTheBudget = shape.inTurn != 0 && h == &passive;
            const auto bound = pastTheBudget ? 70s : 20s;
            if (h->waitsSince) {
                EXPECT_LE(90s - *h->waitsSince, bound) << h->line;
            }
            EXPECT_LE(h->longestWait, bound) << h->line;
            EXPECT_GE(h->served, pastTheBudget ? 1 : 5) << h->line;
            std::cout << shape.name << ": " << h->line << " served " << h->served << " times, longest wait "
                      << h->longestWait.count() << " ms\n";
        }
    }
}

// A nameless connect call naming the address the hub told a present user is at carries that
// address, so the application counts its dials as that user's: one naming an address told for
// nobody present, or that of a user who left, carries none.
TEST(HubPeers, NamelessConnectCallsAtAToldAddressCarryIt)
{
    TestProfileFolder folder;
    auto b = sharingSession(folder, false);
    b->receive("$MyINFO $ALL bob d<X V:1,M:A,H:1/0/0,S:1>$ $c\x01$$5$");
    b->receive("$UserIP bob 10.0.0.7$$ghost 10.0.0.9$$");
    b->receive("$ConnectToMe alice 10.0.0.7:4000");
    b->receive("$ConnectToMe alice 10.0.0.9:4000");
    ASSERT_EQ(b->peerCalls.size(), 2u);
    EXPECT_EQ(b->peerCalls[0].jsonValue(),
              "{\"seq\":1,\"kind\":\"connect\",\"nick\":null,\"endpoint\":{\"ip\":\"10.0.0.7\",\"port\":4000},\"secure\":false,"
              "\"address\":\"10.0.0.7\"}");
    EXPECT_EQ(b->peerCalls[1].address, "") << "an address told for nobody present";
    checkedReply(*b);
    b->receive("$Quit bob");
    b->receive("$ConnectToMe alice 10.0.0.7:4001");
    const auto again = std::find_if(b->peerCalls.begin(), b->peerCalls.end(), [](const auto &call) { return call.port == 4001; });
    ASSERT_NE(again, b->peerCalls.end());
    EXPECT_EQ(again->address, "") << "the user told there has left";
    checkedReply(*b);
}

// One login sends 32 nameless connect calls a second, each naming a new made-up address; an
// honest active user, at the address the hub told us it is at, calls every 15 s or every 5 s.
// The stream's calls are one source of the connect share together, the user's are its own: each
// of the user's calls is read within two replies, its first included, never dropped as the newest.
TEST(HubPeers, ANamelessStreamNeverTakesTheConnectSharePlaceOfAUserAtItsToldAddress)
{
    for (const auto every : {15000ms, 5000ms}) {
        SCOPED_TRACE(every.count());
        TestProfileFolder folder;
        auto b = sharingSession(folder, false);
        b->receive("$MyINFO $ALL honest d<X V:1,M:A,H:1/0/0,S:1>$ $c\x01$$5$");
        b->receive("$UserIP honest 10.0.0.3$$");
        takeOutbound(*b);
        ReadingApplication application{*b};
        int calls = 0;
        int read = 0;
        // When the call not yet read was made; negative while none waits.
        std::chrono::milliseconds calledAt{-1};
        std::chrono::milliseconds longest{0};
        int made = 0;
        const auto step = 1000ms / 32;
        for (auto at = step; at <= 90s; at += step) {
            later(*b, step);
            ++made;
            b->receive("$ConnectToMe alice 10.9." + std::to_string(made / 250 % 250 + 1) + "." + std::to_string(made % 250 + 1)
                       + ":20001");
            // Its calls come at moments of their own, not in step with the replies.
            if (at >= 3s && at <= 80s && (at - 3s) % every < step) {
                b->receive("$ConnectToMe alice 10.0.0.3:4000");
                ++calls;
                if (calledAt < 0ms)
                    calledAt = at;
            }
            if (at % 1000ms < step) {
                application.take(at);
                if (calledAt >= 0ms && application.wasRead("10.0.0.3")) {
                    ++read;
                    longest = std::max(longest, at - calledAt);
                    calledAt = -1ms;
                }
            }
        }
        EXPECT_EQ(read, calls);
        // Behind at most the fifteen older calls of the share: two replies.
        EXPECT_LE(longest, 3500ms);
        std::cout << "every " << every.count() << " ms: read " << read << " of " << calls << " calls, longest " << longest.count()
                  << " ms\n";
    }
}

// Of the 8 calls a second that replies carry, a stream of one-shot callers (a new nickname on a
// new address each time, 32 a second) takes at most three while callers that keep calling wait:
// a caller calling again, and a newcomer behind the address of a caller that keeps calling (users
// behind one router), are carried by the next reply. Beside eight logins that never stop calling,
// a newcomer's first call is still carried by the next reply.
TEST(HubPeers, CallersThatKeepCallingAndTheirAddressGoBeforeAStreamOfOneShotCallers)
{
    const struct {
        const char *name;
        bool stream; // the one-shot stream, else eight logins calling every 50 ms
        const char *caller;
    } cases[] = {
        {"a caller calling again beside the stream", true, "keeper"},
        {"a newcomer beside eight logins that never stop calling", false, "newcomer"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestProfileFolder folder;
        auto b = sharingSession(folder, true);
        int n = 0;
        const auto login = [&](const std::string &nick, const std::string &address) {
            const std::string sid = adcSid(n);
            b->receive("BINF " + sid + " NI" + nick + " I4" + address + " ID" + adcCid(n) + " SUTCP4");
            ++n;
            return sid;
        };
        const std::string keeper = login("keeper", "127.0.2.1");
        const std::string sibling = login("sibling", "127.0.2.1");
        const std::string newcomer = login("newcomer", "127.0.3.1");
        std::vector<std::string> loops;
        for (int i = 0; !c.stream && i < 8; ++i)
            loops.push_back(login("loop" + std::to_string(i), "127.0.4." + std::to_string(i + 1)));
        ReadingApplication application{*b};
        const auto call = [&](const std::string &sid) { b->receive("DRCM " + sid + " AAAB ADC/1.0 t" + std::to_string(n++)); };
        // The caller under test calls at 6.3 s (the keeper, calling every 2 s, at 6.2 s).
        const std::chrono::milliseconds calledAt = std::string(c.caller) == "keeper" ? 6200ms : 6300ms;
        std::optional<std::chrono::milliseconds> readAt;
        for (auto at = 50ms; at <= 12s && !readAt; at += 50ms) {
            later(*b, 50ms);
            if (at % 2000ms == 200ms)
                call(keeper);
            if (at == 6300ms && std::string(c.caller) != "keeper")
                call(std::string(c.caller) == "sibling" ? sibling : newcomer);
            for (const std::string &sid : loops)
                call(sid);
            for (int k = 0; c.stream && at >= 1s && k < 2 - (at % 100ms == 0ms); ++k) {
                const int m = n;
                const std::string sid = login("oneshot" + std::to_string(m), "127.1." + std::to_string(m / 250 % 250) + "."
                                                                                 + std::to_string(m % 250 + 1));
                call(sid);
                b->receive("IQUI " + sid);
            }
            if (at % 1000ms == 0ms) {
                application.take(at);
                if (at > calledAt && application.wasRead(c.caller))
                    readAt = at;
            }
        }
        ASSERT_TRUE(readAt.has_value());
        // Beside the stream the keeper's call at 6.2 s, the newest wait, gives way; its next, two
        // seconds later, counts its wait from there and is read by the next reply. Beside the eight
        // logins, whose waits began before the newcomer's, it is read by the second reply.
        EXPECT_LE(*readAt, c.stream ? 10s : 8s) << "read " << (*readAt - calledAt).count() << " ms after its call";
    }
}
