#include "BrindleApp/hublink/HubKeyprint.h"

#include "BrindleApp/hublink/Base32.h"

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
    const auto bytes = hublink::Base32::decode(text.sliced(kPrefix.size()));
    if (!bytes || bytes->size() != digestBytes)
        return std::nullopt;
    return HubKeyprint(*bytes);
}

std::optional<HubKeyprint> HubKeyprint::fromDigest(const QByteArray &digest)
{
    if (digest.size() != digestBytes)
        return std::nullopt;
    return HubKeyprint(digest);
}

QString HubKeyprint::text() const
{
    return kPrefix + QString::fromLatin1(hublink::Base32::encode(m_digest));
}
