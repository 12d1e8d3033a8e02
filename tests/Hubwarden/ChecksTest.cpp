/*
 * Covers the free functions that screen input before it is used (numbers, hex, text, nicknames,
 * addresses and hashes), plus splitting, digests and JSON escaping. The yes-or-no checks return
 * bool, whereas the number and hex parsers throw Invalid with a fixed message that errorOf() turns
 * into a string to compare.
 */
#include "Hubwarden/Checks.h"
#include "Hubwarden/Invalid.h"

#include <gtest/gtest.h>

#include <functional>

using namespace hubbrowser;

namespace {
// An empty result means nothing was thrown; exceptions other than Invalid pass through and fail
// the test.
std::string errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Invalid &e) {
        return e.what();
    }
    return {};
}
}

TEST(HubChecks, CanonicalNumbers)
{
    EXPECT_EQ(number("0", 5), 0u);
    EXPECT_EQ(number("65535", 65535), 65535u);
    EXPECT_EQ(number("9007199254740991", kMaxExact), kMaxExact);
    EXPECT_EQ(number("18446744073709551615", UINT64_MAX), UINT64_MAX);
    for (const char *bad : {"", "00", "0411", "-1", "+1", " 1", "1 ", "65536", "1a", "18446744073709551616",
                            "9007199254740992"}) {
        // 9007199254740992 is 2^53 and is tested against kMaxExact to miss by one.
        // 18446744073709551616 is 2^64, which must be refused and not wrap to 0, since 0 would
        // pass the bound.
        const std::uint64_t bound = std::string_view(bad) == "9007199254740992" ? kMaxExact : 65535;
        EXPECT_EQ(errorOf([&] { number(bad, bound); }), "Invalid canonical integer") << bad;
    }
}

TEST(HubChecks, SplitKeepsEmptyPieces)
{
    // n separators give n + 1 pieces, so even an empty string yields one empty piece.
    EXPECT_EQ(split("", ' '), std::vector<std::string>{""});
    EXPECT_EQ(split("a  b", ' '), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(split("a ", ' '), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(split("abc", ' '), std::vector<std::string>{"abc"});
}

TEST(HubChecks, HexGrammars)
{
    EXPECT_EQ(hexBytes("00ff7a", 3), std::string("\x00\xff\x7a", 3));
    for (const char *bad : {"", "0", "0A", "zz", "000"})
        EXPECT_EQ(errorOf([&] { hexBytes(bad, 8); }), "Expected bounded lowercase hex") << bad;
    EXPECT_EQ(errorOf([] { hexBytes("000000", 2); }), "Expected bounded lowercase hex");
    // The bound counts decoded bytes, not digits: 128 digits make 64 bytes, and 130 make 65.
    EXPECT_EQ(hexBytes(std::string(128, 'a'), 64).size(), 64u);
    EXPECT_EQ(errorOf([] { hexBytes(std::string(130, 'a'), 64); }), "Expected bounded lowercase hex");
    EXPECT_EQ(errorOf([] { hexDecode("0a", 4); }), "Text contains invalid UTF-8 or control characters");
    // The chat variant admits line feed and tab, though not carriage return.
    EXPECT_EQ(hexDecodeChat("610a0962", 4), "a\n\tb");
    EXPECT_EQ(errorOf([] { hexDecodeChat("610d", 4); }), "Text contains invalid UTF-8 or control characters");
}

TEST(HubChecks, CleanText)
{
    EXPECT_TRUE(cleanUTF8(""));
    EXPECT_TRUE(cleanUTF8("Hello"));
    EXPECT_TRUE(cleanUTF8("\xC2\xA0"));
    EXPECT_TRUE(cleanUTF8("\xD0\x9F\xD1\x80\xD0\xB8"));
    // The last four rows are malformed UTF-8: an overlong slash, a lone continuation byte, a
    // surrogate and a value beyond U+10FFFF. The ones before them are valid encodings of controls
    // or line separators.
    for (const char *bad : {"a\tb", "a\nb", "a\rb", "\x7f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xC0\xAF",
                            "\x80", "\xED\xA0\x80", "\xF5\x80\x80\x80"})
        EXPECT_FALSE(cleanUTF8(bad)) << bad;
}

TEST(HubChecks, NicknameWhitespace)
{
    EXPECT_FALSE(nicknameWhitespace("bob"));
    for (const char *ws : {"a b", "a\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\x8A", "\xC2\x85"})
        EXPECT_TRUE(nicknameWhitespace(ws)) << ws;
    EXPECT_FALSE(validNickname("a<b", 64));
    EXPECT_FALSE(validNickname(std::string(65, 'a'), 64));
    EXPECT_TRUE(validNickname(std::string(64, 'a'), 64));
}

TEST(HubChecks, UsableIPv4)
{
    for (const char *good : {"127.0.0.1", "10.1.2.3", "223.255.255.255", "192.168.0.1"})
        EXPECT_TRUE(usableIPv4(good)) << good;
    // A first octet of 0 or of 224 and above is refused, which shuts out multicast and broadcast;
    // loopback and private ranges are accepted.
    for (const char *bad : {"0.1.2.3", "224.0.0.1", "239.1.1.1", "255.255.255.255", "1.2.3.04", " 1.2.3.4", "1.2.3",
                            "0.0.0.0", "1.2.3.4.", "", "1111.2.3.4"})
        EXPECT_FALSE(usableIPv4(bad)) << bad;
}

TEST(HubChecks, JsonEscaping)
{
    EXPECT_EQ(json("a\tb\nc\"d\\e"), "\"a\\tb\\nc\\\"d\\\\e\"");
    EXPECT_EQ(json("x\ry\x01z\x7f"), "\"x y z \"");
    EXPECT_EQ(json("\xD0\x9F"), "\"\xD0\x9F\"");
    EXPECT_EQ(json(""), "\"\"");
}

TEST(HubChecks, DigestAndTTH)
{
    EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(validTTH(std::string(39, 'A')));
    EXPECT_FALSE(validTTH(std::string(38, 'A')));
    // 39 characters long, so it fails on the alphabet alone: base32 has no digit 1.
    EXPECT_FALSE(validTTH(std::string(38, 'A') + "1"));
}
