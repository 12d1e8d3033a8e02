/*
 * Checks that a keyprint is the SHA-256 digest of the certificate bytes and that its text form is
 * unique. fromCertificate and text go one way and fromText goes back, refusing any spelling that
 * text would not produce.
 */
#include "BrindleApp/hublink/HubKeyprint.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace {

// A keyprint of some certificate: its digest is as good as any other.
HubKeyprint keyprintOf(int seed) { return HubKeyprint::fromCertificate(QByteArray::number(seed)); }

} // namespace

TEST(HubKeyprint, TextFormRoundTripsForAnyDigest)
{
    // The size is 7 for the prefix plus 52 Base32 characters. These hold 260 bits for a 256-bit
    // digest, and the four spare bits must be zero, so the last character is A (0) or Q (16).
    for (int seed = 0; seed < 64; ++seed) {
        const HubKeyprint k = keyprintOf(seed);
        const QString text = k.text();
        EXPECT_EQ(text.size(), 59);
        EXPECT_TRUE(text.startsWith(QStringLiteral("SHA256/")));
        EXPECT_TRUE(text.back() == u'A' || text.back() == u'Q') << text.toStdString();
        const auto back = HubKeyprint::fromText(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, k);
        EXPECT_EQ(back->digest(), k.digest());
    }
}

TEST(HubKeyprint, CertificateKeyprintIsSha256OfDer)
{
    // The length is given explicitly: 4 header bytes and 18 of text. This is no complete
    // certificate, so the bytes must be hashed without being parsed.
    const QByteArray der("\x30\x82\x01\x0a certificate bytes", 22);
    const auto k = HubKeyprint::fromCertificate(der);
    EXPECT_EQ(k.digest(), QCryptographicHash::hash(der, QCryptographicHash::Sha256));
    EXPECT_EQ(HubKeyprint::fromText(k.text()), k);
}

TEST(HubKeyprint, RefusesEveryNonCanonicalText)
{
    const QString good = keyprintOf(3).text();
    const QString b32 = good.mid(7);
    QString wrongLast = good;
    // A becomes B and Q becomes R, which sets a spare bit and leaves the digest bits alone.
    wrongLast.back() = wrongLast.back() == u'A' ? u'B' : u'R';
    const QString cases[] = {
        QStringLiteral("sha256/") + b32,          // prefix in lower case
        QStringLiteral("SHA256/") + b32.toLower(), // Base32 in lower case
        good.left(58),                            // 51 Base32 characters
        good + QLatin1Char('A'),                  // 53 Base32 characters
        wrongLast,                                // last character neither A nor Q
        good + QStringLiteral("===="),            // padding
        QLatin1Char(' ') + good,                  // leading blank
        good + QLatin1Char(' '),                  // trailing blank
        QStringLiteral("SHA256/"),                // bare prefix
        QString(),
        QStringLiteral("SHA1/") + b32,
    };
    for (const QString &c : cases)
        EXPECT_FALSE(HubKeyprint::fromText(c)) << c.toStdString();
}
