// The grammar of magnet and hub links: every rule at its edge, as one table of link texts and
// what they read as.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/links/HubLink.h"
#include "BrindleApp/links/IncomingLink.h"
#include "BrindleApp/links/TransferLinkText.h"

#include <gtest/gtest.h>

namespace {
// reading() shortens this root to R and the other one to O, which keeps the expected texts in the
// table short and shows which of two roots won.
const QString kRoot = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");
const QString kOther = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAQ");

// "magnet <root> <size or -> <name or ->", "hub <address>" or "error <case>".
QString reading(const QString &text)
{
    // Goes through the same entry point for both kinds of link. An error is turned into its case
    // name, so the table can tell one refusal from another and not just success from failure.
    const auto link = IncomingLink::parsing(text);
    if (!link)
        return QStringLiteral("error ") + QString::fromLatin1(rawValue(link.error()));
    if (const auto *hub = link->asHub())
        return QStringLiteral("hub ") + hub->address;
    // A link that parsed and is not a hub link is a magnet link, so the pointer can be followed
    // without a check.
    const MagnetLink &m = *link->asMagnet();
    // A root that is neither constant is printed in full, so one left in lower case would show up
    // in the failure text. An absent size or name prints as a dash.
    return QStringLiteral("magnet ") + (m.root() == kRoot ? QStringLiteral("R") : m.root() == kOther ? QStringLiteral("O") : m.root()) +
           QLatin1Char(' ') + (m.size() ? QString::number(*m.size()) : QStringLiteral("-")) + QLatin1Char(' ') +
           m.name().value_or(QStringLiteral("-"));
}

QString withRoot(const char *pattern)
{
    return QString::fromUtf8(pattern).replace(QStringLiteral("<R>"), kRoot).replace(QStringLiteral("<O>"), kOther);
}

// The filler is ASCII by default, so its length in characters is also its length in bytes, the
// unit the limits use.
QString label(int n, QChar c = QLatin1Char('a')) { return QString(n, c); }
}

