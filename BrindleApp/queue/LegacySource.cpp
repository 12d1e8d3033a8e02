/*
 * Reads and writes keys that stand in for a nickname when just a client identifier is known, with
 * an optional hub after it. Parsing goes through make, which rejects a bad identifier but merely
 * drops a bad hub.
 */
#include "BrindleApp/queue/LegacySource.h"

#include "BrindleApp/foundation/TigerBase32.h"

#include <QChar>
#include <QList>

namespace {
bool unusableHubCharacter(char32_t c)
{
    return QChar::isSpace(c) || c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029 || c == U'$' || c == U'|' ||
           c == U'<' || c == U'>';
}
}

std::optional<LegacySource> LegacySource::make(const QString &cid, const std::optional<QString> &hub)
{
    if (!TigerBase32::decode(cid))
        return std::nullopt;
    QString h = hub.value_or(QString());
    // A bracketed list is cut to its first item: "[one,two]" becomes "one".
    if (h.startsWith(QLatin1Char('['))) {
        h = h.mid(1);
        const qsizetype end = [&] {
            for (qsizetype i = 0; i < h.size(); ++i)
                if (h.at(i) == QLatin1Char(',') || h.at(i) == QLatin1Char(']'))
                    return i;
            return h.size();
        }();
        h.truncate(end);
    }
    // Counts the bytes of the finished key: 4 for the prefix, the identifier, 1 for the at sign,
    // then the hub.
    bool unusable = 4 + cid.toUtf8().size() + 1 + h.toUtf8().size() > maximumKeyBytes;
    for (const char32_t c : h.toUcs4())
        unusable = unusable || unusableHubCharacter(c);
    if (unusable || h.isEmpty())
        return LegacySource{cid, std::nullopt};
    return LegacySource{cid, h};
}

std::optional<LegacySource> LegacySource::fromKey(const QString &key)
{
    static const QString prefix = QStringLiteral("CID:");
    if (!key.startsWith(prefix))
        return std::nullopt;
    const QString rest = key.mid(prefix.size());
    // A shorter text ends up here whole, leaving nothing after it, and make decides whether it
    // decodes.
    const QString cid = rest.left(39);
    const QString after = rest.mid(cid.size());
    if (after.isEmpty())
        return make(cid, std::nullopt);
    if (after.front() != QLatin1Char('@'))
        return std::nullopt;
    return make(cid, after.mid(1));
}

QString LegacySource::key() const
{
    QString text = QStringLiteral("CID:") + cid;
    if (hub && !hub->isEmpty())
        text += QLatin1Char('@') + *hub;
    return text;
}
