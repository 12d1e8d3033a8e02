/*
 * Checks the JSON text that Browser::reply builds: its exact bytes at start-up, the error ending,
 * hidden passwords, byte limits and the paging of users. Each test puts a browser into a state by
 * writing its fields or feeding it hub lines, then searches the returned string. Building a reply
 * also changes the browser: it raises the revision, takes out the trace lines and foreign searches
 * it delivers, and may queue a keep-alive, so the order of calls within a test matters. For users
 * the caller keeps the position and passes since and skip back in.
 */
#include "BrowserFixture.h"

#include "Hubwarden/Checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace hubtest;
using hubbrowser::Browser;

namespace {
// Asks for id 7 with the four optional parts off; in order, the last arguments add other users'
// searches, a page of users, hub commands and trace lines.
std::string reply(Browser &b, bool ok = true, const std::string &error = {})
{
    return b.reply(7, ok, error, false, std::nullopt, false, false);
}
}

TEST(HubReply, StartUpReplyIsByteExact)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    const std::string text = b->reply(0, true, {}, false, std::nullopt, false, false);
    // Only the process id and the profile path vary between runs. The path goes in without JSON
    // escaping, so the comparison holds for a folder name that needs none.
    const std::string expected = "{\"protocol\":1,\"kind\":\"hub-browser\",\"id\":0,\"ok\":true,\"pid\":"
        + std::to_string(::getpid()) + ",\"profile\":\"" + folder.path()
        + "\",\"host\":\"hub.example.org\",\"ip\":\"127.0.0.1\",\"port\":411,\"encoding\":\"utf8\",\"relayPort\":9,"
          "\"state\":{\"revision\":1,\"phase\":\"disconnected\",\"hubName\":\"\",\"message\":\"Ready for an explicit "
          "connection\",\"userCount\":0,\"userRevision\":0,\"commandRevision\":0,\"externalIP\":null,\"ownCID\":null,"
          "\"mode\":\"passive\",\"registered\":false,\"op\":false,\"failure\":null,\"redirect\":null,"
          "\"activeEndpoint\":null,\"search\":null,\"peerRequest\":null,\"share\":{\"slots\":0,\"bytes\":0,\"files\":0},"
          "\"uploadLimit\":0,\"tls\":{\"capable\":false,\"required\":false},\"peerCalls\":{\"nextSeq\":1,\"calls\":[]},"
          "\"chat\":{\"nextSeq\":1,\"cooldownMs\":0,\"firstSeq\":1,\"messages\":[]}}}";
    EXPECT_EQ(text, expected);
    // Nothing happened between the two calls: building a reply is itself what raises the revision
    // from 1 to 2.
    const std::string second = b->reply(0, true, {}, false, std::nullopt, false, false);
    EXPECT_NE(second.find("\"revision\":2,"), std::string::npos);
}

TEST(HubReply, RefusalEndsWithError)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    const std::string text = reply(*b, false, "Bad \"thing\"");
    // The last 25 bytes are the whole error member and the closing brace, which shows that the
    // error comes last and that its inner quotes are escaped.
    EXPECT_EQ(text.substr(text.size() - 25), ",\"error\":\"Bad \\\"thing\\\"\"}");
    EXPECT_NE(text.find("\"ok\":false"), std::string::npos);
}

TEST(HubReply, FailureAndRedirectOnlyInErrorPhase)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    b->failure = "redirect";
    b->redirect = "x.example.org";
    EXPECT_NE(reply(*b).find("\"failure\":null,\"redirect\":null"), std::string::npos);
    b->phase = "error";
    EXPECT_NE(reply(*b).find("\"failure\":\"redirect\",\"redirect\":\"x.example.org\""), std::string::npos);
    // The redirect address stays stored, but it is reported only when the failure is a redirect.
    b->failure = "banned";
    EXPECT_NE(reply(*b).find("\"failure\":\"banned\",\"redirect\":null"), std::string::npos);
}

TEST(HubReply, SecretsNeverShowInMessages)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    startLogin(*b, "alice", "topsecret");
    // Here the hub itself repeats the password, so hiding it has to work on text that arrives from
    // outside.
    b->receive("$HubTopic the password is topsecret");
    const std::string text = reply(*b);
    EXPECT_EQ(text.find("topsecret"), std::string::npos);
    EXPECT_NE(text.find("the password is [redacted]"), std::string::npos);
}

