/*
 * Encodes and decodes base32 by shifting bits through a small accumulator, eight at a time on one
 * side and five on the other. Both directions mask off the bits already used, so the accumulator
 * stays small for input of any length.
 */
#include "Hubwarden/Base32.h"

#include <stdexcept>

namespace kestrix {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int valueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= '2' && c <= '7')
        return c - '2' + 26;
    return -1;
}
}

std::string Base32::toBase32(const unsigned char *data, std::size_t length)
{
    std::string out;
    // Rounds up to whole characters: 24 bytes give (192 + 4) / 5 = 39.
    out.reserve((length * 8 + 4) / 5);
    unsigned accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < length; ++i) {
        accumulator = (accumulator << 8) | data[i];
        bits += 8;
        while (bits >= 5) {
            out.push_back(kAlphabet[(accumulator >> (bits - 5)) & 31]);
            bits -= 5;
        }
        accumulator &= (1u << bits) - 1;
    }
    // Leftover bits are filled with zeros on the right. The byte 0xFF gives 31 and then 111
    // shifted to 28, which is written as 74.
    if (bits > 0)
        out.push_back(kAlphabet[(accumulator << (5 - bits)) & 31]);
    return out;
}

void Base32::fromBase32(std::string_view text, unsigned char *out, std::size_t length)
{
    unsigned accumulator = 0;
    int bits = 0;
    std::size_t written = 0;
    std::size_t index = 0;
    // Reading stops once length bytes are written. Text that ends early throws, and out may then
    // be partly filled.
    while (written < length) {
        if (index >= text.size())
            throw std::invalid_argument("Invalid base32");
        const int v = valueOf(text[index++]);
        if (v < 0)
            throw std::invalid_argument("Invalid base32");
        accumulator = (accumulator << 5) | static_cast<unsigned>(v);
        bits += 5;
        if (bits >= 8) {
            out[written++] = static_cast<unsigned char>((accumulator >> (bits - 8)) & 0xFF);
            bits -= 8;
            accumulator &= (1u << bits) - 1;
        }
    }
}

}
