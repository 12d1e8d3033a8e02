#pragma once
// One folder of the queue's folder tree; count and totalBytes cover its whole subtree.
#include <QString>

#include <optional>

struct QueueFolder {
    QString id;
    std::optional<QString> parentID;
    QString name;
    qint64 count = 0;
    qint64 totalBytes = 0;

    QueueFolder() = default;
    QueueFolder(QString id, std::optional<QString> parentID, QString name, qint64 count, qint64 totalBytes)
        : id(std::move(id)), parentID(std::move(parentID)), name(std::move(name)), count(count), totalBytes(totalBytes)
    {
    }

    friend bool operator==(const QueueFolder &, const QueueFolder &) = default;
};
