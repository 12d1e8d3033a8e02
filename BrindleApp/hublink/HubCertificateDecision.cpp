#include "BrindleApp/hublink/HubCertificateDecision.h"

#include <QSslCertificate>
#include <QSslError>

namespace HubCertificateDecision {

Outcome decide(const HubTransportSecurity &security, const QList<QSslCertificate> &chain,
               const QList<QSslError> &verificationErrors)
{
    if (chain.isEmpty() || chain.first().isNull())
        return Outcome::failure(HubTransportFailure::handshake());
    const HubCertificate certificate = HubCertificate::from(chain.first());

    if (security.pin) {
        const HubPinOrigin origin = security.origin.value_or(HubPinOrigin::address());
        if (certificate.keyprint() == *security.pin)
            return Accepted{certificate, HubTrust::pinned(origin)};
        // A certificate other than the one the user confirmed (or the address names) is refused
        // whatever the connection says about unverified certificates: taking it silently would
        // defeat the pin exactly when it matters.
        return Outcome::failure(HubTransportFailure::keyprintMismatch(*security.pin, origin, certificate));
    }

    if (verificationErrors.isEmpty())
        return Accepted{certificate, HubTrust::system()};
    if (security.acceptsUnverified) {
        // Taken on trust only while it is the certificate the address showed the first time:
        // otherwise anyone in the middle would be taken at every connection.
        if (security.firstUse && certificate.keyprint() != security.firstUse->keyprint)
            return Outcome::failure(HubTransportFailure::keyprintMismatch(
                security.firstUse->keyprint, HubPinOrigin::firstUse(security.firstUse->seen), certificate));
        return Accepted{certificate, HubTrust::unverified()};
    }
    bool wrongName = false;
    for (const QSslError &e : verificationErrors) {
        if (e.error() == QSslError::HostNameMismatch)
            wrongName = true;
    }
    return Outcome::failure(HubTransportFailure::untrusted(certificate, wrongName));
}

}
