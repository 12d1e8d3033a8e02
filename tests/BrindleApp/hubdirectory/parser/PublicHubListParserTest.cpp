// Public hub lists as servers send them: plain and bzip2 bodies made here, at every size limit.
#include "BrindleApp/hubdirectory/PublicHubListParser.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>

namespace {
using P = PublicHubListParser;
using Kind = PublicHubListError::Kind;

QByteArray bzip2(const QByteArray &plain)
{
    // Room for the worst case that libbzip2 names, one percent plus 600 bytes: 5000 bytes of input
    // get 5650. The call then replaces size with the length it used.
    unsigned int size = unsigned(plain.size() + plain.size() / 100 + 600);
    QByteArray out(qsizetype(size), '\0');
    const int rc = BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char *>(plain.constData()),
                                            unsigned(plain.size()), 9, 0, 0);
    EXPECT_EQ(rc, BZ_OK);
    out.resize(qsizetype(size));
    return out;
}

// Attributes are passed as raw text, so a test can misspell them, leave them out or put character
// references in them.
QByteArray hub(const QByteArray &attributes) { return "<Hub " + attributes + "/>\n"; }

QByteArray list(const QByteArray &hubs) { return "<?xml version=\"1.0\"?><Hublist><Hubs>" + hubs + "</Hubs></Hublist>"; }

// A well-formed list of exactly `size` bytes: one hub and a comment that fills the rest.
QByteArray paddedList(qsizetype size)
{
    const QByteArray head = "<Hublist>" + hub("Address=\"dchub://pad.example\"") + "<!--";
    const QByteArray tail = "--></Hublist>";
    // The filler is what is left after head and tail, so size must be at least their sum. A run of
    // "x" can't end the comment early.
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

// Expects decoding to fail and returns the reason. If it succeeds, the kind returned is one that
// no test here expects, so the caller's comparison fails as well.
Kind failure(const QByteArray &body)
{
    const auto r = P::decode(body);
    EXPECT_FALSE(r.ok());
    return r.ok() ? Kind::unavailable : r.error().kind();
}

// Expects decoding to succeed. On failure the error's text goes into the test output and an empty
// list is returned.
P::Entries entries(const QByteArray &body)
{
    auto r = P::decode(body);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().errorDescription().toStdString());
    return r.ok() ? *r : P::Entries{};
}

// Each hub gets its own address, because repeated addresses would be merged and the count would be
// wrong. The extra markup goes after them, inside the same list.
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
    // The limit is inclusive: a body of exactly this size is read, and one byte more is refused.
    EXPECT_EQ(entries(paddedList(P::maximumBodyBytes)).size(), 1u);
    EXPECT_EQ(failure(paddedList(P::maximumBodyBytes + 1)), Kind::tooLarge);
    // Over the body limit nothing is looked at, not even a valid bzip2 signature.
    EXPECT_EQ(failure("BZh" + QByteArray(P::maximumBodyBytes, 'x')), Kind::tooLarge);
    // A damaged stream, or one with bytes after its end, is malformed: nothing was too large.
    EXPECT_EQ(failure("BZh91AY&SYgarbage"), Kind::malformed);
    // The stream itself is complete and valid; only the bytes after its end make it fail.
    EXPECT_EQ(failure(bzip2(list(hub("Address=\"dchub://a.example\""))) + "trailing"), Kind::malformed);
    // 64 MiB of XML after decompression is the most that is parsed.
    EXPECT_EQ(entries(bzip2(paddedList(P::maximumXmlBytes))).size(), 1u);
    // The filler packs into a small body that passes the body limit, so it is the unpacked size
    // that is refused.
    EXPECT_EQ(failure(bzip2(paddedList(P::maximumXmlBytes + 1))), Kind::tooLarge);
}

