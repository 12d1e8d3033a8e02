#include "Base32Codec/Base32Codec.h"

#include <cstring>

namespace kestrix {

namespace {
void wipe(unsigned char *out, std::size_t length)
{
    if (length > 0)
        std::memset(out, 0, length);
}
}

bool Base32Codec::allAlphabet(std::string_view text)
{
    for (const char c : text)
        if (!isAlphabet(c))
            return false;
    return true;
}

std::string Base32Codec::encode(const unsigned char *data, std::size_t length)
{
    std::string out;
    out.reserve(encodedLength(length));
    unsigned buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < length; ++i) {
        buffer = (buffer << 8) | data[i];
        bits += 8;
        while (bits >= 5) {
            out.push_back(alphabet[(buffer >> (bits - 5)) & 31u]);
            bits -= 5;
        }
        buffer &= (1u << bits) - 1u;
    }
    if (bits > 0)
        out.push_back(alphabet[(buffer << (5 - bits)) & 31u]);
    return out;
}

bool Base32Codec::decodeExact(std::string_view text, unsigned char *out, std::size_t length)
{
    // The canonical text of `length` bytes has exactly this many characters; a longer text
    // would carry a whole spare character, a shorter one too few bits.
    if (text.size() != encodedLength(length)) {
        wipe(out, length);
        return false;
    }
    unsigned buffer = 0;
    int bits = 0;
    std::size_t written = 0;
    for (const char c : text) {
        const int v = valueOf(c);
        if (v < 0) {
            wipe(out, length);
            return false;
        }
        buffer = ((buffer << 5) | unsigned(v)) & 0xFFFu;
        bits += 5;
        if (bits >= 8) {
            out[written++] = static_cast<unsigned char>((buffer >> (bits - 8)) & 0xFFu);
            bits -= 8;
        }
    }
    // Left-over bits fill the last character on the right; only zeros spell these bytes.
    if ((buffer & ((1u << bits) - 1u)) != 0) {
        wipe(out, length);
        return false;
    }
    return written == length;
}

std::optional<std::string> Base32Codec::decode(std::string_view text)
{
    const std::size_t length = text.size() * 5 / 8;
    std::string out(length, '\0');
    if (!decodeExact(text, reinterpret_cast<unsigned char *>(out.data()), length))
        return std::nullopt;
    return out;
}

}
