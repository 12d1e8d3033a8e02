// Blanks trimmed in the two senses the program uses; line breaks are never blanks.
#include "BrindleApp/foundation/TrimBlanks.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

TEST(TrimBlanks, TwoSensesOfBlank)
{
    // Each text has one expected result per function. They differ only where a Unicode space such
    // as U+00A0 or U+3000 stands at an end: horizontalSpace removes it, spacesAndTabs keeps it.
    struct Case {
        QString text;
        QString spacesAndTabs, horizontalSpace;
    };
    const std::vector<Case> cases{
        {" \tname\t ", "name", "name"},
        {"  two  words ", "two  words", "two  words"},
        {QString::fromUtf8("\u00A0name\u3000"), QString::fromUtf8("\u00A0name\u3000"), "name"}, // no-break, ideographic
        {QString::fromUtf8("\u2003 x \u2009"), QString::fromUtf8("\u2003 x \u2009"), "x"},       // em, thin
        {"\nline\n", "\nline\n", "\nline\n"},
        {QString::fromUtf8(" \u2028 "), QString::fromUtf8("\u2028"), QString::fromUtf8("\u2028")},
        {" \t ", "", ""},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TrimBlanks::spacesAndTabs(c.text).toString(), c.spacesAndTabs) << c.text.toStdString();
        EXPECT_EQ(TrimBlanks::horizontalSpace(c.text).toString(), c.horizontalSpace) << c.text.toStdString();
    }
}

TEST(TrimBlanks, OwnRule)
{
    const auto dash = [](QChar c) { return c == u'-'; };
    // Trimming stops at the first character from either end that the rule does not match, so the
    // inner dash stays.
    EXPECT_EQ(TrimBlanks::trimmed(u"--a-b--", dash).toString(), QStringLiteral("a-b"));
    // When every character matches, the two ends meet and the result is empty.
    EXPECT_TRUE(TrimBlanks::trimmed(u"---", dash).isEmpty());
}

} // namespace
