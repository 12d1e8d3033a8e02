// Hub user commands (intake, the byte-bounded `commands` reply, `run`) and the protocol trace
// (recording rule, withheld secrets, ring bound, pages).
#include "FeatureFixture.h"

#include "Hubwarden/Checks.h"

using namespace hubtest;
using namespace std::chrono_literals;
using hubbrowser::Browser;

namespace {
std::string commandsOf(Browser &b)
{
    const std::string r = checkedReply(b, false, true);
    return r.substr(r.find(",\"commands\":") + 12, r.size() - r.find(",\"commands\":") - 13);
}

std::string tracePage(Browser &b)
{
    const std::string r = checkedReply(b, false, false, true);
    return r.substr(r.find(",\"trace\":") + 9, r.size() - r.find(",\"trace\":") - 10);
}
}

TEST(HubMenu, UserCommandIntake)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    enterConnected(*b, "alice");
    b->receive("$UserCommand 1 3 Users\\Kick$$Kick %[nick]&#124;");
    b->receive("$UserCommand 0 2");
    for (const char *ignored : {"$UserCommand 0 16", "$UserCommand 0 2 x", "$UserCommand 1 3 NoDollar",
                                "$UserCommand 1 3 $text only", "$UserCommand 3 1 a$b", "$UserCommand 256 1 a$b",
                                "$UserCommand 1 16 a$b", "$UserCommand 01x 1 a$b", "$UserCommand 1", "$UserCommand 2 1 a$\t"})
        b->receive(ignored);
    EXPECT_EQ(b->commandRevision, 2u);
    EXPECT_EQ(commandsOf(*b), "[{\"type\":1,\"context\":3,\"name\":\"Users\\\\Kick\",\"text\":\"$Kick %[nick]|\"},"
                              "{\"type\":0,\"context\":2,\"name\":\"\",\"text\":\"\"}]");
    b->receive("$UserCommand 255 1");
    EXPECT_TRUE(b->hubCommands.empty());
    EXPECT_EQ(b->commandRevision, 3u);
    b->receive("$UserCommand 2 1 " + std::string(300, 'n') + "$secret");
    EXPECT_EQ(b->hubCommands.back().name.size(), 256u);
    for (int i = 0; i < 130; ++i)
        b->receive("$UserCommand 1 1 c" + std::to_string(i) + "$t");
    EXPECT_EQ(b->hubCommands.size(), 128u);
    EXPECT_EQ(b->commandRevision, 3u + 128u);
}

TEST(HubMenu, CommandsReplyIsBoundInBytes)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    enterConnected(*b, "alice");
    for (int i = 0; i < 128; ++i)
        b->receive("$UserCommand 1 3 " + std::string(250, 'n') + std::to_string(i) + "$" + std::string(1000, 't'));
    ASSERT_EQ(b->hubCommands.size(), 128u);
    for (int i = 0; i < 32; ++i)
        b->receive("<bob> " + std::string(8000, 'x'));
    const std::string r = checkedReply(*b, false, true);
    EXPECT_LT(r.size(), 65536u);
    const std::string list = r.substr(r.find(",\"commands\":"));
    EXPECT_NE(list.find(std::string(250, 'n') + "0\""), std::string::npos) << "the list starts with the first entry";
    EXPECT_EQ(list.find(std::string(250, 'n') + "127\""), std::string::npos) << "and ends where the bound does";
}

TEST(HubMenu, RunSendsCheckedLines)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    EXPECT_EQ(errorOf([&] { b->sendUserCommand("$Kick bob|"); }), "Hub handshake is not complete");
    enterConnected(*b, "alice");
    b->sendUserCommand("$Kick bob||<alice> bye|");
    EXPECT_EQ(takeOutbound(*b), "$Kick bob|<alice> bye|");
    EXPECT_EQ(errorOf([&] { b->sendUserCommand("$Kick carol|"); }), "Wait for the command interval");
    later(*b, 1s);
    for (const auto &[text, refusal] : std::vector<std::pair<std::string, std::string>>{
             {"$Key", "A hub command may not send a handshake command"},
             {"a|$Key 123", "A hub command may not send a handshake command"},
             {"$MyPass x", "A hub command may not send a handshake command"},
             {"a|b|c|d|e|f|g|h|i", "A hub command sends one to eight lines"},
             {"|||", "A hub command sends one to eight lines"},
             {"a\nb", "Command text contains control characters"},
             {std::string(1025, 'a'), "Invalid command text"}})
        EXPECT_EQ(errorOf([&, &t = text] { b->sendUserCommand(t); }), refusal) << text;
    EXPECT_EQ(errorOf([&] { b->sendUserCommand("BMSG AAAB hi"); }),
              "This hub speaks NMDC: the command is not an NMDC command or chat line");
    EXPECT_EQ(b->outbound, "");
    b->sendUserCommand("$Keyboard x|<a> b|$c|$d|$e|$f|$g|$h");
    EXPECT_EQ(takeOutbound(*b), "$Keyboard x|<a> b|$c|$d|$e|$f|$g|$h|");
}

