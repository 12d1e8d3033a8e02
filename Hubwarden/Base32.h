#pragma once
// RFC 4648 base32 (A-Z, 2-7) without padding: the text form of ADC identities and hashes.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrix {

class Base32 {
public:
    static std::string toBase32(const unsigned char *data, std::size_t length);
    static std::string toBase32(std::string_view bytes)
    {
        return toBase32(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    }
    // Decodes exactly `length` bytes; throws std::invalid_argument("Invalid base32") on a
    // character outside the alphabet. The caller guarantees enough characters.
    static void fromBase32(std::string_view text, unsigned char *out, std::size_t length);
};

}
