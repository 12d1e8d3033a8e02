// Public hub lists as servers send them: plain and bzip2 bodies made here, at every size limit.
#include "BrindleApp/hubdirectory/PublicHubListParser.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <QJsonDocument>

namespace {
using P = PublicHubListParser;
using Kind = PublicHubListError::Kind;

QByteArray bzip2(const QByteArray &plain)
{
    unsigned int size = unsigned(plain.size() + plain.size() / 100 + 600);
    QByteArray out(qsizetype(size), '\0');
    const int rc = BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char *>(plain.constData()),
                                            unsigned(plain.size()), 9, 0, 0);
    EXPECT_EQ(rc, BZ_OK);
    out.resize(qsizetype(size));
    return out;
}

QByteArray hub(const QByteArray &attributes) { return "<Hub " + attributes + "/>\n"; }

QByteArray list(const QByteArray &hubs) { return "<?xml version=\"1.0\"?><Hublist><Hubs>" + hubs + "</Hubs></Hublist>"; }

// A well-formed list of exactly `size` bytes: one hub and a comment that fills the rest.
QByteArray paddedList(qsizetype size)
{
    const QByteArray head = "<Hublist>" + hub("Address=\"dchub://pad.example\"") + "<!--";
    const QByteArray tail = "--></Hublist>";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

Kind failure(const QByteArray &body)
{
    const auto r = P::decode(body);
    EXPECT_FALSE(r.ok());
    return r.ok() ? Kind::unavailable : r.error().kind();
}

P::Entries entries(const QByteArray &body)
{
    auto r = P::decode(body);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().errorDescription().toStdString());
    return r.ok() ? *r : P::Entries{};
}

QByteArray manyHubs(int count, const QByteArray &extra = {})
{
    QByteArray hubs;
    for (int i = 0; i < count; ++i)
        hubs += hub("Address=\"dchub://h" + QByteArray::number(i) + ".example\"");
    return list(hubs + extra);
}
}

TEST(PublicHubListParser, BodyAndXmlSizeLimits)
{
    EXPECT_EQ(entries(paddedList(P::maximumBodyBytes)).size(), 1u);
    EXPECT_EQ(failure(paddedList(P::maximumBodyBytes + 1)), Kind::tooLarge);
    // Over the body limit nothing is looked at, not even a valid bzip2 signature.
    EXPECT_EQ(failure("BZh" + QByteArray(P::maximumBodyBytes, 'x')), Kind::tooLarge);
    // A damaged stream is too large, not malformed: it never got to the parser.
    EXPECT_EQ(failure("BZh91AY&SYgarbage"), Kind::tooLarge);
    EXPECT_EQ(failure(bzip2(list(hub("Address=\"dchub://a.example\""))) + "trailing"), Kind::tooLarge);
    // 64 MiB of XML after decompression is the most that is parsed.
    EXPECT_EQ(entries(bzip2(paddedList(P::maximumXmlBytes))).size(), 1u);
    EXPECT_EQ(failure(bzip2(paddedList(P::maximumXmlBytes + 1))), Kind::tooLarge);
}

TEST(PublicHubListParser, PlainAndCompressedReadTheSame)
{
    const QByteArray xml = list(hub("Name=\"Alpha\" Address=\"dchub://alpha.example:411\" Users=\"42\"") +
                                hub("Name=\"Beta\" Address=\"adcs://beta.example:2780\" Encoding=\"UTF-8\""));
    const auto plain = entries(xml);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain, entries(bzip2(xml)));
    EXPECT_EQ(plain[0].address, QStringLiteral("dchub://alpha.example:411/"));
    EXPECT_EQ(plain[0].users, 42);
    EXPECT_EQ(plain[1].encoding, QStringLiteral("UTF-8"));
}