// General checks come before those of the kind of link. An overlong text starting with x is
// tooLong and not unsupportedScheme, and a tab inside a hub address gives controlCharacters and
// not invalidHubAddress.
TEST(LinkGrammar, EdgeCases)
{
    // A null expected text marks a row whose result is too long to write out; the loop checks
    // those apart.
    struct Case {
        QString text;
        const char *expected;
    };
    // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 characters, the longest host name accepted. The row that
    // adds one more letter makes the last label 62, still within the 63 allowed, so only the total
    // of 254 can refuse it.
    const QString host253 = label(63) + QLatin1Char('.') + label(63) + QLatin1Char('.') + label(63) + QLatin1Char('.') + label(61);
    // In magnet links the first Tiger root decides: a bad one after it is ignored, a bad one
    // before it is an error, and a BitTorrent hash matters only when no root is found. A size of 0
    // counts as absent, so xl=0&xl=123 reads 123, and the largest size is 8796093022208, which is
    // 2 to the 43rd. An unusable name gives way to the next one, while a broken percent code in xt
    // refuses the link. Hub links come out with a lower-case host, a port and a final slash, and
    // nmdc becomes dchub.
    const Case cases[] = {
        // Case-insensitive scheme, key and URN; the root is kept in capitals.
        {QStringLiteral("  MAGNET:?XT=URN:TREE:TIGER:") + kRoot.toLower() + QStringLiteral("  \n"), "magnet R - -"},
        {QStringLiteral("magnet:"), "error malformed"},
        {withRoot("magnet:xt=urn:tree:tiger:<R>"), "error malformed"},
        {QStringLiteral("magnet:?"), "error noRoot"},
        {QStringLiteral("magnet:?&&&"), "error noRoot"},
        {QStringLiteral("magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a"), "error bitTorrent"},
        {withRoot("magnet:?xt=urn:btih:abc&xt=urn:tree:tiger:<R>"), "magnet R - -"},
        {withRoot("magnet:?xt=urn:tree:tiger:<R>&xt=urn:btih:abc"), "magnet R - -"},
        {withRoot("magnet:?xt=urn:bitprint:QLFYWY2RI5WZCTEP6MJKR5CAFGP7FQ5X.<R>"), "magnet R - -"},
        {QStringLiteral("magnet:?xt=urn:bitprint:QLFYWY2RI5WZCTEP6MJKR5CAFGP7FQ5X"), "error noRoot"},
        {withRoot("magnet:?xt=urn:tree:tiger:<R>&xt=urn:tree:tiger:BAD"), "magnet R - -"},
        {withRoot("magnet:?xt=urn:tree:tiger:BAD&xt=urn:tree:tiger:<R>"), "error invalidRoot"},
        {withRoot("magnet:?xt=urn:tree:tiger:<R>&xt=%ZZ"), "error malformed"},
        {withRoot("magnet:?xt=urn:tree:tiger:<R>&xl=0&xl=123"), "magnet R 123 -"},
        {withRoot("magnet:?xt=urn:tree:tiger:<R>&xl=8796093022208"), "magnet R 8796093022208 -"},
        {withRoot("magnet:?xt=urn:tree:tiger:<R>&xl=8796093022209"), "error invalidSize"},
        {withRoot("magnet:?xt=urn:tree:tiger:<R>&xl="), "error invalidSize"},
        {withRoot("magnet:?xt=urn:tree:tiger:<R>&xl=+5"), "error invalidSize"},
        {withRoot("magnet:?xt=urn:tree:tiger:<R>&xl=12345678901234567890"), "error invalidSize"},
        {withRoot("magnet:?xt=urn:tree:tiger:<R>&xl=5&xl=abc"), "magnet R 5 -"},
        {withRoot("magnet:?xt=urn:tree:tiger:<R>&dn=%GGx&dn=ok"), "magnet R - ok"},
        {withRoot("magnet:?xt=urn:tree:tiger:<R>&dn=") + label(1025) + QStringLiteral("&dn=ok"), "magnet R - ok"},
        {withRoot("magnet:?xt=urn:tree:tiger:<R>&dn=") + label(1024), nullptr}, // a name of exactly 1024 bytes: checked below
        {withRoot("magnet:?xt=urn:tree:tiger:<R>&dn=%20%20&dn=ok"), "magnet R - ok"},
        {withRoot("magnet:?xt=urn:tree:tiger:<R>&dn=%01x&dn=ok"), "magnet R - ok"},
        {withRoot("magnet:?xt=urn:tree:tiger:<R>&dn=a+b%2Fc"), "magnet R - a b/c"},
        {withRoot("magnet:?xt=urn:tree:tiger:<R>&dn=+%D0%B6+"), "magnet R - ж"},
        {withRoot("magnet:?xt.1=urn:tree:tiger:<R>&xt.2=urn:tree:tiger:<O>"), "magnet R - -"},
        {withRoot("magnet:?=x&xt&..=y&xt=urn:tree:tiger:<R>"), "magnet R - -"},
        {withRoot("magnet:?xt=urn:sha1:X&xt=urn:tree:tiger:<O>"), "magnet O - -"},
        {withRoot("magnet:?xt=urn:tree:tiger:<R>\u0007"), "error controlCharacters"},
        {withRoot("magnet:?xt=urn:tree:tiger:<R>\u2028x"), "error controlCharacters"},
        // Hub links.
        {QStringLiteral("dchub://Example.org"), "hub dchub://example.org:411/"},
        {QStringLiteral("DCHUB://HUB.Example.ORG:411/"), "hub dchub://hub.example.org:411/"},
        {QStringLiteral("nmdc://hub.example.org:4111"), "hub dchub://hub.example.org:4111/"},
        {QStringLiteral("nmdcs://hub.example.org"), "hub nmdcs://hub.example.org:411/"},
        {QStringLiteral("adc://hub.example.org:1511"), "hub adc://hub.example.org:1511/"},
        {QStringLiteral("adcs://hub.example.org:65535"), "hub adcs://hub.example.org:65535/"},
        {QStringLiteral("dchub://hub.example.org:0"), "error invalidHubAddress"},
        {QStringLiteral("dchub://hub.example.org:65536"), "error invalidHubAddress"},
        {QStringLiteral("dchub://hub.example.org:"), "error invalidHubAddress"},
        {QStringLiteral("dchub://hub.example.org:1:2"), "error invalidHubAddress"},
        {QStringLiteral("dchub://user@hub.example.org"), "error invalidHubAddress"},
        {QStringLiteral("dchub://hub.example.org/path"), "error invalidHubAddress"},
        {QStringLiteral("dchub://[::1]:411"), "error invalidHubAddress"},
        {QStringLiteral("dchub://hub.example.org?kp=x"), "error invalidHubAddress"},
        {QStringLiteral("dchub://hub.example.org//"), "error invalidHubAddress"},
        {QStringLiteral("dchub://"), "error invalidHubAddress"},
        {QStringLiteral("dchub://-a.org"), "error invalidHubAddress"},
        {QStringLiteral("dchub://a-.org"), "error invalidHubAddress"},
        {QStringLiteral("dchub://a..org"), "error invalidHubAddress"},
        {QStringLiteral("dchub://hub.example.org."), "error invalidHubAddress"},
        {QStringLiteral("dchub://hub_1.org"), "error invalidHubAddress"},
        {QStringLiteral("dchub://") + label(64) + QStringLiteral(".org"), "error invalidHubAddress"},
        {QStringLiteral("dchub://") + label(63) + QStringLiteral(".org"),
         "hub dchub://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.org:411/"},
        {QStringLiteral("dchub://") + host253, nullptr}, // accepted; checked below
        {QStringLiteral("dchub://") + host253 + QStringLiteral("a"), "error invalidHubAddress"},
        {QStringLiteral("https://example.org"), "error unsupportedScheme"},
        {QStringLiteral("hub.example.org:411"), "error unsupportedScheme"},
        {QStringLiteral("irc://hub.example.org"), "error unsupportedScheme"},
        {QStringLiteral("dchub://") + label(505), "error tooLong"},
        {QStringLiteral("dchub://a\tb"), "error controlCharacters"},
        {QStringLiteral("x") + label(4096), "error tooLong"},
    };
    for (const Case &c : cases) {
        const QString got = reading(c.text);
        if (!c.expected) {
            // Serves both null rows: the 253-character host must be read as a dchub link, and the
            // name of 1024 bytes must come back whole. Only the start of the text is printed on
            // failure, as it can run past a thousand characters.
            EXPECT_TRUE(got.startsWith(QStringLiteral("hub dchub://")) || got == QStringLiteral("magnet R - ") + label(1024))
                << got.left(80).toStdString();
            continue;
        }
        EXPECT_EQ(got.toStdString(), c.expected) << c.text.left(120).toStdString();
    }
}

