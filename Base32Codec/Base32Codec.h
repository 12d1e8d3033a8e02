#pragma once
// RFC 4648 Base32 as every part of this project writes it: alphabet A-Z and 2-7, upper case,
// bits most significant first, the last group filled with zero bits, no "=" padding.
//
// Decoding is strict: a text decodes only when it is the one canonical spelling of its bytes
// (right length, spare low bits zero, nothing but the alphabet). Callers add their own rules
// (a fixed length, a prefix) on top.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix {

class Base32Codec {
public:
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

    // Characters in the text of `bytes` bytes: ceil(8 * bytes / 5).
    static constexpr std::size_t encodedLength(std::size_t bytes) { return (bytes * 8 + 4) / 5; }
    // 5-bit value of an alphabet character, or -1.
    static constexpr int valueOf(char c)
    {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= '2' && c <= '7')
            return c - '2' + 26;
        return -1;
    }
    static constexpr bool isAlphabet(char c) { return valueOf(c) >= 0; }
    // Every character is of the alphabet (says nothing about the length or spare bits).
    static bool allAlphabet(std::string_view text);

    static std::string encode(const unsigned char *data, std::size_t length);
    static std::string encode(std::string_view bytes)
    {
        return encode(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    }

    // The bytes of a canonical text, or nothing.
    static std::optional<std::string> decode(std::string_view text);
    // Exactly `length` bytes into `out` when the text is their canonical spelling; false
    // otherwise (and `out` is then zeroed, so no partial secret stays behind).
    static bool decodeExact(std::string_view text, unsigned char *out, std::size_t length);
};

}
