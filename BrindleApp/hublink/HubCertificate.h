#pragma once
// The facts of a certificate a hub presented, as shown to the user and kept in reports.
#include "BrindleApp/hublink/HubKeyprint.h"

#include <QDateTime>
#include <QString>

#include <optional>

class QSslCertificate;

class HubCertificate {
public:
    HubCertificate(HubKeyprint keyprint, QString subject, std::optional<QDateTime> notBefore,
                   std::optional<QDateTime> notAfter);
    // From a presented certificate: keyprint of its DER bytes, a one-line subject summary (empty
    // when the certificate names nobody) and its validity period when readable.
    static HubCertificate from(const QSslCertificate &certificate);

    const HubKeyprint &keyprint() const { return m_keyprint; }
    const QString &subject() const { return m_subject; }
    const std::optional<QDateTime> &notBefore() const { return m_notBefore; }
    const std::optional<QDateTime> &notAfter() const { return m_notAfter; }

    friend bool operator==(const HubCertificate &, const HubCertificate &) = default;

private:
    HubKeyprint m_keyprint;
    QString m_subject;
    std::optional<QDateTime> m_notBefore;
    std::optional<QDateTime> m_notAfter;
};
