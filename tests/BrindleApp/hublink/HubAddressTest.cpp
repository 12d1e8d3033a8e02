/*
 * These tests pin down how typed hub addresses, nicknames, passwords and text encodings are
 * checked and normalized before a connection is configured. Most run a table or a row of literals
 * through a validator that yields either a value or a HubError, and compare the exact error as
 * well as the refusal. An accepted address is also reduced to one canonical URL, which must parse
 * back to an equal address with an equal hash. The address then feeds the configuration tests,
 * because its scheme decides which encoding applies. Length limits are tested on both sides of the
 * boundary, in UTF-8 bytes where the text is not ASCII.
 */
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubConnectionConfiguration.h"
#include "BrindleApp/hublink/HubText.h"
#include "BrindleApp/hublink/HubTextEncoding.h"

#include "AppLocalization/L10n.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

using Kind = HubError::Kind;

QString keyprintText() { return HubKeyprint::fromCertificate(QByteArray(1, '\x5a')).text(); }

// One accepted input and the parts it must split into. The port is always given, because an input
// without one gets 411 whatever its scheme.
struct Good {
    QString input;
    HubScheme scheme;
    QString host;
    int port;
    QString canonical;
};

struct Bad {
    QString input;
    // Kept as the bare kind and wrapped in a HubError when compared, so a refusal for the wrong
    // reason fails too.
    Kind error;
};

} // namespace

TEST(HubAddress, AcceptsAndNormalizes)
{
    const QString kp = keyprintText();
    const Good cases[] = {
        {"  10.0.0.1  ", HubScheme::nmdc, "10.0.0.1", 411, "dchub://10.0.0.1:411/"},
        {"NMDC://10.0.0.1:0411", HubScheme::nmdc, "10.0.0.1", 411, "dchub://10.0.0.1:411/"},
        {"ADCS://10.0.0.1:411/", HubScheme::adcs, "10.0.0.1", 411, "adcs://10.0.0.1:411/"},
        {"dchub://Hub.Example.ORG.", HubScheme::nmdc, "hub.example.org", 411, "dchub://hub.example.org:411/"},
        {"10.0.0.1.:412", HubScheme::nmdc, "10.0.0.1", 412, "dchub://10.0.0.1:412/"},
        {"adc://my-hub.net:65535", HubScheme::adc, "my-hub.net", 65535, "adc://my-hub.net:65535/"},
        {"nmdcs://hub.net:1/", HubScheme::nmdcs, "hub.net", 1, "nmdcs://hub.net:1/"},
        {"DcHub://hub", HubScheme::nmdc, "hub", 411, "dchub://hub:411/"},
        {"0.0.0.0", HubScheme::nmdc, "0.0.0.0", 411, "dchub://0.0.0.0:411/"},
        {"nmdcs://hub.net?kp=" + kp, HubScheme::nmdcs, "hub.net", 411, "nmdcs://hub.net:411/?kp=" + kp},
        {"adcs://hub.net:5000/?kp=" + kp, HubScheme::adcs, "hub.net", 5000, "adcs://hub.net:5000/?kp=" + kp},
        {"h1.example", HubScheme::nmdc, "h1.example", 411, "dchub://h1.example:411/"},
        {"1a.2", HubScheme::nmdc, "1a.2", 411, "dchub://1a.2:411/"},
        {QString(63, u'a') + ".net", HubScheme::nmdc, QString(63, u'a') + ".net", 411,
         "dchub://" + QString(63, u'a') + ".net:411/"},
    };
    for (const Good &c : cases) {
        const auto r = HubAddress::validating(c.input);
        // Must be fatal, since the checks below dereference the result. A failure here also ends
        // the test before the remaining rows.
        ASSERT_TRUE(r) << c.input.toStdString();
        EXPECT_EQ(r->scheme(), c.scheme) << c.input.toStdString();
        EXPECT_EQ(r->host(), c.host) << c.input.toStdString();
        EXPECT_EQ(r->port(), c.port) << c.input.toStdString();
        EXPECT_EQ(r->canonicalURL(), c.canonical) << c.input.toStdString();
        // The keyprint is present exactly when the input carried one; a missing one is an empty
        // optional, not an error.
        EXPECT_EQ(r->keyprint().has_value(), c.input.contains(QStringLiteral("kp=")));
        // The canonical URL parses back to the same address.
        const auto again = HubAddress::validating(r->canonicalURL());
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *r);
        // Equal addresses must hash equally, or a QSet or QHash keyed by address would hold the
        // same hub twice.
        EXPECT_EQ(qHash(*again), qHash(*r));
    }
}

