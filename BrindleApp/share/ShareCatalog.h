#pragma once
// The whole share index: the share's client id and one index per shared folder.
#include "BrindleApp/share/ShareIndex.h"

#include <QList>
#include <QString>

#include <optional>

struct ShareCatalog {
    qint64 version = 3;
    QString cid;
    QList<ShareIndex> folders;

    friend bool operator==(const ShareCatalog &, const ShareCatalog &) = default;

    qint64 fileCount() const;
    qint64 totalBytes() const;
    // The first folder whose root path is `path`.
    const ShareIndex *folder(const QString &path) const;

    // A new client id: 24 bytes from the system's random source as 39 Base32 characters. None
    // when the source fails: a predictable or all-zero id must never be handed out.
    static std::optional<QString> randomCID();

    static std::optional<ShareCatalog> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
};
