#pragma once
// A favourite user: one person on one hub, identified by the exact nick and the canonical hub.
#include <QDateTime>
#include <QHashFunctions>
#include <QJsonObject>
#include <QString>

#include <optional>

struct FavoriteUserKey {
    QString nick; // compared exactly: no case folding, no normalisation
    QString hub;  // canonical hub address
    friend bool operator==(const FavoriteUserKey &, const FavoriteUserKey &) = default;
};

inline size_t qHash(const FavoriteUserKey &key, size_t seed = 0) { return qHashMulti(seed, key.hub, key.nick); }

struct FavoriteUser {
    QString nick;
    QString hub;
    QString hubName;
    QString description;
    bool grantsSlot = false;
    std::optional<QDateTime> lastSeen;
    QDateTime added;

    FavoriteUserKey key() const { return {nick, hub}; }
    QString hubTitle() const { return hubName.isEmpty() ? hub : hubName; }

    // Dates are seconds since 1970 (with a fraction); "lastSeen" only when present.
    QJsonObject toJson() const;
    static std::optional<FavoriteUser> fromJson(const QJsonValue &value);

    friend bool operator==(const FavoriteUser &, const FavoriteUser &) = default;
};
