/*
 * Checks the last steps before text is shown: filling placeholders, choosing a plural form and
 * building the locale for formatting. Most cases are rows of a table, run through one
 * parameterised test per function. The placeholder rows pin down which brace groups count as an
 * index and which stay in the text as written. Two further tests guard the fast path of render:
 * one feeds it long runs of braces, the other checks the Unicode ranges that the simple walk
 * relies on.
 */
#include "AppLocalization/L10n.h"
#include "AppLocalization/StringsTable.h"

#include <QTextBoundaryFinder>
#include <gtest/gtest.h>

#include <ostream>

// Readable failure output for texts.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

struct RenderCase {
    // Both texts are UTF-8 bytes and go through fromUtf8, so rows can spell out exact byte
    // sequences such as combining marks.
    const char *text;
    QStringList arguments;
    const char *expected;
    friend void PrintTo(const RenderCase &c, std::ostream *os) { *os << c.text; }
};

class Render : public ::testing::TestWithParam<RenderCase> {};

TEST_P(Render, FillsOnlyPlaceholdersThatNameAnArgument)
{
    const RenderCase &c = GetParam();
    // The row's text is streamed into the failure message, since the generated test names carry
    // only an index.
    EXPECT_EQ(L10n::render(QString::fromUtf8(c.text), c.arguments), QString::fromUtf8(c.expected)) << c.text;
}

const QStringList a{QStringLiteral("a")};
const QStringList ab{QStringLiteral("a"), QStringLiteral("b")};

// A group counts when its whole content is an optional single sign and ASCII digits whose value is
// an index into the arguments. So "{01}" is 1 and gives "b", "{+0}" and "{-0}" are 0, while
// "{+-0}" has two signs and "{2}" has no argument among two; both stay as written. In "{{0}}" the
// inner group is filled and the outer braces remain, giving "{a}". -9223372036854775808 fits in 64
// bits but is negative, so it is no index either.
INSTANTIATE_TEST_SUITE_P(
    Cases, Render,
    ::testing::Values(
        RenderCase{"{0} из {1}", {QStringLiteral("3"), QStringLiteral("7")}, "3 из 7"},
        RenderCase{"{1} of {0}", {QStringLiteral("3"), QStringLiteral("7")}, "7 of 3"},
        RenderCase{"x {1} y", a, "x {1} y"}, RenderCase{"{}", a, "{}"}, RenderCase{"{abc}", a, "{abc}"},
        RenderCase{"{ 0}", a, "{ 0}"}, RenderCase{"{0 }", a, "{0 }"}, RenderCase{"{-1}", a, "{-1}"},
        RenderCase{"{{0}}", a, "{a}"}, RenderCase{"open {", a, "open {"}, RenderCase{"{-0}", a, "a"},
        RenderCase{"{+-0}", a, "{+-0}"}, RenderCase{"{+}", a, "{+}"}, RenderCase{"{-}", a, "{-}"},
        RenderCase{"{01}", ab, "b"}, RenderCase{"{+0}", ab, "a"}, RenderCase{"{2}", ab, "{2}"},
        RenderCase{"{0}{1}{0}", ab, "aba"}, RenderCase{"}{0}{", ab, "}a{"},
        // A number beyond the 64-bit range is not an index, whatever it wraps to.
        RenderCase{"{18446744073709551616}", a, "{18446744073709551616}"},
        RenderCase{"{9223372036854775808}", a, "{9223372036854775808}"},
        RenderCase{"{-9223372036854775808}", a, "{-9223372036854775808}"},
        RenderCase{"{00000000000000000000000000}", a, "a"},
        // Full-width and Arabic-Indic digits are not decimal digits here.
        RenderCase{"{\xEF\xBC\x90}", a, "{\xEF\xBC\x90}"}, RenderCase{"{\xD9\xA0}", a, "{\xD9\xA0}"},
        // An inserted value is never scanned again.
        RenderCase{"{0} и {1}", {QStringLiteral("{1}"), QStringLiteral("b")}, "{1} и b"},
        RenderCase{"{0}", {QStringLiteral("{0}")}, "{0}"},
        // Braces that carry a combining mark are other characters (one grapheme each).
        RenderCase{"{\xCC\x81" "0}", a, "{\xCC\x81" "0}"}, RenderCase{"{0}\xCC\x81", a, "{0}\xCC\x81"},
        RenderCase{"{0\xCC\x81}", a, "{0\xCC\x81}"},
        RenderCase{"{0}\xCC\x81 {0}", a, "{0}\xCC\x81 a"},
        // Emoji and marks elsewhere in the text leave real placeholders working.
        RenderCase{"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD {0} \xD0\xB9\xCC\x86", a,
                   "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD a \xD0\xB9\xCC\x86"},
        RenderCase{"Файл «{0}» — {1}…", ab, "Файл «a» — b…"}));

TEST(Render, TextWithoutArgumentsKeepsItsPlaceholders)
{
    // With an empty argument list the text is returned as it is; the second check shows the same
    // for a translation that has a placeholder although its key has none.
    EXPECT_EQ(L10n::render(QStringLiteral("Ready {0}"), {}), QStringLiteral("Ready {0}"));
    StringsTable english;
    english.insert(QStringLiteral("Готово"), QStringLiteral("Done {0}"));
    EXPECT_EQ(L10n::tr(ru("Готово"), english), QStringLiteral("Done {0}"));
}

