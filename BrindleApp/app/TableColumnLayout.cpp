/*
 * Turns a table's column layout into JSON and back, and works out how to put a stored layout onto
 * the columns the table has now. decode() feeds restorePlan(), whose steps are in display order
 * and are meant to be applied from first to last. Columns missing from the stored layout get no
 * step and are absent from savedIDs, which lets the caller tell them apart.
 */
#include "BrindleApp/app/TableColumnLayout.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace TableColumnLayout {

std::optional<QList<Column>> decode(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QList<Column> columns;
    const QJsonArray array = doc.array();
    columns.reserve(array.size());
    for (const QJsonValue &v : array) {
        if (!v.isObject())
            return std::nullopt;
        const QJsonObject o = v.toObject();
        const QJsonValue id = o.value(QLatin1String("id"));
        const QJsonValue width = o.value(QLatin1String("width"));
        const QJsonValue hidden = o.value(QLatin1String("hidden"));
        // One bad entry rejects the whole layout, so a caller never gets part of one.
        if (!id.isString() || !width.isDouble() || !hidden.isBool())
            return std::nullopt;
        columns.append({id.toString(), width.toDouble(), hidden.toBool()});
    }
    return columns;
}

std::optional<QByteArray> encode(const QList<Column> &columns)
{
    QJsonArray array;
    for (const Column &c : columns) {
        // JSON has no way to write infinity or NaN, and decode() would refuse the layout for lack
        // of a number.
        if (!std::isfinite(c.width))
            return std::nullopt;
        QJsonObject o;
        o.insert(QLatin1String("id"), c.id);
        o.insert(QLatin1String("width"), c.width);
        o.insert(QLatin1String("hidden"), c.hidden);
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

Plan restorePlan(const QList<Column> &stored, const QList<Bounds> &columns, const QString &primary)
{
    Plan plan;
    int position = 0;
    for (const Column &c : stored) {
        // The first of several entries with the same id wins. Stored a, x, b, a on a table with a
        // and b gives a position 0 and b position 1.
        if (plan.savedIDs.contains(c.id))
            continue;
        const auto bounds = std::find_if(columns.begin(), columns.end(), [&](const Bounds &b) { return b.id == c.id; });
        if (bounds == columns.end())
            continue;
        plan.savedIDs.insert(c.id);
        Step step{c.id, position, std::nullopt, c.hidden && c.id != primary};
        // A stored 280 with bounds 40 to 200 becomes 200. A width that is not finite leaves the
        // step without one, but the column is still placed.
        if (std::isfinite(c.width))
            step.width = std::max(bounds->minimum, std::min(bounds->maximum, c.width));
        plan.steps.append(step);
        ++position;
    }
    return plan;
}

double filledNameWidth(double nameWidth, double visibleWidths, double available)
{
    // A name column of 200 in a sum of 500 grows to 320 when 620 is available, and stays 200 when
    // 450 is.
    const double remainder = available - visibleWidths;
    return nameWidth + (remainder > 0 ? remainder : 0);
}
}
