// Hubwarden against a real uhub: anonymous and password logins, a refused password, the user
// list with other users' facts and departures, and the fields of our own BINF.
#include "Hubwarden/support/AdcTestClient.h"
#include "Hubwarden/support/HelperDriver.h"
#include "Hubwarden/support/HubRelay.h"
#include "Hubwarden/support/TestNet.h"
#include "Hubwarden/support/TestProfileFolder.h"
#include "Hubwarden/support/UhubProcess.h"

#include "Hubwarden/AdcIdentity.h"
#include "Base32Codec/Base32Codec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace hubtest;

namespace {
struct HubAdc : ::testing::Test {
    UhubProcess hub;
    TestProfileFolder folder;
    std::unique_ptr<HubRelay> relay;
    HelperDriver helper;

    void SetUp() override
    {
        if (!UhubProcess::available())
            GTEST_SKIP() << "uhub is not installed";
        ASSERT_TRUE(hub.start({{"registered", "letmein", "user"}, {"boss", "chief", "op"}}));
        relay = std::make_unique<HubRelay>(TestProfileFolder::token(), hub.port());
        ASSERT_TRUE(helper.start(HelperDriver::arguments(folder.path(), folder.identity(), relay->port(), "utf8", "adc")));
        ASSERT_EQ(jsonField(helper.readLine(), "id"), "0");
    }
    void TearDown() override
    {
        helper.closeInput();
        helper.wait();
        if (relay)
            relay->stop();
        hub.stop();
    }
    std::string phaseIs(const std::string &phase)
    {
        return helper.waitFor([&](const std::string &r) {
            const auto p = jsonString(r, "state.phase");
            return p == phase || p == "error";
        });
    }
    std::string connect(const std::string &nick, const std::string &password = "-", const std::string &pid = {})
    {
        std::string line = "connect " + std::to_string(helper.nextId()) + " " + hex(nick) + " "
            + (password == "-" ? "-" : hex(password));
        if (!pid.empty())
            line += " " + hex(pid);
        return helper.request(line);
    }
};
}

TEST_F(HubAdc, AnonymousLoginReachesConnected)
{
    const std::string pid = kestrix::Base32Codec::encode(std::string(24, '\x21'));
    EXPECT_EQ(jsonField(connect("visitor", "-", pid), "ok"), "true");
    const std::string r = phaseIs("connected");
    ASSERT_EQ(jsonString(r, "state.phase"), "connected") << r << hub.log();
    EXPECT_TRUE(relay->greetingAccepted());
    EXPECT_EQ(jsonString(r, "state.message"), "Connected; read-only search is available");
    EXPECT_EQ(jsonString(r, "state.ownCID"), hubbrowser::AdcIdentity::cidOf(std::string(24, '\x21')));
    EXPECT_EQ(jsonString(r, "state.hubName"), "Test Hub");
    EXPECT_EQ(jsonField(r, "state.registered"), "false");
    EXPECT_EQ(jsonField(r, "state.userCount"), "1");
    // The greeting was the relay's alone: the hub saw the protocol from HSUP on.
    EXPECT_EQ(relay->sentToHub().rfind("HSUP ADBASE ADTIGR\n", 0), 0u);
}

TEST_F(HubAdc, PasswordLoginAndWrongPassword)
{
    connect("registered", "letmein");
    const std::string r = phaseIs("connected");
    ASSERT_EQ(jsonString(r, "state.phase"), "connected") << r << hub.log();
    EXPECT_EQ(jsonField(r, "state.registered"), "true");
    EXPECT_EQ(r.find("letmein"), std::string::npos);

    TestProfileFolder f2;
    HubRelay relay2(TestProfileFolder::token(), hub.port());
    HelperDriver second;
    ASSERT_TRUE(second.start(HelperDriver::arguments(f2.path(), f2.identity(), relay2.port(), "utf8", "adc")));
    second.readLine();
    second.request("connect 1 " + hex("boss") + " " + hex("wrong"));
    const std::string failed = second.waitFor([](const std::string &s) { return jsonString(s, "state.phase") == "error"; });
    EXPECT_EQ(jsonString(failed, "state.phase"), "error") << failed;
    EXPECT_EQ(jsonString(failed, "state.failure"), "password") << failed;
    EXPECT_EQ(failed.find("wrong"), std::string::npos);
    second.closeInput();
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(second.errorOutput(), "");
}

TEST_F(HubAdc, PasswordAskedOnTheCommand)
{
    connect("registered");
    std::string r = phaseIs("passwordRequired");
    ASSERT_EQ(jsonString(r, "state.phase"), "passwordRequired") << r;
    EXPECT_EQ(jsonString(r, "state.message"), "The hub is asking for a password");
    r = helper.request("password " + std::to_string(helper.nextId()) + " " + hex("letmein"));
    EXPECT_EQ(jsonField(r, "ok"), "true");
    r = phaseIs("connected");
    EXPECT_EQ(jsonString(r, "state.phase"), "connected") << r;
}

