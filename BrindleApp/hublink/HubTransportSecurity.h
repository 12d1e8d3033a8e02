#pragma once
// The TLS expectations of one hub connection, made by the pin store from the hub address.
#include "BrindleApp/hublink/HubKeyprint.h"
#include "BrindleApp/hublink/HubPinOrigin.h"

#include <QString>

#include <optional>

struct HubTransportSecurity {
    // The hub address's host: sent as the server name (unless it is a dotted IPv4 address) and
    // the name the certificate is verified for.
    QString serverName;
    // The keyprint the certificate must have, and where it came from; both present or both absent.
    std::optional<HubKeyprint> pin;
    std::optional<HubPinOrigin> origin;
    // A certificate seen for the first time that cannot be verified is accepted as unverified
    // instead of failing the connection. Never overrides a pin.
    bool acceptsUnverified = false;

    friend bool operator==(const HubTransportSecurity &, const HubTransportSecurity &) = default;
};
