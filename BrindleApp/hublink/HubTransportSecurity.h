#pragma once
// The TLS expectations of one hub connection, made by the pin store from the hub address.
#include "BrindleApp/hublink/HubKeyprint.h"
#include "BrindleApp/hublink/HubPinOrigin.h"

#include <QDateTime>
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
    // With unverified certificates accepted and nothing expected: the keyprint the address showed
    // when it was first taken unverified, and when. An unverifiable certificate with another
    // keyprint is then refused; a certificate the system verifies is taken as before.
    struct FirstUse {
        HubKeyprint keyprint;
        QDateTime seen;
        friend bool operator==(const FirstUse &, const FirstUse &) = default;
    };
    std::optional<FirstUse> firstUse;

    friend bool operator==(const HubTransportSecurity &, const HubTransportSecurity &) = default;
};