TEST(LinkGrammar, TrimmingAndLengthAreMeasuredOnTheTrimmedText)
{
    // Exactly 4096 bytes after trimming is still read; one byte more is too long, whatever the kind.
    const QString head = withRoot("magnet:?xt=urn:tree:tiger:<R>&x=");
    // The head is 68 bytes long, so the filler is 4028. It sits under the unknown key x, where the
    // limits on names and sizes do not come into play.
    const QString exact = head + label(4096 - int(head.size()));
    EXPECT_EQ(TransferLinkText::utf8Size(exact), 4096);
    // Four blanks around the text make it 4100 bytes, yet it is read, so trimming precedes
    // measuring. The newline and tab at the edges are not refused as control characters for the
    // same reason.
    EXPECT_EQ(reading(QStringLiteral(" \n") + exact + QStringLiteral("\t ")), QStringLiteral("magnet R - -"));
    EXPECT_EQ(reading(exact + QLatin1Char('a')), QStringLiteral("error tooLong"));
    // A hub link has its own, tighter bound: 512 bytes.
    const QString hub = QStringLiteral("dchub://") + label(60) + QLatin1Char('.');
    QString hub513 = hub;
    // The start is 69 bytes, so 444 letters are added. That last label would be too long for a
    // host name as well, but the length of the whole link is judged first.
    while (hub513.size() < 513)
        hub513 += QLatin1Char('b');
    EXPECT_EQ(reading(hub513), QStringLiteral("error tooLong"));
}

TEST(LinkGrammar, WritingMagnetLinks)
{
    // The folder part must not reach the link: only the piece after the last slash is written.
    const QString name = QStringLiteral("Папка/Мой файл.txt");
    const std::optional<QString> text = MagnetLink::text(name, 5, kRoot);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, QStringLiteral("magnet:?xt=urn:tree:tiger:") + kRoot +
                         QStringLiteral("&xl=5&dn=%D0%9C%D0%BE%D0%B9+%D1%84%D0%B0%D0%B9%D0%BB.txt"));
    // Writing refuses a negative size.
    EXPECT_FALSE(MagnetLink::text(name, -1, kRoot));
    // Writing is stricter than reading here: a lower-case root is refused, whereas a link that
    // contains one is read and its root put in capitals.
    EXPECT_FALSE(MagnetLink::text(name, 5, kRoot.toLower()));
    // A name made only of separators has no last piece, so it is written whole, with the slash
    // coded. A size of 0 is still written out.
    EXPECT_EQ(*MagnetLink::text(QStringLiteral("/"), 0, kRoot), QStringLiteral("magnet:?xt=urn:tree:tiger:") + kRoot + QStringLiteral("&xl=0&dn=%2F"));
    // An empty name leaves the dn key in place with nothing after it.
    EXPECT_EQ(*MagnetLink::text(QString(), 0, kRoot), QStringLiteral("magnet:?xt=urn:tree:tiger:") + kRoot + QStringLiteral("&xl=0&dn="));

    // Reading what we write gives back the root, the size above 0 and the name's last piece.
    struct RoundTrip {
        QString name;
        qint64 size;
        std::optional<qint64> size2;
        std::optional<QString> name2;
    };
    const RoundTrip trips[] = {
        {name, 5, 5, QStringLiteral("Мой файл.txt")},
        {QStringLiteral("a\\ b "), 0, std::nullopt, QStringLiteral("b")},
        {QStringLiteral("//"), 1, 1, QStringLiteral("//")},
        {QStringLiteral("  "), 7, 7, std::nullopt},
        {QStringLiteral("100% & ~_.-+"), 9, 9, QStringLiteral("100% & ~_.-+")},
    };
    for (const RoundTrip &t : trips) {
        // The inner result is followed unchecked, which holds because each row has a size of 0 or
        // more and the root is in capitals.
        const auto link = MagnetLink::parsing(*MagnetLink::text(t.name, t.size, kRoot));
        ASSERT_TRUE(link) << t.name.toStdString();
        EXPECT_EQ(link->root(), kRoot);
        EXPECT_EQ(link->size(), t.size2);
        EXPECT_EQ(link->name(), t.name2) << t.name.toStdString();
    }
}

