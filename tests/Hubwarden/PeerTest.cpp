// Peer brokering: the user's own request through its phases, answers to reverse calls, and
// the calls of other users in both dialects, with everything the application would refuse
// kept out of the reply.
#include "FeatureFixture.h"

#include "Hubwarden/Checks.h"

#include <iostream>
#include <map>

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
    b->receive("$ConnectToMe alice 10.0.0.5:4001S");
    EXPECT_TRUE(b->peerCalls.back().secure);
    b->receive("$RevConnectToMe bob alice");
    b->receive("$RevConnectToMe b$b alice");
    b->receive("$RevConnectToMe bob carol");
    EXPECT_EQ(b->peerCalls.back().jsonValue(), "{\"seq\":4,\"kind\":\"reverse\",\"nick\":\"bob\",\"endpoint\":null,\"secure\":false}");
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
    for (int i = 0; i < 7; ++i)
        b->answerPeer("bob");
    EXPECT_EQ(errorOf([&] { b->answerPeer("bob"); }), "Too many peers answered in a short time");
    later(*b, 10s);
    b->answerPeer("pat");
    EXPECT_EQ(takeOutbound(*b).substr(0, 40), "$ConnectToMe bob 10.0.0.1:3000|$ConnectT");
    b->setTls(false, true, "");
    EXPECT_EQ(errorOf([&] { b->answerPeer("bob"); }), "TLS is required but is not available yet");
    b->setTls(true, true, "");
    EXPECT_EQ(errorOf([&] { b->answerPeer("bob"); }), "The peer does not support TLS, and TLS is required");
    b->setPassive();
    EXPECT_EQ(errorOf([&] { b->answerPeer("pat"); }), "Only an active, sharing session can ask a peer to dial it");
    b->setShare(0, 0, 0);
    EXPECT_TRUE(b->peerCalls.empty());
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
    EXPECT_EQ(b->peerCalls[2].jsonValue(),
              "{\"seq\":3,\"kind\":\"reverse\",\"nick\":\"bob\",\"endpoint\":null,\"secure\":false,\"token\":\"rtok\",\"cid\":\""
                  + kCid + "\",\"address\":\"127.0.0.2\"}");
    EXPECT_EQ(b->peerCalls[3].jsonValue(), "{\"seq\":4,\"kind\":\"reverse\",\"nick\":\"dan\",\"endpoint\":null,"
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
// The numbers of the calls a reply carries, in order.
std::vector<std::uint64_t> windowSeqs(Browser &b)
{
    const std::string r = checkedReply(b);
    const std::size_t at = r.find("\"calls\":[");
    const std::string calls = r.substr(at, r.find("]}", at) - at);
    EXPECT_LE(calls.size(), 1024u + 9u);
    std::vector<std::uint64_t> seqs;
    for (std::size_t p = calls.find("{\"seq\":"); p != std::string::npos; p = calls.find("{\"seq\":", p + 1))
        seqs.push_back(std::stoull(calls.substr(p + 7)));
    return seqs;
}
}

TEST(HubPeers, CallWindowCarriesTheOldestUnreadThenTheNewestThatFit)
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
    // replies have carried them for three seconds, then the four after them.
    const std::vector<std::uint64_t> first{1, 2, 3, 4}, second{5, 6, 7, 8};
    EXPECT_EQ(windowSeqs(*b), first);
    later(*b, 2999ms);
    EXPECT_EQ(windowSeqs(*b), first);
    later(*b, 1ms);
    EXPECT_EQ(windowSeqs(*b), second);
    // Everything read: the newest that fit, as long as nothing new comes.
    later(*b, 60s);
    EXPECT_EQ(windowSeqs(*b), second);
    b->receive("$ConnectToMe " + std::string(120, 'z') + " alice 10.0.0.9:4000");
    const std::vector<std::uint64_t> newest{6, 7, 8, 9};
    EXPECT_EQ(windowSeqs(*b), newest);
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
// One reverse call as the application reads it from a reply.
struct ReadCall {
    std::uint64_t seq = 0;
    std::string nick;
    std::string token;
};

std::vector<ReadCall> reverseCalls(const std::string &reply)
{
    auto field = [](const std::string &object, const std::string &key) {
        const std::size_t at = object.find("\"" + key + "\":\"");
        if (at == std::string::npos)
            return std::string();
        const std::size_t from = at + key.size() + 4;
        return object.substr(from, object.find('"', from) - from);
    };
    const std::size_t at = reply.find("\"calls\":[");
    const std::string calls = reply.substr(at, reply.find("]}", at) - at);
    std::vector<ReadCall> read;
    for (std::size_t p = calls.find("{\"seq\":"); p != std::string::npos;) {
        const std::size_t next = calls.find("{\"seq\":", p + 1);
        const std::string object = calls.substr(p, next == std::string::npos ? std::string::npos : next - p);
        if (object.find("\"kind\":\"reverse\"") != std::string::npos)
            read.push_back({std::stoull(object.substr(7)), field(object, "nick"), field(object, "token")});
        p = next;
    }
    return read;
}

