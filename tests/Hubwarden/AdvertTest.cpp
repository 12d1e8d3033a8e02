/*
 * Checks what the session advertises about itself, as an NMDC $MyINFO line or an ADC BINF, and
 * when it does so. Changes to share size or tag values are held behind republishPending until
 * tick() finds their interval over, while urgent ones go out at once. Time is moved by adding to
 * clockSkew, and outbound is cleared so that a check sees fresh traffic.
 */
#include "BrowserFixture.h"

#include <gtest/gtest.h>

using namespace hubtest;
using namespace std::chrono_literals;

TEST(HubAdvert, NmdcLineAndHubCounts)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    startLogin(*b, "alice");
    b->slots = 2;
    b->shareBytes = 5000;
    b->uploadLimit = 64;
    b->tlsCapable = true;
    b->hubsNormal = 2;
    b->hubsRegistered = 1;
    b->registered = true;
    // The hub in use is added to its own class: 1 registered hub plus this registered one gives
    // H:2/2/0. Once op is set it counts as an operator hub instead, giving H:2/1/1.
    EXPECT_EQ(b->myInfo(), "$MyINFO $ALL alice KestrixDC++<KestrixDC++ V:0.25,M:P,H:2/2/0,S:2>$ $64 KiB/s\x11$$5000$|");
    EXPECT_EQ(b->promise(), "PSU");
    b->op = true;
    EXPECT_NE(b->myInfoTag().find("H:2/1/1"), std::string::npos);
}

TEST(HubAdvert, NmdcRepublishIntervals)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    startLogin(*b, "alice");
    b->slots = 1;
    b->shareBytes = 10;
    b->receive("$Lock ABCDEF");
    b->receive("$Hello alice");
    b->phase = "connected";
    b->outbound.clear();

    b->setShare(1, 20, 0); // share change: waits for the share interval
    EXPECT_TRUE(b->outbound.empty());
    EXPECT_TRUE(b->republishPending);
    // 600 s is still inside the share interval, but 600 + 301 = 901 s is past it.
    b->clockSkew += 600s;
    b->tick();
    EXPECT_EQ(b->outbound, "|"); // only the keep-alive of a quiet hub
    b->clockSkew += 301s;
    b->tick();
    EXPECT_NE(b->outbound.find("$MyINFO $ALL alice"), std::string::npos);
    EXPECT_FALSE(b->republishPending);
    b->outbound.clear();

    b->setShare(0, 0, 0); // promise changes: at once
    EXPECT_NE(b->outbound.find("read-only"), std::string::npos);
}

TEST(HubAdvert, AdcChangedFieldsAndUrgency)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder, true);
    startLogin(*b, "alice");
    b->ownPID = std::string(24, 'p');
    b->receive("ISID AAAB");
    b->receive("BINF AAAB NIalice");
    b->outbound.clear();

    b->setLimit(100); // tag change within the tag interval: held
    EXPECT_TRUE(b->outbound.empty());
    EXPECT_TRUE(b->republishPending);
    // The urgent send also carries the held limit, 100 KiB as US102400 (100 * 1024), in the same
    // BINF.
    b->setTls(true, false, "SHA256/KEY"); // keyprint and features are urgent
    EXPECT_EQ(b->outbound, "BINF AAAB US102400 SUADC0 KPSHA256/KEY\n");
    b->outbound.clear();
    // A limit of 0 withdraws the field, which ADC expresses as the name with an empty value.
    b->setLimit(0);
    b->clockSkew += 121s;
    b->tick();
    EXPECT_EQ(b->outbound, "\nBINF AAAB US\n"); // the keep-alive, then the held change
}

TEST(HubAdvert, ListenPortClaimsActiveForTenSeconds)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder, true);
    startLogin(*b, "alice");
    b->ownPID = std::string(24, 'p');
    b->listenPort = 5000;
    b->receive("ISID AAAB");
    EXPECT_NE(b->outbound.find(" U45000 SUTCP4,UDP4"), std::string::npos);
    b->receive("BINF AAAB NIalice");
    b->outbound.clear();
    // Once the ten seconds are over the claim is withdrawn: U4 and SU are sent empty and the mode
    // is passive.
    b->clockSkew += 10s;
    b->tick();
    EXPECT_EQ(b->outbound, "BINF AAAB U4 SU\n");
    EXPECT_EQ(b->mode(), "passive");
}

TEST(HubAdvert, SettingsRefusals)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    EXPECT_EQ(errorOf([&] { b->setShare(0, 1000, 0); }), "Share must be slots and bytes together, or neither");
    EXPECT_EQ(errorOf([&] { b->setHubCounts(500, 499, 1); }), "Hub count is outside the supported range");
    EXPECT_EQ(errorOf([&] { b->setSearchInterval(14999); }), "Search interval is outside the supported range");
    // The leading zero in 04 makes the address non-canonical.
    EXPECT_EQ(errorOf([&] { b->setActive("1.2.3.04", 5); }), "Active endpoint must be one canonical IPv4 address");
    b->setActive("10.0.0.1", 5);
    EXPECT_EQ(b->mode(), "active");
    b->setPassive();
    EXPECT_EQ(b->mode(), "passive");
}
