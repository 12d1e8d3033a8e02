#pragma once
// The folder "Brindle_AppLocalization.bundle" with one "<code>.lproj" folder per interface
// language, each holding the default table "Localizable.strings" (keys are the Russian source
// texts). Installed under <prefix>/share/kestrixdc/; in a build tree it sits next to the
// executables in bin/.
#include "AppLocalization/AppLanguage.h"
#include "AppLocalization/StringsTable.h"

#include <QString>

#include <array>
#include <optional>

class LocalizationBundle {
public:
    static constexpr const char *bundleName = "Brindle_AppLocalization.bundle";
    static constexpr const char *tableFileName = "Localizable.strings";

    // The places the bundle is looked for, in order.
    struct SearchPaths {
        QString installed;        // <exe>/../share/kestrixdc/Brindle_AppLocalization.bundle
        bool insideInstallation;  // <exe>/../share/kestrixdc exists: the program is installed
        QString besideExecutable; // <exe dir>/Brindle_AppLocalization.bundle
        QString buildOutput;      // the build tree's bin/ recorded at build time
    };

    // Loads a bundle folder. Both language folders must exist; a language folder without a
    // table file has an empty table. A damaged table keeps the entries before the fault and is
    // reported in `warnings` (the test suite's string check stops such a table from shipping;
    // at run time a missing entry only means the Russian text is shown).
    static std::optional<LocalizationBundle> load(const QString &bundlePath, QString *error = nullptr,
                                                  QStringList *warnings = nullptr);

    // The running program's bundle, found and loaded once (thread-safe) on first use. A program
    // without its string tables is a broken installation: this ends the program.
    static const LocalizationBundle &shared();

    static SearchPaths searchPaths(const QString &executableDir);
    // Picks the bundle folder for the running program; on failure `fatal` holds the reason.
    static std::optional<QString> locate(const SearchPaths &paths, QString *fatal);

    const StringsTable &table(AppLanguage language) const { return m_tables[index(language)]; }
    const QString &path() const { return m_path; }

private:
    static constexpr std::size_t index(AppLanguage language)
    {
        return language == AppLanguage::english ? 0 : 1;
    }

    QString m_path;
    std::array<StringsTable, allAppLanguages.size()> m_tables;
};