TEST(HubAddress, HostLengthBounds)
{
    // 253 bytes: four labels of 63 and a final label of 1 (63*4 + 4 dots = 256 is too long).
    const QString label63(63, u'a');
    // Three labels of 63 with their dots take 192 bytes, and the last label of 61 brings the host
    // to 253.
    const QString host253 = label63 + "." + label63 + "." + label63 + "." + QString(61, u'b');
    ASSERT_EQ(host253.size(), 253);
    EXPECT_TRUE(HubAddress::validating(host253));
    // The last label grows to 62, still within the label limit, so only the total of 254 can cause
    // this refusal. The next line is the reverse: a short host whose first label has 64.
    EXPECT_EQ(HubAddress::validating(host253 + "c").error(), HubError(Kind::invalidAddress));
    EXPECT_EQ(HubAddress::validating(QString(64, u'a') + ".net").error(), HubError(Kind::invalidAddress));
    // 300 bytes overall pass the length step; 301 do not.
    const QString kp = keyprintText();
    // Builds a secure address whose host is exactly hostBytes long. The three fixed labels use 3 *
    // 64 = 192 bytes with their dots, so the argument must be above 192, and at most 255 to keep
    // the last label within 63.
    const auto secureWithHost = [&](int hostBytes) {
        return "nmdcs://" + QString(63, u'a') + "." + QString(63, u'b') + "." + QString(63, u'c') + "." +
               QString(hostBytes - 3 * 64, u'd') + "/?kp=" + kp;
    };
    ASSERT_EQ(secureWithHost(228).size(), 300);
    EXPECT_TRUE(HubAddress::validating(secureWithHost(228)));
    // A host of 229 bytes is legal by itself, so this refusal comes from the overall limit of 300,
    // and it is reported as a bad address although a keyprint is present.
    EXPECT_EQ(HubAddress::validating(secureWithHost(229)).error(), HubError(Kind::invalidAddress));
    EXPECT_EQ(HubAddress::validating(QString(301, u'a')).error(), HubError(Kind::invalidAddress));
}

TEST(HubAddress, RefusesWithTheRightError)
{
    const QString kp = keyprintText();
    // Only spaces are trimmed, so an outer tab or newline is refused. Ports may have a leading
    // zero ("0411" passes elsewhere) but not six digits ("000411"). Digits-and-dots hosts must be
    // full IPv4, which rules out "10.0.1". A keyprint is refused on the schemes without
    // encryption, even when well formed. The last row has both a bad host and a bad query and
    // expects invalidKeyprint, so the query must be judged before the host.
    const Bad cases[] = {
        {"\t10.0.0.1", Kind::invalidAddress},
        {"10.0.0.1\n", Kind::invalidAddress},
        {"", Kind::invalidAddress},
        {"    ", Kind::invalidAddress},
        {"hub.ru\xC3\xA9", Kind::invalidAddress},
        {QString::fromUtf8("хаб.рф"), Kind::invalidAddress},
        {"dchub://Hub.Example.ORG..", Kind::invalidAddress},
        {"ftp://hub.net", Kind::unsupportedProtocol},
        {"://hub.net", Kind::unsupportedProtocol},
        {"http://hub.net:411", Kind::unsupportedProtocol},
        {"hub.net:", Kind::invalidAddress},
        {"hub.net:65536", Kind::invalidAddress},
        {"hub.net:000411", Kind::invalidAddress},
        {"hub.net:0", Kind::invalidAddress},
        {"hub.net:-1", Kind::invalidAddress},
        {"hub.net:1:2", Kind::invalidAddress},
        {"10.0.1", Kind::invalidAddress},
        {"10.0.0.01", Kind::invalidAddress},
        {"10.0.0.256", Kind::invalidAddress},
        {"1.2.3.4.5", Kind::invalidAddress},
        {"[::1]:411", Kind::invalidAddress},
        {"hub.net:411/path", Kind::invalidAddress},
        {"hub.net#frag", Kind::invalidAddress},
        {"user@hub.net", Kind::invalidAddress},
        {"hub%2e.net", Kind::invalidAddress},
        {"hub.net\\x", Kind::invalidAddress},
        {"dchub://", Kind::invalidAddress},
        {"dchub:///", Kind::invalidAddress},
        {"hub.net//", Kind::invalidAddress},
        {"-hub.net", Kind::invalidAddress},
        {"hub-.net", Kind::invalidAddress},
        {"hub_x.net", Kind::invalidAddress},
        {".hub.net", Kind::invalidAddress},
        {"dchub://hub.net?kp=" + kp, Kind::invalidKeyprint},
        {"adc://hub.net?kp=" + kp, Kind::invalidKeyprint},
        {"adcs://hub.net?x=1", Kind::invalidKeyprint},
        {"adcs://hub.net?kp=" + kp + "&x=1", Kind::invalidKeyprint},
        {"adcs://hub.net?KP=" + kp, Kind::invalidKeyprint},
        {"adcs://hub.net?kp=" + kp.toLower(), Kind::invalidKeyprint},
        {"adcs://hub.net?kp=", Kind::invalidKeyprint},
        {"adcs://hub.net?", Kind::invalidKeyprint},
        {"nmdcs://hub_x.net?bad", Kind::invalidKeyprint},
    };
    for (const Bad &c : cases) {
        const auto r = HubAddress::validating(c.input);
        ASSERT_FALSE(r) << c.input.toStdString();
        EXPECT_EQ(r.error(), HubError(c.error)) << c.input.toStdString();
    }
}

