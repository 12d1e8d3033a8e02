/*
 * A language change runs refresh(), which works in a fixed order: column titles, then m_extra,
 * then a dataChanged signal for the rows on screen. The later returns skip only the row step, so
 * an empty table still gets its titles and its extra work. The model's contents are not altered by
 * that signal; it only makes the view ask for them again.
 */
#include "BrindleApp/ui/app/NativeTableLocalization.h"

#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/ui/app/TableColumns.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QTableView>
#include <QTreeView>

NativeTableLocalization::NativeTableLocalization(QAbstractItemView *view, LanguageSelection &selection,
                                                 std::function<QHash<QString, QString>()> titles, std::function<void()> extra,
                                                 QObject *parent)
    : QObject(parent), m_view(view), m_titles(std::move(titles)), m_extra(std::move(extra))
{
    connect(&selection, &LanguageSelection::languageDidChange, this, &NativeTableLocalization::refresh);
}

void NativeTableLocalization::refresh()
{
    if (!m_view || !m_view->model())
        return;
    QAbstractItemModel *model = m_view->model();
    QHeaderView *header = nullptr;
    // The two view classes name their horizontal header differently; another kind of view leaves
    // it null and skips the titles.
    if (auto *table = qobject_cast<QTableView *>(m_view.data()))
        header = table->horizontalHeader();
    else if (auto *tree = qobject_cast<QTreeView *>(m_view.data()))
        header = tree->header();
    if (header) {
        const QHash<QString, QString> titles = m_titles ? m_titles() : QHash<QString, QString>();
        for (int i = 0; i < header->count(); ++i) {
            const auto title = titles.find(TableColumns::id(header, i));
            if (title == titles.end() || model->headerData(i, Qt::Horizontal).toString() == *title)
                continue;
            // Models that look their titles up afresh refuse the write; they only need the nudge.
            if (!model->setHeaderData(i, Qt::Horizontal, *title))
                emit model->headerDataChanged(Qt::Horizontal, i, i);
        }
    }
    if (m_extra)
        m_extra();

    const int rows = model->rowCount(m_view->rootIndex());
    const int columns = model->columnCount(m_view->rootIndex());
    if (rows == 0 || columns == 0)
        return;
    const QRect visible = m_view->viewport()->rect();
    const QModelIndex top = m_view->indexAt(visible.topLeft());
    if (!top.isValid())
        return;
    QModelIndex bottom = m_view->indexAt(QPoint(visible.left(), visible.bottom()));
    const int first = top.row();
    // No item at the lower edge means the rows end above it, so the range runs to the last row: 5
    // rows in a tall view give 0 to 4.
    const int last = bottom.isValid() ? bottom.row() : rows - 1;
    // The row being edited is left out, so the edit in progress stays as typed.
    const int editing = TableEditing::editingRow(m_view);
    // The check drops empty ranges, which arise when the edited row is the first or last visible
    // one.
    auto reload = [&](int from, int to) {
        if (from <= to)
            emit model->dataChanged(model->index(from, 0, m_view->rootIndex()), model->index(to, columns - 1, m_view->rootIndex()));
    };
    // With rows 3 to 9 visible and row 5 edited, 3 to 4 and 6 to 9 are redrawn. With row 3 edited,
    // the first call gets 3 to 2 and does nothing.
    if (editing >= first && editing <= last) {
        reload(first, editing - 1);
        reload(editing + 1, last);
    } else {
        reload(first, last);
    }
}
