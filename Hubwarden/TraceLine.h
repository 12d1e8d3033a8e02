#pragma once
// One line of hub traffic recorded by the protocol trace.
#include <cstdint>
#include <string>

namespace hubbrowser {

struct TraceLine {
    std::uint64_t seq = 0;
    bool out = false;
    std::string text;

    std::string jsonValue() const;
};

}
