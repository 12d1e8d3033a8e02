#include "BrindleApp/platform/UserDefaultsLanguageStore.h"

#include "AppLocalization/LanguagePreference.h"
#include "AppLocalization/LanguageSelection.h"
#include "support/FullDisk.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

// The interface language follows "AppleLanguages" in the application's typed defaults, with the
// store's rule that an entry of another type is absent.
TEST(UserDefaultsLanguageStore, ReadsAndWritesTheApplicationsLanguages)
{
    ::unsetenv("KESTRIXDC_UI_LANGUAGE");
    ::setenv("LANGUAGE", "de", 1);
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    UserDefaultsLanguageStore store(defaults);
    EXPECT_EQ(store.applicationDomain(), QStringLiteral("local.orrery.KestrixDC"));
    EXPECT_FALSE(store.appleLanguages(store.applicationDomain()).has_value());
    EXPECT_FALSE(store.globalAppleLanguages().has_value());
    EXPECT_EQ(LanguageSelection::startupLanguage(&store), AppLanguage::english); // German system: English

    store.setApplicationAppleLanguages(QStringList{QStringLiteral("ru-RU"), QStringLiteral("en")});
    EXPECT_EQ(UserDefaults(dir.path()).stringList(QStringLiteral("AppleLanguages")),
              std::optional<QStringList>(QStringList{QStringLiteral("ru-RU"), QStringLiteral("en")}));
    EXPECT_EQ(LanguageSelection::startupLanguage(&store), AppLanguage::russian);

    defaults.set(QStringLiteral("AppleLanguages"), QStringLiteral("ru"));
    EXPECT_FALSE(store.appleLanguages(store.applicationDomain()).has_value());
    EXPECT_EQ(LanguageSelection::startupLanguage(&store), AppLanguage::english);

    store.setApplicationAppleLanguages(std::nullopt);
    EXPECT_FALSE(defaults.contains(QStringLiteral("AppleLanguages")));

    // Another domain is read from its own file, with the same type rule.
    ASSERT_TRUE(UserDefaults(dir.path(), QStringLiteral("local.orrery.Kestrixhub"))
                    .set(QStringLiteral("AppleLanguages"), QStringList{QStringLiteral("ru")}));
    ASSERT_TRUE(UserDefaults(dir.path(), QStringLiteral("local.orrery.BrindlePrototype"))
                    .set(QStringLiteral("AppleLanguages"), qint64(1)));
    EXPECT_EQ(store.appleLanguages(QStringLiteral("local.orrery.Kestrixhub")), std::optional<QStringList>(QStringList{QStringLiteral("ru")}));
    EXPECT_FALSE(store.appleLanguages(QStringLiteral("local.orrery.BrindlePrototype")).has_value());
    EXPECT_FALSE(store.appleLanguages(QStringLiteral("no.such.domain")).has_value());
}

// A language choice that cannot be saved on a full disk is neither stored nor shown: after a
// restart the interface would come back in the old language.
TEST(UserDefaultsLanguageStore, AChoiceThatCannotBeSavedIsNotApplied)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    UserDefaultsLanguageStore store(defaults);
    LanguageSelection selection(AppLanguage::english);
    ASSERT_TRUE(applyLanguagePreference(LanguagePreference::english, store, selection, {QStringLiteral("en")}));
    {
        kxtest::FullDisk full;
        EXPECT_FALSE(applyLanguagePreference(LanguagePreference::russian, store, selection, {QStringLiteral("en")}));
        EXPECT_FALSE(applyLanguagePreference(LanguagePreference::system, store, selection, {QStringLiteral("ru")}));
    }
    EXPECT_EQ(selection.language(), AppLanguage::english);
    EXPECT_EQ(savedLanguagePreference(store, store.applicationDomain()), LanguagePreference::english);
    UserDefaults reread(dir.path());
    EXPECT_EQ(reread.stringList(QStringLiteral("AppleLanguages")), std::optional<QStringList>(QStringList{QStringLiteral("en")}));
}
