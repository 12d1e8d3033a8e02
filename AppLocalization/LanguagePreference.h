#pragma once
// What the user chose for the interface language, in the order the choices are offered:
// follow the system, always English, always Russian. Stored as the application's own
// "AppleLanguages" entry (["en"], ["ru"], or no entry for the system choice).
#include "AppLocalization/AppLanguage.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

class LanguageDefaults;
class LanguageSelection;

enum class LanguagePreference { system, english, russian };

inline constexpr std::array<LanguagePreference, 3> allLanguagePreferences{
    LanguagePreference::system, LanguagePreference::english, LanguagePreference::russian};

// "system", "en", "ru".
QString rawValue(LanguagePreference preference);

// The stored choice, read from the defaults domain `domain` (the application's identifier):
// system when the domain or its "AppleLanguages" entry is missing, not a list of texts, or
// empty; otherwise English or Russian by the first code (a first code that is neither counts
// as English).
LanguagePreference savedLanguagePreference(const LanguageDefaults &defaults, const QString &domain);

// Stores the choice in the application's domain: ["en"] / ["ru"], or removes the entry. False
// when it could not be written.
bool saveLanguagePreference(LanguagePreference preference, LanguageDefaults &defaults);

// Stores the choice, then switches `selection` now: English or Russian directly, the system
// choice to the language resolved from `systemLanguages`. Main thread. The settings pane calls
// it with the application's defaults, LanguageSelection::shared() and
// LanguageSelection::systemLanguages(). False, and the language left as it is, when the choice
// could not be saved.
bool applyLanguagePreference(LanguagePreference preference, LanguageDefaults &defaults, LanguageSelection &selection,
                             const QStringList &systemLanguages);
