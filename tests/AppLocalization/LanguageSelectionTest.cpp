/*
 * Checks how the interface language is chosen at start, stored, and switched while the program
 * runs. A list of language codes is resolved to English or Russian; at start the environment
 * override comes first, then the application's stored entry, then the global entry, then the
 * platform's languages. Applying a preference writes or removes the stored entry and switches the
 * selection, which tells its listeners through signals. InMemoryLanguageDefaults stands in for the
 * stored settings and ScopedEnv restores the environment, so cases do not affect one another. Most
 * tests make their own LanguageSelection; the threading test uses the shared one and restores its
 * language.
 */
#include "support/InMemoryLanguageDefaults.h"
#include "AppLocalization/LanguagePreference.h"
#include "AppLocalization/LanguageSelection.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>
#include <vector>

namespace {

const QString appDomain = QLatin1String(defaultApplicationDomain);

struct ResolveCase {
    const char *name;
    QStringList codes;
    AppLanguage expected;
};

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

// Codes for other languages are passed over, so German then Russian gives Russian; a list with
// neither language, or an empty one, gives English.
TEST_P(Resolve, FirstEnglishOrRussianCodeDecides)
{
    EXPECT_EQ(resolveAppLanguage(GetParam().codes), GetParam().expected);
}

// The language part is compared without regard to case, and "-" and "_" both end it. A code made
// of separators alone has no language part and is skipped, and a leading separator does not hide
// "ru". The part has to match in full: "rus" is not Russian, so the "en" after it decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, Resolve,
    ::testing::Values(
        ResolveCase{"RussianThenEnglish", {QStringLiteral("ru-RU"), QStringLiteral("en")}, AppLanguage::russian},
        ResolveCase{"GermanThenRussian", {QStringLiteral("de"), QStringLiteral("ru")}, AppLanguage::russian},
        ResolveCase{"UpperCaseWithUnderscore", {QStringLiteral("EN_us")}, AppLanguage::english},
        ResolveCase{"NeitherLanguage", {QStringLiteral("de"), QStringLiteral("fr")}, AppLanguage::english},
        ResolveCase{"Empty", {}, AppLanguage::english},
        ResolveCase{"SeparatorsOnlyThenRussian", {QStringLiteral("-_-"), QStringLiteral("ru")}, AppLanguage::russian},
        ResolveCase{"LeadingSeparator", {QStringLiteral("_ru_RU")}, AppLanguage::russian},
        ResolveCase{"ScriptAndRegion", {QStringLiteral("ru-Cyrl-RU")}, AppLanguage::russian},
        ResolveCase{"LongerLanguageIsNotRussian", {QStringLiteral("rus"), QStringLiteral("en")}, AppLanguage::english}),
    [](const auto &info) { return std::string(info.param.name); });

// How the stored choice reads back, for each shape the entry may have.
struct SavedCase {
    const char *name;
    // Tells three states apart that have to read the same: no domain at all, a domain without the
    // entry, and an entry that is there. The stored value is used only for the last.
    enum Shape { missingDomain, missingEntry, value } shape;
    QVariant stored;
    LanguagePreference expected;
};

class Saved : public ::testing::TestWithParam<SavedCase> {};

TEST_P(Saved, ReadsOnlyAListOfTexts)
{
    const SavedCase &c = GetParam();
    InMemoryLanguageDefaults defaults;
    // A missing domain needs no set-up, as the fresh defaults hold nothing.
    if (c.shape == SavedCase::missingEntry)
        defaults.addDomain(appDomain);
    if (c.shape == SavedCase::value)
        defaults.setValue(appDomain, c.stored);
    EXPECT_EQ(savedLanguagePreference(defaults, appDomain), c.expected);
}

