/*
 * Checks the reader of .strings tables, which turns UTF-8 text of the form "key" = "value"; into a
 * StringsTable. Good tables are parsed and one entry is looked up; bad ones have to give no table,
 * but a line, a reason and the entries read before the fault. The last test loads the bundle made
 * by the build, so a fault in the real tables shows up here as well.
 */
#include "AppLocalization/LocalizationBundle.h"
#include "AppLocalization/StringsTable.h"

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

struct GoodCase {
    const char *name;
    QByteArray text;
    QString key;
    QString value;
};

class ReadsEntry : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ReadsEntry, DecodesKeyAndValue)
{
    const GoodCase &c = GetParam();
    StringsTable::ParseError error;
    const auto table = StringsTable::parse(c.text, &error);
    ASSERT_TRUE(table) << error.line << ": " << error.reason.toStdString();
    // The fallback text keeps an absent key apart from one whose value is empty, which the
    // EmptyValue row depends on.
    EXPECT_EQ(table->value(c.key, QStringLiteral("<missing>")), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadsEntry,
    ::testing::Values(
        GoodCase{"Plain", "\"Загрузки\" = \"Downloads\";", QStringLiteral("Загрузки"), QStringLiteral("Downloads")},
        GoodCase{"Escapes", R"("Ключ \"к\"\\\n\t\r" = "Key \"k\"\\\n\t\r";)",
                 QStringLiteral("Ключ \"к\"\\\n\t\r"), QStringLiteral("Key \"k\"\\\n\t\r")},
        GoodCase{"UnicodeEscape", R"("\U041a" = "\u00e9";)", QStringLiteral("К"), QStringLiteral("é")},
        GoodCase{"CommentsEverywhere",
                 "/* a\n * b */ // line \"x\" = \"y\";\n\"k\" /*c*/ = // d\n \"v\" /* ; */ ;// e",
                 QStringLiteral("k"), QStringLiteral("v")},
        GoodCase{"ByteOrderMark", "\xEF\xBB\xBF\"k\"=\"v\";", QStringLiteral("k"), QStringLiteral("v")},
        GoodCase{"MultiLineValue", "\"k\" = \"line\nnext\";", QStringLiteral("k"), QStringLiteral("line\nnext")},
        GoodCase{"EmptyValue", "\"k\" = \"\";", QStringLiteral("k"), QString()},
        GoodCase{"LaterEntryWins", "\"k\" = \"a\";\n\"k\" = \"b\";", QStringLiteral("k"), QStringLiteral("b")},
        GoodCase{"NoBlanks", "\"k\"=\"v\";\"x\"=\"y\";", QStringLiteral("x"), QStringLiteral("y")}),
    [](const auto &info) { return std::string(info.param.name); });

struct BadCase {
    const char *name;
    QByteArray text;
    // Counted from 1; it is the line where the fault is noticed or where the unclosed part began.
    qsizetype line;
    const char *reason; // start of the reason
    qsizetype kept;     // entries read before the fault
};

class RefusesTable : public ::testing::TestWithParam<BadCase> {};

TEST_P(RefusesTable, NamesTheLineAndKeepsEarlierEntries)
{
    const BadCase &c = GetParam();
    StringsTable::ParseError error;
    StringsTable partial;
    // The result is empty on a fault, so the entries read so far can be had only through the third
    // argument.
    EXPECT_FALSE(StringsTable::parse(c.text, &error, &partial));
    EXPECT_EQ(error.line, c.line);
    EXPECT_TRUE(error.reason.startsWith(QLatin1String(c.reason))) << error.reason.toStdString();
    EXPECT_EQ(partial.size(), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusesTable,
    ::testing::Values(BadCase{"MissingSemicolon", "\"a\" = \"b\";\n\"c\" = \"d\"\n\"e\" = \"f\";", 3, "expected ;", 1},
                      BadCase{"MissingEquals", "\"a\" \"b\";", 1, "expected =", 0},
                      BadCase{"UnquotedKey", "\"a\" = \"b\";\nkey = \"v\";", 2, "expected a double-quoted", 1},
                      BadCase{"UnclosedText", "\"a\" = \"b\";\n\n\"c\" = \"d;\n", 3, "text is not closed", 1},
                      BadCase{"UnclosedComment", "\"a\" = \"b\";\n/* x\n", 2, "comment is not closed", 1},
                      BadCase{"UnknownEscape", "\"a\" = \"\\x41\";", 1, "unknown escape \\x", 0},
                      BadCase{"ShortUnicodeEscape", "\"a\" = \"\\U04\";", 1, "\\U needs four hex digits", 0},
                      BadCase{"InvalidUtf8", "\"a\" = \"\xD0\";", 1, "text is not valid UTF-8", 0},
                      BadCase{"TrailingBackslash", "\"a\" = \"\\", 1, "backslash at the end", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StringsTable, EmptyAndCommentOnlyTablesAreEmpty)
{
    // Having nothing to read is not a fault: the parse succeeds with an empty table, even for
    // input of no bytes.
    for (const QByteArray &text : {QByteArray(), QByteArray("  \n// nothing\n/* here */\n")}) {
        const auto table = StringsTable::parse(text);
        ASSERT_TRUE(table);
        EXPECT_TRUE(table->isEmpty());
    }
}

// The tables the build made from every module's fragments read cleanly with the program's own
// reader (the string check reads them with the same grammar).
TEST(StringsTable, BuiltTablesReadWithoutFaults)
{
    QString error;
    QStringList warnings;
    const auto bundle = LocalizationBundle::load(QStringLiteral(KX_BIN_DIR "/Brindle_AppLocalization.bundle"), &error,
                                                 &warnings);
    ASSERT_TRUE(bundle) << error.toStdString();
    // Checked apart from the load itself, because a damaged table still loads and shows only as a
    // warning.
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
    // A language folder without a table also loads without a fault, so this catches a build that
    // wrote no English entries.
    EXPECT_FALSE(bundle->table(AppLanguage::english).isEmpty());
}

} // namespace
