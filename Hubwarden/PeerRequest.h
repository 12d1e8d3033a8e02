#pragma once
// The user's own request to be put in touch with one user, for one download intent.
#include <chrono>
#include <cstdint>
#include <string>

namespace hubbrowser {

struct PeerRequest {
    std::string intent;   // 32 lowercase hex, chosen by the application
    std::string nick;     // UTF-8, as given
    std::string wireNick; // as sent to the hub
    std::string sid;      // ADC
    std::string cid;      // ADC, Base32; empty when unknown
    std::string phase;    // expecting waiting offered failed cancelled
    std::chrono::steady_clock::time_point startedAt{};
    std::string ip;
    std::uint16_t port = 0;
    bool secure = false;
    std::string error;
};

}
