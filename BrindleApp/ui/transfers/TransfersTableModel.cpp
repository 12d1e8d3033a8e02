#include "BrindleApp/ui/transfers/TransfersTableModel.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/ui/transfers/TransferProgressCell.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QPalette>
#include <QStyle>

namespace {

constexpr SectionParts::Column columnTable[] = {
    {"folder", 90, 170}, {"name", 140, 200}, {"user", 80, 110}, {"status", 110, 180}, {"progress", 80, 190},
    {"speed", 55, 70},   {"remaining", 50, 60}, {"size", 55, 65}, {"slots", 85, 100}, {"hub", 60, 90},
};

} // namespace

QStringList TransfersTableModel::columnIDs() { return SectionParts::ids(columnTable); }

std::span<const SectionParts::Column> TransfersTableModel::columns() { return columnTable; }

QString TransfersTableModel::columnTitle(const QString &id) { return SectionParts::title(id); }

void TransfersTableModel::setRows(TransfersSection::Rows rows, const QSet<QString> &expanded)
{
    const bool sameShape = rows.size() == m_rows.size()
                           && std::equal(rows.begin(), rows.end(), m_rows.begin(),
                                         [](const TransferRow &a, const TransferRow &b) { return a.id == b.id; });
    if (sameShape) {
        const bool same = rows == m_rows && expanded == m_expanded;
        m_rows = std::move(rows);
        m_expanded = expanded;
        if (!same && !m_rows.empty())
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    m_expanded = expanded;
    endResetModel();
}

int TransfersTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TransfersTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(std::size(columnTable));
}

QVariant TransfersTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return SectionParts::header(columnTable, section, orientation, role);
}

void TransfersTableModel::retitle() { emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1); }

QVariant TransfersTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TransferRow &row = m_rows[size_t(index.row())];
    const QString id = QString::fromLatin1(columnTable[index.column()].id);
    const QColor dim = QApplication::palette().color(QPalette::PlaceholderText);
    switch (role) {
    case rowIdRole:
        return row.id;
    case depthRole:
        return row.isConnection() ? 1 : 0;
    case expandableRole:
        return !row.isConnection() && row.children && !row.children->empty();
    case expandedRole:
        return m_expanded.contains(row.id);
    case TransferProgressCell::doneRole:
        return row.done;
    case TransferProgressCell::totalRole:
        return row.total;
    default:
        break;
    }
    if (role == Qt::DisplayRole) {
        if (id == QStringLiteral("folder"))
            return row.folder.isEmpty() ? QStringLiteral("—") : row.folder;
        if (id == QStringLiteral("name"))
            return row.name;
        if (id == QStringLiteral("user"))
            return row.user;
        if (id == QStringLiteral("status"))
            return row.compactStatus();
        if (id == QStringLiteral("speed"))
            return TransferFormat::speed(row.speed);
        if (id == QStringLiteral("remaining"))
            return TransfersSection::timeLeftText(row);
        if (id == QStringLiteral("size"))
            return row.total >= 1 ? FileSize::text(row.total) : QStringLiteral("—");
        if (id == QStringLiteral("slots"))
            return row.slotsText;
        if (id == QStringLiteral("hub"))
            return row.hub;
        return {};
    }
    if (role == Qt::ToolTipRole) {
        if (id == QStringLiteral("folder"))
            return row.folder.isEmpty() ? L10n::tr(ru("Папка неизвестна")) : row.folder;
        if (id == QStringLiteral("name"))
            return row.folder.isEmpty() ? row.name : QDir(row.folder).filePath(row.name);
        if (id == QStringLiteral("user")) {
            if (!row.secure)
                return row.user;
            return *row.secure ? L10n::tr(ru("{0}: соединение зашифровано", row.user))
                               : L10n::tr(ru("{0}: соединение без шифрования", row.user));
        }
        if (id == QStringLiteral("status"))
            return row.statusHelp();
        if (id == QStringLiteral("progress"))
            return TransferProgressText::help(row.done, row.total);
        if (id == QStringLiteral("slots"))
            return row.slotsHelp;
        if (id == QStringLiteral("hub"))
            return row.hub;
        return {};
    }
    if (role == Qt::DecorationRole) {
        if (id == QStringLiteral("name")) {
            if (row.isWaiting())
                return QIcon::fromTheme(QStringLiteral("appointment-soon"), QIcon::fromTheme(QStringLiteral("alarm-symbolic")));
            if (row.isConnection())
                return QIcon::fromTheme(QStringLiteral("user-identity"), QIcon::fromTheme(QStringLiteral("avatar-default")));
            QStyle *style = QApplication::style();
            return row.isUpload() ? QIcon::fromTheme(QStringLiteral("go-up"), style->standardIcon(QStyle::SP_ArrowUp))
                                  : QIcon::fromTheme(QStringLiteral("go-down"), style->standardIcon(QStyle::SP_ArrowDown));
        }
        if (id == QStringLiteral("user") && row.secure == true)
            return QIcon::fromTheme(QStringLiteral("changes-prevent"), QIcon::fromTheme(QStringLiteral("security-high")));
        return {};
    }
    if (role == Qt::AccessibleTextRole && id == QStringLiteral("progress"))
        return TransferProgressText::text(row.done, row.total);
    if (role == Qt::ForegroundRole) {
        if (id == QStringLiteral("folder") || id == QStringLiteral("remaining") || id == QStringLiteral("slots")
            || id == QStringLiteral("hub") || (id == QStringLiteral("name") && row.isWaiting()))
            return dim;
        return {};
    }
    if (role == Qt::FontRole && (id == QStringLiteral("speed") || id == QStringLiteral("remaining")
                                 || id == QStringLiteral("size")))
        return tabular(QApplication::font());
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignVCenter | Qt::AlignLeft);
    return {};
}
