/*
 * Checks a strict JSON reader in two stages. HubJson::parse turns bytes into a value or reports
 * failure without a value, and the typed accessors then throw HubJson::Malformed when a member is
 * absent or has the wrong type or range. A document can therefore parse well and still fail when
 * it is read.
 */
#include "BrindleApp/hublink/HubJson.h"

#include <gtest/gtest.h>

namespace {

// Tells only whether the text was accepted; the values are checked in the later tests.
bool parses(const QByteArray &text) { return HubJson::parse(text).has_value(); }

} // namespace

TEST(HubJson, AcceptsWellFormedDocuments)
{
    // Characters outside the basic plane are accepted both as an escaped surrogate pair and as raw
    // UTF-8, and integers up to both ends of the 64-bit range.
    const QByteArray good[] = {
        "{}", "[]", " { \"a\" : [ 1 , -2 , 0 , true , false , null , \"x\" ] } ", "0", "-0", "1.5", "1e3", "-1.25E-2",
        "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\\u00e9\\ud83d\\ude00\"", "\"\xd0\xaf\xf0\x9f\x98\x80\"",
        "9223372036854775807", "-9223372036854775808",
    };
    for (const QByteArray &g : good)
        EXPECT_TRUE(parses(g)) << g.toStdString();
}

TEST(HubJson, RefusesMalformedDocuments)
{
    // Repeated keys, a byte order mark and text after the document are refused too. The raw bytes
    // cover a stray 0xFF, an overlong form, an encoded surrogate, a code point past U+10FFFF and a
    // cut sequence.
    const QByteArray bad[] = {
        "", " ", "{", "}", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "{'a':1}", "01", "-", "1.", ".5", "1e", "+1",
        "tru", "nul", "\"unterminated", "\"tab\there\"", "\"nl\nhere\"", "\"\\x\"", "\"\\u12\"", "\"\\ud800\"",
        "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"",
        "\"\xe2\x82\"", "{\"a\":1,\"a\":2}", "{} {}", "{}x", "[1 2]", "NaN", "Infinity", "\xef\xbb\xbf{}",
    };
    for (const QByteArray &b : bad)
        EXPECT_FALSE(parses(b)) << b.toStdString();
}

TEST(HubJson, NestingIsBounded)
{
    // Both texts are balanced, so depth alone decides: 32 levels pass and 33 don't.
    EXPECT_TRUE(parses(QByteArray(32, '[') + QByteArray(32, ']')));
    EXPECT_FALSE(parses(QByteArray(33, '[') + QByteArray(33, ']')));
    // Very deep input must end in an ordinary refusal, not in an exhausted stack.
    EXPECT_FALSE(parses(QByteArray(100000, '[')));
}

TEST(HubJson, IntegersAreExactAndTyped)
{
    // The first number is 2^53 + 1, which a double would round to 9007199254740992. "big" is one
    // past the 64-bit maximum and still parses; it fails only when read as an integer.
    const auto v = HubJson::parse("{\"i\":9007199254740993,\"f\":1.0,\"e\":1e0,\"big\":9223372036854775808,"
                                  "\"min\":-9223372036854775808,\"s\":\"1\",\"n\":null,\"b\":true}");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->int64At(u"i"), 9007199254740993LL);
    EXPECT_EQ(v->required(u"min").toInt64(), INT64_MIN);
    // The spelling counts: 1.0 and 1e0 equal one but are not integers here.
    EXPECT_THROW(v->int64At(u"f"), HubJson::Malformed);
    EXPECT_THROW(v->int64At(u"e"), HubJson::Malformed);
    EXPECT_THROW(v->int64At(u"big"), HubJson::Malformed);
    EXPECT_THROW(v->int64At(u"s"), HubJson::Malformed);
    EXPECT_THROW(v->int64At(u"n"), HubJson::Malformed);
    EXPECT_THROW(v->int64At(u"missing"), HubJson::Malformed);
    EXPECT_THROW(v->int32At(u"i"), HubJson::Malformed);
    EXPECT_THROW(v->stringAt(u"b"), HubJson::Malformed);
    // Null and a missing member both mean "no value" to the optional readers, where int64At throws
    // for them.
    EXPECT_FALSE(v->optionalInt64(u"n"));
    EXPECT_FALSE(v->optionalInt64(u"missing"));
    EXPECT_EQ(v->optionalBool(u"b"), true);
    // The upper bound is inclusive.
    EXPECT_EQ(v->required(u"i").toInt(0, 9007199254740993LL), 9007199254740993LL);
    EXPECT_THROW(v->required(u"i").toInt(0, 9007199254740992LL), HubJson::Malformed);
}

TEST(HubJson, StringsDecodeEscapesExactly)
{
    const auto v = HubJson::parse("[\"a\\tb\\nc\\\"d\\\\e\\u0000f\\ud834\\udd1e\"]");
    ASSERT_TRUE(v);
    // The expected text is joined from pieces because fromUtf8 would stop at the zero character,
    // which must stay inside the string.
    EXPECT_EQ(v->items().at(0).toString(), QString::fromUtf8("a\tb\nc\"d\\e") + QChar(0) + QString::fromUtf8("f𝄞"));
}
