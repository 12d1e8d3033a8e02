/*
 * Computes the key by XORing neighbouring bytes, swapping the halves of each result and escaping
 * bytes that may not travel raw.
 */
#include "Hubwarden/NmdcLock.h"

#include <cstdio>

namespace hubbrowser {

std::string lockKey(std::string_view lock)
{
    const std::size_t n = lock.size();
    // The first key byte reads the last two lock bytes, and n - 2 would wrap around for a single
    // byte.
    if (n < 3)
        return {};
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(lock[i]); };
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        // Byte 0 has no predecessor, so it mixes in the lock's end: "ABC" gives 0x41 ^ 0x43 ^ 0x42
        // ^ 5 = 0x45, swapped to 0x54.
        unsigned char k = i == 0 ? static_cast<unsigned char>(at(0) ^ at(n - 1) ^ at(n - 2) ^ 5)
                                 : static_cast<unsigned char>(at(i) ^ at(i - 1));
        k = static_cast<unsigned char>(((k << 4) | (k >> 4)) & 0xFF);
        if (k == 0 || k == 5 || k == 36 || k == 96 || k == 124 || k == 126) {
            char escape[16];
            std::snprintf(escape, sizeof escape, "/%%DCN%03u%%/", static_cast<unsigned>(k));
            out += escape;
        } else {
            out.push_back(static_cast<char>(k));
        }
    }
    return out;
}

bool extendedLock(std::string_view lock)
{
    // substr clamps to the length, so a shorter lock compares unequal instead of throwing.
    return lock.substr(0, 16) == "EXTENDEDPROTOCOL";
}

}
