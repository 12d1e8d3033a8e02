/*
 * Turns a favourite user into a JSON object and back. Reading is all or nothing: one missing or
 * wrongly typed required field refuses the whole record, while unknown keys are ignored. Dates
 * travel as seconds in both directions, so toJson and fromJson must change together.
 */
#include "BrindleApp/hubdirectory/FavoriteUser.h"

#include <cmath>

namespace {
double seconds(const QDateTime &t) { return double(t.toMSecsSinceEpoch()) / 1000.0; }

std::optional<QDateTime> date(const QJsonValue &v)
{
    // The bound is in seconds: 1e13 times 1000 is 1e16, well inside qint64, so the conversion
    // below cannot overflow.
    if (!v.isDouble() || !std::isfinite(v.toDouble()) || std::fabs(v.toDouble()) > 1.0e13)
        return std::nullopt;
    // Rounded, not cut: 1.005 times 1000 lands just under 1005, and truncation would lose a
    // millisecond.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(v.toDouble() * 1000.0)), Qt::UTC);
}
}

QJsonObject FavoriteUser::toJson() const
{
    QJsonObject o{{QStringLiteral("nick"), nick},
                  {QStringLiteral("hub"), hub},
                  {QStringLiteral("hubName"), hubName},
                  {QStringLiteral("description"), description},
                  {QStringLiteral("grantsSlot"), grantsSlot},
                  {QStringLiteral("added"), seconds(added)}};
    if (lastSeen)
        o.insert(QStringLiteral("lastSeen"), seconds(*lastSeen));
    return o;
}

std::optional<FavoriteUser> FavoriteUser::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    FavoriteUser u;
    for (const auto &[key, field] : {std::pair{"nick", &u.nick}, std::pair{"hub", &u.hub},
                                     std::pair{"hubName", &u.hubName}, std::pair{"description", &u.description}}) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isString())
            return std::nullopt;
        *field = v.toString();
    }
    const QJsonValue slot = o.value(QStringLiteral("grantsSlot"));
    const auto added = date(o.value(QStringLiteral("added")));
    if (!slot.isBool() || !added)
        return std::nullopt;
    u.grantsSlot = slot.toBool();
    u.added = *added;
    const QJsonValue seen = o.value(QStringLiteral("lastSeen"));
    // Missing or null leaves lastSeen empty; any other value must be a date.
    if (!seen.isUndefined() && !seen.isNull()) {
        u.lastSeen = date(seen);
        if (!u.lastSeen)
            return std::nullopt;
    }
    return u;
}
