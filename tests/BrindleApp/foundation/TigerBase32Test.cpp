/*
 * Checks the Base32 text form of a 24-byte Tiger tree root and the root type that validates such
 * text. Bytes are encoded and decoded back, and one known root is compared with its hex bytes.
 * Decoding and validating are then given near misses of that same root, so a parser that becomes
 * more lenient fails here.
 */
#include "BrindleApp/foundation/TigerBase32.h"
#include "BrindleApp/foundation/TigerTreeRoot.h"

#include <gtest/gtest.h>

namespace {
const QString kEmptyFileRoot = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");
}

TEST(TigerBase32, EncodesOnlyExactly24Bytes)
{
    EXPECT_EQ(TigerBase32::encode(QByteArray(24, '\0')), QString(39, QLatin1Char('A')));
    EXPECT_FALSE(TigerBase32::encode(QByteArray(23, '\0')));
    EXPECT_FALSE(TigerBase32::encode(QByteArray(25, '\0')));
    EXPECT_FALSE(TigerBase32::encode(QByteArray()));
    // 192 bits fill 38 letters of 5 bits and leave 2 bits for the 39th. With every bit set, that
    // last group is 11 padded to 11000, which is 24, the letter Y.
    EXPECT_EQ(TigerBase32::encode(QByteArray(24, '\xff')), QString(38, QLatin1Char('7')) + QLatin1Char('Y'));
}

TEST(TigerBase32, RoundTripsEveryByteValue)
{
    // The last block starts at 240 and wraps round: 240 to 255, then 0 to 7.
    for (int start = 0; start < 256; start += 24) {
        QByteArray bytes;
        for (int i = 0; i < 24; ++i)
            bytes.append(char((start + i) & 0xff));
        const auto text = TigerBase32::encode(bytes);
        ASSERT_TRUE(text);
        EXPECT_EQ(TigerBase32::decode(*text), bytes);
    }
    const auto known = TigerBase32::decode(kEmptyFileRoot);
    ASSERT_TRUE(known);
    EXPECT_EQ(known->toHex(), QByteArray("5d9ed00a030e638bdb753a6a24fb900e5a63b8e73e6c25b6"));
}

TEST(TigerBase32, DecodesOnlyTheCanonicalForm)
{
    // The known root ends in Q, 10000: two data bits, then three spare zero bits. B is 00001, so
    // it sets a spare bit that 24 bytes cannot hold and must be refused, not dropped.
    struct Case {
        const char *text;
        const char *why;
    } cases[] = {
        {"lwpnacqdbzryxw3vhjvcj64qbznghohhhzwclnq", "lower case"},
        {"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQA", "40 characters"},
        {"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLN", "38 characters"},
        {"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLN=", "padding"},
        {"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNB", "spare bits set"},
        {"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCL1Q", "digit outside the alphabet"},
        {"", "empty"},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(TigerBase32::decode(QString::fromLatin1(c.text))) << c.why;
}

TEST(TigerTreeRoot, ValidatesTheCanonicalText)
{
    EXPECT_TRUE(TigerTreeRoot::validating(kEmptyFileRoot));
    EXPECT_TRUE(TigerTreeRoot::validating(QString(39, QLatin1Char('A'))));
    EXPECT_EQ(TigerTreeRoot::placeholder().base32(), QString(39, QLatin1Char('A')));
    for (const char *bad : {"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLN", "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQA",
                            "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNB", "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCL0Q",
                            "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCL8Q", "lWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ"})
        EXPECT_FALSE(TigerTreeRoot::validating(QString::fromLatin1(bad))) << bad;
    EXPECT_EQ(*TigerTreeRoot::validating(kEmptyFileRoot), *TigerTreeRoot::validating(kEmptyFileRoot));
}