TEST(LinkGrammar, FileNamesAndPercentCoding)
{
    struct Name {
        const char *name;
        std::optional<const char *> fileName;
    };
    // Two dots would name the parent folder, so they give no file name. A trailing slash is passed
    // over to reach dir. Where writing a link falls back to the whole text, fileName() gives
    // nothing when the pieces are all blank.
    const Name names[] = {{"..", std::nullopt}, {" / ", std::nullopt}, {"dir/", "dir"}, {"a\\b", "b"}, {"a/ b .txt ", "b .txt"}};
    for (const Name &n : names) {
        // Built directly from its parts, so the name reaches fileName() without being trimmed or
        // refused by the link reader.
        const MagnetLink link(kRoot, std::nullopt, QString::fromUtf8(n.name));
        EXPECT_EQ(link.fileName(), n.fileName ? std::optional<QString>(QString::fromUtf8(*n.fileName)) : std::nullopt) << n.name;
    }
    EXPECT_FALSE(MagnetLink(kRoot, std::nullopt, std::nullopt).fileName());

    // A percent sign needs two hex digits after it; with none or one, the whole text is refused
    // and not passed through as it stands.
    EXPECT_FALSE(TransferLinkText::decode(QStringLiteral("%")));
    EXPECT_FALSE(TransferLinkText::decode(QStringLiteral("a%4")));
    // Hex digits are read in either case: D0 B6 is the UTF-8 form of ж both times.
    EXPECT_EQ(TransferLinkText::decode(QStringLiteral("%D0%B6%d0%b6")), QStringLiteral("жж"));
    // D0 opens a two-byte character and nothing follows it, so the decoded bytes are not valid
    // UTF-8.
    EXPECT_FALSE(TransferLinkText::decode(QStringLiteral("%D0")));
    EXPECT_FALSE(TransferLinkText::decode(QStringLiteral("%C0%80"))); // overlong
    EXPECT_FALSE(TransferLinkText::decode(QStringLiteral("%ED%A0%80"))); // a surrogate
    // Empty text decodes to an empty string, which is a result and not a refusal.
    EXPECT_EQ(TransferLinkText::decode(QString()), QString());
    EXPECT_EQ(TransferLinkText::encode(QString()), QString());
    // A space becomes a plus, so a real plus has to be coded as %2B or it would be read back as a
    // space. The tilde stays as it is.
    EXPECT_EQ(TransferLinkText::encode(QStringLiteral("a b+ж~")), QStringLiteral("a+b%2B%D0%B6~"));
}

TEST(LinkGrammar, RefusalTextsNameEveryHubSchemeInBothLanguages)
{
    // The comparison is of whole lists, so it fixes the order of the schemes as well as their
    // number.
    EXPECT_EQ(HubLink::schemes(), (QStringList{QStringLiteral("dchub"), QStringLiteral("nmdc"), QStringLiteral("nmdcs"),
                                               QStringLiteral("adc"), QStringLiteral("adcs")}));
    for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        LanguageSelection::shared().select(language);
        const QString text = errorDescription(TransferLinkError::unsupportedScheme);
        for (const QString &scheme : HubLink::schemes())
            EXPECT_TRUE(text.contains(scheme + QStringLiteral("://"))) << text.toStdString();
        // Starts with the Russian word exactly when Russian is selected, which shows that the
        // language really changed and the scheme check did not look at the same text twice.
        EXPECT_EQ(text.startsWith(QStringLiteral("Это")), language == AppLanguage::russian);
    }
    // The selection is shared across the process, so leaving English in place would change the
    // texts seen by tests that run afterwards. The checks above are EXPECTs, which do not return,
    // so a failed one still gets here.
    LanguageSelection::shared().select(AppLanguage::russian);
}
