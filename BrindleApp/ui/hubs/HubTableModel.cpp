/*
 * Serves table cells by calling functions the view supplies, and sets up the hub tables around
 * that model. The model stores a row count and the columns but no row data, so the view must keep
 * its own rows in step with setRowCount(). For a table, make() comes first, then layout() restores
 * the stored columns, and widths() attaches last. Objects made for a table have it as their parent
 * and go with it.
 */
#include "BrindleApp/ui/hubs/HubTableModel.h"

#include "BrindleApp/foundation/NameOrder.h"

HubTableModel::HubTableModel(std::vector<Column> columns, QObject *parent)
    : QAbstractTableModel(parent), m_columns(std::move(columns))
{
}

// The view must have replaced its rows before this call, since cells are asked for by row number
// as soon as the reset ends. A reset also drops the selection, which the view has to restore
// itself.
void HubTableModel::setRowCount(int rows)
{
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

void HubTableModel::refresh()
{
    // With no rows there is no last index to name, so the signal is skipped.
    if (m_rows > 0)
        emit dataChanged(index(0, 0), index(m_rows - 1, columnCount() - 1));
    // Titles come from functions, so asking for them again is enough to show them in a new
    // language.
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

// Gives -1 for an unknown identifier; widths() uses this to drop stored columns the table does not
// have.
int HubTableModel::columnOf(const QString &id) const
{
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].id == id)
            return int(i);
    }
    return -1;
}

// The table is flat: a valid parent is a cell, and cells have no children.
int HubTableModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_rows; }

int HubTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_columns.size()); }

QVariant HubTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows || index.column() >= columnCount())
        return {};
    // The range is checked above, so cell functions may index their rows without a test of their
    // own, as long as the row count matches those rows.
    return m_columns[std::size_t(index.column())].cell(index.row(), role);
}

QVariant HubTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    const Column &c = m_columns[std::size_t(section)];
    if (role == TableColumns::idRole)
        return c.id;
    if (role == Qt::DisplayRole)
        return c.title();
    return {};
}

Qt::ItemFlags HubTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    const QVariant check = data(index, Qt::CheckStateRole);
    // A check cell answering true for Qt::UserRole is shown but cannot be changed.
    if (check.isValid() && !data(index, Qt::UserRole).toBool())
        f |= Qt::ItemIsUserCheckable;
    return f;
}

// Stores nothing: the toggle goes to the callback, and the view changes its own data and calls
// refresh(). With no callback set the edit is refused. Qt::PartiallyChecked counts as off.
bool HubTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || !toggled)
        return false;
    toggled(index.row(), index.column(), value.toInt() == Qt::Checked);
    return true;
}

int HubTableSort::compare(const QString &a, const QString &b)
{
    return NameOrder::compare(a, b);
}

#include "BrindleApp/app/TableColumnLayout.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/app/TableColumnWidthMemory.h"

#include <QHash>
#include <QHeaderView>
#include <QTableView>

QTableView *HubTables::make(QWidget *parent, const QString &id, QAbstractItemModel *model,
                            QAbstractItemView::SelectionMode mode, std::initializer_list<int> widths)
{
    auto *table = new QTableView(parent);
    table->setObjectName(id);
    // The model must be set before the widths below, because header sections exist only once there
    // are columns.
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(mode);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideMiddle);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView *header = table->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionsMovable(true);
    // The last visible column fills the space left over, so its width need not be the one given.
    header->setStretchLastSection(true);
    int column = 0;
    // Widths go by logical column from the left; columns beyond the end of the list keep the
    // header's default.
    for (int width : widths)
        header->resizeSection(column++, width);
    return table;
}

NativeTableColumnLayout *HubTables::layout(QTableView *table, const QString &key, UserDefaults &defaults,
                                           std::initializer_list<std::pair<const char *, int>> minimumWidths,
                                           std::initializer_list<std::pair<const char *, int>> fixedWidths)
{
    QHeaderView *header = table->horizontalHeader();
    auto *layout = new NativeTableColumnLayout(header, key, QStringLiteral("hub"), defaults, true, table);
    // Identifiers are read as UTF-8 because some contain Cyrillic letters.
    for (const auto &[id, width] : minimumWidths)
        layout->setBounds(QString::fromUtf8(id), width, 100000);
    // A stored width of a fixed column comes back as the fixed width.
    for (const auto &[id, width] : fixedWidths)
        layout->setBounds(QString::fromUtf8(id), width, width);
    // Comes after the bounds, so they are already set when the stored widths are read back.
    layout->restore();
    return layout;
}

TableColumnWidthMemory *HubTables::widths(QTableView *table, const HubTableModel &model, const QString &layoutKey,
                                          const QString &widthsKey, UserDefaults &defaults,
                                          std::initializer_list<std::pair<const char *, const char *>> widthIDs)
{
    // Maps a column identifier to its width identifier. A column not listed stands for itself,
    // through the default in value(c.id, c.id).
    QHash<QString, QString> renamed;
    for (const auto &[id, widthID] : widthIDs)
        renamed.insert(QString::fromUtf8(id), QString::fromUtf8(widthID));
    // Runs while the widths key does not exist. A stored layout with hub at 300 and a column the
    // model lacks at 90 gives {hub: 300}. If nothing can be carried, nothing is written, so the
    // next start tries again.
    if (!defaults.contains(widthsKey)) {
        QVariantMap carried;
        if (const std::optional<QByteArray> stored = defaults.data(layoutKey))
            if (const auto columns = TableColumnLayout::decode(*stored))
                for (const TableColumnLayout::Column &c : *columns)
                    if (c.width > 0 && model.columnOf(c.id) >= 0)
                        carried.insert(renamed.value(c.id, c.id), c.width);
        if (!carried.isEmpty())
            defaults.set(widthsKey, carried);
    }
    TableColumnWidthConfiguration configuration{widthsKey, {}};
    // Pairs each width identifier with the title the column has at this moment, in column order.
    for (int i = 0; i < model.columnCount(); ++i)
        configuration.titles.append({renamed.value(model.column(i).id, model.column(i).id), model.column(i).title()});
    return new TableColumnWidthMemory(table->horizontalHeader(), configuration, defaults, table);
}