TEST(PublicHubListParser, PlainAndCompressedReadTheSame)
{
    const QByteArray xml = list(hub("Name=\"Alpha\" Address=\"dchub://alpha.example:411\" Users=\"42\"") +
                                hub("Name=\"Beta\" Address=\"adcs://beta.example:2780\" Encoding=\"UTF-8\""));
    const auto plain = entries(xml);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain, entries(bzip2(xml)));
    // The address comes back in canonical form, with the final slash that the source text lacks.
    // Attribute order makes no difference, as the first hub names itself before its address.
    EXPECT_EQ(plain[0].address, QStringLiteral("dchub://alpha.example:411/"));
    EXPECT_EQ(plain[0].users, 42);
    EXPECT_EQ(plain[1].encoding, QStringLiteral("UTF-8"));
}

TEST(PublicHubListParser, EntryLimitCountsEveryHubElement)
{
    EXPECT_EQ(entries(manyHubs(P::maximumEntries)).size(), std::size_t(P::maximumEntries));
    // Past 20,000 even a Hub that would be skipped fails the whole list.
    EXPECT_EQ(failure(manyHubs(P::maximumEntries, hub("Address=\"not an address\""))), Kind::tooLarge);
    // The same count applies after unpacking.
    EXPECT_EQ(failure(bzip2(manyHubs(P::maximumEntries + 1))), Kind::tooLarge);
}

TEST(PublicHubListParser, WhichElementsCount)
{
    // Hub elements anywhere count; other spellings and a lower-case attribute do not.
    const auto found = entries("<a><b><Hub Address=\"dchub://one.example\"/></b></a>");
    ASSERT_EQ(found.size(), 1u);
    // A Hub may even be the root element.
    EXPECT_EQ(entries(hub("Address=\"dchub://bare.example\"")).size(), 1u);
    // The markup is well-formed but yields no hub, which is reported as empty, not as malformed.
    // The same goes for hubs whose address is missing or unusable.
    EXPECT_EQ(failure(list(hub("address=\"dchub://x.example\"") + "<hub Address=\"dchub://y.example\"/>" +
                           "<HUB Address=\"dchub://z.example\"/>")),
              Kind::empty);
    EXPECT_EQ(failure(list(hub("Address=\"nowhere at all\"") + hub("Name=\"no address\""))), Kind::empty);
    // Two spellings of one hub: the first element wins whole.
    const auto dup = entries(list(hub("Address=\"dchub://Dup.example\" Name=\"first\" Users=\"1\"") +
                                  hub("Address=\"dchub://dup.example:411\" Name=\"second\" Users=\"9\"")));
    // The host's case and the default port 411 vanish in the canonical form, so both elements name
    // one hub. Nothing is merged: name and user count both come from the first.
    ASSERT_EQ(dup.size(), 1u);
    EXPECT_EQ(dup[0].name, QStringLiteral("first"));
    EXPECT_EQ(dup[0].users, 1);
}

TEST(PublicHubListParser, RefusedMarkup)
{
    // An empty body is malformed, not an empty list. A DOCTYPE is refused even when it declares
    // nothing, and nested entities are refused although these would expand to just 16 characters.
    // In the last case a good hub comes before the error, and it is not kept.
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
    // Each of these letters takes two bytes in UTF-8, so the text has 200 characters but 400
    // bytes.
    const QByteArray cyrillic = QString(200, QChar(0x0416)).toUtf8();
    // Length limits count UTF-8 bytes. The name is cut from 300 to 256 one-byte letters, and the
    // country to 32 letters, which are 64 bytes. The tab, the line feed and the line separator in
    // the description are removed without leaving a blank.
    const auto e = entries(hub("Address=\"dchub://t.example\" Name=\"" + QByteArray(300, 'n') + "\" Description=\"a&#9;b&#10;c&#x2028;d\" Country=\"" +
                               cyrillic + "\""))[0];
    EXPECT_EQ(e.name, QString(256, u'n'));
    EXPECT_EQ(e.description, QStringLiteral("abcd"));
    EXPECT_EQ(e.country, QString(32, QChar(0x0416)));
    // 256 bytes hold 128 letters of two bytes each.
    EXPECT_EQ(P::bounded(QString::fromUtf8(cyrillic), 256), QString(128, QChar(0x0416)));
    // An accented letter made of two scalars is kept or dropped whole.
    EXPECT_EQ(P::bounded(QStringLiteral("ab") + QStringLiteral("e\u0301"), 3), QStringLiteral("ab"));
    // A missing attribute stays unset; it doesn't become an empty string.
    EXPECT_TRUE(e.encoding == std::nullopt);
}

