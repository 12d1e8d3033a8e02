// Hubwarden against the scripted NMDC fixture hub: every login path and failure kind, code
// page hubs, and the user list.
#include "Hubwarden/support/HelperDriver.h"
#include "Hubwarden/support/HubRelay.h"
#include "Hubwarden/support/NmdcFixtureHub.h"
#include "Hubwarden/support/TestNet.h"
#include "Hubwarden/support/TestProfileFolder.h"

#include <gtest/gtest.h>

using namespace hubtest;

namespace {
// Each test runs a scripted hub, a relay in front of it and the helper process, which is given the
// relay's port and not the hub's. The relay is a pointer because it can only be built once the hub
// has a port, so it stays null until begin gets that far. Members are destroyed in reverse order,
// so the helper goes before the relay, the profile folder and the hub.
struct HubNmdc : ::testing::Test {
    NmdcFixtureHub hub;
    TestProfileFolder folder;
    std::unique_ptr<HubRelay> relay;
    HelperDriver helper;

    // The steps depend on each other: the relay needs the hub's port and the helper's arguments
    // need the relay's. Reading the id 0 line at the end confirms start-up and takes that line off
    // the stream before a test sends its first command. The function returns void because the
    // ASSERT macros require it.
    void begin(const std::string &scenario, const std::string &encoding = "utf8")
    {
        ASSERT_TRUE(hub.start(scenario));
        relay = std::make_unique<HubRelay>(TestProfileFolder::token(), hub.port());
        ASSERT_TRUE(helper.start(HelperDriver::arguments(folder.path(), folder.identity(), relay->port(), encoding)));
        ASSERT_EQ(jsonField(helper.readLine(), "id"), "0");
    }
    void TearDown() override
    {
        // End of input is the helper's signal to finish, so it must come before the wait. Every
        // test in this fixture therefore also checks for exit code 0 and an empty error stream,
        // including those whose login failed.
        helper.closeInput();
        EXPECT_EQ(helper.wait(), 0);
        EXPECT_EQ(helper.errorOutput(), "");
        // The relay is still null if the hub failed to start in begin.
        if (relay)
            relay->stop();
        hub.stop();
    }
    // Returns the direct reply to the command; the outcome of the login arrives later and is
    // picked up with settle. A lone "-" goes out unencoded and stands for no password, while any
    // other password is sent as hex like the nickname.
    std::string connect(const std::string &nick, const std::string &password = "-")
    {
        return helper.request("connect " + std::to_string(helper.nextId()) + " " + hex(nick) + " "
                              + (password == "-" ? "-" : hex(password)));
    }
    // Waits for the given phase but also stops at "error", so a failed login ends the wait early
    // and the caller must still check which phase it got. Tests that expect a failure pass
    // "nothing", a word that matches no phase they expect, which leaves "error" as the only way to
    // stop.
    std::string settle(const std::string &phase)
    {
        return helper.waitFor([&](const std::string &r) {
            const auto p = jsonString(r, "state.phase");
            return p == phase || p == "error";
        });
    }
};
}

