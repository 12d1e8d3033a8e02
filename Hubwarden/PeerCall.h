#pragma once
// A connection call from another user that the application may answer: "connect" (dial the
// given endpoint) or "reverse" (the user asks us to offer an endpoint).
#include <cstdint>
#include <string>

namespace hubbrowser {

struct PeerCall {
    std::uint64_t seq = 0;
    std::string kind; // "connect" or "reverse"
    std::string nick;
    std::string ip;
    std::uint16_t port = 0;
    bool secure = false;
    bool legacy = false;
    std::string token;
    std::string cid;
    std::string keyprint;

    std::string jsonValue() const;
};

}
