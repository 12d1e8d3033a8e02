#pragma once
// The decision on the certificate a TLS hub presents, taken during the handshake before any hub
// traffic passes. An expected keyprint (the address's own or a confirmed pin) must match exactly
// and then nothing else is checked; without one, the system's verification for the hub's name
// decides, or the certificate is taken unverified when the connection allows it and it is the
// one the address showed the first time (if it was seen before).
#include "BrindleApp/hublink/HubCertificate.h"
#include "BrindleApp/hublink/HubTransportFailure.h"
#include "BrindleApp/hublink/HubTransportSecurity.h"
#include "BrindleApp/hublink/HubTrust.h"
#include "BrindleApp/platform/Result.h"

#include <QList>
#include <QSslCertificate>
#include <QSslError>

namespace HubCertificateDecision {

struct Accepted {
    HubCertificate certificate;
    HubTrust trust;
    friend bool operator==(const Accepted &, const Accepted &) = default;
};
using Outcome = Result<Accepted, HubTransportFailure>;

// `chain` is the presented chain, the hub's own certificate first. `verificationErrors` is what
// checking the chain against the trusted roots for `security.serverName` found (empty: trusted).
Outcome decide(const HubTransportSecurity &security, const QList<QSslCertificate> &chain,
               const QList<QSslError> &verificationErrors);

}
