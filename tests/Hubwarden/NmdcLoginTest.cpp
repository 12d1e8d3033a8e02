#include "BrowserFixture.h"

#include "Hubwarden/NmdcLock.h"

#include <gtest/gtest.h>

using namespace hubtest;
using namespace std::chrono_literals;

namespace {
struct HubNmdcLogin : ::testing::Test {
    TestProfileFolder folder;
    std::unique_ptr<hubbrowser::Browser> b = makeBrowser(folder);

    void lockAndHello()
    {
        b->receive("$Lock EXTENDEDPROTOCOLABCABC Pk=x");
        b->receive("$Hello alice");
    }
};
}

TEST_F(HubNmdcLogin, LockAnswersKeyAndNickname)
{
    startLogin(*b, "alice");
    b->receive("$Lock EXTENDEDPROTOCOLABCABC Pk=x");
    EXPECT_TRUE(b->lockReceived);
    EXPECT_EQ(b->outbound, "$Supports UserCommand NoGetINFO NoHello UserIP2 TTHSearch|$Key "
                               + hubbrowser::lockKey("EXTENDEDPROTOCOLABCABC") + "|$ValidateNick alice|");
    b->receive("$Lock again");
    EXPECT_EQ(b->phase, "error");
    EXPECT_EQ(b->message, "Unexpected repeated hub handshake");
}

TEST_F(HubNmdcLogin, LockLengthBounds)
{
    for (const auto &[size, ok] : {std::pair<std::size_t, bool>{2, false}, {3, true}, {512, true}, {513, false}}) {
        TestProfileFolder f;
        auto s = makeBrowser(f);
        startLogin(*s, "alice");
        s->receive("$Lock " + std::string(size, 'L'));
        EXPECT_EQ(s->phase == "error", !ok) << size;
        if (!ok) {
            EXPECT_EQ(s->message, "Invalid hub lock");
        }
    }
}

TEST_F(HubNmdcLogin, HelloSendsAdvertAndConnectsAfterFlush)
{
    startLogin(*b, "alice");
    lockAndHello();
    EXPECT_TRUE(b->loginConfirmed);
    EXPECT_TRUE(b->connectAfterFlush);
    EXPECT_NE(b->outbound.find("$Version 1,0091|$GetNickList|$MyINFO $ALL alice KestrixDC++ read-only<KestrixDC++ "
                               "V:0.25,M:P,H:1/0/0,S:0>$ $1\x01$$0$|"),
              std::string::npos);
    EXPECT_EQ(b->users.count("alice"), 1u);
    b->receive("$Hello alice");
    EXPECT_EQ(b->message, "Unexpected hub login confirmation");
}

TEST_F(HubNmdcLogin, PasswordPaths)
{
    startLogin(*b, "alice", "pw1");
    b->receive("$GetPass");
    EXPECT_EQ(b->message, "Unexpected hub password request"); // before $Lock

    TestProfileFolder f2;
    auto s = makeBrowser(f2);
    startLogin(*s, "alice", "pw1");
    s->receive("$Lock ABCDEF");
    s->outbound.clear();
    s->receive("$GetPass");
    EXPECT_TRUE(s->registered);
    EXPECT_EQ(s->outbound, "$MyPass pw1|");
    EXPECT_EQ(s->message, "Waiting for hub authentication");
    s->outbound.clear();
    s->receive("$GetPass"); // the given password goes once only
    EXPECT_EQ(s->phase, "passwordRequired");
    EXPECT_EQ(s->message, "The hub requires a password");
    s->receive("$GetPassX"); // not the command: ignored
    EXPECT_EQ(s->phase, "passwordRequired");
    s->receive("$BadPass");
    EXPECT_EQ(s->failure, "password");
    EXPECT_EQ(s->message, "The hub rejected the password");
}