TEST(HubReply, FullWindowsStayWithinTheBound)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    // Every windowed part filled far past its window.
    for (int i = 0; i < 40; ++i)
        b->record("", "someone", std::string(8192, 'c') + "\xE2\x80\xA6", false);
    for (int i = 0; i < 8; ++i) {
        hubbrowser::PeerCall call;
        call.seq = ++b->peerCallSeq;
        call.kind = "connect";
        call.nick = std::string(128, 'n');
        call.ip = "10.0.0.1";
        call.port = 1000;
        call.keyprint = "SHA256/" + std::string(52, 'K');
        b->peerCalls.push_back(call);
    }
    for (int i = 0; i < 256; ++i) {
        hubbrowser::IncomingSearch search;
        search.passive = true;
        search.nick = std::string(128, 's');
        for (int t = 0; t < 16; ++t)
            search.terms.push_back(std::string(32, 't'));
        b->incomingSearches.push_back(search);
    }
    for (int i = 0; i < 1000; ++i)
        b->traceLines.push_back(hubbrowser::TraceLine{static_cast<std::uint64_t>(i + 1), false, std::string(1000, 'x')});
    for (int i = 0; i < 100000; ++i) {
        hubbrowser::HubUser user;
        user.description = std::string(200, 'd');
        user.share = 123456789;
        b->upsert("user" + std::to_string(i), user);
    }

    // Each message is 8,195 bytes, so two would need 16,390 and only number 40 fits. This reply
    // asks for no optional part, which leaves trace lines and searches in place for the calls
    // below.
    const std::string chatOnly = reply(*b);
    ASSERT_LT(chatOnly.size(), 65536u);
    EXPECT_NE(chatOnly.find("\"firstSeq\":40,"), std::string::npos); // only the newest message fits 12,288 bytes

    const std::string withTrace = b->reply(8, true, {}, false, std::nullopt, false, true);
    EXPECT_LT(withTrace.size(), 65536u);
    // Delivered lines leave the queue: a sixteenth would bring the page to about 16,512 bytes, so
    // 15 of the 1000 go.
    EXPECT_EQ(b->traceLines.size(), 985u); // 15 lines of ~1,032 bytes fit 16,384

    const std::string withSearches = b->reply(9, true, {}, true, std::nullopt, false, false);
    EXPECT_LT(withSearches.size(), 65536u);
    EXPECT_LT(b->incomingSearches.size(), 256u);

    const std::string users = b->reply(10, true, {}, false, std::make_pair(0ULL, 0ULL), false, false);
    EXPECT_LT(users.size(), 65536u);
    EXPECT_GT(users.size(), 65536u - 512u - 400u); // the page uses what is left
    EXPECT_NE(users.find("\"more\":true"), std::string::npos);
}

TEST(HubReply, OversizedReplyIsRefused)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    // Every optional part is windowed in bytes; only an oversized state can pass the bound.
    b->hubName = std::string(70000, 'n');
    EXPECT_EQ(errorOf([&] { b->reply(5, true, {}, false, std::nullopt, true, false); }),
              "Hub snapshot exceeded the response bound");
    // The refusal carries the state too, so the oversized name has to go first or the refusal
    // would pass the bound as well.
    b->hubName.clear();
    const std::string refusal = reply(*b, false, "Hub snapshot exceeded the response bound");
    // Revision 2 shows that the reply that threw had already used up revision 1.
    EXPECT_NE(refusal.find("\"revision\":2,"), std::string::npos);
}

