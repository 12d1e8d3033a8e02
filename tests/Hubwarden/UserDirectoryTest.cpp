#include "BrowserFixture.h"

#include <gtest/gtest.h>

using namespace hubtest;

namespace {
struct HubDirectory : ::testing::Test {
    TestProfileFolder folder;
    std::unique_ptr<hubbrowser::Browser> b = makeBrowser(folder);
    void SetUp() override { startLogin(*b, "alice"); }
};
}

TEST_F(HubDirectory, NickListRules)
{
    b->receive("$NickList bob$$carol dave$$e\xC2\xA0x$$" + std::string(129, 'n') + "$$" + std::string(128, 'm') + "$$");
    EXPECT_EQ(b->users.size(), 2u);
    EXPECT_EQ(b->users.count("bob"), 1u);
    EXPECT_EQ(b->users.count(std::string(128, 'm')), 1u);
    EXPECT_EQ(b->userRevision, 2u);
}

TEST_F(HubDirectory, LegacyNicknamesKeepTheirWireBytes)
{
    b->receive("$NickList \xCF\xE5\xF2\xFF$$");
    const std::string utf8 = "\xD0\x9F\xD0\xB5\xD1\x82\xD1\x8F";
    ASSERT_EQ(b->users.count(utf8), 1u);
    EXPECT_TRUE(b->users[utf8].legacy);
    EXPECT_EQ(b->legacyWireNicks[utf8], "\xCF\xE5\xF2\xFF");
    b->receive("$Quit \xCF\xE5\xF2\xFF");
    EXPECT_EQ(b->legacyWireNicks.count(utf8), 0u);
}

TEST_F(HubDirectory, MyInfoFields)
{
    b->receive("$MyINFO $ALL bob hi there<DC V:1,M:P,H:1/0/0,S:3>$ $LAN(T1)\x13$bob@x$12345$");
    const auto &u = b->users["bob"];
    EXPECT_EQ(u.description, "hi there");
    EXPECT_EQ(u.tag, "<DC V:1,M:P,H:1/0/0,S:3>");
    EXPECT_EQ(u.connection, "LAN(T1)");
    EXPECT_EQ(u.email, "bob@x");
    EXPECT_EQ(u.share, 12345u);
    EXPECT_TRUE(u.tls);
    EXPECT_TRUE(u.away);
    EXPECT_TRUE(u.passive);
    EXPECT_FALSE(u.bot);

    b->receive("$MyINFO $ALL tagonly <T>$ $$$$");
    EXPECT_EQ(b->users["tagonly"].tag, "<T>");
    EXPECT_TRUE(b->users["tagonly"].description.empty());
    EXPECT_TRUE(b->users["tagonly"].bot);
    b->receive("$MyINFO $ALL open a<b$ $x\x01$$1$");
    EXPECT_EQ(b->users["open"].description, "a<b");
    EXPECT_TRUE(b->users["open"].tag.empty());
}

TEST_F(HubDirectory, ShareReading)
{
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"007", 7}, {"12345678901234567890", 9007199254740991ULL}, {"123456789012345678901", 0}, {"", 0},
        {"-5", 0}, {"9999999999999999", 9007199254740991ULL}};
    int i = 0;
    for (const auto &[text, share] : cases) {
        const std::string nick = "u" + std::to_string(i++);
        b->receive("$MyINFO $ALL " + nick + " d$ $c\x01$$" + text + "$");
        EXPECT_EQ(b->users[nick].share, share) << text;
    }
}

TEST_F(HubDirectory, RevisionsOnlyForRealChanges)
{
    const std::string line = "$MyINFO $ALL bob d$ $c\x01$e$1$";
    b->receive(line);
    const auto first = b->userRevision;
    b->receive(line);
    EXPECT_EQ(b->userRevision, first);
    b->receive("$MyINFO $ALL bob d$ $c\x01$f$1$");
    EXPECT_EQ(b->userRevision, first + 1);
    EXPECT_EQ(b->userChanges.size(), 1u);
}

TEST_F(HubDirectory, QuitAndRejoin)
{
    b->receive("$NickList bob$$");
    b->receive("$Quit bob");
    EXPECT_EQ(b->departures.size(), 1u);
    b->receive("$NickList bob$$");
    EXPECT_TRUE(b->departures.empty());
    ASSERT_EQ(b->userChanges.size(), 1u);
    EXPECT_EQ(b->userChanges.begin()->first, b->userRevision);
}

TEST_F(HubDirectory, OldestDeparturesAreForgotten)
{
    for (int i = 0; i < 20001; ++i)
        b->upsert("u" + std::to_string(i), hubbrowser::HubUser{});
    for (int i = 0; i < 20001; ++i)
        b->removeUser("u" + std::to_string(i));
    EXPECT_EQ(b->departures.size(), 20000u);
    EXPECT_EQ(b->departureFloor, 20002u); // the first removal revision
    EXPECT_EQ(b->departedUsers.count("u0"), 0u);
}

