#pragma once
// The protocol trace a hub connection keeps for display: up to 2000 lines, the lines lost,
// and whether the helper is recording.
#include "AppLocalization/LocalizedMessage.h"
#include "BrindleApp/hublink/HubTracePage.h"

#include <deque>

struct HubProtocolTrace {
    static constexpr int maximumLines = 2000;

    std::deque<HubTraceLine> lines;
    qint64 dropped = 0;
    bool recording = false;

    // Merges one validated page: newer lines are appended, the oldest beyond 2000 dropped.
    void apply(const HubTracePage &page);
    // The whole trace for copying: "→ " or "← " before each line, lines joined by line feeds.
    QString text() const;
    // A one-line localized status of the trace.
    QString summary() const;

    friend bool operator==(const HubProtocolTrace &, const HubProtocolTrace &) = default;
};
