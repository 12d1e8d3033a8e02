#pragma once
// The trace part of a helper reply: the recording state, lines dropped, and new lines.
#include "BrindleApp/hublink/HubTraceLine.h"

#include <vector>

struct HubTracePage {
    static constexpr int maximumLines = 400;

    bool watching = false;
    qint64 dropped = 0;
    std::vector<HubTraceLine> lines;

    static HubTracePage decode(const HubJson &json);
    // The page with every line in its validated form, or invalidReply.
    Result<HubTracePage, HubError> validated() const;

    friend bool operator==(const HubTracePage &, const HubTracePage &) = default;
};
