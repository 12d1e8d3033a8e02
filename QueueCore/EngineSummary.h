#pragma once
// The result of a full load of the queue engine, or of a summary request.
#include <QtGlobal>

struct EngineSummary {
    qint64 count = 0;
    qint64 folderCount = 0;
    qint64 totalBytes = 0;
    double elapsedMilliseconds = 0;

    friend bool operator==(const EngineSummary &, const EngineSummary &) = default;
};
