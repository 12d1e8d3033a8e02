#include "Hubwarden/AdcIdentity.h"
#include "Base32Codec/Base32Codec.h"
#include "Hubwarden/NmdcLock.h"
#include "Hubwarden/WireText.h"

#include <gtest/gtest.h>

using kestrix::Base32Codec;
using kestrix::WireText;
using namespace hubbrowser;

TEST(HubWireText, StrictUtf8)
{
    std::vector<char32_t> points;
    EXPECT_TRUE(WireText::decode("", &points));
    EXPECT_TRUE(WireText::decode("\xF0\x9F\x98\x80", &points));
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0], 0x1F600u);
    for (const char *bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF5", "\xFF", "\xE2\x82", "\xF4\x90\x80\x80"})
        EXPECT_FALSE(WireText::decode(bad, nullptr)) << bad;
    points.clear();
    EXPECT_FALSE(WireText::decode("ab\x80", &points));
    EXPECT_EQ(points.size(), 2u);
}

TEST(HubWireText, CodePageConversion)
{
    EXPECT_EQ(WireText::convert("", "CP1251", "UTF-8"), "");
    EXPECT_EQ(WireText::convert("\xC0", "CP1251", "UTF-8"), "\xD0\x90");
    EXPECT_EQ(WireText::convert("\x98", "CP1251", "UTF-8"), "");
    EXPECT_EQ(WireText::convert("\xE4\xB8\xAD", "UTF-8", "CP1251"), "");
    EXPECT_EQ(WireText::convert("\x80", "CP1252", "UTF-8"), "\xE2\x82\xAC");
}

TEST(HubWireText, LowerCase)
{
    EXPECT_EQ(WireText::toLower("MiXeD 123"), "mixed 123");
    EXPECT_EQ(WireText::toLower("\xD0\x9F\xD0\xA0\xD0\x98"), "\xD0\xBF\xD1\x80\xD0\xB8");
    EXPECT_EQ(WireText::toLower("\xC3\x28"), "");
}

TEST(HubBase32, EncodesWithoutPadding)
{
    const std::string bytes(24, '\x5a');
    EXPECT_EQ(Base32Codec::encode(bytes).size(), 39u);
    EXPECT_EQ(Base32Codec::encode(std::string("\x07", 1)), "A4"); // 00000 111 -> A, then 111 00 -> 28 -> '4'
    EXPECT_EQ(Base32Codec::encode(std::string("foobar")), "MZXW6YTBOI");
    unsigned char out[6];
    ASSERT_TRUE(Base32Codec::decodeExact("MZXW6YTBOI", out, 6));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 6), "foobar");
    EXPECT_FALSE(Base32Codec::decodeExact("mzxw6ytboi", out, 6));
}

TEST(HubAdcIdentity, CanonicalBase32Only)
{
    const std::string pid(24, '\x11');
    const std::string text = Base32Codec::encode(pid);
    EXPECT_EQ(AdcIdentity::fromBase32(text, 24), pid);
    std::string lower = text;
    lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
    EXPECT_TRUE(AdcIdentity::fromBase32(lower, 24).empty());
    EXPECT_TRUE(AdcIdentity::fromBase32(text.substr(0, 38), 24).empty());
    // The last character carries 2 data bits and 3 spare bits: a spare bit set is refused.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string spare = text;
    spare.back() = alphabet[alphabet.find(text.back()) | 1];
    EXPECT_TRUE(AdcIdentity::fromBase32(spare, 24).empty());
}

TEST(HubAdcIdentity, TigerAndPasswordAnswer)
{
    // Tiger("") from the algorithm's published test vectors.
    EXPECT_EQ(Base32Codec::encode(AdcIdentity::tiger("")), Base32Codec::encode(std::string(
        "\x32\x93\xAC\x63\x0C\x13\xF0\x24\x5F\x92\xBB\xB1\x76\x6E\x16\x16\x7A\x4E\x58\x49\x2D\xDE\x73\xF3", 24)));
    EXPECT_TRUE(AdcIdentity::passwordAnswer("secret", "").empty());
    const std::string answer = AdcIdentity::passwordAnswer("secret", "salt");
    EXPECT_EQ(answer, Base32Codec::encode(AdcIdentity::tiger("secretsalt")));
    EXPECT_EQ(answer.size(), 39u);
    EXPECT_EQ(AdcIdentity::randomPID().size(), 24u);
    EXPECT_EQ(AdcIdentity::cidOf(std::string(24, 'x')).size(), 39u);
    EXPECT_TRUE(AdcIdentity::cidOf("short").empty());
}

// Keys worked out by hand from the lock-to-key rule (first byte: lock[0] ^ lock[n-1] ^ lock[n-2]
// ^ 5, then lock[i] ^ lock[i-1]; nibbles swapped; 0, 5, 36, 96, 124, 126 written as
// /%DCNnnn%/), not by the code under test. "ABC": 0x45 -> 'T', 0x03 -> '0', 0x01 -> 0x10.
TEST(HubNmdcLock, IndependentVectors)
{
    const std::pair<std::string, std::string> vectors[] = {
        {"ABC", "T0\x10"},
        {"EXTENDEDPROTOCOLABCABC", "\x14\xD1\xC0\x11\xB0\xA0\x10\x10" "A \xD1\xB1\xB1\xC0\xC0" "0\xD0" "0\x10 0\x10"},
        {"EXTENDEDPROTOCOL_verlihub", "u\xD1\xC0\x11\xB0\xA0\x10\x10" "A \xD1\xB1\xB1\xC0\xC0" "01\x92" "1q\xE1P\x10\xD1q"},
        {"Lock$|`~", "u2\xC0\x80\xF4\x85\xC1\xE1"},
        // Each later byte swaps to one of the escaped values, in order.
        {"a1su\xB2U", "8/%DCN005%//%DCN036%//%DCN096%//%DCN124%//%DCN126%/"},
        {std::string("\x05") + "BB", "/%DCN000%/t/%DCN000%/"},
    };
    for (const auto &[lock, key] : vectors)
        EXPECT_EQ(lockKey(lock), key) << lock;
}

TEST(HubNmdcLock, KeyAndEscapes)
{
    EXPECT_TRUE(lockKey("ab").empty());
    EXPECT_EQ(lockKey("abc").size(), 3u);
    // A key byte that is no special byte is written as it is.
    EXPECT_EQ(lockKey(std::string("\x79") + "AA").substr(0, 1), "\xC7");
    // A lock whose key byte swaps to 0 and to 124.
    const std::string zero = std::string("\x05") + "BB"; // 5 ^ 'B' ^ 'B' ^ 5 = 0
    EXPECT_EQ(lockKey(zero).substr(0, 10), "/%DCN000%/");
    const std::string pipe = std::string("\xC2") + "BB"; // 0xC2 ^ 5 = 0xC7 -> swapped 0x7C
    EXPECT_EQ(lockKey(pipe).substr(0, 10), "/%DCN124%/");
    EXPECT_FALSE(extendedLock("EXTENDEDPROTOCO"));
    EXPECT_TRUE(extendedLock("EXTENDEDPROTOCOL"));
}
