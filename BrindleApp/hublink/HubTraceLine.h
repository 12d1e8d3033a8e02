#pragma once
// One protocol line the helper exchanged with the hub, as a trace page carries it.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/hublink/HubJson.h"
#include "BrindleApp/platform/Result.h"

struct HubTraceLine {
    bool out = false; // sent to the hub
    qint64 seq = 0;
    QString text;

    static HubTraceLine decode(const HubJson &json);
    // The line with a password or key argument hidden, or invalidReply.
    Result<HubTraceLine, HubError> validated() const;

    friend bool operator==(const HubTraceLine &, const HubTraceLine &) = default;
};
