#pragma once
// One of the hub's menu commands as the helper reports it.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/hublink/HubJson.h"
#include "BrindleApp/platform/Result.h"

struct HubUserCommandSnapshot {
    qint64 type = 0;    // 0 separator, 1 and 2 a command
    qint64 context = 0; // bit set of the places the entry belongs to
    QString name;
    QString text;

    static HubUserCommandSnapshot decode(const HubJson &json);
    Result<Unit, HubError> validate() const;

    friend bool operator==(const HubUserCommandSnapshot &, const HubUserCommandSnapshot &) = default;
};
