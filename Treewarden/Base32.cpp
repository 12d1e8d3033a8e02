/*
 * Converts digests to and from 39-character text by passing the bits through a small accumulator,
 * eight at a time on one side and five on the other.
 */
#include "Treewarden/Base32.h"

namespace treewarden {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// 'A' gives 0, 'Z' 25, '2' 26 and '7' 31; -1 marks every other character.
int valueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= '2' && c <= '7')
        return c - '2' + 26;
    return -1;
}
}

std::string encodeBase32(const Digest &digest)
{
    std::string out;
    out.reserve(kBase32DigestLength);
    unsigned buffer = 0;
    int bits = 0;
    for (std::uint8_t byte : digest) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            out.push_back(kAlphabet[(buffer >> (bits - 5)) & 31u]);
            bits -= 5;
        }
    }
    // 24 bytes are 192 bits: 38 characters take 190, and the last two become the top of a 39th
    // whose low three bits are zero.
    if (bits > 0)
        out.push_back(kAlphabet[(buffer << (5 - bits)) & 31u]);
    return out;
}

std::optional<Digest> decodeBase32(std::string_view text)
{
    if (text.size() != kBase32DigestLength)
        return std::nullopt;
    Digest out{};
    std::size_t n = 0;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int v = valueOf(c);
        if (v < 0)
            return std::nullopt;
        // Bits already used shift out of the top harmlessly, as at most twelve are pending at
        // once.
        buffer = (buffer << 5) | unsigned(v);
        bits += 5;
        if (bits >= 8) {
            if (n == out.size())
                return std::nullopt;
            out[n++] = std::uint8_t(buffer >> (bits - 8));
            bits -= 8;
        }
    }
    // 39 characters carry 195 bits: the three left over must be zero, or the text is not
    // the canonical spelling of these 24 bytes.
    if (n != out.size() || (buffer & ((1u << bits) - 1u)) != 0)
        return std::nullopt;
    return out;
}

}
