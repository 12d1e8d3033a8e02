/*
 * Serves table views with rows that live with an owner: the model holds only the row keys and the
 * columns, and asks a column's cell function for a row's text, tone and help when a view wants
 * them. Cells are read by row number, so the owner's rows have to match the keys in count and
 * order. The free functions at the end set the look of such tables and put text on the clipboard.
 */
#include "BrindleApp/ui/sharing/SharingTableModel.h"

#include "BrindleApp/ui/app/TableColumns.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

SharingTableModel::SharingTableModel(QList<Column> columns, QObject *parent)
    : QAbstractTableModel(parent), m_columns(std::move(columns))
{
}

// The owner updates its own rows before calling this, because both the repaint and the reset make
// views read the cells again.
void SharingTableModel::setKeys(const QList<QVariant> &keys)
{
    // The comparison covers order too: going from keys [a, b] to [b, a] counts as a change and
    // resets the model.
    if (keys == m_keys) {
        if (!m_keys.isEmpty())
            emit dataChanged(index(0, 0), index(int(m_keys.size()) - 1, int(m_columns.size()) - 1));
        return;
    }
    beginResetModel();
    m_keys = keys;
    endResetModel();
}

// Titles and cell texts are not cached, so announcing a change is enough to have them looked up
// again.
void SharingTableModel::retitle()
{
    emit headerDataChanged(Qt::Horizontal, 0, int(m_columns.size()) - 1);
    if (!m_keys.isEmpty())
        emit dataChanged(index(0, 0), index(int(m_keys.size()) - 1, int(m_columns.size()) - 1));
}

int SharingTableModel::columnOf(const QString &id) const
{
    for (int i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].id == id)
            return i;
    }
    return -1;
}

int SharingTableModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_keys.size()); }
int SharingTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_columns.size()); }

QVariant SharingTableModel::data(const QModelIndex &index, int role) const
{
    // The row is checked against the keys, not the owner's rows, so a key without a row behind it
    // would still reach the cell function.
    if (!index.isValid() || index.row() >= m_keys.size() || index.column() >= m_columns.size())
        return {};
    if (role == keyRole)
        return m_keys[index.row()];
    // Other roles, such as font or size hint, leave here before a cell is built for nothing.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::ForegroundRole && role != toneRole)
        return {};
    const SharingText cell = m_columns[index.column()].cell(index.row());
    switch (role) {
    case Qt::DisplayRole: return cell.text;
    case Qt::ToolTipRole: return cell.help.isEmpty() ? QVariant() : QVariant(cell.help);
    case toneRole: return int(cell.tone);
    default: break;
    }
    // Only Qt::ForegroundRole gets this far. A primary tone falls through to an empty value, which
    // leaves the view its normal text colour.
    if (cell.tone == SharingTone::failure)
        return QColor(Qt::red);
    if (cell.tone == SharingTone::secondary)
        return QGuiApplication::palette().color(QPalette::PlaceholderText);
    return {};
}

QVariant SharingTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return {};
    if (role == TableColumns::idRole)
        return m_columns[section].id;
    if (role == Qt::DisplayRole)
        return m_columns[section].title();
    return {};
}

#include <QClipboard>
#include <QHeaderView>
#include <QTableView>

void sharingCopy(const QString &text)
{
    if (text.isEmpty())
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void styleSharingTable(QTableView *view)
{
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->setTextElideMode(Qt::ElideRight);
    view->verticalHeader()->hide();
    // The row height follows the font: a text height of 16 gives rows of 24 pixels.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 8);
    view->horizontalHeader()->setHighlightSections(false);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view->horizontalHeader()->setStretchLastSection(true);
    // With this policy the view only emits customContextMenuRequested; the menu itself is up to
    // whoever connects to it.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setFrameShape(QFrame::NoFrame);
}

void stripeSharingTable(QTableView *view, bool rows) { view->setAlternatingRowColors(rows); }

QFrame *sharingDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}
