#pragma once
// One answer to the user's own search, as kept and reported.
#include <cstdint>
#include <string>

namespace hubbrowser {

struct Result {
    std::string id;   // 64 lowercase hex: SHA-256 of generation, nick, path, size, root, kind
    std::string nick;
    std::string path; // backslash-separated, no leading backslash
    std::string tth;  // empty when the answer carried no root
    std::uint64_t size = 0;
    std::uint32_t freeSlots = 0;
    std::uint32_t totalSlots = 0;
    bool isDirectory = false;
    bool nickLegacy = false;
    bool pathLegacy = false;

    std::string jsonValue() const;
};

}
