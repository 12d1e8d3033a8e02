#pragma once
// The few settings the language selection keeps, behind a small interface so that this library
// needs nothing of the application's settings store. The application implements it over its
// typed UserDefaults store and hands it to LanguageSelection::setDefaults() before the first
// text lookup; tests keep theirs in memory.
//
// The entry is "AppleLanguages": an ordered list of language codes ("en", "ru", "de-CH").
// Reading follows the typed store's rule: an entry of any other type than a list of texts reads
// as absent. Implementations are called from any thread (the start-up language may be computed
// on the first lookup of a background thread), so they must be thread-safe.
#include <QString>
#include <QStringList>

#include <optional>

class LanguageDefaults {
public:
    virtual ~LanguageDefaults() = default;

    // The application's own defaults domain (its identifier, "local.orrery.KestrixDC").
    virtual QString applicationDomain() const = 0;

    // The "AppleLanguages" list of the persistent domain named `domain`: nothing when the domain
    // does not exist, has no such entry, or the entry is not a list of texts.
    virtual std::optional<QStringList> appleLanguages(const QString &domain) const = 0;

    // The system-wide ("global domain") "AppleLanguages" list, with the same rules. On Linux
    // there usually is none; then the platform's preferred languages are used instead.
    virtual std::optional<QStringList> globalAppleLanguages() const = 0;

    // Sets the application domain's "AppleLanguages" entry, or removes it when `codes` is empty
    // (std::nullopt). Written at once (crash-safe in the real store); false, and the entry as it
    // was, when it could not be written.
    virtual bool setApplicationAppleLanguages(const std::optional<QStringList> &codes) = 0;
};

// The key, for implementations that keep it in a wider store.
inline constexpr const char *appleLanguagesKey = "AppleLanguages";
// The application's domain when the program has no identifier of its own.
inline constexpr const char *defaultApplicationDomain = "local.orrery.KestrixDC";
