#pragma once
// How far an indexing run has come: files and bytes done and in all, and entries passed over.
#include <QtGlobal>

struct ShareIndexProgress {
    qint64 filesDone = 0;
    qint64 filesTotal = 0;
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;
    qint64 skipped = 0;
    friend bool operator==(const ShareIndexProgress &, const ShareIndexProgress &) = default;
};
