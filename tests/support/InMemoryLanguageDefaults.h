#pragma once
// LanguageDefaults kept in memory, for tests that must not touch the user's settings. Each
// domain holds an optional "AppleLanguages" value of any type, so tests can store a value of the
// wrong type and see it read as absent.
#include "AppLocalization/LanguageDefaults.h"

#include <QHash>
#include <QVariant>

#include <mutex>

class InMemoryLanguageDefaults final : public LanguageDefaults {
public:
    explicit InMemoryLanguageDefaults(QString applicationDomain = QLatin1String(defaultApplicationDomain))
        : m_applicationDomain(std::move(applicationDomain))
    {
    }

    QString applicationDomain() const override { return m_applicationDomain; }

    std::optional<QStringList> appleLanguages(const QString &domain) const override
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_domains.constFind(domain);
        if (it == m_domains.cend())
            return std::nullopt;
        return asList(it.value());
    }

    std::optional<QStringList> globalAppleLanguages() const override
    {
        std::lock_guard lock(m_mutex);
        return asList(m_global);
    }

    bool setApplicationAppleLanguages(const std::optional<QStringList> &codes) override
    {
        std::lock_guard lock(m_mutex);
        if (codes)
            m_domains[m_applicationDomain] = QVariant(*codes);
        else if (m_domains.contains(m_applicationDomain))
            m_domains[m_applicationDomain] = std::nullopt;
        return true;
    }

    // Set-up: create `domain` (empty) / store any value as its "AppleLanguages" entry / drop the
    // domain. The global domain is set with setGlobalValue.
    void addDomain(const QString &domain)
    {
        std::lock_guard lock(m_mutex);
        if (!m_domains.contains(domain))
            m_domains.insert(domain, std::nullopt);
    }
    void setValue(const QString &domain, const QVariant &value)
    {
        std::lock_guard lock(m_mutex);
        m_domains[domain] = value;
    }
    void removeDomain(const QString &domain)
    {
        std::lock_guard lock(m_mutex);
        m_domains.remove(domain);
    }
    void setGlobalValue(const std::optional<QVariant> &value)
    {
        std::lock_guard lock(m_mutex);
        m_global = value;
    }
    // The raw entry of a domain (nothing when the domain or the entry is missing).
    std::optional<QVariant> value(const QString &domain) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_domains.constFind(domain);
        return it == m_domains.cend() ? std::nullopt : it.value();
    }

private:
    static std::optional<QStringList> asList(const std::optional<QVariant> &v)
    {
        // Only a real list of texts counts; a single text or a number is a foreign value.
        if (!v || v->typeId() != QMetaType::QStringList)
            return std::nullopt;
        return v->toStringList();
    }

    mutable std::mutex m_mutex;
    QString m_applicationDomain;
    QHash<QString, std::optional<QVariant>> m_domains; // domain -> its entry, if any
    std::optional<QVariant> m_global;
};
