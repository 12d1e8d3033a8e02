#pragma once
// The handle of one prepared queue listing. It stays current only until the next preparation
// or change of the engine; a stale handle gets empty pages.
#include <QUuid>

struct QuerySnapshot {
    QUuid id;
    qint64 count = 0;
    double elapsedMilliseconds = 0;
    qint64 revision = 0;

    friend bool operator==(const QuerySnapshot &, const QuerySnapshot &) = default;
};
