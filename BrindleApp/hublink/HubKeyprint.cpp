/*
 * Turns a certificate's DER bytes into their SHA-256 digest and converts between that digest and
 * its prefixed Base32 text, refusing text that does not decode to a full digest.
 */
#include "BrindleApp/hublink/HubKeyprint.h"

#include "Base32Codec/Base32Codec.h"

#include <QCryptographicHash>

namespace {
constexpr QLatin1StringView kPrefix("SHA256/");
}

HubKeyprint HubKeyprint::fromCertificate(const QByteArray &der)
{
    return HubKeyprint(QCryptographicHash::hash(der, QCryptographicHash::Sha256));
}

std::optional<HubKeyprint> HubKeyprint::fromText(QStringView text)
{
    if (!text.startsWith(kPrefix, Qt::CaseSensitive))
        return std::nullopt;
    // A character beyond Latin-1 turns into "?", which is no Base32 letter.
    const QByteArray rest = text.sliced(kPrefix.size()).toLatin1();
    // The buffer needs its 32 bytes beforehand, because the decoder writes through a raw pointer
    // and cannot enlarge it. The 52 characters carry 260 bits, four more than the digest fills.
    QByteArray digest(digestBytes, '\0');
    if (!kestrix::Base32Codec::decodeExact(std::string_view(rest.constData(), std::size_t(rest.size())),
                                           reinterpret_cast<unsigned char *>(digest.data()), digestBytes))
        return std::nullopt;
    return HubKeyprint(digest);
}

QString HubKeyprint::text() const
{
    return kPrefix + QString::fromStdString(kestrix::Base32Codec::encode(
                         std::string_view(m_digest.constData(), std::size_t(m_digest.size()))));
}
