/*
 * Builds the two certificate-related failures and turns any failure into localized text. The
 * factories fill only the fields their kind needs, and message() picks its wording from the kind
 * and then from those fields.
 */
#include "BrindleApp/hublink/HubTransportFailure.h"

HubTransportFailure HubTransportFailure::keyprintMismatch(HubKeyprint expected, HubPinOrigin origin,
                                                          HubCertificate presented)
{
    HubTransportFailure f(Kind::keyprintMismatch);
    f.m_expected = std::move(expected);
    f.m_origin = std::move(origin);
    // Storing the certificate is also what makes isCertificateFailure() true and failure() return
    // the certificate kind.
    f.m_certificate = std::move(presented);
    return f;
}

HubTransportFailure HubTransportFailure::untrusted(HubCertificate certificate, bool wrongName)
{
    HubTransportFailure f(Kind::untrusted);
    f.m_certificate = std::move(certificate);
    f.m_wrongName = wrongName;
    return f;
}

LocalizedMessage HubTransportFailure::message() const
{
    switch (m_kind) {
    case Kind::keyprintMismatch: {
        const QString expected = m_expected ? m_expected->text() : QString();
        const QString presented = m_certificate ? m_certificate->keyprint().text() : QString();
        // The origin decides how the expected keyprint is described: confirmed by the user, seen
        // at first use, or, for anything else including no origin, taken from the address.
        if (m_origin && m_origin->isConfirmed())
            return ru("Сертификат хаба изменился. Подтверждён был {0}, получен {1}.", expected, presented);
        if (m_origin && m_origin->isFirstUse())
            return ru("Сертификат хаба изменился. При первом подключении был {0}, получен {1}.", expected, presented);
        return ru("Сертификат хаба не совпадает с отпечатком из адреса. Ожидался {0}, получен {1}.", expected,
                  presented);
    }
    case Kind::untrusted:
        if (m_wrongName)
            return ru("Сертификат хаба выдан для другого имени. Нужно подтвердить сертификат.");
        return ru("Сертификат хаба не удалось проверить. Нужно подтвердить сертификат.");
    case Kind::handshake:
        // Leaves the switch for the general text below, which tells the user that no plain
        // connection is used instead.
        break;
    case Kind::noTLS:
        return ru("На этом порту нет TLS или он не новее TLS 1.1. Проверьте адрес: возможно, это обычный хаб (dchub://).");
    }
    return ru("Не удалось установить защищённое соединение с хабом. Обычное соединение вместо него не используется.");
}
