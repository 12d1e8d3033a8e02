#pragma once
// The small values a hub snapshot and the helper's setting commands are made of.
#include "BrindleApp/hublink/HubJson.h"

#include <QString>

#include <optional>

enum class HubConnectivityMode { active, pending, passive };

enum class HubFailure { transport, protocol, password, nickname, full, redirect, banned, refused, helper, certificate };
// The failure kind for its raw text (the case name), or nothing for any other text.
std::optional<HubFailure> hubFailureFromRawValue(QStringView text);

struct HubActiveEndpoint {
    QString ip;
    qint64 port = 0;
    friend bool operator==(const HubActiveEndpoint &, const HubActiveEndpoint &) = default;
};

struct HubShareAdvert {
    qint64 slotCount = 0; // "slots" in JSON; the plain name is a Qt keyword
    qint64 bytes = 0;
    std::optional<qint64> files;
    friend bool operator==(const HubShareAdvert &, const HubShareAdvert &) = default;
};

struct HubTLSState {
    bool capable = false;
    bool required = false;
    QString keyprint; // empty when none
    friend bool operator==(const HubTLSState &, const HubTLSState &) = default;
};

struct HubCounts {
    qint64 normal = 0;
    qint64 registered = 0;
    qint64 op = 0;
    friend bool operator==(const HubCounts &, const HubCounts &) = default;
};

struct HubTagPace {
    qint64 tagMilliseconds = 0;
    qint64 shareMilliseconds = 0;
    friend bool operator==(const HubTagPace &, const HubTagPace &) = default;
};