TEST(PublicHubListParser, Numbers)
{
    // Text that isn't a plain number gives 0, and so does a negative one; too large a value is
    // lowered to the limit. Of an overlong run of digits the first 19 are read. Nineteen nines
    // don't fit into 64 signed bits and give 0, not the limit. Digits from other scripts don't
    // count.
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
    // With adcs the encoding is UTF-8 whatever the list says. With dchub a missing or empty name
    // means Windows-1251, but a name that isn't recognised gives no encoding instead of that
    // default. Case is ignored, while an extra blank or an underscore is not forgiven.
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
    // Without a name, the address is what gets shown.
    EXPECT_EQ(unnamed.displayName(), unnamed.address);
}

TEST(PublicHubListParser, Sources)
{
    // Only HTTPS with a host passes, whatever the case of the letters; a port and a query are
    // allowed. An underscore in the host is refused. An IPv4 address may stand in for a name, but
    // an IPv6 address in brackets may not.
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
    // The host has 254 characters, 250 of them in one label, which is beyond both DNS limits: 253
    // for a name and 63 for a label.
    const QString longHost = QString(250, u'a') + QStringLiteral(".com");
    EXPECT_FALSE(P::validate(QUrl(QStringLiteral("https://") + longHost + QStringLiteral("/"))).ok());
}

TEST(PublicHubListParser, CacheFormReadsBack)
{
    PublicHubEntry e{QStringLiteral("dchub://a.example:411/"), QStringLiteral("A"), QStringLiteral("d"),
                     QStringLiteral("RU"), 7, P::maximumSharedBytes, QStringLiteral("CP1251")};
    // Goes through real JSON text, so the largest allowed share must survive being written out and
    // read again.
    const QByteArray json = QJsonDocument(e.toJson()).toJson();
    EXPECT_EQ(PublicHubEntry::fromJson(QJsonDocument::fromJson(json).object()), e);
    e.encoding.reset();
    // An unset encoding is left out of the object and comes back unset.
    EXPECT_FALSE(e.toJson().contains(QStringLiteral("encoding")));
    EXPECT_EQ(PublicHubEntry::fromJson(e.toJson()), e);
    QJsonObject missing = e.toJson();
    missing.remove(QStringLiteral("country"));
    // Unlike the encoding, the country is required: without it the whole entry is refused.
    EXPECT_FALSE(PublicHubEntry::fromJson(missing).has_value());
}

namespace {
// The source directory comes from a macro that the build must define as a string literal, since it
// is joined to the path at compile time. If the file can't be opened, the test fails.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(KX_SOURCE_DIR "/tests/fixtures/hublists/") + QString::fromUtf8(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}
}

