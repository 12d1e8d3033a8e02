#pragma once
// A read-only table model over rows the view rebuilds itself: each column is an identifier, a
// title source and a cell function. The hub tables are small (favourites, at most a thousand;
// public lists, tens of thousands), so a change replaces the rows in one reset.
#include "BrindleApp/ui/app/TableColumns.h"

#include <QAbstractTableModel>

#include <functional>
#include <vector>

class HubTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Column {
        QString id;
        std::function<QString()> title;
        // The cell of one row for a role (display, tooltip, foreground, font, alignment, check state).
        std::function<QVariant(int row, int role)> cell;
    };

    explicit HubTableModel(std::vector<Column> columns, QObject *parent = nullptr);

    void setRowCount(int rows);
    // The rows changed in place (states, counts): every cell is asked again.
    void refresh();
    const Column &column(int index) const { return m_columns.at(std::size_t(index)); }
    int columnOf(const QString &id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

    // A check box cell was toggled by the user.
    std::function<void(int row, int column, bool on)> toggled;

private:
    std::vector<Column> m_columns;
    int m_rows = 0;
};

// The order of text columns: case-insensitive, digit runs by value, in the interface language.
namespace HubTableSort {
int compare(const QString &a, const QString &b);
}

class NativeTableColumnLayout;
class QTableView;
class TableColumnWidthMemory;
class UserDefaults;

// The one look of the hub tables: whole rows selected, no editing, no grid, one line a row,
// left-aligned movable headers, a row menu, and the first widths of the columns.
namespace HubTables {
QTableView *make(QWidget *parent, const QString &id, QAbstractItemModel *model, QAbstractItemView::SelectionMode mode,
                 std::initializer_list<int> widths);
// The stored column layout under `key` ("hub" is never hidden), with the columns' least widths,
// and the columns of one fixed width, which the user cannot resize.
NativeTableColumnLayout *layout(QTableView *table, const QString &key, UserDefaults &defaults,
                                std::initializer_list<std::pair<const char *, int>> minimumWidths,
                                std::initializer_list<std::pair<const char *, int>> fixedWidths = {});
// The columns' widths kept under `widthsKey` too, each by its width identifier (a column's own
// identifier, or the one `widthIDs` gives it), the column found by its title. Attach after
// layout(): the widths it keeps come back over those of the layout. Widths that only the layout
// under `layoutKey` holds (all an earlier version kept) are carried over the first time.
TableColumnWidthMemory *widths(QTableView *table, const HubTableModel &model, const QString &layoutKey,
                               const QString &widthsKey, UserDefaults &defaults,
                               std::initializer_list<std::pair<const char *, const char *>> widthIDs = {});
}
