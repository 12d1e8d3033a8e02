#pragma once
// A sieve over the four-byte grams of a numbered set of byte strings: every gram is hashed to
// one of 64 buckets, and each bucket keeps one bit per string, set when the string holds a gram
// of that bucket. A string holding a word holds every four-byte gram of it, so a string missing
// the bucket of one of them cannot hold the word. The trigram lists cannot tell where in a name
// their trigrams lie; this tells apart most names that hold a word's trigrams scattered from
// those holding them one after another, for one bit per string and bucket.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class QuadgramBits {
public:
    static constexpr std::uint32_t buckets = 64;

    QuadgramBits() = default;
    // String i runs from bytes[starts[i]] to bytes[starts[i + 1]].
    QuadgramBits(const std::vector<std::uint8_t> &bytes, const std::vector<std::int32_t> &starts);

    // The bucket of the four bytes of `s` from `i` on.
    static std::uint32_t bucket(std::string_view s, std::size_t i);
    // The distinct buckets of the four-byte grams of `word`, ascending (none when it is shorter).
    static std::vector<std::uint32_t> bucketsOf(std::string_view word);

    // Keeps in `words` (one block of 65,536 strings, as the trigram lists number them) only the
    // strings holding a gram of `bucket`; false when none is left.
    bool intersect(std::uint32_t bucket, std::uint32_t block, std::uint64_t *words) const;
    // How many strings hold a gram of `bucket`.
    std::uint32_t strings(std::uint32_t bucket) const { return m_strings[bucket]; }

    std::size_t bytesHeld() const { return m_bits.capacity() * sizeof(std::uint64_t) + sizeof m_strings; }

private:
    std::size_t m_words = 0;           // per bucket
    std::vector<std::uint64_t> m_bits; // bucket after bucket, m_words each
    std::uint32_t m_strings[buckets] = {};
};
