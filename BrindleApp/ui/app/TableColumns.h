#pragma once
// Tables name their columns by stable identifiers ("nick", "name", "size"), not by position or
// title: a model answers headerData(section, Qt::Horizontal, TableColumns::idRole) with the
// column's identifier. The header helpers (layout, widths, retitling) read it from there.
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QString>

namespace TableColumns {
inline constexpr int idRole = Qt::UserRole + 0x4b58;

inline QString id(const QHeaderView *header, int logical)
{
    const QAbstractItemModel *model = header ? header->model() : nullptr;
    return model ? model->headerData(logical, header->orientation(), idRole).toString() : QString();
}

// The logical index of the column `id`, or -1.
inline int logicalIndex(const QHeaderView *header, const QString &id)
{
    for (int i = 0; header && i < header->count(); ++i) {
        if (TableColumns::id(header, i) == id)
            return i;
    }
    return -1;
}

inline QString title(const QHeaderView *header, int logical)
{
    const QAbstractItemModel *model = header ? header->model() : nullptr;
    return model ? model->headerData(logical, header->orientation(), Qt::DisplayRole).toString() : QString();
}
}

namespace TableEditing {
// The row whose cell editor has the focus, or -1 (a view's own editing state is not public).
inline int editingRow(const QAbstractItemView *view)
{
    const QWidget *focus = QApplication::focusWidget();
    if (!view || !focus || focus == view->viewport() || !view->viewport()->isAncestorOf(focus))
        return -1;
    return view->currentIndex().row();
}
}