TEST(PublicHubListParser, WindowsCodePageListsReadExactly)
{
    // Lists written by Russian and Western European list services, made here in their own code pages.
    PublicHubEntry taiga{QStringLiteral("dchub://taiga.example.ru:411/"), QStringLiteral("Сибирский хаб «Тайга»"),
                         QStringLiteral("Фильмы, музыка и сериалы — без рекламы"), QStringLiteral("Россия"), 1523,
                         48318382080, QStringLiteral("windows-1251")};
    // The encoding named here is the hub's own attribute, which is separate from the code page in
    // which the file is written.
    PublicHubEntry elka{QStringLiteral("dchub://elka.example.ru:411/"), QStringLiteral("Ёлка №2"),
                        QStringLiteral("Детские мультфильмы и книги"), QStringLiteral("Україна"), 87, 1073741824,
                        QStringLiteral("CP1251")};
    // The curly apostrophe, the dash and the euro sign sit in a range where Windows-1252 has
    // characters and ISO-8859-1 has control codes, so they show that the right table was used. The
    // share is 2 TiB, which needs more than 32 bits.
    PublicHubEntry cafe{QStringLiteral("dchub://cafe.example.de:411/"), QStringLiteral("Café Müller’s Hub"),
                        QStringLiteral("Séries, films & musique – 24/7 € 0"), QStringLiteral("Deutschland"), 42,
                        2199023255552, QStringLiteral("CP-1252")};
    const struct {
        const char *file;
        P::Entries expected;
    } cases[] = {
        {"cyrillic-windows-1251.xml", {taiga, elka}},
        {"western-windows-1252.xml", {cafe}},
    };
    for (const auto &c : cases) {
        const QByteArray body = fixture(c.file);
        // Each file is read as it is and again packed, and both must give the same entries.
        for (const QByteArray &sent : {body, bzip2(body)}) {
            const P::Entries read = entries(sent);
            // Stops here on a wrong count, since the loop indexes both lists together.
            ASSERT_EQ(read.size(), c.expected.size()) << c.file;
            for (std::size_t i = 0; i < read.size(); ++i) {
                // The texts are compared one by one first, so that a failure shows which one was
                // misread. The comparison of whole entries then covers the remaining fields.
                EXPECT_EQ(read[i].name, c.expected[i].name) << c.file;
                EXPECT_EQ(read[i].description, c.expected[i].description) << c.file;
                EXPECT_EQ(read[i].country, c.expected[i].country) << c.file;
                EXPECT_TRUE(read[i] == c.expected[i]) << c.file << " " << read[i].address.toStdString();
            }
        }
    }
    EXPECT_EQ(taiga.connectionEncoding(), HubTextEncoding::windows1251);
    EXPECT_EQ(cafe.connectionEncoding(), HubTextEncoding::windows1252);
}

TEST(PublicHubListParser, CodePageDeclarations)
{
    // The byte 0xC0 is the Cyrillic "А" in Windows-1251 and "À" in Windows-1252, so the name tells
    // which table was used.
    const QByteArray hubs = "<Hublist><Hubs><Hub Name=\"\xC0\" Address=\"dchub://a.example\"/></Hubs></Hublist>";
    // Code page names ignore case and have a short "cp" form. A name that isn't supported makes
    // the list malformed; no other table is tried in its place.
    const struct {
        QByteArray declared;
        std::optional<QString> name; // nothing: the list is malformed
    } cases[] = {
        {"windows-1251", QStringLiteral("А")},
        {"WINDOWS-1251", QStringLiteral("А")},
        {"cp1251", QStringLiteral("А")},
        {"windows-1252", QStringLiteral("À")},
        {"CP1252", QStringLiteral("À")},
        {"ISO-8859-1", QStringLiteral("À")},
        {"koi8-r", std::nullopt},
        {"windows_1251", std::nullopt},
        {"UTF-8", std::nullopt}, // a lone 0xC0 is no UTF-8
    };
    for (const auto &c : cases) {
        const QByteArray body = "<?xml version=\"1.0\" encoding=\"" + c.declared + "\"?>" + hubs;
        const auto r = P::decode(body);
        if (!c.name) {
            EXPECT_FALSE(r.ok()) << c.declared.constData();
            // error() is read only after a failure, so a list that decodes by mistake is reported
            // by the check above alone.
            if (!r.ok()) {
                EXPECT_EQ(r.error().kind(), Kind::malformed) << c.declared.constData();
            }
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.declared.constData();
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ(r->front().name, *c.name) << c.declared.constData();
    }
    // A byte code page 1251 leaves undefined cannot be read.
    EXPECT_EQ(failure("<?xml version=\"1.0\" encoding=\"windows-1251\"?><Hublist><Hubs><Hub Name=\"\x98\" "
                      "Address=\"dchub://a.example\"/></Hubs></Hublist>"),
              Kind::malformed);
}
