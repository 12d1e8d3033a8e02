#include "BrindleApp/queue/LegacySource.h"

#include "BrindleApp/foundation/TigerTreeRoot.h"

std::optional<LegacySource> LegacySource::make(const QString &cid, const std::optional<QString> &hub)
{
    // A client identifier is a 192-bit hash in Base32, the same form as a tree root.
    if (!TigerTreeRoot::validating(cid))
        return std::nullopt;
    return LegacySource{cid, hub};
}

std::optional<LegacySource> LegacySource::fromKey(const QString &key)
{
    static const QString prefix = QStringLiteral("CID:");
    if (!key.startsWith(prefix))
        return std::nullopt;
    const QString rest = key.mid(prefix.size());
    const QString cid = rest.left(39);
    if (rest.size() == 39)
        return make(cid, std::nullopt);
    if (rest.size() > 40 && rest.at(39) == QLatin1Char('@'))
        return make(cid, rest.mid(40));
    return std::nullopt;
}

QString LegacySource::key() const
{
    QString text = QStringLiteral("CID:") + cid;
    if (hub)
        text += QLatin1Char('@') + *hub;
    return text;
}