TEST_F(HubNmdc, LoginWithoutPassword)
{
    begin(R"({"hub_name": "Fixture", "user_ip": "198.51.100.7",
              "users": [{"nick": "bob", "description": "hi", "tag": "<X V:1,M:A,H:1/0/0,S:2>", "share": "4096",
                         "flag": 17}, {"nick": "opper", "op": true, "connection": ""}]})");
    connect("alice");
    const std::string r = settle("connected");
    ASSERT_EQ(jsonString(r, "state.phase"), "connected") << r;
    EXPECT_EQ(jsonString(r, "state.hubName"), "Fixture");
    EXPECT_TRUE(relay->greetingAccepted());
    const std::string info = hub.waitForCommand("$MyINFO $ALL alice ");
    // The hex escape ends at the dollar sign, which is no hex digit, so exactly one byte of value
    // 1 follows the connection field. H:1/0/0 is what a login without a password announces; the
    // registered login below expects H:0/1/0.
    EXPECT_EQ(info, "$MyINFO $ALL alice KestrixDC++ read-only<KestrixDC++ V:0.25,M:P,H:1/0/0,S:0>$ $1\x01$$0$");
    EXPECT_FALSE(hub.waitForCommand("$Supports UserCommand NoGetINFO NoHello UserIP2 TTHSearch").empty());
    EXPECT_FALSE(hub.waitForCommand("$Version 1,0091").empty());
    EXPECT_FALSE(hub.waitForCommand("$GetNickList").empty());

    // Three users are alice herself, bob and opper. Reaching "connected" does not mean the list is
    // complete, so the count is awaited before the list is requested.
    const std::string listed = helper.waitFor([](const std::string &s) { return jsonField(s, "state.userCount") == "3"; });
    EXPECT_EQ(jsonString(listed, "state.externalIP"), "198.51.100.7");
    const std::string users = jsonField(helper.request("users " + std::to_string(helper.nextId()) + " 0 0"), "users");
    // The share comes back as a number although the scenario gives it as a string. Bob's flag 17
    // yields the tls key, which is absent for the users without a flag in the code page tests. His
    // connection of "100" is not in the scenario.
    EXPECT_NE(users.find("{\"nick\":\"bob\",\"share\":4096,\"description\":\"hi\",\"tag\":\"<X V:1,M:A,H:1/0/0,S:2>\","
                         "\"connection\":\"100\",\"tls\":true}"),
              std::string::npos)
        << users;
    // Opper's empty connection shows up as bot, and the closing brace in the pattern proves that
    // share, description and connection are left out rather than sent empty.
    EXPECT_NE(users.find("{\"nick\":\"opper\",\"op\":true,\"bot\":true}"), std::string::npos) << users;

    hub.control(R"({"send": "$Quit bob|"})");
    const std::string left = helper.waitFor([](const std::string &s) { return jsonField(s, "state.userCount") == "2"; });
    EXPECT_EQ(jsonField(left, "state.userCount"), "2");
    // The position comes from the list fetched before bob quit. Passing it as the first number
    // asks only for what changed since then, so the answer is bob's removal alone, without alice
    // or opper.
    const std::string since = jsonField(users, "next");
    const std::string changes = jsonField(helper.request("users " + std::to_string(helper.nextId()) + " " + since + " 0"),
                                          "users.changes");
    EXPECT_EQ(changes, "[{\"nick\":\"bob\",\"gone\":true}]");
}

TEST_F(HubNmdc, LoginWithPasswordGivenAtConnect)
{
    begin(R"({"accounts": {"alice": "s3cret"}})");
    connect("alice", "s3cret");
    // With the password supplied up front, the login runs through to "connected" without a
    // separate password command.
    const std::string r = settle("connected");
    ASSERT_EQ(jsonString(r, "state.phase"), "connected") << r;
    EXPECT_EQ(jsonField(r, "state.registered"), "true");
    EXPECT_NE(hub.waitForCommand("$MyINFO $ALL alice ").find("H:0/1/0"), std::string::npos);
    // The password must not be echoed in the state that the helper reports.
    EXPECT_EQ(r.find("s3cret"), std::string::npos);
}

TEST_F(HubNmdc, PasswordAskedAndRefused)
{
    begin(R"({"accounts": {"alice": "s3cret"}})");
    connect("alice");
    std::string r = settle("passwordRequired");
    ASSERT_EQ(jsonString(r, "state.phase"), "passwordRequired");
    EXPECT_EQ(jsonString(r, "state.message"), "The hub requires a password");
    // The direct reply only shows that the password was passed on. The hub's verdict comes
    // afterwards as an error state, hence the second wait.
    r = helper.request("password " + std::to_string(helper.nextId()) + " " + hex("wrong"));
    EXPECT_EQ(jsonString(r, "state.message"), "Waiting for hub authentication");
    r = settle("nothing");
    EXPECT_EQ(jsonString(r, "state.failure"), "password");
    EXPECT_EQ(jsonString(r, "state.message"), "The hub rejected the password");
}

TEST_F(HubNmdc, PasswordAnsweredOnTheCommand)
{
    begin(R"({"accounts": {"alice": "s3cret"}})");
    connect("alice");
    ASSERT_EQ(jsonString(settle("passwordRequired"), "state.phase"), "passwordRequired");
    helper.request("password " + std::to_string(helper.nextId()) + " " + hex("s3cret"));
    EXPECT_EQ(jsonString(settle("connected"), "state.phase"), "connected");
}

TEST_F(HubNmdc, RedirectWithItsExplanation)
{
    begin(R"({"redirect": "other.example.org:411", "redirect_text": "This hub has moved"})");
    connect("alice");
    const std::string r = settle("nothing");
    EXPECT_EQ(jsonString(r, "state.failure"), "redirect");
    EXPECT_EQ(jsonString(r, "state.redirect"), "other.example.org:411");
    // The message is the hub's own text, while the target address is reported separately in
    // state.redirect.
    EXPECT_EQ(jsonString(r, "state.message"), "This hub has moved");
}

TEST_F(HubNmdc, FullHub)
{
    begin(R"({"full": true})");
    connect("alice");
    const std::string r = settle("nothing");
    EXPECT_EQ(jsonString(r, "state.failure"), "full");
    EXPECT_EQ(jsonString(r, "state.message"), "The hub is full");
}

