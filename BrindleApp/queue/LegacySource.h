#pragma once
// A source the other client knew only by its client identifier, kept in the queue under the
// key "CID:" + identifier, optionally followed by "@" and the hub address.
#include <QString>

#include <optional>

struct LegacySource {
    QString cid;
    std::optional<QString> hub;

    static std::optional<LegacySource> fromKey(const QString &key);
    static std::optional<LegacySource> make(const QString &cid, const std::optional<QString> &hub);
    QString key() const;

    friend bool operator==(const LegacySource &, const LegacySource &) = default;
};
