#pragma once
// Other users' connection requests relayed by the hub: one call, and the window of calls.
#include "BrindleApp/hublink/HubEndpoint.h"
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/hublink/HubJson.h"
#include "BrindleApp/platform/Result.h"

#include <chrono>
#include <optional>
#include <vector>

// Decodes an {"ip": ..., "port": ...} object into an endpoint; an address or port the
// endpoint refuses fails the decoding.
HubEndpoint decodeHubEndpoint(const HubJson &json);

struct HubPeerCall {
    enum class Kind { reverse, connect };

    qint64 seq = 0;
    Kind kind = Kind::reverse;
    std::optional<QString> nick;
    std::optional<HubEndpoint> endpoint;
    bool secure = false;
    bool legacy = false;
    QString token;
    QString cid;
    QString keyprint;
    // The caller's IPv4 address as the hub names it, empty when it names none we can read. On a
    // nameless connect call, the hub helper names its endpoint's address when the hub told that a
    // present user is there.
    QString address;
    // How long the caller had waited by its first call a reply carried, as the hub helper counts
    // its wait (from its first call no reply carried in time): zero for a caller calling afresh.
    std::chrono::milliseconds waited{0};
    static constexpr std::chrono::milliseconds waitedAtMost = std::chrono::hours(24);

    static HubPeerCall decode(const HubJson &json);
    Result<Unit, HubError> validate() const;

    friend bool operator==(const HubPeerCall &, const HubPeerCall &) = default;
};

struct HubPeerCalls {
    static constexpr int maximumCalls = 8;

    qint64 nextSeq = 0;
    std::vector<HubPeerCall> calls;

    static HubPeerCalls decode(const HubJson &json);
    Result<Unit, HubError> validate() const;

    friend bool operator==(const HubPeerCalls &, const HubPeerCalls &) = default;
};