TEST(Render, LongRunsOfOpenBracesStayLinear)
{
    // Would be quadratic if every "{" searched the rest of the text for "}".
    const QString text = QString(200000, QLatin1Char('{')) + QStringLiteral("x");
    // No brace here is ever closed, so the whole text has to come back unchanged.
    EXPECT_EQ(L10n::render(text, {QStringLiteral("a")}), text);
    const QString closed = QString(200000, QLatin1Char('{')) + QStringLiteral("0}");
    // Only the last of the 200000 open braces stands directly before "0}", so that one is used up
    // by the placeholder and 199999 remain in front of "a".
    EXPECT_EQ(L10n::render(closed, {QStringLiteral("a")}), QString(199999, QLatin1Char('{')) + QStringLiteral("a"));
}

// The unit-by-unit walk is used for texts of Latin, Cyrillic and common punctuation only; it is
// right only if each such unit is a grapheme cluster of its own next to braces, signs and digits.
TEST(Render, SimpleTextUnitsNeverJoinBracesOrDigits)
{
    QList<char16_t> units;
    // Stops at U+0300, where the combining marks begin; those attach to the character before them.
    for (char16_t u = 0; u < 0x0300; ++u)
        units.append(u);
    // The Cyrillic range leaves out U+0483 to U+0489, which are combining marks and would join a
    // brace or digit in front of them.
    for (char16_t u = 0x0400; u <= 0x052F; ++u)
        if (u < 0x0483 || u > 0x0489)
            units.append(u);
    // Leaves out U+2028 to U+202F, the line and paragraph separators and direction controls, so
    // this test says nothing about them. If the simple walk is widened to more units, these ranges
    // have to be widened with it.
    for (char16_t u = 0x2010; u <= 0x205E; ++u)
        if (u < 0x2028 || u >= 0x2030)
            units.append(u);
    units.append({0x20AC, 0x20BD, 0x2116});
    const QString specials = QStringLiteral("{}+-0123456789");
    for (char16_t u : units) {
        for (QChar s : specials) {
            // Both orders are tried, because a unit may join the one before it or the one after
            // it. Position 1 is the only inner position of the two-unit text; if it is no
            // boundary, the pair forms a single grapheme.
            for (const QString &pair : {QString(QChar(u)) + s, QString(s) + QChar(u)}) {
                QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, pair);
                finder.setPosition(1);
                EXPECT_TRUE(finder.isAtBoundary()) << "U+" << std::hex << int(u) << " next to " << s.toLatin1();
            }
        }
    }
}

struct PluralCase {
    long long count;
    AppLanguage language;
    const char *expected;
    friend void PrintTo(const PluralCase &c, std::ostream *os)
    {
        *os << c.count << (c.language == AppLanguage::english ? " en" : " ru");
    }
};

class Plural : public ::testing::TestWithParam<PluralCase> {};

TEST_P(Plural, PicksTheWordForm)
{
    const PluralCase &c = GetParam();
    EXPECT_EQ(L10n::plural(c.count, QStringLiteral("one"), QStringLiteral("few"), QStringLiteral("many"), c.language),
              QLatin1String(c.expected))
        << c.count << (c.language == AppLanguage::english ? " en" : " ru");
}

constexpr auto ruL = AppLanguage::russian;
constexpr auto enL = AppLanguage::english;
// Russian goes by the last digits: 1 takes "one" and 2 to 4 take "few", except that 11 to 14 take
// "many". So 21 is "one", but 111 ends in 11 and is "many". The sign is ignored, so -3 is "few".
// The smallest long long has no positive counterpart, so the form cannot be found by simply
// negating the count. English uses "one" for 1 and -1 and "many" for the rest, never "few".
INSTANTIATE_TEST_SUITE_P(
    Cases, Plural,
    ::testing::Values(PluralCase{0, ruL, "many"}, PluralCase{1, ruL, "one"}, PluralCase{2, ruL, "few"},
                      PluralCase{4, ruL, "few"}, PluralCase{5, ruL, "many"}, PluralCase{11, ruL, "many"},
                      PluralCase{14, ruL, "many"}, PluralCase{21, ruL, "one"}, PluralCase{22, ruL, "few"},
                      PluralCase{101, ruL, "one"}, PluralCase{111, ruL, "many"}, PluralCase{112, ruL, "many"},
                      PluralCase{-1, ruL, "one"}, PluralCase{-3, ruL, "few"},
                      PluralCase{std::numeric_limits<long long>::min(), ruL, "many"}, // …808
                      PluralCase{std::numeric_limits<long long>::max(), ruL, "many"}, // …807
                      PluralCase{1, enL, "one"}, PluralCase{-1, enL, "one"}, PluralCase{0, enL, "many"},
                      PluralCase{2, enL, "many"}, PluralCase{21, enL, "many"}));

TEST(Locale, KeepsTheUserTerritoryWithTheInterfaceLanguage)
{
    // The two parts come from different sources: a Swiss German user with an English interface
    // gets English with Switzerland, which keeps the regional formats of the user's own territory.
    const QLocale swissGerman(QLocale::German, QLocale::Switzerland);
    const QLocale english = L10n::locale(swissGerman, AppLanguage::english);
    EXPECT_EQ(english.language(), QLocale::English);
    EXPECT_EQ(english.territory(), QLocale::Switzerland);
    const QLocale russian = L10n::locale(QLocale(QLocale::English, QLocale::UnitedStates), AppLanguage::russian);
    EXPECT_EQ(russian.language(), QLocale::Russian);

    // The no-argument form follows the default locale and the current language.
    QLocale::setDefault(swissGerman);
    // Read while the Swiss default is in force; the result is a value of its own, so resetting the
    // default afterwards does not change it.
    const QLocale current = L10n::locale();
    // The default locale is process-wide, so it is reset before the checks and later tests do not
    // run with the Swiss one.
    QLocale::setDefault(QLocale::system());
    EXPECT_EQ(current.territory(), QLocale::Switzerland);
    EXPECT_EQ(current.language(), L10n::language() == AppLanguage::english ? QLocale::English : QLocale::Russian);
}

} // namespace
