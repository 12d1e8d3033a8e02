/*
 * Feeds protocol lines from a hub into a Browser one by one and checks how the login moves on,
 * fails or ends. receive() changes phase, message and the failure fields at once, and whatever the
 * browser wants to send piles up in outbound until a test clears it. Some refusals only become
 * pending, and then tick() ends the session when the time has come; the tests move that time
 * through clockSkew. A session that has failed is not reused, so a test with several cases makes a
 * new browser for each.
 */
#include "BrowserFixture.h"

#include "Hubwarden/AdcIdentity.h"
#include "Base32Codec/Base32Codec.h"

#include <gtest/gtest.h>

using namespace hubtest;
using namespace std::chrono_literals;

namespace {
struct HubAdcLogin : ::testing::Test {
    TestProfileFolder folder;
    // Declared after the folder, because it is built from it and must be destroyed before it.
    std::unique_ptr<hubbrowser::Browser> b = makeBrowser(folder, true);

    void start(const std::string &password = {})
    {
        startLogin(*b, "alice", password);
        // A fixed private ID makes the advert predictable. It has to be in place before ISID
        // arrives, since that line makes the browser write its advert.
        b->ownPID = std::string(24, '\x42');
        // The public ID is derived from the private one, so the two must be changed together.
        b->ownCID = hubbrowser::AdcIdentity::cidOf(b->ownPID);
    }
};
}

TEST_F(HubAdcLogin, SupportAndIdentity)
{
    start();
    b->receive("ISUP ADBASE ADTIGR");
    EXPECT_EQ(b->phase, "connecting");
    // The digit 1 is not in the Base32 alphabet, which has A to Z and 2 to 7, so this is no valid
    // session ID.
    b->receive("ISID AB1D");
    EXPECT_EQ(b->message, "The hub gave this session an invalid identity");

    TestProfileFolder f2;
    auto s = makeBrowser(f2, true);
    startLogin(*s, "alice");
    // TIGR alone is not enough; without BASE the login ends at this first line.
    s->receive("ISUP ADTIGR");
    EXPECT_EQ(s->message, "The hub does not speak the base ADC protocol");
}

TEST_F(HubAdcLogin, FullAdvertAtSessionIdentity)
{
    start();
    // These values must be set before ISID, which is when the advert is written from them.
    b->slots = 3;
    b->shareBytes = 1000;
    b->shareFiles = 7;
    b->uploadLimit = 10;
    b->tlsCapable = true;
    b->tlsKeyprint = "SHA256/ABC";
    b->receive("ISID AAAB");
    EXPECT_EQ(b->ownSid, "AAAB");
    EXPECT_EQ(b->message, "Telling the hub who we are");
    // uploadLimit 10 becomes US10240, that is 10 * 1024. SUADC0 and KP go with the TLS settings
    // above, and the zero address in I4 leaves it to the hub to fill in the real one.
    const std::string expected = "BINF AAAB ID" + b->ownCID + " PD" + kestrix::Base32Codec::encode(b->ownPID)
        + " NIalice APKestrixDC++ VE0.25 SS1000 SF7 SL3 HN1 HR0 HO0 US10240 I40.0.0.0 SUADC0 KPSHA256/ABC\n";
    EXPECT_EQ(b->outbound, expected);
    // A well-formed ID is refused too once one has been given, even before the login is complete.
    b->receive("ISID AAAC");
    EXPECT_EQ(b->message, "The hub gave this session a second identity");
}

TEST_F(HubAdcLogin, OwnInfoEchoCompletesLogin)
{
    start();
    b->receive("ISID AAAB");
    // The login completes when the hub sends back our own advert, recognised by our session ID.
    // The address in it is the one the hub sees, and it becomes externalIP.
    b->receive("BINF AAAB NIalice I4203.0.113.5 CT32");
    EXPECT_EQ(b->phase, "connected");
    EXPECT_EQ(b->message, "Connected; read-only search is available");
    EXPECT_EQ(b->externalIP, "203.0.113.5");
    EXPECT_FALSE(b->op);              // 32 holds none of the bits 4, 8, 16
    EXPECT_TRUE(b->users["alice"].op); // but the list shows it as operator (32 > 3)
}

