#pragma once
// For every trigram (three consecutive bytes, the last one possibly the 0 taken to follow each
// string) of a numbered set of byte strings, which strings hold it; or, built with a width of
// one, for every byte value. Numbers are kept in blocks of 65,536: a sorted list of 16-bit
// offsets where few strings of the block hold the gram, a bitmap of the block where many do, so
// no list costs more than two bytes per string nor more than one bit per string of its block. A
// search asks for the bitmap of one block at a time and ands the grams of its words together.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

class TrigramPostings {
public:
    static constexpr int blockShift = 16;
    static constexpr std::uint32_t blockStrings = std::uint32_t(1) << blockShift;
    static constexpr std::size_t blockWords = blockStrings / 64;

    TrigramPostings() = default;
    // String i runs from bytes[starts[i]] to bytes[starts[i + 1]]; grams are `width` bytes long
    // (three or one).
    TrigramPostings(const std::vector<std::uint8_t> &bytes, const std::vector<std::int32_t> &starts,
                    std::size_t width = 3);

    static std::uint32_t gram(std::string_view s, std::size_t i)
    {
        return std::uint32_t(std::uint8_t(s[i])) << 16 | std::uint32_t(std::uint8_t(s[i + 1])) << 8 |
               std::uint32_t(std::uint8_t(s[i + 2]));
    }

    // The place of a trigram held by some string, absent when none holds it.
    std::optional<std::uint32_t> find(std::uint32_t gram) const;
    // How many strings hold the trigram at `place`.
    std::uint32_t strings(std::uint32_t place) const { return m_strings[place]; }
    // Overwrites `words` (blockWords of them) with the strings of `block` holding the trigram at
    // `place`; false, and `words` untouched, when none of them does.
    bool copy(std::uint32_t place, std::uint32_t block, std::uint64_t *words) const;
    // Keeps in `words` only the strings of `block` that also hold the trigram at `place`;
    // false when none is left (`words` may then hold anything).
    bool intersect(std::uint32_t place, std::uint32_t block, std::uint64_t *words) const;
    // Adds to `words` the strings of `block` holding the trigram at `place`.
    void unite(std::uint32_t place, std::uint32_t block, std::uint64_t *words) const;

    // The places of the trigrams starting with `part` (two bytes), ascending. A string holding
    // `part` holds one of them, unless it is shorter than two bytes.
    std::vector<std::uint32_t> holding(std::string_view part) const;
    // The strings that hold no gram (shorter than two bytes, or empty for single bytes), ascending.
    const std::vector<std::uint32_t> &shortStrings() const { return m_short; }

    std::size_t trigramCount() const { return m_grams.size(); }
    std::size_t bytesHeld() const;

private:
    // The offsets or bitmap of `block` for the trigram at `place`, absent when none is held there.
    struct Container {
        const std::uint16_t *data;
        std::uint16_t length; // blockWords * 4 means a bitmap
    };
    std::optional<Container> container(std::uint32_t place, std::uint32_t block) const;

    std::vector<std::uint32_t> m_grams; // ascending
    std::vector<std::uint32_t> m_strings;
    std::vector<std::uint32_t> m_firstContainer{0}; // per trigram, and one past the last
    std::vector<std::uint16_t> m_containerBlock;    // ascending within one trigram
    std::vector<std::uint16_t> m_containerLength;   // offsets; blockWords * 4 means a bitmap
    std::vector<std::uint32_t> m_containerStart;    // into m_data
    std::vector<std::uint16_t> m_data;
    std::vector<std::uint32_t> m_short;
};
