#pragma once
// Base32 (RFC 4648 alphabet, upper case, no padding) of 24-byte Tiger values, the only
// form in which roots and leaves cross the pipe.
#include "Base32Codec/Base32Codec.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace treewarden {

using Digest = std::array<std::uint8_t, 24>;

constexpr std::size_t kBase32DigestLength = 39;

inline std::string encodeBase32(const Digest &digest)
{
    return kestrix::Base32Codec::encode(digest.data(), digest.size());
}
// Only the canonical text of a digest decodes: 39 characters of A-Z and 2-7 whose spare
// low bits are zero. Lower case, padding and other lengths are refused.
inline std::optional<Digest> decodeBase32(std::string_view text)
{
    Digest out{};
    if (text.size() != kBase32DigestLength || !kestrix::Base32Codec::decodeExact(text, out.data(), out.size()))
        return std::nullopt;
    return out;
}

}