TEST_F(HubDirectory, RevisionStopsBelowTheExactLimit)
{
    b->userRevision = 9007199254740990ULL;
    b->upsert("bob", hubbrowser::HubUser{});
    EXPECT_EQ(b->userRevision, 9007199254740991ULL);
    b->upsert("carol", hubbrowser::HubUser{});
    EXPECT_EQ(b->users.count("carol"), 0u);
    b->removeUser("bob");
    EXPECT_EQ(b->users.count("bob"), 1u);
    b->closeSocket();
    EXPECT_EQ(b->userRevision, 9007199254740991ULL);
    EXPECT_TRUE(b->users.empty());
}

TEST_F(HubDirectory, UserLimit)
{
    for (std::size_t i = 0; i < hubbrowser::Browser::kMaxUsers; ++i)
        b->upsert("u" + std::to_string(i), hubbrowser::HubUser{});
    b->upsert("extra", hubbrowser::HubUser{});
    EXPECT_EQ(b->users.size(), hubbrowser::Browser::kMaxUsers);
    EXPECT_EQ(b->users.count("extra"), 0u);
}

TEST_F(HubDirectory, AdcUsers)
{
    auto adcFolder = std::make_unique<TestProfileFolder>();
    auto s = makeBrowser(*adcFolder, true);
    startLogin(*s, "alice");
    s->receive("ISID AAAB");
    s->receive("BINF BBBB NIbob SS100 SL2 SUADC0,TCP4 AW1 DEdesc APClient CT4 I410.0.0.7 U41234 KPSHA256/XYZ ID"
               + std::string(39, 'C'));
    ASSERT_EQ(s->users.count("bob"), 1u);
    const auto &u = s->users["bob"];
    EXPECT_EQ(u.share, 100u);
    EXPECT_TRUE(u.tls);
    EXPECT_FALSE(u.passive);
    EXPECT_TRUE(u.away);
    EXPECT_TRUE(u.op);
    EXPECT_EQ(u.description, "desc");
    EXPECT_EQ(u.tag, "<Client,M:A,S:2>");
    EXPECT_EQ(s->adcEndpoints["BBBB"].ip, "10.0.0.7");
    EXPECT_EQ(s->adcEndpoints["BBBB"].udpPort, 1234);
    EXPECT_EQ(s->cidNicks[std::string(39, 'C')], "bob");

    const auto revision = s->userRevision;
    s->receive("BINF BBBB NIbob SS0100");
    EXPECT_EQ(s->userRevision, revision); // not canonical: record unchanged
    s->receive("BINF BBBB NIrobert");
    EXPECT_EQ(s->users.count("bob"), 0u);
    EXPECT_EQ(s->users.count("robert"), 1u);
    EXPECT_EQ(s->userRevision, revision + 2);
    s->receive("IQUI BBBB");
    EXPECT_TRUE(s->users.count("robert") == 0);
    EXPECT_EQ(s->departedUsers.count("robert"), 1u);
}

TEST(HubAdcDirectory, TagsAndLargeShares)
{
    TestProfileFolder folder;
    auto s = makeBrowser(folder, true);
    startLogin(*s, "alice");
    s->receive("ISID AAAB");
    // Facts arrive in pieces: every INF update keeps what earlier ones said.
    const std::pair<std::string, std::string> steps[] = {
        {"BINF BBBB NIbob VEncdc\\s1.23.1", "<ncdc V:1.23.1>"},
        {"BINF BBBB SUTCP4,UDP4 SL3", "<ncdc V:1.23.1,M:A,S:3>"},
        {"BINF BBBB HN2 HR1 HO0", "<ncdc V:1.23.1,M:A,H:2/1/0,S:3>"},
        {"BINF BBBB HR7 SU", "<ncdc V:1.23.1,M:P,H:2/7/0,S:3>"},
        {"BINF BBBB APEiskalt,DC<x> VE2.4", "<Eiskalt DC x  V:2.4,M:P,H:2/7/0,S:3>"},
        {"BINF BBBB HN01 SLmany", "<Eiskalt DC x  V:2.4,M:P,H:2/7/0,S:3>"},
    };
    for (const auto &[line, tag] : steps) {
        s->receive(line);
        ASSERT_EQ(s->users.count("bob"), 1u) << line;
        EXPECT_EQ(s->users["bob"].tag, tag) << line;
    }
    // A share beyond 8 TiB is held at 8 TiB; the user stays listed.
    for (const auto &[ss, share] : std::vector<std::pair<std::string, std::uint64_t>>{
             {"8796093022208", 8796093022208ULL}, {"8796093022209", 8796093022208ULL},
             {"18446744073709551616000", 8796093022208ULL}, {"42", 42}}) {
        s->receive("BINF CCCC NIcarol SS" + ss);
        ASSERT_EQ(s->users.count("carol"), 1u) << ss;
        EXPECT_EQ(s->users["carol"].share, share) << ss;
    }
    s->receive("BINF DDDD NIdave SS12x");
    EXPECT_EQ(s->users.count("dave"), 0u) << "an unreadable share is no share";
}
