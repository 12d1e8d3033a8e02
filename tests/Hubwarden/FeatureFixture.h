#pragma once
// Sessions already logged in, for the tests of chat, searches, peers, menu commands and the
// trace; every reply they take is held to the application's acceptance rules.
#include "BrowserFixture.h"

#include "Hubwarden/support/ReplyConformance.h"

#include <gtest/gtest.h>

#include <chrono>

namespace hubtest {

inline constexpr const char *kRoot = "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ"; // a valid Tiger tree root
inline constexpr const char *kRoot2 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFI";

inline void enterConnected(hubbrowser::Browser &b, const std::string &nick)
{
    // Time moves only when a test says so, however slowly the test runs.
    b.clockFrozenAt = hubbrowser::Browser::Clock::now();
    startLogin(b, nick);
    b.phase = "connected";
    b.loginConfirmed = true;
    b.lastAdvertAt = b.now();
    if (b.adcDialect) {
        b.ownSid = "AAAB";
        b.sidNicks[b.ownSid] = nick;
    }
    b.outbound.clear();
}

// Moves the session's clock on and runs the tick, as the helper's loop does every turn.
inline void later(hubbrowser::Browser &b, std::chrono::milliseconds by)
{
    b.clockSkew += by;
    b.tick();
}

// A reply with the optional part asked for; fails the test when the application would refuse it.
inline std::string checkedReply(hubbrowser::Browser &b, bool incoming = false, bool commands = false,
                                bool trace = false)
{
    const std::string r = b.reply(1, true, {}, incoming, std::nullopt, commands, trace);
    const std::string why = conformanceError(r);
    EXPECT_EQ(why, "") << r.substr(0, 4000);
    return r;
}

inline std::string takeOutbound(hubbrowser::Browser &b)
{
    std::string out = b.outbound;
    b.outbound.clear();
    return out;
}

}
