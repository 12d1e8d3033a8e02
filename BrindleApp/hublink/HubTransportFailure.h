#pragma once
// Why a secure connection to a hub failed, with its user text.
#include "BrindleApp/hublink/HubCertificate.h"
#include "BrindleApp/hublink/HubKeyprint.h"
#include "BrindleApp/hublink/HubPinOrigin.h"
#include "BrindleApp/hublink/HubSnapshotParts.h"

#include "AppLocalization/LocalizedMessage.h"

#include <optional>

class HubTransportFailure {
public:
    enum class Kind {
        keyprintMismatch, // an expected keyprint existed and the certificate has another one
        untrusted,        // nothing expected, not trusted, and unverified certificates not accepted
        handshake,        // the handshake or its checking failed for any other reason
        noTLS,            // the port does not speak TLS 1.2 or newer
    };

    static HubTransportFailure keyprintMismatch(HubKeyprint expected, HubPinOrigin origin, HubCertificate presented);
    static HubTransportFailure untrusted(HubCertificate certificate, bool wrongName);
    static HubTransportFailure handshake() { return HubTransportFailure(Kind::handshake); }
    static HubTransportFailure noTLS() { return HubTransportFailure(Kind::noTLS); }

    Kind kind() const { return m_kind; }
    const std::optional<HubKeyprint> &expected() const { return m_expected; }
    const std::optional<HubPinOrigin> &origin() const { return m_origin; }
    // The presented certificate, for keyprintMismatch and untrusted.
    const std::optional<HubCertificate> &certificate() const { return m_certificate; }
    // The certificate was issued for another host name (untrusted only).
    bool wrongName() const { return m_wrongName; }
    // The failure names a certificate the user may confirm (failure kind "certificate"), rather
    // than a transport problem (failure kind "transport").
    bool isCertificateFailure() const { return m_certificate.has_value(); }
    // The failure kind of the ending: certificate or transport.
    HubFailure failure() const { return isCertificateFailure() ? HubFailure::certificate : HubFailure::transport; }

    LocalizedMessage message() const;

    friend bool operator==(const HubTransportFailure &, const HubTransportFailure &) = default;

private:
    explicit HubTransportFailure(Kind kind) : m_kind(kind) {}
    Kind m_kind;
    std::optional<HubKeyprint> m_expected;
    std::optional<HubPinOrigin> m_origin;
    std::optional<HubCertificate> m_certificate;
    bool m_wrongName = false;
};
