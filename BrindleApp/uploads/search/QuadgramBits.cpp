/*
 * Sets each string's bit in the rows of its grams' buckets, then ANDs a row into a search's
 * candidate words. Building and lookup must share bucket(), or strings holding a word would be
 * dropped. Different grams can share a bucket, so survivors still need a real comparison.
 */
#include "BrindleApp/uploads/search/QuadgramBits.h"

#include "BrindleApp/uploads/search/TrigramPostings.h"

#include <algorithm>
#include <bit>
#include <cstring>

QuadgramBits::QuadgramBits(const std::vector<std::uint8_t> &bytes, const std::vector<std::int32_t> &starts)
{
    const std::size_t count = starts.empty() ? 0 : starts.size() - 1;
    m_words = (count + 63) / 64;
    m_bits.assign(m_words * buckets, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view s(reinterpret_cast<const char *>(bytes.data()) + starts[i],
                                 std::size_t(starts[i + 1] - starts[i]));
        const std::uint64_t bit = std::uint64_t(1) << (i % 64);
        // Written as p + 4 because size() - 4 would wrap for shorter strings, which set no bit.
        for (std::size_t p = 0; p + 4 <= s.size(); ++p)
            m_bits[bucket(s, p) * m_words + i / 64] |= bit;
    }
    for (std::uint32_t b = 0; b < buckets; ++b)
        for (std::size_t w = 0; w < m_words; ++w)
            m_strings[b] += std::uint32_t(std::popcount(m_bits[b * m_words + w]));
}

std::uint32_t QuadgramBits::bucket(std::string_view s, std::size_t i)
{
    std::uint32_t gram;
    std::memcpy(&gram, s.data() + i, sizeof gram);
    // The shift leaves the top 6 bits, 0 to 63, so it must change together with `buckets`.
    return std::uint32_t((std::uint64_t(gram) * 0x9E3779B97F4A7C15ULL) >> 58);
}

std::vector<std::uint32_t> QuadgramBits::bucketsOf(std::string_view word)
{
    std::vector<std::uint32_t> out;
    for (std::size_t p = 0; p + 4 <= word.size(); ++p)
        out.push_back(bucket(word, p));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool QuadgramBits::intersect(std::uint32_t bucket, std::uint32_t block, std::uint64_t *words) const
{
    constexpr std::size_t blockWords = TrigramPostings::blockWords;
    const std::size_t first = std::size_t(block) * blockWords;
    // The last block may be partial: 70,000 strings take 1,094 words, so block 1 starts at word
    // 1,024 and holds 70.
    const std::size_t held = first < m_words ? std::min(blockWords, m_words - first) : 0;
    const std::uint64_t *bits = m_bits.data() + std::size_t(bucket) * m_words + first;
    std::uint64_t any = 0;
    for (std::size_t w = 0; w < held; ++w)
        any |= (words[w] &= bits[w]);
    std::fill(words + held, words + blockWords, 0);
    return any != 0;
}