TEST_F(HubNmdc, NicknameTaken)
{
    begin(R"({"taken": ["alice"]})");
    connect("alice");
    const std::string r = settle("nothing");
    EXPECT_EQ(jsonString(r, "state.failure"), "nickname");
    EXPECT_EQ(jsonString(r, "state.message"), "The hub rejected the nickname");
}

TEST_F(HubNmdc, HubClosesBeforeLogin)
{
    begin(R"({"close_before_login": true})");
    connect("alice");
    const std::string r = settle("nothing");
    EXPECT_EQ(jsonString(r, "state.failure"), "transport");
    EXPECT_EQ(jsonString(r, "state.message"), "The hub closed the connection");
}

TEST_F(HubNmdc, BanNoticeBeforeTheHubCloses)
{
    // The same early close as in the previous test, except that the hub sends a text first. That
    // text turns the failure from "transport" into "banned" and replaces the standard message.
    begin(R"({"close_before_login": true, "close_text": "You are banned: flooding"})");
    connect("alice");
    const std::string r = settle("nothing");
    EXPECT_EQ(jsonString(r, "state.failure"), "banned");
    EXPECT_EQ(jsonString(r, "state.message"), "You are banned: flooding");
}

TEST_F(HubNmdc, WelcomeTextAboutBansIsNoBan)
{
    // The greeting contains the word "banned" but the login goes on, so the word alone must
    // neither stop the login nor colour the later disconnect.
    begin(R"({"before_lock": ["Welcome! Spammers will be banned."], "hub_name": "Strict"})");
    connect("alice");
    const std::string r = settle("connected");
    EXPECT_EQ(jsonString(r, "state.phase"), "connected");
    // The hub later drops the connection: a plain transport failure, not a ban.
    hub.control(R"({"close": true})");
    const std::string closed = settle("nothing");
    EXPECT_EQ(jsonString(closed, "state.failure"), "transport");
    EXPECT_EQ(jsonString(closed, "state.message"), "The hub closed the connection");
}

TEST_F(HubNmdc, Cp1251HubNicknames)
{
    begin(R"({"encoding": "cp1251", "hub_name": "Хаб",
              "users": [{"nick": "Борис", "description": "Привет", "share": "10"}]})",
          "windows1251");
    connect("Алиса");
    const std::string r = settle("connected");
    ASSERT_EQ(jsonString(r, "state.phase"), "connected") << r;
    EXPECT_EQ(jsonString(r, "state.hubName"), "Хаб");
    // These five bytes are the nickname in windows-1251, one byte per letter, where UTF-8 would
    // need ten.
    EXPECT_FALSE(hub.waitForCommand("$ValidateNick \xC0\xEB\xE8\xF1\xE0").empty());
    helper.waitFor([](const std::string &s) { return jsonField(s, "state.userCount") == "2"; });
    const std::string users = jsonField(helper.request("users " + std::to_string(helper.nextId()) + " 0 0"), "users");
    EXPECT_NE(users.find("{\"nick\":\"Борис\",\"share\":10,\"description\":\"Привет\",\"connection\":\"100\"}"),
              std::string::npos)
        << users;
    // The user's own entry has nothing but a nickname, because keys without a value are left out.
    EXPECT_NE(users.find("{\"nick\":\"Алиса\"}"), std::string::npos) << users;
}

TEST_F(HubNmdc, Cp1251NicknameOnUtf8Hub)
{
    // The raw bytes are the windows-1251 form of the nickname expected below. They begin with C1,
    // which can never occur in valid UTF-8, so the helper has to fall back to the code page and
    // mark the user as legacy.
    begin(R"({"users": [{"nick_hex": "c1eef0e8f1", "share": "1"}]})");
    connect("alice");
    ASSERT_EQ(jsonString(settle("connected"), "state.phase"), "connected");
    helper.waitFor([](const std::string &s) { return jsonField(s, "state.userCount") == "2"; });
    const std::string users = jsonField(helper.request("users " + std::to_string(helper.nextId()) + " 0 0"), "users");
    EXPECT_NE(users.find("{\"nick\":\"Борис\",\"share\":1,\"connection\":\"100\",\"legacy\":true}"), std::string::npos)
        << users;
}

TEST_F(HubNmdc, NicknameThatTheHubEncodingCannotHold)
{
    begin(R"({"encoding": "cp1251"})", "windows1251");
    // The characters have no windows-1251 form, so the refusal is in the direct reply's error
    // field and there is no phase to wait for. The helper keeps running, as the exit code check in
    // TearDown confirms.
    const std::string r = connect("名字");
    EXPECT_EQ(jsonString(r, "error"), "Text cannot be represented by the selected hub encoding");
}
