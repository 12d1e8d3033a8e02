#pragma once
// What can go wrong with a public hub list or its sources; the user text is errorDescription().
#include <QString>

class PublicHubListError {
public:
    enum class Kind { unavailable, unsupportedSource, tooLarge, malformed, empty, duplicateSource, tooManySources };

    PublicHubListError(Kind kind) : m_kind(kind) {}
    static PublicHubListError unavailable(QString detail) { return PublicHubListError(Kind::unavailable, std::move(detail)); }

    Kind kind() const { return m_kind; }
    const QString &detail() const { return m_detail; }
    QString errorDescription() const;

    friend bool operator==(const PublicHubListError &, const PublicHubListError &) = default;

private:
    PublicHubListError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}
    Kind m_kind;
    QString m_detail; // only for unavailable
};
