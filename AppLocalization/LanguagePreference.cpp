/*
 * Translates the three-way choice to and from the "AppleLanguages" entry and applies it to the
 * running interface. Applying saves first and switches the selection only after the save
 * succeeded. Saving writes to the domain the defaults name as their own, so reading a choice back
 * needs that same domain name.
 */
#include "AppLocalization/LanguagePreference.h"

#include "AppLocalization/LanguageDefaults.h"
#include "AppLocalization/LanguageSelection.h"

QString rawValue(LanguagePreference preference)
{
    switch (preference) {
    case LanguagePreference::system: return QStringLiteral("system");
    case LanguagePreference::english: return QStringLiteral("en");
    case LanguagePreference::russian: return QStringLiteral("ru");
    }
    return QStringLiteral("system");
}

LanguagePreference savedLanguagePreference(const LanguageDefaults &defaults, const QString &domain)
{
    const std::optional<QStringList> codes = defaults.appleLanguages(domain);
    if (!codes || codes->isEmpty())
        return LanguagePreference::system;
    // Only the first code is passed on, because resolveAppLanguage() would otherwise search
    // further: ["de", "ru"] gives English here, while the whole list would give Russian.
    return resolveAppLanguage({codes->front()}) == AppLanguage::russian ? LanguagePreference::russian
                                                                        : LanguagePreference::english;
}

bool saveLanguagePreference(LanguagePreference preference, LanguageDefaults &defaults)
{
    switch (preference) {
    case LanguagePreference::system: return defaults.setApplicationAppleLanguages(std::nullopt);
    case LanguagePreference::english:
    // "en" and "ru" from rawValue() are codes resolveAppLanguage() recognizes, so a saved choice
    // reads back as the same one.
    case LanguagePreference::russian: return defaults.setApplicationAppleLanguages(QStringList{rawValue(preference)});
    }
    return false;
}

bool applyLanguagePreference(LanguagePreference preference, LanguageDefaults &defaults, LanguageSelection &selection,
                             const QStringList &systemLanguages)
{
    // A choice that could not be saved is not shown either: it would be gone after a restart.
    if (!saveLanguagePreference(preference, defaults))
        return false;
    // select() must run on the selection's own thread and emits nothing when the resolved language
    // is already current; the result is still true then, since the choice was saved.
    switch (preference) {
    case LanguagePreference::english: selection.select(AppLanguage::english); break;
    case LanguagePreference::russian: selection.select(AppLanguage::russian); break;
    case LanguagePreference::system: selection.select(resolveAppLanguage(systemLanguages)); break;
    }
    return true;
}