// A steady flood of reverse calls from `flooders` logins, 20 calls a second each, beside an honest
// passive user that calls every 5 s once the flood is under way. The application is played as it reads the calls: a reply
// every second, the calls numbered above the last one it handled, each read call answered unless
// the application's own share holds that caller back (`floodPause`: after an answer the helper
// carried out; 5 s after one it refused). Returns how many of the honest calls were read and
// answered.
struct FloodShape {
    const char *name;
    bool adc;
    int flooders;
    std::chrono::milliseconds floodPause;
    // When set, one login's calls under a new name or endpoint each time (the hub passes on
    // whatever sender or address the login writes): the line of its n-th call.
    std::string (*made)(long n) = nullptr;
};

struct FloodOutcome {
    int calls = 0;
    int read = 0;
    int answered = 0;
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
    std::vector<std::string> callers;
    std::vector<std::string> lines;
    for (int i = 0; i <= shape.flooders; ++i) {
        const bool honest = i == shape.flooders;
        const std::string nick = honest ? "honest" : "flood" + std::to_string(i);
        callers.push_back(nick);
        if (shape.adc) {
            const std::string sid = honest ? "HHHH" : std::string("FAA") + static_cast<char>('A' + i);
            std::string cid = kCid;
            cid[0] = static_cast<char>('A' + i);
            b->receive("BINF " + sid + " NI" + nick + " I4127.0.1." + std::to_string(i + 1) + " ID" + cid + " SUTCP4");
            lines.push_back("DRCM " + sid + " AAAB ADC/1.0 ");
        } else {
            b->receive("$MyINFO $ALL " + nick + " d<X V:1,M:P,H:1/0/0,S:1>$ $c\x01$$5$");
            lines.push_back("$RevConnectToMe " + nick + " alice");
        }
    }
    takeOutbound(*b);

    FloodOutcome outcome;
    std::uint64_t seen = 0;
    std::map<std::string, std::chrono::milliseconds> nextAnswer;
    const auto step = 50ms;
    for (auto at = 0ms; at < 51s; at += step) {
        later(*b, step);
        for (int i = 0; i < shape.flooders; ++i)
            b->receive(shape.made ? shape.made(at.count() / step.count() * shape.flooders + i)
                                  : lines[i] + (shape.adc ? "f" + std::to_string(at.count()) : ""));
        // Once the flood has run for ten seconds, the honest user calls at 11.2 s, 16.2 s, ...
        if ((at - 11200ms) % 5000ms == 0ms && at >= 11200ms) {
            ++outcome.calls;
            b->receive(lines.back() + (shape.adc ? "h" + std::to_string(at.count()) : ""));
        }
        if (at % 1000ms != 0ms)
            continue;
        for (const ReadCall &call : reverseCalls(checkedReply(*b))) {
            if (call.seq <= seen)
                continue;
            seen = call.seq;
            const bool honest = call.nick == "honest";
            outcome.read += honest;
            if (!honest && nextAnswer[call.nick] > at)
                continue;
            const bool sent = errorOf([&] { b->answerPeer(call.nick, call.token); }).empty();
            if (honest)
                outcome.answered += sent;
            else
                outcome.floodAnswers += sent;
            nextAnswer[call.nick] = at + (sent ? shape.floodPause : 5000ms);
        }
        takeOutbound(*b);
    }
    return outcome;
}
}

// Logins that call twenty times a second, alone or several, answered as often as the
// application lets them, neither push the honest user's call out before it is read nor spend
// the answers it needs.
TEST(HubPeers, AnHonestCallerIsReadAndAnsweredBesideAFloodOfCalls)
{
    const FloodShape shapes[] = {
        {"NMDC, one login", false, 1, 5000ms},
        {"NMDC, four logins that connect back at once", false, 4, 5000ms},
        {"NMDC, eight logins that never come", false, 8, 30000ms},
        {"ADC, one login, every call it makes answered", true, 1, 0ms},
        {"ADC, four logins, every call they make answered", true, 4, 0ms},
        {"ADC, four logins that connect back at once", true, 4, 5000ms},
        {"ADC, eight logins that never come", true, 8, 120000ms},
        {"NMDC, one login calling under a new made-up name each time", false, 1, 5000ms,
         [](long n) { return "$RevConnectToMe made" + std::to_string(n) + " alice"; }},
        {"NMDC, one login asking to be dialled at a new port each time", false, 1, 5000ms,
         [](long n) { return "$ConnectToMe alice 10.0.2.1:" + std::to_string(1024 + n % 60000); }},
        {"NMDC, one login asking to be dialled under a new made-up name each time", false, 1, 5000ms,
         [](long n) { return "$ConnectToMe made" + std::to_string(n) + " alice 10.0.2.1:4000"; }},
    };
    for (const FloodShape &shape : shapes) {
        const FloodOutcome outcome = honestBesideFlood(shape);
        EXPECT_EQ(outcome.calls, 8) << shape.name;
        EXPECT_EQ(outcome.read, outcome.calls) << shape.name;
        EXPECT_EQ(outcome.answered, outcome.calls) << shape.name;
        std::cout << shape.name << ": honest " << outcome.read << " read, " << outcome.answered << " answered of "
                  << outcome.calls << "; flood answered " << outcome.floodAnswers << " times\n";
    }
}
