/*
 * Hashes a byte string to 64 bits, taking eight bytes at a time through one mixing round each and
 * closing with three more. The two key words are set at construction and only read afterwards, so
 * one instance always gives equal bytes equal hashes.
 */
#include "QueueCore/SeededByteHash.h"

#include <cstring>
#include <random>

namespace {
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

// Builds the word from single bytes, so neither the machine's byte order nor the alignment of p
// matters.
inline std::uint64_t load64le(const unsigned char *p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
}

SeededByteHash::SeededByteHash()
{
    std::random_device rd;
    m_k0 = (std::uint64_t(rd()) << 32) ^ rd();
    m_k1 = (std::uint64_t(rd()) << 32) ^ rd();
}

std::uint64_t SeededByteHash::operator()(std::string_view bytes) const
{
    SipState s{0x736f6d6570736575ULL ^ m_k0, 0x646f72616e646f6dULL ^ m_k1, 0x6c7967656e657261ULL ^ m_k0,
               0x7465646279746573ULL ^ m_k1};
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    const std::size_t whole = n & ~std::size_t(7);
    for (std::size_t i = 0; i < whole; i += 8) {
        const std::uint64_t m = load64le(p + i);
        s.v3 ^= m;
        s.round();
        s.v0 ^= m;
    }
    // For 11 bytes, the three after the first word fill bits 0 to 23 and the length fills the top
    // byte. At most seven bytes are left over, so the two never overlap.
    std::uint64_t last = std::uint64_t(n & 0xFF) << 56;
    for (std::size_t i = 0; i < (n & 7); ++i)
        last |= std::uint64_t(p[whole + i]) << (8 * i);
    s.v3 ^= last;
    s.round();
    s.v0 ^= last;
    s.v2 ^= 0xFF;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}
