#pragma once
// The helper's command line, read and checked in the fixed start-up order.
#include <cstdint>
#include <string>

namespace hubbrowser {

struct StartupOptions {
    std::string profile;
    std::string token;
    std::string identity;
    std::string host;
    std::string ip;
    std::string encoding;
    std::uint16_t port = 0;
    std::uint16_t relayPort = 0;
    bool adc = false;

    // Argument count, duplicates, required words, protocol and the two port numbers.
    static StartupOptions parse(int argc, const char *const *argv);
    // Host, IP, non-zero ports and encoding: checked once the profile is owned.
    void checkHubValues() const;

    ~StartupOptions();
};

}
