#pragma once
// One queued download as the application hands it to the queue engine. The target path is the
// record's identity and compares byte for byte (no normalisation, no case folding).
#include "QueueCore/QueuePriority.h"

#include <QString>

struct QueueCoreRecord {
    QString target;
    qint64 size = 0; // -1 when unknown
    QueuePriority priority = QueuePriority::normal;
    qint64 downloaded = 0;

    QueueCoreRecord() = default;
    QueueCoreRecord(QString target, qint64 size, QueuePriority priority, qint64 downloaded)
        : target(std::move(target)), size(size), priority(priority), downloaded(downloaded)
    {
    }

    // UTF-16 code-unit equality of well-formed text is UTF-8 byte equality: no normalisation.
    friend bool operator==(const QueueCoreRecord &a, const QueueCoreRecord &b)
    {
        return a.size == b.size && a.priority == b.priority && a.downloaded == b.downloaded && a.target == b.target;
    }
};
