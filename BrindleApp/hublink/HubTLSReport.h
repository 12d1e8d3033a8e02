#pragma once
// The outcome of a successful TLS handshake with a hub.
#include "BrindleApp/hublink/HubCertificate.h"
#include "BrindleApp/hublink/HubTrust.h"

#include <QString>

struct HubTLSReport {
    QString version; // "TLS 1.2" or "TLS 1.3"
    HubCertificate certificate;
    HubTrust trust;

    friend bool operator==(const HubTLSReport &, const HubTLSReport &) = default;
};
