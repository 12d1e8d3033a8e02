#pragma once
// Reading the JSON forms of the share's records: integers must be whole numbers, never
// fractions or texts.
#include <QJsonValue>

#include <optional>

namespace sharejson {
inline std::optional<qint64> integer(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    // Two different fallbacks tell a whole number from a fraction or an out-of-range value.
    const qint64 a = v.toInteger(0);
    const qint64 b = v.toInteger(1);
    if (a != b)
        return std::nullopt;
    return a;
}
}
