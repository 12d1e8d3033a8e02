#pragma once
// One answer to another user's search, carried to the helper by the `sr` command line.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/platform/Result.h"

#include <QString>

struct HubSearchAnswer {
    qint64 size = 0;
    qint64 freeSlots = 0;
    qint64 totalSlots = 0;
    QString root; // TTH root in Base32
    QString path;

    // "size\tfreeSlots\ttotalSlots\troot\tpath", or invalidReply when a field is out of bounds.
    Result<QString, HubError> line() const;

    friend bool operator==(const HubSearchAnswer &, const HubSearchAnswer &) = default;
};
