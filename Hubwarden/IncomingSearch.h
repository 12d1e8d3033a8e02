#pragma once
// Another user's search, kept for the application to answer.
#include <cstdint>
#include <string>
#include <vector>

namespace hubbrowser {

struct IncomingSearch {
    bool passive = false;
    std::string nick; // passive searcher
    // An ADC searcher is always answered through the hub, yet may be one we could reach: the
    // hub's user list says it listens, so a passive session may still answer it.
    bool reachable = false;
    std::string ip;   // active searcher
    std::uint16_t port = 0;
    std::string sizeMode = "any";
    std::uint64_t size = 0;
    std::uint32_t type = 1;
    std::vector<std::string> terms;
    std::string tth;
    bool legacy = false;

    std::string jsonValue() const;
};

}
