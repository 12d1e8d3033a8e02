/*
 * Reads and merges remembered widths under one rule: a width counts when it is finite and above 0,
 * so bad values are neither returned nor written.
 */
#include "BrindleApp/app/TableColumnWidths.h"

#include <cmath>

namespace TableColumnWidths {

std::optional<double> stored(const QVariantMap &widths, const QString &id)
{
    const QVariant v = widths.value(id);
    // Only real numbers pass: a string such as "120" is not converted, and a missing id gives an
    // invalid value, which ends in the default branch.
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::Int:
        break;
    default:
        return std::nullopt;
    }
    const double w = v.toDouble();
    if (!std::isfinite(w) || w <= 0)
        return std::nullopt;
    return w;
}

QVariantMap merged(QVariantMap stored, const QList<Visible> &visible)
{
    for (const Visible &v : visible) {
        if (std::isfinite(v.width) && v.width > 0)
            stored.insert(v.id, v.width);
    }
    return stored;
}

std::optional<QString> idForTitle(const QList<std::pair<QString, QString>> &titles, const QString &title)
{
    for (const auto &[id, t] : titles) {
        if (t == title)
            return id;
    }
    return std::nullopt;
}
}
