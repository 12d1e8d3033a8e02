#pragma once
// The new state a full load or a structural change set builds apart before committing it.
#include "QueueCore/QueueMirror.h"

struct QueueMirror::Build {
    std::vector<Entry> entries;
    std::vector<FolderDefinition> definitions;
    QHash<QByteArray, qint32> folderByPath;
    std::vector<qint64> counts;
    std::vector<qint64> bytes;
    std::vector<std::vector<Row>> folderRows;
    QueueTargetIndex targets;
    QHash<qint64, Row> rowsByID;
    qint64 total = 0;
    qint64 folderUpdates = 0;
    qint64 nextStableID = 0;
};
