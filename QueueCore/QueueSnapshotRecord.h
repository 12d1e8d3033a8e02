#pragma once
// One queued file as a queue snapshot file gives it.
#include "QueueCore/QueuePriority.h"

#include <QString>

struct QueueSnapshotRecord {
    QString target;      // normalized absolute path of the destination file
    qint64 size = 0;     // -1 when undetermined
    qint64 downloaded = 0; // length of the union of the downloaded ranges
    QueuePriority priority = QueuePriority::normal;

    friend bool operator==(const QueueSnapshotRecord &, const QueueSnapshotRecord &) = default;
};
