#pragma once
// SipHash-1-3 of a byte string under a random per-instance key. Names in file lists and
// targets in queue snapshots come from other people: a fixed hash would let a hostile list
// pile every name of a huge folder into one bucket.
#include <cstdint>
#include <string_view>

class SeededByteHash {
public:
    SeededByteHash(); // draws a fresh key
    SeededByteHash(std::uint64_t k0, std::uint64_t k1) : m_k0(k0), m_k1(k1) {}
    std::uint64_t operator()(std::string_view bytes) const;

private:
    std::uint64_t m_k0;
    std::uint64_t m_k1;
};
