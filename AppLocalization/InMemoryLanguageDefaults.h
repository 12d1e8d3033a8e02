#pragma once
// LanguageDefaults kept in memory: for tests, and for tools that must not touch the user's
// settings. Each domain holds an optional "AppleLanguages" value of any type, so tests can store
// a value of the wrong type and see it read as absent.
#include "AppLocalization/LanguageDefaults.h"

#include <QHash>
#include <QVariant>

#include <mutex>

class InMemoryLanguageDefaults final : public LanguageDefaults {
public:
    explicit InMemoryLanguageDefaults(QString applicationDomain = QLatin1String(defaultApplicationDomain));

    QString applicationDomain() const override;
    std::optional<QStringList> appleLanguages(const QString &domain) const override;
    std::optional<QStringList> globalAppleLanguages() const override;
    bool setApplicationAppleLanguages(const std::optional<QStringList> &codes) override;

    // Test set-up: create `domain` (empty) / store any value as its "AppleLanguages" entry /
    // drop the domain. The global domain is set with setGlobalValue.
    void addDomain(const QString &domain);
    void setValue(const QString &domain, const QVariant &value);
    void removeDomain(const QString &domain);
    void setGlobalValue(const std::optional<QVariant> &value);
    // The raw entry of a domain (nothing when the domain or the entry is missing).
    std::optional<QVariant> value(const QString &domain) const;

private:
    static std::optional<QStringList> asList(const std::optional<QVariant> &v);

    mutable std::mutex m_mutex;
    QString m_applicationDomain;
    QHash<QString, std::optional<QVariant>> m_domains; // domain -> its entry, if any
    std::optional<QVariant> m_global;
};