TEST(HubAddress, EquivalentSpellingsShareOneCanonicalURL)
{
    const QString spellings[] = {"hub.net", "DCHUB://HUB.NET", "nmdc://hub.net:411/", "hub.net.:0411", "  hub.net/ "};
    QSet<QString> urls;
    for (const QString &s : spellings)
        urls.insert(HubAddress::validating(s)->canonicalURL());
    // A set with this single element proves that all five spellings gave the same URL; one
    // deviating spelling would add a second element.
    EXPECT_EQ(urls, QSet<QString>{QStringLiteral("dchub://hub.net:411/")});
}

TEST(HubAddress, Ipv4Rules)
{
    // canonical means strictly written dotted-quad text; usable also demands an address one could
    // connect to. No row is usable without being canonical.
    struct Case {
        const char *text;
        bool canonical;
        bool usable;
    };
    const Case cases[] = {
        {"1.0.0.0", true, true},         {"223.255.255.255", true, true}, {"224.0.0.1", true, false},
        {"239.1.1.1", true, false},      {"255.255.255.255", true, false}, {"0.1.2.3", true, false},
        {"240.0.0.1", true, true},       {"127.0.0.1", true, true},       {"10.0.0.01", false, false},
        {"0.0.0.0", true, false},        {"255.255.255.254", true, true}, {"1.2.3", false, false},
        {"1.2.3.4.", false, false},      {"1..2.3", false, false},        {"1.2.3.256", false, false},
        {"1.2.3.0255", false, false},    {" 1.2.3.4", false, false},      {"1.2.3.a", false, false},
        {"", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HubAddress::isCanonicalIPv4(QString::fromLatin1(c.text)), c.canonical) << c.text;
        EXPECT_EQ(HubAddress::isUsableIPv4(QString::fromLatin1(c.text)), c.usable) << c.text;
    }
}

// Names typed by a user match in any letter case and include the alias "nmdc". Raw values match
// exactly, and "dchub" is the only one for that scheme, so the alias cannot be read back as a raw
// value.
TEST(HubScheme, NamesAndRawValues)
{
    EXPECT_EQ(hubSchemeFromName(u"NMDC"), HubScheme::nmdc);
    EXPECT_EQ(hubSchemeFromName(u"dchub"), HubScheme::nmdc);
    EXPECT_EQ(hubSchemeFromName(u"AdCs"), HubScheme::adcs);
    EXPECT_FALSE(hubSchemeFromName(u""));
    EXPECT_FALSE(hubSchemeFromName(u"adc "));
    EXPECT_EQ(hubSchemeFromRawValue(u"dchub"), HubScheme::nmdc);
    EXPECT_FALSE(hubSchemeFromRawValue(u"nmdc"));
    EXPECT_FALSE(hubSchemeFromRawValue(u"ADC"));
    EXPECT_EQ(rawValue(HubScheme::nmdc), QStringLiteral("dchub"));
    EXPECT_TRUE(isSecure(HubScheme::nmdcs));
    EXPECT_TRUE(isSecure(HubScheme::adcs));
    EXPECT_FALSE(isSecure(HubScheme::adc));
    EXPECT_TRUE(isADC(HubScheme::adc));
    EXPECT_FALSE(isADC(HubScheme::nmdcs));
}