TEST_F(HubAdc, UserListShowsOthersAndDepartures)
{
    AdcTestClient bob;
    ASSERT_TRUE(bob.login(hub.port(), "bob", {"SS123456", "SF10", "SL3", "SUADC0,TCP4,UDP4", "AW1", "DEhello\\sthere",
                                               "APOtherClient", "I4127.0.0.1"}));
    AdcTestClient carol;
    ASSERT_TRUE(carol.login(hub.port(), "carol", {"SS0", "SL0", "SUADC0"}));

    connect("watcher");
    std::string r = phaseIs("connected");
    ASSERT_EQ(jsonString(r, "state.phase"), "connected") << r;
    r = helper.waitFor([](const std::string &s) { return jsonField(s, "state.userCount") == "3"; });
    ASSERT_EQ(jsonField(r, "state.userCount"), "3") << r;

    r = helper.request("users " + std::to_string(helper.nextId()) + " 0 0");
    const std::string users = jsonField(r, "users");
    EXPECT_NE(users.find("{\"nick\":\"bob\",\"share\":123456,\"description\":\"hello there\",\"tag\":\"<OtherClient,M:A,S:3>\","
                         "\"tls\":true,\"away\":true}"),
              std::string::npos)
        << users;
    EXPECT_NE(users.find("{\"nick\":\"carol\",\"tag\":\"<,M:P,S:0>\",\"tls\":true,\"passive\":true}"), std::string::npos) << users;
    const std::string next = jsonField(users, "next");

    carol.leave();
    r = helper.waitFor([](const std::string &s) { return jsonField(s, "state.userCount") == "2"; });
    ASSERT_EQ(jsonField(r, "state.userCount"), "2");
    r = helper.request("users " + std::to_string(helper.nextId()) + " " + next + " 0");
    EXPECT_NE(jsonField(r, "users.changes").find("{\"nick\":\"carol\",\"gone\":true}"), std::string::npos) << r;
}

TEST_F(HubAdc, OwnAdvertCarriesOurFields)
{
    AdcTestClient observer;
    ASSERT_TRUE(observer.login(hub.port(), "observer", {"SS1", "SL1"}));
    helper.request("share " + std::to_string(helper.nextId()) + " 4 5000 12");
    helper.request("limit " + std::to_string(helper.nextId()) + " 20");
    helper.request("hubs " + std::to_string(helper.nextId()) + " 2 1 0");
    helper.request("tls " + std::to_string(helper.nextId()) + " 1 0 " + hex("SHA256/ABCDEFGHIJ"));
    const std::string pid = kestrix::Base32Codec::encode(std::string(24, '\x33'));
    connect("advertiser", "-", pid);
    ASSERT_EQ(jsonString(phaseIs("connected"), "state.phase"), "connected");

    std::string inf;
    for (int i = 0; i < 100 && inf.empty(); ++i) {
        const std::string seen = observer.received();
        const auto at = seen.find(" NIadvertiser");
        if (at != std::string::npos) {
            const auto start = seen.rfind("BINF ", at);
            inf = seen.substr(start, seen.find('\n', at) - start);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(inf.empty()) << observer.received();
    const std::string cid = hubbrowser::AdcIdentity::cidOf(std::string(24, '\x33'));
    for (const std::string &field : {" ID" + cid, std::string(" APKestrixDC++"), std::string(" VE0.25"),
                                     std::string(" SS5000"), std::string(" SF12"), std::string(" SL4"),
                                     std::string(" HN3"), std::string(" HR1"), std::string(" HO0"),
                                     std::string(" US20480"), std::string(" SUADC0"),
                                     std::string(" KPSHA256/ABCDEFGHIJ")})
        EXPECT_NE(inf.find(field), std::string::npos) << field << " in " << inf;
    EXPECT_EQ(inf.find(" PD"), std::string::npos) << "the hub must not pass on our private identity";
    EXPECT_NE(relay->sentToHub().find(" PD" + pid), std::string::npos);
}

TEST_F(HubAdc, RelayRefusesAWrongGreeting)
{
    // A helper started with a different token than the relay expects never gets through.
    TestProfileFolder f2;
    HubRelay strict("ffffffffffffffffffffffffffffffff", hub.port());
    HelperDriver other;
    ASSERT_TRUE(other.start(HelperDriver::arguments(f2.path(), f2.identity(), strict.port(), "utf8", "adc")));
    other.readLine();
    other.request("connect 1 " + hex("intruder") + " -");
    const std::string r = other.waitFor([](const std::string &s) { return jsonString(s, "state.phase") == "error"; });
    EXPECT_EQ(jsonString(r, "state.failure"), "transport");
    EXPECT_EQ(jsonString(r, "state.message"), "The hub closed the connection");
    EXPECT_EQ(strict.greetingsRefused(), 1);
    other.closeInput();
    other.wait();
}
