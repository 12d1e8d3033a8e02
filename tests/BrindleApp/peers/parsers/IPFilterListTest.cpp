/*
 * Runs literal tables through the filter list parser, the file reader built around it, the range
 * lookup and the peer endpoint check. Ranges flow one way: text becomes sorted, merged IPRange
 * values, which IPFilterRules takes over through replace() and validateEndpoint() then consults.
 * The file tests write real files under the test home directory, and the endpoint test keeps one
 * rules object throughout because its refusal count is checked at the end.
 */
#include "BrindleApp/peers/IPFilterList.h"
#include "BrindleApp/peers/IPFilterRules.h"
#include "BrindleApp/peers/PeerFileListClient.h"

#include "support/TestEnv.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Puts the first octet in the top byte, so numeric order matches address order: ip(1, 2, 3, 4) is
// 0x01020304. Octets are not masked, so arguments must stay within 0 to 255.
constexpr quint32 ip(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

// The file is flushed and closed when f goes out of scope, before the caller opens the returned
// path. A failed open is recorded but does not stop the test.
QString writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = kxtest::testHome() + QLatin1Char('/') + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return path;
}

}

TEST(IPFilterList, LinesOfEveryForm)
{
    const struct {
        const char *line;
        std::optional<IPRange> range;
    } cases[] = {
        {"1.2.3.4", IPRange{ip(1, 2, 3, 4), ip(1, 2, 3, 4)}},
        {"1.2.3.4-1.2.3.10", IPRange{ip(1, 2, 3, 4), ip(1, 2, 3, 10)}},
        {"1.2.3.0/24", IPRange{ip(1, 2, 3, 0), ip(1, 2, 3, 255)}},
        {"001.002.003.004 - 001.002.003.010 , 000 , some label", IPRange{ip(1, 2, 3, 4), ip(1, 2, 3, 10)}},
        {",,5.5.5.5 , x", IPRange{ip(5, 5, 5, 5), ip(5, 5, 5, 5)}},
        {"001.009.096.105", IPRange{ip(1, 9, 96, 105), ip(1, 9, 96, 105)}},
        {"10.1.2.3/8", IPRange{ip(10, 0, 0, 0), ip(10, 255, 255, 255)}},
        {"0.0.0.0/0", IPRange{0, 0xFFFFFFFFu}},
        {"9.9.9.9/+8", IPRange{ip(9, 0, 0, 0), ip(9, 255, 255, 255)}},
        {"9.9.9.9/32", IPRange{ip(9, 9, 9, 9), ip(9, 9, 9, 9)}},
        {"1.1.1.1-2.2.2.2/8", std::nullopt}, // the dash decides
        {"9.9.9.9/33", std::nullopt},
        {"9.9.9.9/-1", std::nullopt},
        {"9.9.9.9/x", std::nullopt},
        {"9.9.9.9/", std::nullopt},
        {"5.5.5.5-1.1.1.1", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1.2.3.256", std::nullopt},
        {"1.2.3.0004", std::nullopt},
        {"1.2.3.-4", std::nullopt},
        {"a.b.c.d", std::nullopt},
        {"1.2.3.\xD9\xA4", std::nullopt}, // Arabic-Indic digit
        {"::1", std::nullopt},
    };
    // Decoding as UTF-8 turns the two bytes \xD9\xA4 into one non-ASCII digit, so a parser relying
    // on Unicode digit checks would wrongly accept that line.
    for (const auto &c : cases)
        EXPECT_EQ(IPFilterList::range(QString::fromUtf8(c.line)), c.range) << c.line;
}

TEST(IPFilterList, ParsingSkipsCountsMergesAndStopsAtTheLimit)
{
    // Mixes CRLF, lone CR, form feed, vertical tab, U+0085 and U+2028 as line ends. Only "bad
    // line" counts as skipped; blanks and the three comment styles do not. Ranges ending at .10
    // and starting at .11 touch and merge, while .22 stays apart because .21 is uncovered. The
    // last range ends at 0xFFFFFFFF, where adding one to test adjacency would wrap to 0.
    const auto out = IPFilterList::parse(
        u"# comment\r\n  // also\n\t; too\n   \n1.0.0.0-1.0.0.10\r1.0.0.11-1.0.0.20\u20281.0.0.22-1.0.0.30\u0085bad line\n"
        u"\u2003 8.8.8.8 \u2003\f255.255.255.255\v255.255.255.0/24");
    EXPECT_EQ(out.skipped, 1);
    EXPECT_FALSE(out.truncated);
    const std::vector<IPRange> expected{{ip(1, 0, 0, 0), ip(1, 0, 0, 20)}, {ip(1, 0, 0, 22), ip(1, 0, 0, 30)},
                                        {ip(8, 8, 8, 8), ip(8, 8, 8, 8)}, {ip(255, 255, 255, 0), 0xFFFFFFFFu}};
    EXPECT_EQ(out.ranges, expected);

    // Each address ends in .1, so no two are adjacent and merging cannot lower the count.
    QString exact;
    for (int i = 0; i < IPFilterList::entryLimit; ++i)
        exact += QStringLiteral("%1.%2.%3.1\n").arg(1 + i / 65536).arg((i / 256) % 256).arg(i % 256);
    // After a full list, even a comment line sets truncated, whereas blank lines do not.
    const auto full = IPFilterList::parse(exact + QStringLiteral("# only a comment after the limit\n"));
    EXPECT_TRUE(full.truncated);
    EXPECT_EQ(IPFilterList::parse(exact).truncated, false);
    EXPECT_EQ(IPFilterList::parse(exact + QStringLiteral("\n\n")).truncated, false);
    const auto over = IPFilterList::parse(exact + QStringLiteral("200.1.1.1\n"));
    EXPECT_TRUE(over.truncated);
    EXPECT_EQ(over.ranges.back().lower, ip(4, 13, 63, 1));
}

TEST(IPFilterList, ReadingFiles)
{
    // The second line is invalid UTF-8; it costs one skipped entry, not the whole file.
    const QString good = writeFile(QStringLiteral("good.txt"), "1.2.3.4\n\xFF\xFE junk\n");
    const auto read = IPFilterList::read(good);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->skipped, 1);
    EXPECT_EQ(IPFilterList::read(writeFile(QStringLiteral("empty.txt"), "")).error(), IPFilterList::Failure::empty);
    EXPECT_EQ(IPFilterList::read(writeFile(QStringLiteral("comments.txt"), "# x\n")).error(), IPFilterList::Failure::empty);
    // Overwriting eight spaces with eight bytes keeps the size exactly at fileLimit, so the single
    // space added below is what crosses it.
    QByteArray big(IPFilterList::fileLimit, ' ');
    big.replace(0, 8, "1.2.3.4\n");
    EXPECT_TRUE(IPFilterList::read(writeFile(QStringLiteral("limit.txt"), big)));
    EXPECT_EQ(IPFilterList::read(writeFile(QStringLiteral("over.txt"), big + " ")).error(), IPFilterList::Failure::tooLarge);
    // The target was read successfully above, so the refusal comes from the path being a link.
    const QString link = kxtest::testHome() + QStringLiteral("/link.txt");
    ASSERT_TRUE(QFile::link(good, link));
    EXPECT_EQ(IPFilterList::read(link).error(), IPFilterList::Failure::unreadable);
    EXPECT_EQ(IPFilterList::read(kxtest::testHome()).error(), IPFilterList::Failure::unreadable);
    EXPECT_EQ(IPFilterList::read(kxtest::testHome() + QStringLiteral("/missing")).error(),
              IPFilterList::Failure::unreadable);
}

