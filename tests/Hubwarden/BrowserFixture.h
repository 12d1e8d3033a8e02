#pragma once
// A session record on a fresh profile folder, driven without a socket: tests feed hub messages
// straight into receive() and read what was queued for the hub from `outbound`.
#include "Hubwarden/Browser.h"
#include "Hubwarden/Invalid.h"

#include "Hubwarden/support/HelperDriver.h"
#include "Hubwarden/support/TestNet.h"
#include "Hubwarden/support/TestProfileFolder.h"

#include <functional>
#include <memory>

namespace hubtest {

inline std::unique_ptr<hubbrowser::Browser> makeBrowser(const TestProfileFolder &folder, bool adc = false,
                                                        const std::string &encoding = "utf8")
{
    hubbrowser::StartupOptions options;
    options.profile = folder.path();
    options.token = TestProfileFolder::token();
    options.identity = folder.identity();
    options.host = "hub.example.org";
    options.ip = "127.0.0.1";
    options.port = 411;
    options.relayPort = 9;
    options.encoding = encoding;
    options.adc = adc;
    return std::make_unique<hubbrowser::Browser>(options);
}

// Puts the session where `connect` leaves it, without opening a socket.
inline void startLogin(hubbrowser::Browser &b, const std::string &nick, const std::string &password = {})
{
    b.nick = nick;
    b.wireNick = b.encode(nick);
    if (!password.empty())
        b.passwords.push_back(password);
    b.connectionAttempted = true;
    b.phase = "connecting";
    b.message = "Connecting to the selected hub";
    b.phaseStartedAt = b.now();
    b.lastReceivedAt = b.now();
}

inline std::string errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const hubbrowser::Invalid &e) {
        return e.what();
    }
    return {};
}

}
