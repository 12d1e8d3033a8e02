#pragma once
// The TLS side of a hub store's connection: what the last handshake showed, and the question
// about an untrusted certificate waiting for the user.
#include "BrindleApp/hubs/HubCertificateQuestion.h"
#include "BrindleApp/hublink/HubTLSReport.h"

#include <optional>

struct HubStoreCertificate {
    std::optional<HubTLSReport> tls;
    std::optional<HubCertificateQuestion> question;
    // A failed handshake asks the user about the certificate (off while a connect runs without
    // questions).
    bool asks = true;
};
