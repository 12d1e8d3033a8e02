// The process-wide selection is made once, on the first lookup. Each case runs in a freshly
// started copy of this test program (gtest's "threadsafe" death-test style re-executes it), so
// the first lookup really is the first.
#include "support/InMemoryLanguageDefaults.h"
#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

std::shared_ptr<InMemoryLanguageDefaults> storedChoice(const char *code)
{
    auto defaults = std::make_shared<InMemoryLanguageDefaults>();
    defaults->setValue(defaults->applicationDomain(), QStringList{QString::fromLatin1(code)});
    return defaults;
}

// Ends the child with 0 when `shown` is `expected`, else prints both and ends with 1.
[[noreturn]] void finish(AppLanguage language, AppLanguage expectedLanguage, const QString &shown, const QString &expected)
{
    if (language == expectedLanguage && shown == expected)
        std::exit(0);
    std::fprintf(stderr, "language %s, text \"%s\", expected \"%s\"\n", qPrintable(rawValue(language)),
                 qPrintable(shown), qPrintable(expected));
    std::exit(1);
}

class FirstLookup : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FirstLookup, EnvironmentOverridesTheStoredChoice)
{
    EXPECT_EXIT(
        {
            qputenv(LanguageSelection::environmentOverride, "en");
            LanguageSelection::setDefaults(storedChoice("ru"));
            // The English table from the build answers, with the placeholders in its own order.
            finish(L10n::language(), AppLanguage::english, L10n::tr(ru("Замер перевода: {0} из {1}", 1, 2)),
                   QStringLiteral("Translation timing: 2 of 1"));
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FirstLookup, StoredChoiceWithoutEnvironment)
{
    EXPECT_EXIT(
        {
            qunsetenv(LanguageSelection::environmentOverride);
            LanguageSelection::setDefaults(storedChoice("ru"));
            finish(L10n::language(), AppLanguage::russian, L10n::tr(ru("Замер перевода: {0} из {1}", 1, 2)),
                   QStringLiteral("Замер перевода: 1 из 2"));
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FirstLookup, IgnoredEnvironmentFallsBackToTheSystem)
{
    EXPECT_EXIT(
        {
            qputenv(LanguageSelection::environmentOverride, "ru_RU");
            qputenv("LANGUAGE", "de:en");
            finish(L10n::language(), AppLanguage::english, L10n::tr(ru("Замер перевода без значений")),
                   QStringLiteral("Translation timing without values"));
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