TEST_F(HubNmdcLogin, RefusalsAndTheirKinds)
{
    const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
        {"$ValidateDenide alice", {"nickname", "The hub rejected the nickname"}},
        {"$ValidateDenied", {"nickname", "The hub rejected the nickname"}},
        {"$HubIsFull", {"full", "The hub is full"}},
        {"$ZOn", {"protocol", "Compressed hub streams are not supported by this read-only browser"}},
        {"$ForceMove ", {"protocol", "The hub redirected to another address"}},
        {"$ForceMove other.example.org:411", {"redirect", "The hub redirected to another address"}},
    };
    for (const auto &[line, expected] : cases) {
        TestProfileFolder f;
        auto s = makeBrowser(f);
        startLogin(*s, "alice");
        s->receive(line);
        EXPECT_EQ(s->phase, "error") << line;
        EXPECT_EQ(s->failure, expected.first) << line;
        EXPECT_EQ(s->message, expected.second) << line;
    }
}

TEST_F(HubNmdcLogin, RedirectUsesARecentHubLine)
{
    startLogin(*b, "alice");
    b->receive("Please use our new address");
    b->clockSkew += 9s;
    b->receive("$ForceMove new.example.org");
    EXPECT_EQ(b->message, "Please use our new address");
    EXPECT_EQ(b->redirect, "new.example.org");

    TestProfileFolder f2;
    auto s = makeBrowser(f2);
    startLogin(*s, "alice");
    s->receive("Please use our new address");
    s->clockSkew += 11s;
    s->receive("$ForceMove new.example.org");
    EXPECT_EQ(s->message, "The hub redirected to another address");
}

// A welcome text that merely mentions bans must not mark the session banned.
TEST_F(HubNmdcLogin, BanWatchNeedsARefusalRightAfterTheNotice)
{
    startLogin(*b, "alice");
    b->receive("Spammers will be BANNED");
    b->receive("$Lock ABCDEF");
    b->receive("$ValidateDenide alice");
    EXPECT_FALSE(b->banSeen);
    EXPECT_EQ(b->failure, "nickname");

    TestProfileFolder f2;
    auto s = makeBrowser(f2);
    startLogin(*s, "alice");
    s->receive("$Lock ABCDEF");
    s->receive("You are BANNED until tomorrow");
    s->receive("$ValidateDenide alice");
    EXPECT_TRUE(s->banSeen);
    EXPECT_EQ(s->failure, "banned");
    EXPECT_EQ(s->message, "You are BANNED until tomorrow");

    TestProfileFolder f3;
    auto p = makeBrowser(f3);
    startLogin(*p, "alice", "pw");
    p->receive("$Lock ABCDEF");
    p->receive("Вы забанены навсегда");
    p->receive("$BadPass");
    EXPECT_EQ(p->failure, "password");
}

TEST_F(HubNmdcLogin, HubNameTopicAndStatusLines)
{
    startLogin(*b, "alice");
    b->receive("$HubName The Hub");
    EXPECT_EQ(b->hubName, "The Hub");
    b->receive("$HubTopic Welcome");
    EXPECT_EQ(b->message, "Welcome");
    b->receive("$Unknown stuff");
    EXPECT_EQ(b->message, "Welcome");
    b->receive("plain \x01 line");
    EXPECT_EQ(b->message, "Hub sent text with unsupported characters");
    b->receive("$SR before search");
    EXPECT_EQ(b->phase, "connecting");
}

TEST_F(HubNmdcLogin, UserIPConfirmsActiveMode)
{
    startLogin(*b, "alice");
    b->listenPort = 4000;
    lockAndHello();
    EXPECT_EQ(b->mode(), "pending");
    EXPECT_EQ(b->modeLetter(), 'A');
    b->receive("$UserIP bob 10.0.0.9$$alice 10.0.0.5");
    EXPECT_EQ(b->externalIP, "10.0.0.5");
    EXPECT_EQ(b->activeIP, "10.0.0.5");
    EXPECT_EQ(b->activePort, 4000);
    EXPECT_EQ(b->mode(), "active");
}
