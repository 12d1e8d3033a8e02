#pragma once
// The stored column layout of one table: its columns in display order with width and hidden
// flag, kept as UTF-8 JSON bytes under "table.<name>.columns.v1", for example
//   [{"id":"name","width":280,"hidden":false},{"id":"size","width":90,"hidden":true}]
// This is the part without widgets: reading, writing, and the plan that puts a stored layout
// onto the columns a table has now.
#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace TableColumnLayout {

struct Column {
    QString id;
    double width = 0;
    bool hidden = false;
    friend bool operator==(const Column &, const Column &) = default;
};

// What the table has now: a column's identifier and the width bounds it accepts.
struct Bounds {
    QString id;
    double minimum = 0;
    double maximum = 0;
};

// One column to put into place: move it to `position`, give it `width` when there is one, and
// show or hide it.
struct Step {
    QString id;
    int position = 0;
    std::optional<double> width;
    bool hidden = false;
    friend bool operator==(const Step &, const Step &) = default;
};

struct Plan {
    QList<Step> steps;
    QSet<QString> savedIDs; // the stored entries that matched a column of the table
};

// The stored columns, or nothing when the bytes are not a JSON array of objects that each have
// a string "id", a number "width" and a Boolean "hidden" (members in any order).
std::optional<QList<Column>> decode(const QByteArray &json);
// The JSON bytes of `columns`, or nothing when a width is not a finite number.
std::optional<QByteArray> encode(const QList<Column> &columns);

// How to apply `stored` to a table whose columns are `columns`: repeated entries and entries the
// table no longer has are skipped (they take no position), widths are clamped to the column's
// bounds, and `primary` is never hidden.
Plan restorePlan(const QList<Column> &stored, const QList<Bounds> &columns, const QString &primary);

// The width the "name" column must have so that the visible columns fill `available`; the
// column never shrinks. `visibleWidths` is the sum over the visible columns (with any spacing).
double filledNameWidth(double nameWidth, double visibleWidths, double available);
}
