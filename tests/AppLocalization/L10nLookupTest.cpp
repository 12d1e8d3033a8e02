/*
 * Checks how a message goes from its Russian key to the text on screen: a bundle folder is found
 * and loaded, the key is looked up in one language's table, and the placeholders are filled.
 * Lookups go through L10n::tr either with a language, which uses the program's own tables, or with
 * a table loaded from a TempBundle, whose contents the test controls. The Locate cases lay out
 * folders on disk and check which one the bundle search picks. The Bundle tests cover what loading
 * refuses and what it tolerates. The shared language selection lives as long as the process, so
 * the test that switches it puts the earlier language back.
 */
#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "AppLocalization/LocalizationBundle.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

void writeFile(const QString &path, const QByteArray &data)
{
    // QFile::open does not create missing parent folders, so the .lproj folder has to exist first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // ASSERT_TRUE compiles only in a function returning void, and a failure leaves just this
    // function; the caller runs on with the failure recorded.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A bundle folder in a temporary place with the given English and (optional) Russian tables.
struct TempBundle {
    // Deletes the folder on destruction, so the TempBundle has to outlive the load from path().
    QTemporaryDir dir;
    QString path() const { return dir.path() + QStringLiteral("/Brindle_AppLocalization.bundle"); }
    explicit TempBundle(const QByteArray &english, const QByteArray *russian = nullptr)
    {
        writeFile(path() + QStringLiteral("/en.lproj/Localizable.strings"), english);
        // Made even when no Russian table is given, because load refuses a bundle that lacks
        // either language folder; without a file in it the Russian table is simply empty.
        QDir().mkpath(path() + QStringLiteral("/ru.lproj"));
        if (russian)
            writeFile(path() + QStringLiteral("/ru.lproj/Localizable.strings"), *russian);
    }
};

TEST(Lookup, MissingEntryShowsTheRussianText)
{
    // No table has this key, so in both languages the key itself becomes the pattern and is still
    // filled: {0} turns into 5.
    const LocalizedMessage message = ru("Строка, которой нет ни в одной таблице {0}", 5);
    for (AppLanguage language : allAppLanguages)
        EXPECT_EQ(L10n::tr(message, language), QStringLiteral("Строка, которой нет ни в одной таблице 5"));
    EXPECT_EQ(L10n::tr(ru("Загрузки-несуществующие"), AppLanguage::english), QStringLiteral("Загрузки-несуществующие"));
}

TEST(Lookup, TranslationMayReorderPlaceholders)
{
    // Arguments keep the order of the Russian key, here 3 then 7. The English value "{1} of {0}"
    // picks them by index and gives "7 of 3"; the Russian table is empty, so the key is the
    // pattern and gives "3 из 7".
    TempBundle bundle("\"{0} из {1}\" = \"{1} of {0}\";\n\"Загрузки\" = \"Downloads\";\n");
    const auto loaded = LocalizationBundle::load(bundle.path());
    ASSERT_TRUE(loaded);
    const LocalizedMessage message = ru("{0} из {1}", 3, 7);
    EXPECT_EQ(L10n::tr(message, loaded->table(AppLanguage::english)), QStringLiteral("7 of 3"));
    EXPECT_EQ(L10n::tr(message, loaded->table(AppLanguage::russian)), QStringLiteral("3 из 7"));
    // A plain label from the Russian table falls back to itself with or without an entry.
    EXPECT_EQ(loaded->table(AppLanguage::russian).value(QStringLiteral("Загрузки"), QStringLiteral("Загрузки")),
              QStringLiteral("Загрузки"));
}

TEST(Lookup, SharedBundleIsTheBuildTreeBundle)
{
    // Tests run from bin/, so the bundle next to the executable is the one the build made.
    const LocalizationBundle &shared = LocalizationBundle::shared();
    // Canonical paths are compared, so symbolic links or ".." in either spelling make no
    // difference.
    EXPECT_EQ(QFileInfo(shared.path()).canonicalFilePath(),
              QFileInfo(QStringLiteral(KX_BIN_DIR "/Brindle_AppLocalization.bundle")).canonicalFilePath());
}

// legacyLabel takes a bare string without arguments, so "{0}" has to come through untouched.
TEST(Lookup, LegacyLabelUsesTheCurrentLanguageWithoutFilling)
{
    LanguageSelection &selection = LanguageSelection::shared();
    const AppLanguage before = selection.language();
    selection.select(AppLanguage::russian);
    EXPECT_EQ(L10n::legacyLabel(QStringLiteral("Загрузки")), QStringLiteral("Загрузки"));
    EXPECT_EQ(L10n::legacyLabel(QStringLiteral("Нет такой метки {0}")), QStringLiteral("Нет такой метки {0}"));
    selection.select(before);
}

struct LocateCase {
    // Becomes the suffix of the test's name, where gtest accepts only ASCII letters and digits and
    // wants no duplicates.
    const char *name;
    bool installedBundle, installation, beside, build;
    const char *expected; // "installed", "beside", "build", or the start of the fatal text
};

class Locate : public ::testing::TestWithParam<LocateCase> {};

TEST_P(Locate, FollowsTheSearchOrder)
{
    const LocateCase &c = GetParam();
    QTemporaryDir root;
    const QString exeDir = root.path() + QStringLiteral("/prefix/bin");
    QDir().mkpath(exeDir);
    LocalizationBundle::SearchPaths paths = LocalizationBundle::searchPaths(exeDir);
    // Replaced with a path under the temporary root; otherwise the real build's bundle could be
    // found and decide the "Nowhere" case.
    paths.buildOutput = root.path() + QStringLiteral("/build/bin/Brindle_AppLocalization.bundle");
    if (c.installation)
        QDir().mkpath(root.path() + QStringLiteral("/prefix/share/kestrixdc"));
    if (c.installedBundle)
        QDir().mkpath(paths.installed);
    if (c.beside)
        QDir().mkpath(paths.besideExecutable);
    if (c.build)
        QDir().mkpath(paths.buildOutput);
    // Taken from the case, so the expected result does not hang on how searchPaths judged the
    // temporary folder.
    paths.insideInstallation = c.installation;

    QString fatal;
    const std::optional<QString> found = LocalizationBundle::locate(paths, &fatal);
    const QString expected = QString::fromLatin1(c.expected);
    if (expected == QLatin1String("installed"))
        EXPECT_EQ(found, paths.installed);
    else if (expected == QLatin1String("beside"))
        EXPECT_EQ(found, paths.besideExecutable);
    else if (expected == QLatin1String("build"))
        EXPECT_EQ(found, paths.buildOutput);
    else {
        // Any other expected value is the start of the fatal text, and then no path may be
        // returned.
        EXPECT_FALSE(found);
        EXPECT_TRUE(fatal.startsWith(expected)) << fatal.toStdString();
    }
    // When nothing is found outside an installation, the message names both places tried, in
    // search order: beside the executable, then the build output.
    if (expected == QLatin1String("could not load resource bundle: from ")) {
        EXPECT_EQ(fatal, expected + paths.besideExecutable + QStringLiteral(" or ") + paths.buildOutput);
    }
}

// Going down the rows, the place that won before is taken away and the next one has to win. The
// exception is the second row: inside an installation the search stops with an error although both
// other bundles exist, so an installed program never picks up tables from elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Cases, Locate,
    ::testing::Values(LocateCase{"Installed", true, true, true, true, "installed"},
                      LocateCase{"InstallationWithoutTables", false, true, true, true, "the installation has no string tables"},
                      LocateCase{"BesideExecutable", false, false, true, true, "beside"},
                      LocateCase{"BuildOutput", false, false, false, true, "build"},
                      LocateCase{"Nowhere", false, false, false, false, "could not load resource bundle: from "}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Bundle, NeedsBothLanguageFolders)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/b.bundle");
    QDir().mkpath(path + QStringLiteral("/en.lproj"));
    QString error;
    // With just en.lproj present, loading fails and the error has to name the folder that is
    // missing.
    EXPECT_FALSE(LocalizationBundle::load(path, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("ru.lproj"))) << error.toStdString();
    // A language folder without a table is an empty table.
    QDir().mkpath(path + QStringLiteral("/ru.lproj"));
    const auto loaded = LocalizationBundle::load(path, &error);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->table(AppLanguage::english).isEmpty());
}

TEST(Bundle, DamagedTableKeepsEntriesBeforeTheFault)
{
    TempBundle bundle("\"Один\" = \"One\";\n\"Два\" = \"Two\"\n\"Три\" = \"Three\";\n");
    QStringList warnings;
    // A damaged table does not fail the load; the fault is reported through the warnings list, so
    // a caller that passes none does not hear of it.
    const auto loaded = LocalizationBundle::load(bundle.path(), nullptr, &warnings);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->table(AppLanguage::english).value(QStringLiteral("Один"), {}), QStringLiteral("One"));
    EXPECT_EQ(loaded->table(AppLanguage::english).find(QStringLiteral("Три")), nullptr);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.front().contains(QStringLiteral("Localizable.strings:3:"))) << warnings.front().toStdString();
}

} // namespace
