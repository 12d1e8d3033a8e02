/*
 * Pins the codec from both sides: known pairs of bytes and text are checked in each direction,
 * malformed texts must be refused, and a sweep of generated inputs must survive an encode followed
 * by a decode.
 */
#include "Base32Codec/Base32Codec.h"

#include <gtest/gtest.h>

using kestrix::Base32Codec;

TEST(Base32Codec, EncodesRfc4648WithoutPadding)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    // 24 bytes are 192 bits: 38 characters carry 190 of them and the last carries 2 bits plus
    // three zero bits. For 0xFF bytes that last value is 11000, or 24, hence the final "Y".
    const Case cases[] = {
        {"", ""},
        {"f", "MY"},
        {"fo", "MZXQ"},
        {"foo", "MZXW6"},
        {"foob", "MZXW6YQ"},
        {"fooba", "MZXW6YTB"},
        {"foobar", "MZXW6YTBOI"},
        {std::string(24, '\0'), std::string(39, 'A')},
        {std::string(24, '\xFF'), std::string(38, '7') + "Y"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Base32Codec::encode(c.bytes), c.text) << c.text;
        EXPECT_EQ(Base32Codec::decode(c.text), c.bytes) << c.text;
    }
    // 256 bits at 5 per character need 51.2 characters, rounded up to 52.
    EXPECT_EQ(Base32Codec::encode(std::string(32, '\x42')).size(), 52u);
}

TEST(Base32Codec, DecodesOnlyTheCanonicalSpelling)
{
    // "MZ" spells the byte of "MY" with a non-zero leftover bit; "MYA" carries a whole spare
    // character; the rest leave the alphabet.
    for (const char *text : {"MZ", "MYA", "M", "my", "MY==", "M Y", "M1", "M8", "MY\n"})
        EXPECT_FALSE(Base32Codec::decode(text)) << text;
}

TEST(Base32Codec, DecodeExactWantsTheLengthAndWipesOnFailure)
{
    unsigned char out[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(Base32Codec::decodeExact("MZXW6YTBOI", out, 6));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 6), "foobar");
    EXPECT_FALSE(Base32Codec::decodeExact("MZXW6YTBOI", out, 5));
    // The successful call above left "fooba" in these bytes, so zeros prove that the failing call
    // cleared them.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 5), std::string(5, '\0'));
    // Nine characters hold 45 bits, enough for only 5 whole bytes of the 6 wanted.
    EXPECT_FALSE(Base32Codec::decodeExact("MZXW6YTBO", out, 6));
    EXPECT_FALSE(Base32Codec::decodeExact("mzxw6ytboi", out, 6));
    EXPECT_TRUE(Base32Codec::decodeExact("", out, 0));
}

TEST(Base32Codec, RoundTripsEveryLengthAndByteValue)
{
    std::string bytes;
    for (int length = 0; length < 64; ++length) {
        for (int seed = 0; seed < 64; ++seed) {
            bytes.resize(std::size_t(length));
            for (int i = 0; i < length; ++i)
                bytes[std::size_t(i)] = char((seed * 131 + i * 197 + (seed ^ i) * 7) & 0xFF);
            const std::string text = Base32Codec::encode(bytes);
            ASSERT_EQ(text.size(), Base32Codec::encodedLength(bytes.size()));
            ASSERT_EQ(Base32Codec::decode(text), bytes) << text;
        }
    }
}
