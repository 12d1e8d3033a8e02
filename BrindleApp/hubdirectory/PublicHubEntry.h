#pragma once
// One hub of a public hub list, keyed by its canonical address.
#include "BrindleApp/hublink/HubTextEncoding.h"

#include <QJsonObject>
#include <QString>

#include <optional>

struct PublicHubEntry {
    QString address; // canonical hub address
    QString name;
    QString description;
    QString country;
    qint64 users = 0;
    qint64 sharedBytes = 0;
    std::optional<QString> encoding; // as the list gives it

    QString displayName() const { return name.isEmpty() ? address : name; }
    // The encoding to connect with; none for an address that no longer validates or an
    // encoding text we do not know.
    std::optional<HubTextEncoding> connectionEncoding() const;

    QJsonObject toJson() const;
    // No limits are applied: stored entries come from our own parser.
    static std::optional<PublicHubEntry> fromJson(const QJsonValue &value);

    friend bool operator==(const PublicHubEntry &, const PublicHubEntry &) = default;
};
