#include "BrindleApp/hubdirectory/PublicHubEntry.h"

#include "BrindleApp/hublink/HubAddress.h"

#include <cmath>

std::optional<HubTextEncoding> PublicHubEntry::connectionEncoding() const
{
    const auto parsed = HubAddress::validating(address);
    if (!parsed)
        return std::nullopt;
    if (isADC(parsed->scheme()))
        return HubTextEncoding::utf8;
    if (!encoding)
        return HubTextEncoding::windows1251;
    QString text = encoding->toLower();
    text.remove(u'-');
    if (text.isEmpty() || text == u"cp1251" || text == u"windows1251")
        return HubTextEncoding::windows1251;
    if (text == u"utf8")
        return HubTextEncoding::utf8;
    if (text == u"cp1252" || text == u"windows1252")
        return HubTextEncoding::windows1252;
    return std::nullopt;
}

QJsonObject PublicHubEntry::toJson() const
{
    QJsonObject o{{QStringLiteral("address"), address}, {QStringLiteral("name"), name},
                  {QStringLiteral("description"), description}, {QStringLiteral("country"), country},
                  {QStringLiteral("users"), users}, {QStringLiteral("sharedBytes"), sharedBytes}};
    if (encoding)
        o.insert(QStringLiteral("encoding"), *encoding);
    return o;
}

std::optional<PublicHubEntry> PublicHubEntry::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto integer = [&o](const char *key) -> std::optional<qint64> {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isDouble())
            return std::nullopt;
        const double d = v.toDouble();
        if (std::trunc(d) != d || std::fabs(d) > 9.2e18)
            return std::nullopt;
        return v.toInteger();
    };
    PublicHubEntry e;
    for (const auto &[key, field] : {std::pair{"address", &e.address}, std::pair{"name", &e.name},
                                     std::pair{"description", &e.description}, std::pair{"country", &e.country}}) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isString())
            return std::nullopt;
        *field = v.toString();
    }
    const auto users = integer("users");
    const auto shared = integer("sharedBytes");
    if (!users || !shared)
        return std::nullopt;
    e.users = *users;
    e.sharedBytes = *shared;
    const QJsonValue enc = o.value(QStringLiteral("encoding"));
    if (enc.isString())
        e.encoding = enc.toString();
    else if (!enc.isUndefined() && !enc.isNull())
        return std::nullopt;
    return e;
}
