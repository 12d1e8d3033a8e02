/*
 * Exercises the boundary between the hub's encoding and the UTF-8 used inside: decoding, encoding,
 * entities, redaction and password checks. decode() is strict about the selected encoding, while
 * decodePeer() may fall back to CP1251 and records that it did.
 */
#include "BrowserFixture.h"

#include <gtest/gtest.h>

using namespace hubtest;

TEST(HubBrowserText, DecodeOnCodePageHub)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder, false, "windows1251");
    EXPECT_EQ(b->decode("\xC0", false), "\xD0\x90");
    // 0x98 has no character in CP1251, so even a single-byte code page can refuse input.
    EXPECT_EQ(errorOf([&] { b->decode("\x98", false); }), "Hub text contains invalid encoding or controls");
    // The flag lets a line feed through, but a carriage return is refused even when it is set.
    EXPECT_EQ(b->decode("a\nb", true), "a\nb");
    EXPECT_EQ(errorOf([&] { b->decode("a\nb", false); }), "Hub text contains invalid encoding or controls");
    EXPECT_EQ(errorOf([&] { b->decode("a\rb", true); }), "Hub text contains invalid encoding or controls");
    EXPECT_EQ(b->encode("\xD0\x9F"), "\xCF");
    EXPECT_EQ(errorOf([&] { b->encode("\xE4\xB8\xAD"); }), "Text cannot be represented by the selected hub encoding");
}

TEST(HubBrowserText, PeerTextFallsBackToCp1251OnUtf8Hub)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
    EXPECT_EQ(errorOf([&] { b->decode(cp1251, false); }), "Hub text contains invalid encoding or controls");
    EXPECT_FALSE(b->legacyTextSeen);
    // The six CP1251 bytes are not valid UTF-8, so they are read as Cyrillic letters and come back
    // as twelve UTF-8 bytes.
    const auto [text, legacy] = b->decodePeer(cp1251, false);
    EXPECT_EQ(text, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
    EXPECT_TRUE(legacy);
    EXPECT_TRUE(b->legacyTextSeen);
    EXPECT_EQ(errorOf([&] { b->decodePeer("\x98", false); }), "Peer text is neither UTF-8 nor CP1251");
    EXPECT_EQ(b->encode("\xE4\xB8\xAD"), "\xE4\xB8\xAD");
}

TEST(HubBrowserText, DisplayHidesPasswordsAndCutsWholeCharacters)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    b->passwords = {"hunter2"};
    EXPECT_EQ(b->display("a hunter2 b hunter2", 500, "F", false, false), "a [redacted] b [redacted]");
    // The text is 4 bytes and the limit of 3 falls inside the last letter, so the whole letter
    // goes.
    EXPECT_EQ(b->display("ab\xD0\x9F", 3, "F", false, false), "ab");
    EXPECT_EQ(b->display("bad\x01", 50, "fallback", false, false), "fallback");
}

TEST(HubBrowserText, UnescapeOrder)
{
    using hubbrowser::Browser;
    EXPECT_EQ(Browser::unescape("a&#124;b&#36;c"), "a|b$c");
    // &amp; must be undone last: done first, it would produce &#36; and then a dollar sign the
    // sender never meant.
    EXPECT_EQ(Browser::unescape("&amp;#36;"), "&#36;");
    EXPECT_EQ(Browser::unescape("x & y &lt;"), "x & y &lt;");
}

TEST(HubBrowserText, PasswordChecks)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder, false, "windows1251");
    EXPECT_EQ(errorOf([&] { b->checkPassword(std::string(256, 'a')); }), "");
    EXPECT_EQ(errorOf([&] { b->checkPassword(std::string(257, 'a')); }), "Invalid password text");
    // A bar ends an NMDC command, so it cannot appear inside a password.
    EXPECT_EQ(errorOf([&] { b->checkPassword("a|b"); }), "Invalid password text");
    EXPECT_EQ(errorOf([&] { b->checkPassword(""); }), "Invalid password text");
    EXPECT_EQ(errorOf([&] { b->checkPassword("\xE4\xB8\xAD"); }), "Text cannot be represented by the selected hub encoding");
}
