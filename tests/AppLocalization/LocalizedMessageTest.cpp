/*
 * Checks what ru() puts into a LocalizedMessage: the Russian text as the key, unfilled, and the
 * values as a list of strings in call order. Translation and filling happen later, so these tests
 * look at the key and arguments directly, without a table.
 */
#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

TEST(LocalizedMessage, BuildsKeyAndArguments)
{
    const LocalizedMessage m = ru("{0} из {1}", 3, QStringLiteral("7"));
    EXPECT_EQ(m.key, QStringLiteral("{0} из {1}"));
    EXPECT_EQ(m.arguments, (QStringList{QStringLiteral("3"), QStringLiteral("7")}));
    EXPECT_EQ(ru("x", -12).arguments.front(), QStringLiteral("-12"));
    const LocalizedMessage plain = ru("Загрузки");
    EXPECT_EQ(plain.key, QStringLiteral("Загрузки"));
    EXPECT_TRUE(plain.arguments.isEmpty());
}

TEST(LocalizedMessage, ValuesTakeTheirStandardText)
{
    // Covers both ends of the 64-bit range, where a detour through a narrower or signed type would
    // change the digits. 1234567 gets no group separators, and 2.0 keeps its ".0".
    const LocalizedMessage m =
        ru("{0} {1} {2} {3} {4} {5} {6} {7}", std::numeric_limits<qint64>::min(), quint64(18446744073709551615ULL),
           1234567, true, 2.0, 0.1, std::string("текст"), "ещё");
    EXPECT_EQ(m.arguments, (QStringList{QStringLiteral("-9223372036854775808"), QStringLiteral("18446744073709551615"),
                                        QStringLiteral("1234567"), QStringLiteral("true"), QStringLiteral("2.0"),
                                        QStringLiteral("0.1"), QStringLiteral("текст"), QStringLiteral("ещё")}));
}

TEST(LocalizedMessage, EmbeddedMessageIsShownInTheCurrentLanguage)
{
    LanguageSelection &selection = LanguageSelection::shared();
    const AppLanguage before = selection.language();
    selection.select(AppLanguage::russian);
    const LocalizedMessage inner = ru("Внутреннее {0}", 5);
    // The inner message is turned into text while the outer one is built, so the language has to
    // be selected before this line. The outer message then holds a plain string that a later
    // switch does not translate.
    EXPECT_EQ(ru("Снаружи: {0}", inner).arguments, QStringList{QStringLiteral("Внутреннее 5")});
    selection.select(before);
}
