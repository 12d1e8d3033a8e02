#pragma once
// One row of a queue listing.
#include "QueueCore/QueuePriority.h"

#include <QString>

struct QueueRow {
    qint64 id = 0; // stable id of a mirrored record; the position in demonstration contents
    QString name;
    QString folderID;
    QString folderPath;
    qint64 size = 0;
    qint64 downloaded = 0;
    QueuePriority priority = QueuePriority::normal;

    QueueRow() = default;
    QueueRow(qint64 id, QString name, QString folderID, QString folderPath, qint64 size, qint64 downloaded,
             QueuePriority priority)
        : id(id), name(std::move(name)), folderID(std::move(folderID)), folderPath(std::move(folderPath)), size(size),
          downloaded(downloaded), priority(priority)
    {
    }

    // Not capped at 1: a file can hold more bytes than its recorded size.
    double progress() const { return size > 0 ? double(downloaded) / double(size) : 0.0; }

    friend bool operator==(const QueueRow &, const QueueRow &) = default;
};