TEST_F(HubAdcLogin, ConfirmedLoginCorrectsTheHubCounts)
{
    // Each pair holds what the hub adds to our advert and the correction expected in return.
    // Without CT the session counts as registered, with CT4 as operator, and either way HN falls
    // to 0.
    for (const auto &[ct, update] : std::vector<std::pair<std::string, std::string>>{
             {"", "BINF AAAB HN0 HR1\n"}, {" CT4", "BINF AAAB HN0 HO1\n"}}) {
        TestProfileFolder f;
        auto s = makeBrowser(f, true);
        startLogin(*s, "alice", "secret");
        s->ownPID = std::string(24, '\x42');
        s->ownCID = hubbrowser::AdcIdentity::cidOf(s->ownPID);
        s->receive("ISID AAAB");
        // Before the hub has confirmed anything, the advert counts this hub as one visited as a
        // normal user.
        EXPECT_NE(s->outbound.find(" HN1 HR0 HO0"), std::string::npos);
        // The password request is what marks the session as registered; without it there would be
        // no reason to send HR1.
        s->receive("IGPA " + kestrix::Base32Codec::encode(std::string(24, 'x')));
        // Clears the advert and the password answer, so that only the correction is left to
        // compare.
        s->outbound.clear();
        s->receive("BINF AAAB NIalice" + ct);
        EXPECT_EQ(s->phase, "connected");
        EXPECT_EQ(s->outbound, update) << ct;
    }
}

TEST_F(HubAdcLogin, PasswordExchange)
{
    start("secret");
    b->receive("ISID AAAB");
    b->outbound.clear();
    // The length is given so that the salt is exactly the 24 bytes the decoder is asked for below.
    const std::string salt = kestrix::Base32Codec::encode(std::string("0123456789abcdefghij0123", 24));
    b->receive("IGPA " + salt);
    EXPECT_TRUE(b->registered);
    const std::string answer =
        hubbrowser::AdcIdentity::passwordAnswer("secret", hubbrowser::AdcIdentity::fromBase32(salt, 24));
    EXPECT_EQ(b->outbound, "HPAS " + answer + "\n");
    // The salt is dropped once the answer is written.
    EXPECT_TRUE(b->adcSalt.empty());
    EXPECT_EQ(b->message, "Waiting for hub authentication");

    TestProfileFolder f2;
    auto s = makeBrowser(f2, true);
    startLogin(*s, "alice");
    // The same request without a password stops to ask for one instead of sending an answer.
    s->receive("IGPA " + salt);
    EXPECT_EQ(s->phase, "passwordRequired");
    EXPECT_EQ(s->message, "The hub is asking for a password");
    // One Base32 character carries 5 bits, less than a byte, so no salt can be read from it.
    s->receive("IGPA a");
    EXPECT_EQ(s->message, "The hub asked for a password in a way this client could not read");
}

TEST_F(HubAdcLogin, FatalStatusWaitsForCloseOrTwoSeconds)
{
    start();
    b->receive("ISTA 223");
    b->receive("ISTA 223 ");
    EXPECT_EQ(b->phase, "connecting");
    EXPECT_EQ(b->pendingFailureText, "The hub refused the password");
    // Puts the browser's clock just past the two seconds it waits for the hub to close the
    // connection; tick() then turns the pending failure into an error.
    b->clockSkew += 2100ms;
    b->tick();
    EXPECT_EQ(b->phase, "error");
    EXPECT_EQ(b->failure, "password");
    EXPECT_EQ(b->message, "The hub refused the password");
}

TEST_F(HubAdcLogin, StatusKindsBeforeAndAfterLogin)
{
    start();
    b->receive("ISTA 121 Nick\\staken");
    EXPECT_EQ(b->pendingFailureKind, "refused");
    // In ADC, "\s" stands for a space inside a value; a plain space would end the field.
    EXPECT_EQ(b->pendingFailureText, "Nick taken");

    TestProfileFolder f2;
    auto s = makeBrowser(f2, true);
    startLogin(*s, "alice");
    // Skips the login. The same code 121 that was a pending refusal above is now just a line in
    // the chat.
    s->phase = "connected";
    s->receive("ISTA 121 hello");
    EXPECT_TRUE(s->pendingFailureText.empty());
    ASSERT_EQ(s->chat.size(), 1u);
    EXPECT_EQ(s->chat.back().text, "hello");
    // The hub has not told its name here, so its host name stands in as the sender.
    EXPECT_EQ(s->chat.back().from, "hub.example.org");
    // A status without text adds no empty line to the chat.
    s->receive("ISTA 111 ");
    EXPECT_EQ(s->chat.size(), 1u);
    // Unlike 121, this code ends a connected session, and does so at once without waiting for
    // tick().
    s->receive("ISTA 131 go\\saway");
    EXPECT_EQ(s->phase, "error");
    EXPECT_EQ(s->failure, "banned");
    EXPECT_EQ(s->message, "go away");
}