// An entry counts only if it is a non-empty list of texts; the plain text "ru" or a number reads
// as the system choice. The first code alone decides here: German then Russian reads as English,
// whereas resolveAppLanguage gives Russian for the same list.
INSTANTIATE_TEST_SUITE_P(
    Cases, Saved,
    ::testing::Values(
        SavedCase{"Russian", SavedCase::value, QStringList{QStringLiteral("ru")}, LanguagePreference::russian},
        SavedCase{"English", SavedCase::value, QStringList{QStringLiteral("en")}, LanguagePreference::english},
        SavedCase{"RussianRegion", SavedCase::value, QStringList{QStringLiteral("ru-RU"), QStringLiteral("en")},
                  LanguagePreference::russian},
        SavedCase{"GermanFirst", SavedCase::value, QStringList{QStringLiteral("de"), QStringLiteral("ru")},
                  LanguagePreference::english},
        SavedCase{"EmptyList", SavedCase::value, QStringList{}, LanguagePreference::system},
        SavedCase{"PlainText", SavedCase::value, QStringLiteral("ru"), LanguagePreference::system},
        SavedCase{"Number", SavedCase::value, 7, LanguagePreference::system},
        SavedCase{"MissingEntry", SavedCase::missingEntry, {}, LanguagePreference::system},
        SavedCase{"MissingDomain", SavedCase::missingDomain, {}, LanguagePreference::system}),
    [](const auto &info) { return std::string(info.param.name); });

