#pragma once
// Remembered column widths of a table: a dictionary stable column identifier -> width in points
// under "table.<name>.widths.v1". Saving merges into what is stored, so the widths of hidden
// columns and of columns other views of the same key do not show survive.
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace TableColumnWidths {

// The stored width of `id`: only a finite number greater than 0 counts.
std::optional<double> stored(const QVariantMap &widths, const QString &id);

struct Visible {
    QString id;
    double width = 0;
};
// `stored` with the entries of `visible` added or replaced; widths that are not finite numbers
// above 0 are left out, and nothing is ever removed.
QVariantMap merged(QVariantMap stored, const QList<Visible> &visible);

// The identifier whose title equals `title` exactly; the first one in `titles`' order when two
// share one title.
std::optional<QString> idForTitle(const QList<std::pair<QString, QString>> &titles, const QString &title);
}