TEST_F(HubAdcLogin, UnreadableLinesLimit)
{
    start();
    for (int i = 0; i < 32; ++i)
        b->receive("garbage line");
    EXPECT_EQ(b->phase, "connecting");
    // The limit is 32 unreadable lines; the 33rd ends the login.
    b->receive("garbage line");
    EXPECT_EQ(b->message, "The hub kept sending messages this client could not read");
}

TEST_F(HubAdcLogin, OtherUsersCannotEndOrChangeTheSession)
{
    for (const std::string phase : {"connecting", "connected"}) {
        TestProfileFolder f;
        auto s = makeBrowser(f, true);
        startLogin(*s, "alice");
        s->receive("ISID AAAB");
        s->receive("BINF BBBB NIbob");
        // Set by hand after the lines above, so that both phases meet the same session state.
        s->phase = phase;
        // Stops the clock, so that only the skew added below moves time.
        s->clockFrozenAt = hubbrowser::Browser::Clock::now();
        for (const std::string line :
             {"BSTA BBBB 131 go\\saway", "DSTA BBBB AAAB 241 Protocol\\sunknown", "DSTA BBBB AAAB 240 x",
              "ESTA BBBB AAAB 223 ", "BQUI BBBB AAAB TL-1", "DQUI BBBB AAAB MSbye"})
            s->receive(line);
        // Their unreadable broadcasts are not the hub's fault either.
        for (int i = 0; i < 40; ++i)
            s->receive("BXYZ BBBB bad\\escape\\q");
        // Passes the two-second wait, so a pending failure wrongly set by one of those lines would
        // show up as an error now.
        s->clockSkew += 2100ms;
        s->tick();
        EXPECT_EQ(s->phase, phase);
        EXPECT_FALSE(s->banSeen);
        EXPECT_TRUE(s->pendingFailureText.empty());
        // Forty unreadable broadcasts would have passed the limit of 32 if they had counted.
        EXPECT_EQ(s->unreadableLines, 0u);
        EXPECT_EQ(s->users.count("bob"), 1u);
    }
}

TEST_F(HubAdcLogin, HubMessagesGoToTheMainChat)
{
    start();
    b->receive("ISID AAAB");
    // The hub's own advert gives it a name, which then appears as the sender of its messages.
    b->receive("IINF NIHub");
    b->receive("IMSG Welcome\\sto\\sthe\\shub\\nRules\\sapply");
    ASSERT_EQ(b->chat.size(), 1u);
    EXPECT_EQ(b->chat.back().from, "Hub");
    // An empty scope is the main chat.
    EXPECT_EQ(b->chat.back().scope, "");
    EXPECT_EQ(b->chat.back().text, "Welcome to the hub\nRules apply");
    EXPECT_FALSE(b->chat.back().own);
}

TEST_F(HubAdcLogin, OwnQuitWithBanAndPendingFailure)
{
    start();
    b->receive("ISID AAAB");
    b->receive("ISTA 223 ");
    // TL-1 in the quit line makes the failure a ban, but the text from the earlier status is kept
    // because it tells the user more.
    b->receive("IQUI AAAB TL-1");
    EXPECT_EQ(b->failure, "banned");
    EXPECT_EQ(b->message, "The hub refused the password");

    TestProfileFolder f2;
    auto s = makeBrowser(f2, true);
    startLogin(*s, "alice");
    s->receive("ISID AAAB");
    // RD carries the address of the other hub; it is kept in redirect, and the session ends.
    s->receive("IQUI AAAB RDadc://elsewhere:411");
    EXPECT_EQ(s->failure, "redirect");
    EXPECT_EQ(s->redirect, "adc://elsewhere:411");
    EXPECT_EQ(s->message, "The hub moved this session to another hub");
}
