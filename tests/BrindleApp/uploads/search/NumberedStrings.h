#pragma once
// Byte strings numbered as the gram lists of the share search index take them, and the
// numbers a block's bitmap holds.
#include "BrindleApp/uploads/search/TrigramPostings.h"

#include <cstdint>
#include <string>
#include <vector>

struct NumberedStrings {
    std::vector<std::uint8_t> bytes;
    std::vector<std::int32_t> starts{0};
    std::vector<std::string> texts;
    void add(const std::string &s)
    {
        bytes.insert(bytes.end(), s.begin(), s.end());
        starts.push_back(std::int32_t(bytes.size()));
        texts.push_back(s);
    }
};

// The string numbers set in `words`, the bitmap of `block`, ascending.
inline std::vector<std::uint32_t> numbersIn(const std::vector<std::uint64_t> &words, std::uint32_t block)
{
    std::vector<std::uint32_t> out;
    for (std::size_t w = 0; w < words.size(); ++w)
        for (int b = 0; b < 64; ++b)
            if (words[w] >> b & 1)
                out.push_back(block * TrigramPostings::blockStrings + std::uint32_t(w * 64 + std::size_t(b)));
    return out;
}
