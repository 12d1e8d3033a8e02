/*
 * Reduces a presented certificate to the few facts that are shown and compared. from picks the
 * subject, reads the validity dates, takes the keyprint of the DER bytes and hands them to the
 * constructor, which only stores them.
 */
#include "BrindleApp/hublink/HubCertificate.h"

#include <QSslCertificate>

HubCertificate::HubCertificate(HubKeyprint keyprint, QString subject, std::optional<QDateTime> notBefore,
                               std::optional<QDateTime> notAfter)
    : m_keyprint(std::move(keyprint)), m_subject(std::move(subject)), m_notBefore(std::move(notBefore)),
      m_notAfter(std::move(notAfter))
{
}

HubCertificate HubCertificate::from(const QSslCertificate &certificate)
{
    // The summary names the subject the way a person would: its common name, else its mail
    // address, organization or unit.
    QString subject;
    for (auto attribute : {QSslCertificate::CommonName, QSslCertificate::EmailAddress,
                           QSslCertificate::Organization, QSslCertificate::OrganizationalUnitName}) {
        const QStringList values = certificate.subjectInfo(attribute);
        // An attribute can be present with an empty first value; it is skipped as if absent, so an
        // empty common name falls through to the mail address.
        if (!values.isEmpty() && !values.first().isEmpty()) {
            subject = values.first();
            break;
        }
    }
    // A date that cannot be read becomes none below, so callers never meet an invalid QDateTime
    // from here.
    const QDateTime from = certificate.effectiveDate();
    const QDateTime until = certificate.expiryDate();
    return HubCertificate(HubKeyprint::fromCertificate(certificate.toDer()), subject,
                          from.isValid() ? std::optional(from) : std::nullopt,
                          until.isValid() ? std::optional(until) : std::nullopt);
}