TEST(HubMenu, RunOnAdcTakesOnlyOurOwnAdcLines)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder, true);
    enterConnected(*b, "alice");
    for (const auto &[text, refusal] : std::vector<std::pair<std::string, std::string>>{
             {"$Kick bob", "This hub speaks ADC: the command is not an ADC message of this client"},
             {"$Kick bob|", "This hub speaks ADC: the command is not an ADC message of this client"},
             {"BMSG BBBB not\\sours", "This hub speaks ADC: the command is not an ADC message of this client"},
             {"ISTA 000 hub\\sonly", "This hub speaks ADC: the command is not an ADC message of this client"},
             {"BINF AAAB NIother", "A hub command may not send a handshake command"},
             {"HPAS ABCD", "A hub command may not send a handshake command"}})
        EXPECT_EQ(errorOf([&, &t = text] { b->sendUserCommand(t); }), refusal) << text;
    EXPECT_EQ(b->outbound, "");
    b->sendUserCommand("BMSG AAAB !help");
    b->say("after");
    // Each line keeps its own end: nothing runs into the next line.
    EXPECT_EQ(takeOutbound(*b), "BMSG AAAB !help\nBMSG AAAB after\n");
}

TEST(HubTrace, RecordingRule)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    enterConnected(*b, "alice");
    b->passwords = {"hunter2"};
    b->receive("<bob> not watched");
    b->setTrace(true);
    b->enqueue("$Supports A|$Key abc" "def|$MyPass 123456789012|");
    b->receive("<hub> your password hunter2 is weak");
    b->receive(std::string(1000, 'z'));
    b->receive("<bob> a\x01" "b");
    EXPECT_EQ(tracePage(*b), "{\"watching\":true,\"dropped\":0,\"lines\":[{\"seq\":1,\"out\":true,\"text\":\"$Supports A\"},"
                             "{\"seq\":2,\"out\":true,\"text\":\"$Key <6 bytes withheld>\"},"
                             "{\"seq\":3,\"out\":true,\"text\":\"$MyPass <12 bytes withheld>\"},"
                             "{\"seq\":4,\"out\":false,\"text\":\"<hub> your password [redacted] is weak\"},"
                             "{\"seq\":5,\"out\":false,\"text\":\""
                                 + std::string(400, 'z')
                                 + "\"},{\"seq\":6,\"out\":false,\"text\":\"<unsupported characters>\"}]}");
    b->setTrace(true);
    b->receive("<bob> kept");
    b->setTrace(true);
    EXPECT_EQ(b->traceLines.size(), 1u);
    b->setTrace(false);
    b->setTrace(true);
    EXPECT_TRUE(b->traceLines.empty());
    b->receive("<bob> numbering goes on");
    EXPECT_EQ(b->traceLines.front().seq, 8u);
}

TEST(HubTrace, RingBoundAndPages)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    enterConnected(*b, "alice");
    b->setTrace(true);
    for (int i = 0; i < 450; ++i)
        b->receive("<bob> line " + std::to_string(i) + " " + std::string(100, 'p'));
    EXPECT_EQ(b->traceLines.size(), 400u);
    const std::string first = tracePage(*b);
    EXPECT_EQ(first.rfind("{\"watching\":true,\"dropped\":50,\"lines\":[{\"seq\":51,", 0), 0u);
    EXPECT_LE(first.size(), 16384u + 64u);
    EXPECT_FALSE(b->traceLines.empty()) << "lines past 16,384 bytes wait for the next page";
    const std::uint64_t next = b->traceLines.front().seq;
    const std::string second = tracePage(*b);
    EXPECT_EQ(second.rfind("{\"watching\":true,\"dropped\":0,\"lines\":[{\"seq\":" + std::to_string(next) + ",", 0), 0u);
}

TEST(HubTrace, SecretsOfTheRelayAndAdcNeverShow)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    b->setTrace(true);
    b->queueRelayGreeting();
    TestProfileFolder adcFolder;
    auto a = makeBrowser(adcFolder, true);
    a->setTrace(true);
    a->queueRelayGreeting();
    a->enqueue("HSUP ADBASE ADTIGR\n");
    a->enqueue("HPAS ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFG\n");
    a->receive("ISTA 000 echo\\s" + TestProfileFolder::token());
    for (Browser *s : {b.get(), a.get()}) {
        const std::string page = tracePage(*s);
        EXPECT_EQ(page.find(TestProfileFolder::token()), std::string::npos) << page;
        EXPECT_NE(page.find("<unsupported characters>"), std::string::npos) << page;
    }
    ASSERT_EQ(a->traceLines.size(), 0u);
}

TEST(HubTrace, AdcLinesAreRecordedWithoutTheirLineFeed)
{
    TestProfileFolder folder;
    auto a = makeBrowser(folder, true);
    a->setTrace(true);
    a->enqueue("HSUP ADBASE ADTIGR\n");
    a->enqueue("HPAS ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFG\n");
    EXPECT_EQ(tracePage(*a), "{\"watching\":true,\"dropped\":0,\"lines\":[{\"seq\":1,\"out\":true,\"text\":\"HSUP ADBASE "
                             "ADTIGR\"},{\"seq\":2,\"out\":true,\"text\":\"HPAS <39 bytes withheld>\"}]}");
}
