/*
 * Keeps raw "AppleLanguages" entries per domain plus one global entry, and checks their type only
 * when they are read as a language list. A value of any type can therefore be stored and inspected
 * unchanged with value(), while the two list readers pass it through asList(). One mutex guards
 * the domain map and the global entry; the application domain's name is set in the constructor and
 * read without it.
 */
#include "AppLocalization/InMemoryLanguageDefaults.h"

InMemoryLanguageDefaults::InMemoryLanguageDefaults(QString applicationDomain)
    : m_applicationDomain(std::move(applicationDomain))
{
}

QString InMemoryLanguageDefaults::applicationDomain() const { return m_applicationDomain; }

// Takes no lock itself: both callers pass a reference into guarded data and hold m_mutex until the
// copy is made. An empty QStringList still counts as a list, so it comes back as a present, empty
// value.
std::optional<QStringList> InMemoryLanguageDefaults::asList(const std::optional<QVariant> &v)
{
    // Only a real list of texts counts; a single text or a number is a foreign value.
    if (!v || v->typeId() != QMetaType::QStringList)
        return std::nullopt;
    return v->toStringList();
}

std::optional<QStringList> InMemoryLanguageDefaults::appleLanguages(const QString &domain) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_domains.constFind(domain);
    if (it == m_domains.cend())
        return std::nullopt;
    return asList(it.value());
}

std::optional<QStringList> InMemoryLanguageDefaults::globalAppleLanguages() const
{
    std::lock_guard lock(m_mutex);
    return asList(m_global);
}

bool InMemoryLanguageDefaults::setApplicationAppleLanguages(const std::optional<QStringList> &codes)
{
    std::lock_guard lock(m_mutex);
    // Removing the entry keeps the domain, now without a value, and does not create a domain that
    // was absent. operator[] on its own would insert one.
    if (codes)
        m_domains[m_applicationDomain] = QVariant(*codes);
    else if (m_domains.contains(m_applicationDomain))
        m_domains[m_applicationDomain] = std::nullopt;
    return true;
}

void InMemoryLanguageDefaults::addDomain(const QString &domain)
{
    std::lock_guard lock(m_mutex);
    // A domain that already exists keeps its entry; inserting again would wipe it.
    if (!m_domains.contains(domain))
        m_domains.insert(domain, std::nullopt);
}

void InMemoryLanguageDefaults::setValue(const QString &domain, const QVariant &value)
{
    std::lock_guard lock(m_mutex);
    m_domains[domain] = value;
}

void InMemoryLanguageDefaults::removeDomain(const QString &domain)
{
    std::lock_guard lock(m_mutex);
    m_domains.remove(domain);
}

void InMemoryLanguageDefaults::setGlobalValue(const std::optional<QVariant> &value)
{
    std::lock_guard lock(m_mutex);
    m_global = value;
}

std::optional<QVariant> InMemoryLanguageDefaults::value(const QString &domain) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_domains.constFind(domain);
    return it == m_domains.cend() ? std::nullopt : it.value();
}
