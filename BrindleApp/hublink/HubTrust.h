#pragma once
// Why a hub certificate was accepted: it matched the expected keyprint, the system trusted it for
// the hub's name, or it was taken unverified because the connection allows that.
#include "BrindleApp/hublink/HubPinOrigin.h"

#include <optional>

class HubTrust {
public:
    enum class Kind { pinned, system, unverified };

    static HubTrust pinned(HubPinOrigin origin) { return HubTrust(Kind::pinned, std::move(origin)); }
    static HubTrust system() { return HubTrust(Kind::system, std::nullopt); }
    static HubTrust unverified() { return HubTrust(Kind::unverified, std::nullopt); }

    Kind kind() const { return m_kind; }
    // The origin of the matched keyprint, for `pinned` only.
    const std::optional<HubPinOrigin> &origin() const { return m_origin; }

    friend bool operator==(const HubTrust &, const HubTrust &) = default;

private:
    HubTrust(Kind kind, std::optional<HubPinOrigin> origin) : m_kind(kind), m_origin(std::move(origin)) {}
    Kind m_kind;
    std::optional<HubPinOrigin> m_origin;
};
