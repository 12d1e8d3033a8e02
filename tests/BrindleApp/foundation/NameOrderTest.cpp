// Names sort in the interface language's order and follow it when it changes: the collator is
// kept between comparisons, so a kept one must not outlive the language (or territory) it was
// made for.
#include "BrindleApp/foundation/NameOrder.h"
#include "AppLocalization/L10n.h"
#include "support/InterfaceLanguageTest.h"

namespace {

class NameOrderTest : public kxtest::InterfaceLanguageTest {};

int sign(int v) { return (v > 0) - (v < 0); }

TEST_F(NameOrderTest, FollowsTheInterfaceLanguageAndTheTerritory)
{
    struct Case {
        const char *name;
        AppLanguage language;
        QLocale locale;
        QString a;
        QString b;
        int order;
    };
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale germany(QLocale::German, QLocale::Germany);
    const Case cases[] = {
        {"English: Latin first", AppLanguage::english, us, QStringLiteral("apple"), u8("яблоко"), -1},
        {"Russian: Cyrillic first", AppLanguage::russian, us, QStringLiteral("apple"), u8("яблоко"), 1},
        {"back to English", AppLanguage::english, us, QStringLiteral("apple"), u8("яблоко"), -1},
        {"digits by value", AppLanguage::english, us, QStringLiteral("file 9"), QStringLiteral("file 10"), -1},
        {"case ignored", AppLanguage::russian, us, QStringLiteral("Track"), QStringLiteral("track"), 0},
        {"another territory, same language", AppLanguage::russian, germany, QStringLiteral("apple"), u8("яблоко"), 1},
    };
    for (const Case &c : cases) {
        use(c.language);
        QLocale::setDefault(c.locale);
        EXPECT_EQ(sign(NameOrder::compare(c.a, c.b)), c.order) << c.name;
        EXPECT_EQ(NameOrder::collator().locale(), L10n::locale()) << c.name;
    }
}

} // namespace
