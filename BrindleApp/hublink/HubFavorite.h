#pragma once
// One favourite hub record: where the hub is, who we are there, and how it is shown and used.
#include <QString>
#include <QtGlobal>

#include <optional>

struct HubFavorite {
    QString address; // canonical hub address text
    QString nickname;
    QString encoding; // raw text of a HubTextEncoding; other texts can occur in stored data
    QString name;
    QString description;
    QString group;
    bool autoConnect = false;
    bool hidesShare = false;
    std::optional<qint64> searchInterval; // seconds

    QString displayName() const { return name.isEmpty() ? address : name; }

    friend bool operator==(const HubFavorite &, const HubFavorite &) = default;
};
