#pragma once
// A pending trust decision about a certificate a TLS hub presented.
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubCertificate.h"
#include "BrindleApp/hublink/HubKeyprint.h"

#include <QUuid>

#include <optional>

struct HubCertificateQuestion {
    QUuid id;
    HubAddress address;
    HubCertificate certificate;
    std::optional<HubKeyprint> replacing;
    bool wrongName = false;

    friend bool operator==(const HubCertificateQuestion &, const HubCertificateQuestion &) = default;
};