TEST(HubReply, UsersPaging)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    startLogin(*b, "alice");
    // The hub lines make four user changes: bob is 1, carol 2, dave 3 and carol's leaving 4. The
    // byte \x10 is what gives bob tls true.
    b->receive("$MyINFO $ALL bob d$ $c\x10$$5$");
    b->receive("$NickList carol$$dave$$");
    b->receive("$Quit carol");
    // Compares from the users part to the end of the reply, which works because users is the last
    // member; the final braces close users and the reply.
    auto page = [&](std::uint64_t since, std::uint64_t skip) {
        const std::string r = b->reply(3, true, {}, false, std::make_pair(since, skip), false, false);
        return r.substr(r.find(",\"users\":"));
    };
    // A listing from 0 leaves carol out, since she came and went before it; from 1 she must appear
    // as gone, because a caller may have seen her.
    EXPECT_EQ(page(0, 0), ",\"users\":{\"since\":0,\"next\":4,\"skip\":0,\"reset\":false,\"more\":false,\"changes\":["
                          "{\"nick\":\"bob\",\"share\":5,\"description\":\"d\",\"connection\":\"c\",\"tls\":true},"
                          "{\"nick\":\"dave\"}]}}");
    EXPECT_EQ(page(1, 0), ",\"users\":{\"since\":1,\"next\":4,\"skip\":0,\"reset\":false,\"more\":false,\"changes\":["
                          "{\"nick\":\"dave\"},{\"nick\":\"carol\",\"gone\":true}]}}");
    EXPECT_NE(page(99, 0).find("\"since\":0,\"next\":4,\"skip\":0,\"reset\":true"), std::string::npos);
    EXPECT_EQ(errorOf([&] { b->reply(3, true, {}, false, std::make_pair(0ULL, 5ULL), false, false); }),
              "User revision is not one this session issued");
    EXPECT_EQ(errorOf([&] { b->reply(3, true, {}, false, std::make_pair(2ULL, 5ULL), false, false); }),
              "User revision is not one this session issued");
    // Disconnecting makes even the latest revision, 4, unusable: the caller must drop its list and
    // start again.
    b->disconnect();
    EXPECT_NE(page(4, 0).find("\"reset\":true"), std::string::npos);
}

TEST(HubReply, FirstChangeAlwaysFits)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    // About 90 KB of entries: the listing needs several pages and loses nobody.
    for (int i = 0; i < 150; ++i) {
        hubbrowser::HubUser user;
        user.description = std::string(256, 'a' + i % 26);
        user.tag = std::string(128, 't');
        user.email = std::string(128, 'e');
        b->upsert("u" + std::to_string(i), user);
    }
    std::uint64_t since = 0;
    std::uint64_t skip = 0;
    std::size_t seen = 0;
    // Five rounds bound the loop, so a position that stops advancing ends in a wrong count and not
    // in a hang.
    for (int round = 0; round < 5; ++round) {
        const std::string r = b->reply(3, true, {}, false, std::make_pair(since, skip), false, false);
        std::size_t at = 0;
        while ((at = r.find("{\"nick\":", at + 1)) != std::string::npos)
            ++seen;
        if (r.find("\"more\":false") != std::string::npos)
            break;
        since = std::stoull(r.substr(r.find("\"next\":") + 7));
        skip = std::stoull(r.substr(r.find("\"skip\":", r.find(",\"users\"")) + 7));
    }
    EXPECT_EQ(seen, 150u);
}

TEST(HubReply, ChatSequenceStopsAtTheExactLimit)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    // The start is 2^53 - 3. The first message gets 2^53 - 2 and leaves nextSeq at 2^53 - 1; a
    // second would push nextSeq past the limit, so it is dropped.
    b->chatSeq = 9007199254740989ULL;
    b->record("", "hub", "one", false);
    b->record("", "hub", "two", false);
    ASSERT_EQ(b->chat.size(), 1u);
    EXPECT_EQ(b->chat.back().seq, 9007199254740990ULL);
    // "nextSeq" never passes 2^53 - 1, the largest value the application accepts.
    EXPECT_NE(reply(*b).find("\"chat\":{\"nextSeq\":9007199254740991,"), std::string::npos);
}

// A hub that stops reading fills the send queue; the keep-alive that silence then asks for is
// no reason to end the helper: the reply is built, nothing more is queued, and once the hub
// reads again the next silence sends its keep-alive.
TEST(HubReply, AKeepAliveIntoAFullSendQueueLeavesTheHelperRunning)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    startLogin(*b, "alice");
    b->phase = "connected";
    b->outbound.assign(hubbrowser::Browser::kSendLimit, 'x');
    // 61 seconds of silence is enough to make the reply want a keep-alive, and the queue has no
    // room for even its one byte.
    b->clockSkew += std::chrono::seconds(61);
    EXPECT_NO_THROW(reply(*b));
    EXPECT_EQ(b->outbound.size(), hubbrowser::Browser::kSendLimit);
    EXPECT_EQ(b->phase, "connected");
    b->outbound.clear();
    b->clockSkew += std::chrono::seconds(61);
    reply(*b);
    EXPECT_EQ(b->outbound, "|");
}