TEST(PublicHubListParser, EntryLimitCountsEveryHubElement)
{
    EXPECT_EQ(entries(manyHubs(P::maximumEntries)).size(), std::size_t(P::maximumEntries));
    // Past 20,000 even a Hub that would be skipped fails the whole list.
    EXPECT_EQ(failure(manyHubs(P::maximumEntries, hub("Address=\"not an address\""))), Kind::tooLarge);
    EXPECT_EQ(failure(bzip2(manyHubs(P::maximumEntries + 1))), Kind::tooLarge);
}

TEST(PublicHubListParser, WhichElementsCount)
{
    // Hub elements anywhere count; other spellings and a lower-case attribute do not.
    const auto found = entries("<a><b><Hub Address=\"dchub://one.example\"/></b></a>");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(entries(hub("Address=\"dchub://bare.example\"")).size(), 1u);
    EXPECT_EQ(failure(list(hub("address=\"dchub://x.example\"") + "<hub Address=\"dchub://y.example\"/>" +
                           "<HUB Address=\"dchub://z.example\"/>")),
              Kind::empty);
    EXPECT_EQ(failure(list(hub("Address=\"nowhere at all\"") + hub("Name=\"no address\""))), Kind::empty);
    // Two spellings of one hub: the first element wins whole.
    const auto dup = entries(list(hub("Address=\"dchub://Dup.example\" Name=\"first\" Users=\"1\"") +
                                  hub("Address=\"dchub://dup.example:411\" Name=\"second\" Users=\"9\"")));
    ASSERT_EQ(dup.size(), 1u);
    EXPECT_EQ(dup[0].name, QStringLiteral("first"));
    EXPECT_EQ(dup[0].users, 1);
}