TEST(IPFilterRules, LooksUpOnlyDottedAddressesWhileOn)
{
    IPFilterRules rules;
    // The ranges are stored while the filter is off; setEnabled() then activates them without
    // another replace().
    rules.replace(IPFilterList::parse(u"1.0.0.0-1.0.0.10\n3.0.0.0/8\n9.9.9.9").ranges, false);
    EXPECT_FALSE(rules.blocks(u"1.0.0.5"));
    rules.setEnabled(true);
    for (const char16_t *yes : {u"1.0.0.0", u"1.0.0.10", u"3.200.1.1", u"9.9.9.9", u"001.0.0.1"})
        EXPECT_TRUE(rules.blocks(yes)) << QString::fromUtf16(yes).toStdString();
    for (const char16_t *no : {u"1.0.0.11", u"2.0.0.0", u"9.9.9.10", u"", u"::1", u"example.net", u"0.255.255.255"})
        EXPECT_FALSE(rules.blocks(no)) << QString::fromUtf16(no).toStdString();
}

TEST(PeerEndpointCheck, RefusesEverythingButPublicUnicast)
{
    IPFilterRules rules;
    // Pairs such as 172.20 and 172.32, or 100.64 and 100.128, sit on either side of a reserved
    // block's upper edge. Leading zeros are refused here, although the filter lookup accepts them.
    const struct {
        const char *ip;
        qint64 port;
        bool loopback;
        std::optional<PeerFileListError::Kind> failure;
    } cases[] = {
        {"8.8.8.8", 412, false, std::nullopt},
        {"127.0.0.1", 412, true, std::nullopt},
        {"127.0.0.1", 0, true, std::nullopt}, // the allowed loopback skips the port
        {"127.0.0.1", 412, false, PeerFileListError::Kind::disallowedEndpoint},
        {"127.0.0.2", 412, true, PeerFileListError::Kind::disallowedEndpoint},
        {"192.168.1.10", 412, false, PeerFileListError::Kind::disallowedEndpoint},
        {"10.0.0.5", 412, false, PeerFileListError::Kind::disallowedEndpoint},
        {"172.20.0.1", 412, false, PeerFileListError::Kind::disallowedEndpoint},
        {"172.32.0.1", 412, false, std::nullopt},
        {"100.64.1.1", 412, false, PeerFileListError::Kind::disallowedEndpoint},
        {"100.128.0.1", 412, false, std::nullopt},
        {"169.254.3.3", 412, false, PeerFileListError::Kind::disallowedEndpoint},
        {"192.0.2.7", 412, false, PeerFileListError::Kind::disallowedEndpoint},
        {"198.19.255.255", 412, false, PeerFileListError::Kind::disallowedEndpoint},
        {"224.0.0.1", 412, false, PeerFileListError::Kind::disallowedEndpoint},
        {"255.255.255.255", 412, false, PeerFileListError::Kind::disallowedEndpoint},
        {"0.1.2.3", 412, false, PeerFileListError::Kind::disallowedEndpoint},
        {"01.2.3.4", 412, false, PeerFileListError::Kind::disallowedEndpoint},
        {"1.2.3", 412, false, PeerFileListError::Kind::disallowedEndpoint},
        {"1.2.3.4.5", 412, false, PeerFileListError::Kind::disallowedEndpoint},
        {"256.1.1.1", 412, false, PeerFileListError::Kind::disallowedEndpoint},
        {"8.8.8.8", 0, false, PeerFileListError::Kind::disallowedEndpoint},
        {"8.8.8.8", 65536, false, PeerFileListError::Kind::disallowedEndpoint},
        {"8.8.8.8", 65535, false, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto r = PeerFileListClient::validateEndpoint(QString::fromLatin1(c.ip), c.port, c.loopback, rules);
        // No row expects busy, so an unexpected success shows up as a mismatch and error() is not
        // called on a success.
        if (c.failure)
            EXPECT_EQ(r ? PeerFileListError::Kind::busy : r.error().kind(), *c.failure) << c.ip << ":" << c.port;
        else
            EXPECT_TRUE(r) << c.ip << ":" << c.port;
    }
    // Both addresses now match the filter, whose verdict outranks disallowedEndpoint and also the
    // loopback permission. Only these two calls count as refusals; the failures in the table added
    // none.
    rules.replace(IPFilterList::parse(u"192.168.0.0/16\n127.0.0.1").ranges, true);
    EXPECT_EQ(PeerFileListClient::validateEndpoint(QStringLiteral("192.168.1.10"), 412, false, rules).error().kind(),
              PeerFileListError::Kind::blockedAddress);
    EXPECT_EQ(PeerFileListClient::validateEndpoint(QStringLiteral("127.0.0.1"), 412, true, rules).error().kind(),
              PeerFileListError::Kind::blockedAddress);
    EXPECT_EQ(rules.refusals(), 2);
}