TEST(HubConnectionConfiguration, NicknamePasswordAndEncodingRules)
{
    const HubAddress nmdc = *HubAddress::validating(QStringLiteral("hub.net"));
    const HubAddress adc = *HubAddress::validating(QStringLiteral("adc://hub.net"));
    // Returns the error, or nullopt when the configuration is valid. The sense is therefore
    // inverted below: EXPECT_FALSE(check(...)) means the input was accepted.
    const auto check = [&](const HubAddress &a, const QString &nick, const QString &pass, HubTextEncoding e) {
        const auto r = HubConnectionConfiguration(a, nick, pass, e).validated();
        return r ? std::optional<HubError>() : std::optional<HubError>(r.error());
    };
    const auto u8 = HubTextEncoding::utf8;
    EXPECT_FALSE(check(nmdc, QString(64, u'n'), {}, u8));
    // The limit is 64 UTF-8 bytes, not characters: 32 two-byte letters fit exactly, and one more
    // "a" makes 65.
    EXPECT_EQ(check(nmdc, QString(65, u'n'), {}, u8), HubError(Kind::invalidNickname));
    EXPECT_EQ(check(nmdc, QString(32, QChar(0x44F)), {}, u8), std::nullopt); // 64 bytes
    EXPECT_EQ(check(nmdc, QString(32, QChar(0x44F)) + "a", {}, u8), HubError(Kind::invalidNickname));
    // Besides the NMDC delimiters, any kind of space is refused, including U+00A0, which
    // HubText::bounded lets through. The last entry is a lone surrogate, which has no valid UTF-8
    // form.
    const QString badNicks[] = {"a b", QString("a") + QChar(0xA0) + "b", "a$b", "a<b", "a>b", "a|b", "",
                                "a\tb", QString("a") + QChar(0x85), QString("a") + QChar(0x2028), QString("a") + QChar(0x3000),
                                QString("a") + QChar(0xD800)};
    for (const QString &n : badNicks)
        EXPECT_EQ(check(nmdc, n, {}, u8), HubError(Kind::invalidNickname)) << n.toStdString();

    EXPECT_FALSE(check(nmdc, "me", QString(256, u'p'), u8));
    EXPECT_EQ(check(nmdc, "me", QString(257, u'p'), u8), HubError(Kind::invalidPassword));
    // Passwords are looser than nicknames: spaces, "$", "<" and ">" pass, and so does an empty
    // one, as the nickname checks above show. The pipe stays forbidden because it ends an NMDC
    // command, and control characters are refused too.
    EXPECT_FALSE(check(nmdc, "me", "pass word $<>", u8));
    EXPECT_EQ(check(nmdc, "me", "a|b", u8), HubError(Kind::invalidPassword));
    EXPECT_EQ(check(nmdc, "me", "a\tb", u8), HubError(Kind::invalidPassword));
    EXPECT_EQ(check(nmdc, "me", QString("a") + QChar(0x9F), u8), HubError(Kind::invalidPassword));

    const QString cyrillic = QString::fromUtf8("Ваня");
    // A text that is valid in itself still fails when the chosen code page has no bytes for it;
    // windows1251 has Cyrillic letters, windows1252 does not.
    EXPECT_EQ(check(nmdc, cyrillic, {}, HubTextEncoding::windows1252), HubError(Kind::unsupportedEncoding));
    EXPECT_FALSE(check(nmdc, cyrillic, {}, HubTextEncoding::windows1251));
    EXPECT_EQ(check(nmdc, "me", cyrillic, HubTextEncoding::windows1252), HubError(Kind::unsupportedEncoding));
    // The same nickname passes here because an ADC configuration replaces the requested encoding
    // with UTF-8, as the next check shows.
    EXPECT_FALSE(check(adc, cyrillic, {}, HubTextEncoding::windows1252));
    EXPECT_EQ(HubConnectionConfiguration(adc, "me", {}, HubTextEncoding::windows1251).encoding(), HubTextEncoding::utf8);
    EXPECT_EQ(HubConnectionConfiguration(nmdc, "me", {}, HubTextEncoding::windows1251).encoding(),
              HubTextEncoding::windows1251);
}

