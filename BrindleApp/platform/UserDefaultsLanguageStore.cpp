/*
 * Keeps the language list under one key of UserDefaults, reading the own domain through a typed
 * getter and others through persistentDomain with the same exact-type test.
 */
#include "BrindleApp/platform/UserDefaultsLanguageStore.h"

namespace {
QString key() { return QString::fromLatin1(appleLanguagesKey); }
}

QString UserDefaultsLanguageStore::applicationDomain() const { return m_defaults.domainName(); }

std::optional<QStringList> UserDefaultsLanguageStore::appleLanguages(const QString &domain) const
{
    if (domain == m_defaults.domainName())
        return m_defaults.stringList(key());
    const auto values = m_defaults.persistentDomain(domain);
    if (!values)
        return std::nullopt;
    const QVariant v = values->value(key());
    if (v.metaType().id() != QMetaType::QStringList)
        return std::nullopt;
    return v.toStringList();
}

std::optional<QStringList> UserDefaultsLanguageStore::globalAppleLanguages() const { return std::nullopt; }

// No value removes the key, while an empty list is stored and later read as present.
bool UserDefaultsLanguageStore::setApplicationAppleLanguages(const std::optional<QStringList> &codes)
{
    return codes ? m_defaults.set(key(), *codes) : m_defaults.remove(key());
}