TEST(PublicHubListParser, RefusedMarkup)
{
    const struct {
        const char *what;
        QByteArray body;
    } cases[] = {
        {"empty body", ""},
        {"not XML", "hello"},
        {"unclosed", "<Hublist><Hub Address=\"dchub://a.example\"/>"},
        {"internal entity", "<!DOCTYPE x [<!ENTITY e \"dchub://a.example\">]><x><Hub Address=\"&e;\"/></x>"},
        {"billion laughs", "<!DOCTYPE x [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><x>&b;</x>"},
        {"external entity", "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>"},
        {"bare doctype", "<!DOCTYPE Hublist><Hublist><Hub Address=\"dchub://a.example\"/></Hublist>"},
        {"undefined entity", "<x><Hub Address=\"dchub://a.example\" Name=\"&nope;\"/></x>"},
        {"hub after error", "<x><Hub Address=\"dchub://a.example\"/></x><y/>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(failure(c.body), Kind::malformed) << c.what;
}

TEST(PublicHubListParser, TextsAreCleanedAndCutOnCharacters)
{
    const QByteArray cyrillic = QString(200, QChar(0x0416)).toUtf8();
    const auto e = entries(hub("Address=\"dchub://t.example\" Name=\"" + QByteArray(300, 'n') + "\" Description=\"a&#9;b&#10;c&#x2028;d\" Country=\"" +
                               cyrillic + "\""))[0];
    EXPECT_EQ(e.name, QString(256, u'n'));
    EXPECT_EQ(e.description, QStringLiteral("abcd"));
    EXPECT_EQ(e.country, QString(32, QChar(0x0416)));
    EXPECT_EQ(P::bounded(QString::fromUtf8(cyrillic), 256), QString(128, QChar(0x0416)));
    // An accented letter made of two scalars is kept or dropped whole.
    EXPECT_EQ(P::bounded(QStringLiteral("ab") + QStringLiteral("e\u0301"), 3), QStringLiteral("ab"));
    EXPECT_TRUE(e.encoding == std::nullopt);
}

TEST(PublicHubListParser, Numbers)
{
    const struct {
        QString text;
        qint64 limit;
        qint64 expected;
    } cases[] = {
        {"42", P::maximumUsers, 42},
        {"+42", P::maximumUsers, 42},
        {"-5", P::maximumUsers, 0},
        {"4 2", P::maximumUsers, 0},
        {"", P::maximumUsers, 0},
        {"2000000", P::maximumUsers, P::maximumUsers},
        {"1000000", P::maximumUsers, 1000000},
        {"12abc", P::maximumUsers, 0},
        {"1234567890123456789999999", P::maximumSharedBytes, 1234567890123456789},
        {"9999999999999999999", P::maximumSharedBytes, 0},
        {"4611686018427387904", P::maximumSharedBytes, P::maximumSharedBytes},
        {QStringLiteral("\u0664\u0662"), P::maximumUsers, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(P::number(c.text, c.limit), c.expected) << c.text.toStdString();
    // A missing attribute is 0.
    EXPECT_EQ(entries(hub("Address=\"dchub://n.example\""))[0].users, 0);
}

TEST(PublicHubListParser, ConnectionEncoding)
{
    const struct {
        const char *address;
        std::optional<QString> encoding;
        std::optional<HubTextEncoding> expected;
    } cases[] = {
        {"adcs://a.example:2780/", QStringLiteral("CP1251"), HubTextEncoding::utf8},
        {"dchub://a.example:411/", std::nullopt, HubTextEncoding::windows1251},
        {"dchub://a.example:411/", QString(), HubTextEncoding::windows1251},
        {"dchub://a.example:411/", QStringLiteral("Windows-1251"), HubTextEncoding::windows1251},
        {"dchub://a.example:411/", QStringLiteral("UTF-8"), HubTextEncoding::utf8},
        {"dchub://a.example:411/", QStringLiteral("CP-1252"), HubTextEncoding::windows1252},
        {"dchub://a.example:411/", QStringLiteral("latin1"), std::nullopt},
        {"dchub://a.example:411/", QStringLiteral(" cp1251"), std::nullopt},
        {"dchub://a.example:411/", QStringLiteral("windows_1251"), std::nullopt},
        {"not an address", std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        PublicHubEntry e;
        e.address = QString::fromUtf8(c.address);
        e.encoding = c.encoding;
        EXPECT_EQ(e.connectionEncoding(), c.expected) << c.address << " " << c.encoding.value_or("-").toStdString();
    }
    PublicHubEntry unnamed;
    unnamed.address = QStringLiteral("dchub://a.example:411/");
    EXPECT_EQ(unnamed.displayName(), unnamed.address);
}

TEST(PublicHubListParser, Sources)
{
    const struct {
        const char *url;
        bool accepted;
    } cases[] = {
        {"https://hublist.example/hublist.xml.bz2", true},
        {"HTTPS://HUBLIST.EXAMPLE/x", true},
        {"https://hub-list.example:8443/?do=hublist", true},
        {"http://hublist.example/hublist.xml.bz2", false},
        {"https://hub_list.example/", false},
        {"https:///path-only", false},
        {"file:///etc/passwd", false},
        {"https://127.0.0.1/x", true},
        {"https://[::1]/x", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(P::validate(QUrl(QString::fromUtf8(c.url))).ok(), c.accepted) << c.url;
    const QString longHost = QString(250, u'a') + QStringLiteral(".com");
    EXPECT_FALSE(P::validate(QUrl(QStringLiteral("https://") + longHost + QStringLiteral("/"))).ok());
}

TEST(PublicHubListParser, CacheFormReadsBack)
{
    PublicHubEntry e{QStringLiteral("dchub://a.example:411/"), QStringLiteral("A"), QStringLiteral("d"),
                     QStringLiteral("RU"), 7, P::maximumSharedBytes, QStringLiteral("CP1251")};
    const QByteArray json = QJsonDocument(e.toJson()).toJson();
    EXPECT_EQ(PublicHubEntry::fromJson(QJsonDocument::fromJson(json).object()), e);
    e.encoding.reset();
    EXPECT_FALSE(e.toJson().contains(QStringLiteral("encoding")));
    EXPECT_EQ(PublicHubEntry::fromJson(e.toJson()), e);
    QJsonObject missing = e.toJson();
    missing.remove(QStringLiteral("country"));
    EXPECT_FALSE(PublicHubEntry::fromJson(missing).has_value());
}