// The codes are what the stored choice holds and what names the string tables' folders.
TEST(LanguagePreference, RawValuesAreTheLanguageCodes)
{
    // These strings are written into stored settings, so changing one would make choices saved
    // earlier read back differently.
    EXPECT_EQ(rawValue(LanguagePreference::system), QStringLiteral("system"));
    EXPECT_EQ(rawValue(LanguagePreference::english), QStringLiteral("en"));
    EXPECT_EQ(rawValue(LanguagePreference::russian), QStringLiteral("ru"));
    EXPECT_EQ(rawValue(AppLanguage::english), QStringLiteral("en"));
    EXPECT_EQ(rawValue(AppLanguage::russian), QStringLiteral("ru"));
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // The old state is read in the initialisers, before the body overwrites it. A null value
    // removes the variable, while "" leaves it set but empty.
    ScopedEnv(const char *name, const char *value) : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        // m_had keeps "was unset" apart from "was empty", since qgetenv gives an empty array for
        // both.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // The pointer is kept, not the characters, so the name has to outlive the object; string
    // literals and constants do.
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

struct StartupCase {
    const char *name;
    const char *environment; // KESTRIXDC_UI_LANGUAGE, or null when unset
    // nullopt means that no entry is written, which is not the same as writing an empty list.
    std::optional<QStringList> appEntry;
    std::optional<QStringList> globalEntry;
    const char *systemLanguage; // $LANGUAGE for the platform list
    AppLanguage expected;
};

class Startup : public ::testing::TestWithParam<StartupCase> {};

TEST_P(Startup, EnvironmentThenDefaultsThenSystem)
{
    const StartupCase &c = GetParam();
    // Destroyed at the end of the test in reverse order, so the machine's own settings are back
    // before the next case.
    const ScopedEnv env(LanguageSelection::environmentOverride, c.environment);
    const ScopedEnv language("LANGUAGE", c.systemLanguage);
    // Set along with LANGUAGE, so that the locale of the machine running the tests cannot decide a
    // case.
    const ScopedEnv all("LC_ALL", c.systemLanguage);
    InMemoryLanguageDefaults defaults;
    if (c.appEntry)
        defaults.setValue(appDomain, *c.appEntry);
    if (c.globalEntry)
        defaults.setGlobalValue(QVariant(*c.globalEntry));
    EXPECT_EQ(LanguageSelection::startupLanguage(&defaults), c.expected);
}

const QStringList en{QStringLiteral("en")};
const QStringList ruList{QStringLiteral("ru")};

// The override has to be exactly "en" or "ru": "RU", "ru_RU" and "" are ignored and the search
// goes on, though the code lists in Resolve accept such spellings. In the two rows with "RU" and
// "ru_RU" the stored English also beats a Russian system, which shows that an ignored override
// does not skip the stored entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, Startup,
    ::testing::Values(
        StartupCase{"EnvironmentBeatsStoredEnglish", "ru", en, en, "en_US", AppLanguage::russian},
        StartupCase{"EnvironmentEnglish", "en", ruList, ruList, "ru_RU", AppLanguage::english},
        StartupCase{"UpperCaseEnvironmentIgnored", "RU", en, std::nullopt, "ru_RU", AppLanguage::english},
        StartupCase{"RegionEnvironmentIgnored", "ru_RU", en, std::nullopt, "ru_RU", AppLanguage::english},
        StartupCase{"EmptyEnvironmentIgnored", "", ruList, std::nullopt, "en_US", AppLanguage::russian},
        StartupCase{"ApplicationEntryFirst", nullptr, ruList, en, "en_US", AppLanguage::russian},
        StartupCase{"GlobalEntryNext", nullptr, std::nullopt, ruList, "en_US", AppLanguage::russian},
        StartupCase{"SystemLanguagesLast", nullptr, std::nullopt, std::nullopt, "ru_RU.UTF-8", AppLanguage::russian},
        StartupCase{"SystemEnglish", nullptr, std::nullopt, std::nullopt, "en_GB.UTF-8", AppLanguage::english}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Startup, NoDefaultsUsesTheSystem)
{
    const ScopedEnv env(LanguageSelection::environmentOverride, nullptr);
    // LANGUAGE is a colon-separated list. German is passed over and Russian decides, and null
    // defaults mean there is no stored entry to ask first.
    const ScopedEnv language("LANGUAGE", "de:ru");
    EXPECT_EQ(LanguageSelection::startupLanguage(nullptr), AppLanguage::russian);
}

TEST(SystemLanguages, EnvironmentListFirstCodesetDropped)
{
    const ScopedEnv language("LANGUAGE", "de_CH:ru:de_CH");
    const ScopedEnv all("LC_ALL", "C");
    const ScopedEnv messages("LC_MESSAGES", "fr_FR.UTF-8@euro");
    const QStringList codes = LanguageSelection::platformPreferredLanguages();
    // Has to stop the test on failure, because the next lines index the list. More than two
    // entries are allowed, as other locale variables may add their own.
    ASSERT_GE(codes.size(), 2);
    EXPECT_EQ(codes[0], QStringLiteral("de_CH"));
    EXPECT_EQ(codes[1], QStringLiteral("ru"));
    EXPECT_FALSE(codes.contains(QStringLiteral("C")));
    // "de_CH" stands twice in LANGUAGE but is listed once, at its first position.
    EXPECT_EQ(codes.count(QStringLiteral("de_CH")), 1);

    // The global list, when the defaults have one, stands for the system.
    InMemoryLanguageDefaults defaults;
    // Without a global entry the platform list is returned; once there is one, it replaces that
    // list entirely and is not merged with it.
    EXPECT_EQ(LanguageSelection::systemLanguages(&defaults), codes);
    defaults.setGlobalValue(QVariant(QStringList{QStringLiteral("en-GB")}));
    EXPECT_EQ(LanguageSelection::systemLanguages(&defaults), QStringList{QStringLiteral("en-GB")});
}

TEST(Select, SameLanguagePostsNothingARealSwitchPostsOnce)
{
    LanguageSelection selection(AppLanguage::english);
    QSignalSpy before(&selection, &LanguageSelection::aboutToChange);
    QSignalSpy changed(&selection, &LanguageSelection::languageChanged);
    QSignalSpy didChange(&selection, &LanguageSelection::languageDidChange);
    AppLanguage seenInside = AppLanguage::english;
    // Context object of the connection. It is declared after selection and seenInside and so
    // destroyed before them, which ends the connection while both still exist.
    QObject watching;
    QObject::connect(&selection, &LanguageSelection::languageDidChange, &watching,
                     [&](LanguageSelection *sender) { seenInside = sender->language(); });

    selection.select(AppLanguage::english);
    // Counts cannot be negative, so a sum of zero means that none of the three signals was sent.
    EXPECT_EQ(before.count() + changed.count() + didChange.count(), 0);

    selection.select(AppLanguage::russian);
    EXPECT_EQ(before.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    // Stops the test on failure, since front() on an empty spy is not allowed.
    ASSERT_EQ(didChange.count(), 1);
    EXPECT_EQ(didChange.front().front().value<LanguageSelection *>(), &selection);
    EXPECT_EQ(seenInside, AppLanguage::russian); // delivered synchronously, after the change
    EXPECT_EQ(selection.language(), AppLanguage::russian);
}

TEST(Apply, SavesThenSwitches)
{
    InMemoryLanguageDefaults defaults;
    LanguageSelection selection(AppLanguage::english);
    QSignalSpy didChange(&selection, &LanguageSelection::languageDidChange);

    // The last argument is the system's list. It names the other language on purpose: an explicit
    // choice must not be swayed by it.
    applyLanguagePreference(LanguagePreference::russian, defaults, selection, {QStringLiteral("en")});
    EXPECT_EQ(defaults.value(appDomain), QVariant(QStringList{QStringLiteral("ru")}));
    EXPECT_EQ(selection.language(), AppLanguage::russian);
    EXPECT_EQ(savedLanguagePreference(defaults, appDomain), LanguagePreference::russian);

    applyLanguagePreference(LanguagePreference::english, defaults, selection, {QStringLiteral("ru")});
    EXPECT_EQ(defaults.value(appDomain), QVariant(QStringList{QStringLiteral("en")}));
    EXPECT_EQ(selection.language(), AppLanguage::english);
    // One notification for each of the two switches; storing the choice sends none of its own.
    EXPECT_EQ(didChange.count(), 2);
}

TEST(Apply, SystemRemovesTheApplicationEntryAndFollowsTheGlobalList)
{
    InMemoryLanguageDefaults defaults;
    defaults.setValue(appDomain, QStringList{QStringLiteral("en")});
    defaults.setGlobalValue(QVariant(QStringList{QStringLiteral("ru-RU"), QStringLiteral("en")}));
    LanguageSelection selection(AppLanguage::english);

    // The system choice resolves the list passed in, where "ru-RU" comes first, so the selection
    // moves from English to Russian.
    applyLanguagePreference(LanguagePreference::system, defaults, selection, LanguageSelection::systemLanguages(&defaults));
    // The entry is removed rather than stored as an empty list, so that the global list is asked
    // at the next start.
    EXPECT_EQ(defaults.value(appDomain), std::nullopt);
    EXPECT_EQ(selection.language(), AppLanguage::russian);
    EXPECT_EQ(savedLanguagePreference(defaults, appDomain), LanguagePreference::system);
    // The next start follows the global list too: the old application entry is gone.
    const ScopedEnv env(LanguageSelection::environmentOverride, nullptr);
    EXPECT_EQ(LanguageSelection::startupLanguage(&defaults), AppLanguage::russian);
}

TEST(SharedSelection, ReadableFromManyThreadsWhileSwitching)
{
    LanguageSelection &shared = LanguageSelection::shared();
    const AppLanguage before = shared.language();
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<int> reads{0};
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Each reader fetches the shared object itself, so both the access to it and the
                // read of its language run against the switching.
                const AppLanguage l = LanguageSelection::shared().language();
                if (l == AppLanguage::english || l == AppLanguage::russian)
                    reads.fetch_add(1);
            }
        });
    }
    // Keep switching until the readers have really run alongside (the machine may be busy).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Ends after 10000 reads or five seconds, whichever comes first. Even steps select Russian and
    // odd ones English, so from the second step on each call is a real change.
    for (int i = 0; reads.load() < 10000 && std::chrono::steady_clock::now() < deadline; ++i)
        shared.select(i % 2 ? AppLanguage::english : AppLanguage::russian);
    // Has to come before the joins: the readers loop until they see it, and join would otherwise
    // wait forever.
    stop = true;
    for (auto &t : readers)
        t.join();
    // Restored once the readers are done, because later tests in this process share the object.
    shared.select(before);
    // Asks for just one valid read, not 10000, since a busy machine may reach the deadline first.
    EXPECT_GT(reads.load(), 0);
}

} // namespace
