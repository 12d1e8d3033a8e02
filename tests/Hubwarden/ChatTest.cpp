// Chat and private messages: intake in both dialects, the senders' checks, escaping and
// shared interval, and the log's window in the reply.
#include "FeatureFixture.h"

#include "Hubwarden/Checks.h"

using namespace hubtest;
using namespace std::chrono_literals;
using hubbrowser::Browser;

namespace {
// Returns an empty string for an empty log, since back() on an empty container is undefined.
std::string lastText(const Browser &b)
{
    return b.chat.empty() ? std::string() : b.chat.back().text;
}
}

TEST(HubChat, NmdcRoomAndPrivateIntake)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    enterConnected(*b, "alice");
    // Makes carol a known ordinary user and oper an operator, which the private messages below
    // depend on.
    b->receive("$MyINFO $ALL oper d$ $c\x01$$5$");
    b->receive("$OpList oper$$");
    b->receive("$MyINFO $ALL carol d$ $c\x01$$5$");

    b->receive("<bob> hello &#36;5 &amp; more");
    ASSERT_EQ(b->chat.size(), 1u);
    EXPECT_EQ(b->chat.back().from, "bob");
    EXPECT_EQ(b->chat.back().scope, "");
    EXPECT_EQ(b->chat.back().text, "hello $5 & more");
    EXPECT_FALSE(b->chat.back().own);
    b->receive("<alice> mine");
    EXPECT_TRUE(b->chat.back().own);
    // Neither an empty author nor a missing blank after the closing bracket yields a log entry, so
    // the count stays at 2.
    b->receive("<> empty author");
    b->receive("<bob>no blank");
    EXPECT_EQ(b->chat.size(), 2u);

    b->receive("$To: alice From: bob $<bob> psst");
    EXPECT_EQ(b->chat.back().scope, "bob");
    EXPECT_EQ(b->chat.back().from, "bob");
    // carol is a known ordinary user, so the From name wins over the bracketed one; oper's
    // bracketed name is kept because the operator list has it.
    b->receive("$To: alice From: bob $<carol> ordinary users cannot speak for others");
    EXPECT_EQ(b->chat.back().from, "bob");
    b->receive("$To: alice From: bob $<oper> operators may");
    EXPECT_EQ(b->chat.back().from, "oper");
    const std::size_t kept = b->chat.size();
    b->receive("$To: someone From: bob $<bob> not for us");
    EXPECT_EQ(b->chat.size(), kept);

    b->receive("<bob> two\r\nlines\r\n\r\n");
    EXPECT_EQ(lastText(*b), "two\nlines");
    // 10000 bytes are cut to 8192 and a three-byte ellipsis is appended, so a stored text can
    // reach 8195 bytes.
    b->receive("<bob> " + std::string(10000, 'x'));
    EXPECT_EQ(lastText(*b), std::string(8192, 'x') + "\xE2\x80\xA6");
    // A message with a control byte is still logged, with fixed text in place of its content.
    b->receive("<bob> bad \x01 byte");
    EXPECT_EQ(lastText(*b), "Hub sent text with unsupported characters");
    checkedReply(*b);
}

TEST(HubChat, OnlyTheNewest32AreKept)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    enterConnected(*b, "alice");
    for (int i = 0; i < 40; ++i)
        b->receive("<bob> line " + std::to_string(i));
    ASSERT_EQ(b->chat.size(), 32u);
    // 40 lines take numbers 1 to 40; dropping the oldest 8 leaves 9 to 40, and numbering goes on
    // at 41.
    EXPECT_EQ(b->chat.front().seq, 9u);
    const std::string r = checkedReply(*b);
    EXPECT_NE(r.find("\"chat\":{\"nextSeq\":41,\"cooldownMs\":0,\"firstSeq\":9,"), std::string::npos);
}

TEST(HubChat, AMessageLargerThanTheWindowIsDeliveredCut)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    enterConnected(*b, "alice");
    b->receive("<bob> before");
    // 8,000 quotes escape to 16,000 JSON bytes: more than the whole 12,288-byte chat window.
    b->receive("<bob> " + std::string(8000, '"'));
    b->receive("<bob> after");
    const std::string r = checkedReply(*b);
    EXPECT_NE(r.find("\"firstSeq\":1,"), std::string::npos) << r.substr(0, 800);
    EXPECT_NE(r.find("{\"seq\":2,\"scope\":null,\"from\":\"bob\",\"text\":\"\\\"\\\""), std::string::npos);
    EXPECT_NE(r.find("{\"seq\":3,\"scope\":null,\"from\":\"bob\",\"text\":\"after\",\"own\":false}"), std::string::npos);
    ASSERT_EQ(b->chat.size(), 3u);
    // The cut is made in the stored text, not just in the reply, and it has to allow for escaping:
    // each quote costs two bytes in JSON.
    const std::string &cut = b->chat[1].text;
    EXPECT_LT(cut.size(), 8000u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
    EXPECT_LE(b->chat[1].jsonValue().size(), 8192u + 512u);
}