TEST(HubTextEncoding, RawValuesAndPeerText)
{
    EXPECT_EQ(hubTextEncodingFromRawValue(u"windows1251"), HubTextEncoding::windows1251);
    EXPECT_FALSE(hubTextEncodingFromRawValue(u"UTF8"));
    EXPECT_FALSE(hubTextEncodingFromRawValue(u"cp1251"));
    const QString word = QString::fromUtf8("Привет");
    const QByteArray cp1251 = *HubTextEncodings::encodeCodePage(HubTextEncoding::windows1251, word);
    EXPECT_EQ(cp1251, QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2"));
    // With UTF-8 selected, bytes that are not valid UTF-8 are retried as code page 1251. Here 0xCF
    // opens a two-byte sequence, but 0xF0 cannot continue it, so the fallback recovers the word.
    EXPECT_EQ(HubTextEncodings::peerText(HubTextEncoding::utf8, cp1251), word);
    EXPECT_EQ(HubTextEncodings::peerText(HubTextEncoding::utf8, word.toUtf8()), word);
    EXPECT_EQ(HubTextEncodings::peerText(HubTextEncoding::windows1251, cp1251), word);
    // 0x98 is undefined in code page 1251 and the bytes are not UTF-8 either.
    EXPECT_FALSE(HubTextEncodings::peerText(HubTextEncoding::utf8, QByteArray("\xC0\x98")));
    // 0x81 has no character in code page 1252, so the whole text is refused rather than partly
    // decoded.
    EXPECT_FALSE(HubTextEncodings::peerText(HubTextEncoding::windows1252, QByteArray("a\x81")));
    EXPECT_EQ(HubTextEncodings::peerText(HubTextEncoding::windows1252, QByteArray("caf\xE9\x80")),
              QString::fromUtf8("café€"));
    EXPECT_TRUE(HubTextEncodings::validate(HubTextEncoding::utf8, word));
    EXPECT_FALSE(HubTextEncodings::validate(HubTextEncoding::windows1252, word));
    EXPECT_TRUE(HubTextEncodings::validate(HubTextEncoding::windows1252, QString::fromUtf8("café€")));
}

TEST(HubText, HexAndBounded)
{
    // Hex is taken over the UTF-8 bytes in lower case: "A" is 41 and U+044F is d1 8f.
    EXPECT_EQ(HubText::hex(QStringLiteral("A") + QChar(0x44F)), QByteArray("41d18f"));
    EXPECT_EQ(HubText::hex(QString()), QByteArray());
    // The last argument says whether empty text is allowed; the limit is inclusive and counts
    // UTF-8 bytes.
    EXPECT_FALSE(HubText::bounded(QString(), 10, false));
    EXPECT_TRUE(HubText::bounded(QString(), 10, true));
    EXPECT_TRUE(HubText::bounded(QString(10, u'x'), 10, false));
    EXPECT_FALSE(HubText::bounded(QString(11, u'x'), 10, false));
    EXPECT_FALSE(HubText::bounded(QString(5, QChar(0x44F)) + "x", 10, false)); // 11 bytes
    // From here on each text is well under 10 bytes, so a refusal can only come from the
    // character: controls, the paragraph separator or a lone surrogate. The no-break space is
    // allowed.
    EXPECT_FALSE(HubText::bounded(QString("a") + QChar(0x85), 10, false));
    EXPECT_FALSE(HubText::bounded(QStringLiteral("a\tb"), 10, false));
    EXPECT_FALSE(HubText::bounded(QString("a") + QChar(0x7F), 10, false));
    EXPECT_FALSE(HubText::bounded(QString("a") + QChar(0x2029), 10, false));
    EXPECT_FALSE(HubText::bounded(QString("a") + QChar(0xDC00), 10, false));
    EXPECT_TRUE(HubText::bounded(QString("a") + QChar(0xA0), 10, false));
}

TEST(HubError, TextsAndHelperRefusals)
{
    // A refusal text the client knows is replaced by its own localized message; an unknown one is
    // shown as the hub sent it.
    EXPECT_EQ(HubError::rejected(QStringLiteral("No such user on this hub")).message(),
              ru("Пользователь сейчас отсутствует на этом хабе."));
    EXPECT_EQ(HubError::rejected(QStringLiteral("Something new")).errorDescription(), QStringLiteral("Something new"));
    // Braces in a hub's text must stay literal and never be treated as placeholders to fill in.
    EXPECT_EQ(HubError::rejected(QStringLiteral("{1} {0}")).errorDescription(), QStringLiteral("{1} {0}"));
    EXPECT_EQ(HubError::unavailable(QStringLiteral("no bwrap")).message(),
              ru("Подключение к хабу недоступно: {0}", QStringLiteral("no bwrap")));
    // Equality covers the carried text as well as the kind.
    EXPECT_NE(HubError::rejected(QStringLiteral("a")), HubError::rejected(QStringLiteral("b")));
    EXPECT_EQ(HubError(Kind::busy), HubError(Kind::busy));
    EXPECT_NE(HubError(Kind::busy), HubError(Kind::timeout));
    EXPECT_TRUE(HubError(Kind::invalidAddress).message().key.contains(QStringLiteral("dchub://hub.example.net:411")));
    EXPECT_TRUE(HubError(Kind::invalidKeyprint).message().key.contains(QStringLiteral("nmdcs://hub.example.net:411/?kp=")));
}