TEST(HubChat, NmdcSendingEscapesAndKeepsTheInterval)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    EXPECT_EQ(errorOf([&] { b->say("hi"); }), "Hub handshake is not complete");
    enterConnected(*b, "alice");
    // A bar or dollar sign becomes an entity. An ampersand is escaped where it already starts
    // something that reads as an entity, so &#36; travels as &amp;#36; and unescapes to what was
    // typed, while a lone & stays as it is.
    b->say("a|b $c & d &#36; e &amp;\nnext");
    EXPECT_EQ(takeOutbound(*b), "<alice> a&#124;b &#36;c & d &amp;#36; e &amp;amp;\nnext|");
    EXPECT_EQ(errorOf([&] { b->say("again"); }), "Wait for the message interval");
    // Room and private messages share one 1200 ms interval: after 1000 ms the private one is
    // refused with 200 ms left, and that refusal does not restart the wait.
    later(*b, 1000ms);
    EXPECT_EQ(errorOf([&] { b->privateMessage("bob", "held"); }), "Wait for the message interval");
    const std::string cooling = checkedReply(*b);
    EXPECT_NE(cooling.find("\"cooldownMs\":200,"), std::string::npos);
    later(*b, 200ms);
    b->privateMessage("bob", "psst");
    EXPECT_EQ(takeOutbound(*b), "$To: bob From: alice $<alice> psst|");
    EXPECT_EQ(b->chat.back().scope, "bob");
    EXPECT_TRUE(b->chat.back().own);
    later(*b, 2000ms);
    for (const char *bad : {"alice", "bo b", "bo$b", "a<b", "a|b", "b\xC2\xA0" "b", ""})
        EXPECT_EQ(errorOf([&] { b->privateMessage(bad, "x"); }), "Invalid message recipient") << bad;
    EXPECT_EQ(errorOf([&] { b->say("a\rb"); }), "Message text contains control characters");
    EXPECT_EQ(errorOf([&] { b->say(std::string(4097, 'x')); }), "Invalid message text");
    EXPECT_EQ(errorOf([&] { b->say("a\xE2\x80\xA8"); }), "Invalid message text");
    // Exactly the upper bound. It also goes through without a further wait, so the refused calls
    // above did not start the interval.
    b->say(std::string(4096, 'x'));
    checkedReply(*b);
}

TEST(HubChat, AdcSendingAndIntake)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder, true);
    enterConnected(*b, "alice");
    b->receive("BINF BBBB NIbob IDAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    // The /me prefix becomes an ME1 flag when text follows it; a bare "/me " is sent as ordinary
    // text with its blank escaped.
    b->say("/me waves hello");
    EXPECT_EQ(takeOutbound(*b), "BMSG AAAB waves\\shello ME1\n");
    later(*b, 1200ms);
    b->say("/me ");
    EXPECT_EQ(takeOutbound(*b), "BMSG AAAB /me\\s\n");
    later(*b, 1200ms);
    EXPECT_EQ(errorOf([&] { b->privateMessage("nobody", "x"); }), "That user is not on this hub");
    EXPECT_EQ(errorOf([&] { b->say("tab\there"); }), "Message text cannot be sent to this hub");
    b->privateMessage("bob", "line\none");
    EXPECT_EQ(takeOutbound(*b), "EMSG AAAB BBBB line\\none PMAAAB\n");

    b->receive("BMSG BBBB dances ME1");
    EXPECT_EQ(lastText(*b), "/me dances");
    EXPECT_EQ(b->chat.back().from, "bob");
    // The sender is our own session ID, so the recipient names the conversation; in the next
    // message the peer is the sender and its nick does.
    b->receive("EMSG AAAB BBBB line\\none PMAAAB");
    EXPECT_EQ(b->chat.back().scope, "bob");
    EXPECT_TRUE(b->chat.back().own);
    b->receive("DMSG BBBB AAAB hi PMBBBB");
    EXPECT_EQ(b->chat.back().scope, "bob");
    EXPECT_FALSE(b->chat.back().own);
    const auto kept = b->chat.size();
    // CCCC is no known user and not our own ID, so neither a line from it nor a message addressed
    // to it is logged.
    b->receive("BMSG CCCC from\\sa\\sstranger");
    b->receive("DMSG BBBB CCCC not\\sours");
    EXPECT_EQ(b->chat.size(), kept);
    // "/me " on a message already at the length bound still fits what the application takes.
    b->receive("BMSG BBBB " + std::string(9000, 'y') + " ME1");
    EXPECT_LE(lastText(*b).size(), 8195u);
    checkedReply(*b);
}

TEST(HubChat, HubStatusLinesGoUnderANameTheApplicationTakes)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder, true);
    enterConnected(*b, "alice");
    // A name with a blank would not pass as a nickname, so the host name stands in for it; TestHub
    // is usable as it is.
    b->hubName = "Test Hub";
    b->receive("ISTA 000 Welcome\\sto\\sthe\\shub");
    ASSERT_EQ(b->chat.size(), 1u);
    EXPECT_EQ(b->chat.back().from, "hub.example.org");
    EXPECT_EQ(b->chat.back().text, "Welcome to the hub");
    b->hubName = "TestHub";
    b->receive("ISTA 000 Again");
    EXPECT_EQ(b->chat.back().from, "TestHub");
    checkedReply(*b);
}
