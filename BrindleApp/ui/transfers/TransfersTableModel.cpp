#include "BrindleApp/ui/transfers/TransfersTableModel.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/ui/transfers/TransferProgressCell.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QPalette>
#include <QStyle>

#include <algorithm>
#include <bit>

namespace {

constexpr SectionParts::Column columnTable[] = {
    {"folder", 90, 170}, {"name", 140, 200}, {"user", 80, 110}, {"status", 110, 180}, {"progress", 80, 190},
    {"speed", 55, 70},   {"remaining", 50, 60}, {"size", 55, 65}, {"slots", 85, 100}, {"hub", 60, 90},
};

// The columns by their place in `columnTable`.
enum class TransferColumn { folder, name, user, status, progress, speed, remaining, size, freeSlots, hub }; // ("slots" is a Qt keyword)
static_assert(std::size(columnTable) == size_t(TransferColumn::hub) + 1);

} // namespace

QStringList TransfersTableModel::columnIDs() { return SectionParts::ids(columnTable); }

std::span<const SectionParts::Column> TransfersTableModel::columns() { return columnTable; }

QString TransfersTableModel::columnTitle(const QString &id) { return SectionParts::title(id); }

namespace {

// The columns whose text, tip, icon or colour come from what differs between two versions of a
// row, as a bit per column; every column when the row's kind, children or expansion changed
// (those are read in every cell).
constexpr quint32 allColumns = (1u << std::size(columnTable)) - 1;

quint32 changedColumns(const TransferRow &a, const TransferRow &b, bool expansionChanged)
{
    constexpr quint32 all = allColumns;
    if (expansionChanged || a.kind != b.kind || a.children != b.children || a.direction != b.direction)
        return all;
    const auto bit = [](const char *id) {
        for (size_t i = 0; i < std::size(columnTable); ++i)
            if (qstrcmp(columnTable[i].id, id) == 0)
                return 1u << i;
        return 0u;
    };
    quint32 changed = 0;
    if (a.folder != b.folder)
        changed |= bit("folder") | bit("name");
    if (a.name != b.name)
        changed |= bit("name");
    if (a.user != b.user || a.secure != b.secure)
        changed |= bit("user");
    if (a.status != b.status || a.retryText != b.retryText || a.retryOrder != b.retryOrder
        || a.queueOrder != b.queueOrder)
        changed |= bit("status") | bit("remaining");
    if (a.done != b.done || a.total != b.total)
        changed |= bit("progress") | bit("remaining") | bit("size");
    if (a.speed != b.speed)
        changed |= bit("speed") | bit("remaining");
    if (a.slotsText != b.slotsText || a.slotsHelp != b.slotsHelp)
        changed |= bit("slots");
    if (a.hub != b.hub)
        changed |= bit("hub");
    // A field no column is known to read still repaints the whole row rather than none of it.
    return changed != 0 || a == b ? changed : all;
}

} // namespace

void TransfersTableModel::setRows(TransfersSection::Rows rows, const QSet<QString> &expanded)
{
    // Rows that stay keep their place in the view's eyes (selection, current row, scroll), and
    // only the cells that changed are repainted: a reset on every file's start and end repaints
    // the whole table and drops the view's state.
    QHash<QString, int> newAt;
    newAt.reserve(qsizetype(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
        newAt.insert(rows[i].id, int(i));
    if (newAt.size() != qsizetype(rows.size())) {
        // Two rows under one id cannot be told apart: the table starts over.
        beginResetModel();
        m_rows = std::move(rows);
        m_expanded = expanded;
        endResetModel();
        return;
    }

    // As many rows as before (one file ended and the next began, or a new order): every place
    // keeps its row in the view's eyes and only the places that show something else are
    // repainted. A table view lays out and repaints all of itself on rows removed, inserted or
    // moved; the persistent indexes (selection, current row) follow their rows by hand instead,
    // and one that was on a row that went is let go.
    if (rows.size() == m_rows.size()) {
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex &i : before) {
            const int at = newAt.value(m_rows[size_t(i.row())].id, -1);
            after.append(at < 0 ? QModelIndex() : index(at, i.column()));
        }
        changePersistentIndexList(before, after);
        const QSet<QString> was = std::exchange(m_expanded, expanded);
        std::vector<std::pair<int, quint32>> changed;
        for (size_t i = 0; i < rows.size(); ++i) {
            const bool expansion = was.contains(rows[i].id) != m_expanded.contains(rows[i].id);
            const quint32 columns = m_rows[i].id != rows[i].id ? allColumns : changedColumns(m_rows[i], rows[i], expansion);
            if (columns)
                changed.emplace_back(int(i), columns);
        }
        m_rows = std::move(rows);
        announce(changed);
        return;
    }

    // Rows that went, from the bottom up, a run at a time.
    for (int end = int(m_rows.size()); end > 0;) {
        if (newAt.contains(m_rows[size_t(end - 1)].id)) {
            --end;
            continue;
        }
        int first = end - 1;
        while (first > 0 && !newAt.contains(m_rows[size_t(first - 1)].id))
            --first;
        beginRemoveRows({}, first, end - 1);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + end);
        endRemoveRows();
        end = first;
    }

    // The rows that stayed, put in their new order when it differs (a sort by a changing value).
    const bool inOrder = std::is_sorted(m_rows.begin(), m_rows.end(), [&](const TransferRow &a, const TransferRow &b) {
        return newAt.value(a.id) < newAt.value(b.id);
    });
    if (!inOrder) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList before = persistentIndexList();
        QList<QString> beforeIDs;
        beforeIDs.reserve(before.size());
        for (const QModelIndex &i : before)
            beforeIDs.append(m_rows[size_t(i.row())].id);
        std::stable_sort(m_rows.begin(), m_rows.end(), [&](const TransferRow &a, const TransferRow &b) {
            return newAt.value(a.id) < newAt.value(b.id);
        });
        QHash<QString, int> keptAt;
        keptAt.reserve(qsizetype(m_rows.size()));
        for (size_t i = 0; i < m_rows.size(); ++i)
            keptAt.insert(m_rows[i].id, int(i));
        QModelIndexList after;
        after.reserve(before.size());
        for (qsizetype k = 0; k < before.size(); ++k)
            after.append(index(keptAt.value(beforeIDs[k]), before[k].column()));
        changePersistentIndexList(before, after);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

    // Rows that came, a run at a time, where the new list has them. The rows that stayed are in
    // the new order now, so every row before `at` is matched and a row that is not is new.
    QSet<QString> stayed;
    stayed.reserve(qsizetype(m_rows.size()));
    for (const TransferRow &r : m_rows)
        stayed.insert(r.id);
    for (size_t at = 0; at < rows.size();) {
        if (stayed.contains(rows[at].id)) {
            ++at;
            continue;
        }
        size_t end = at + 1;
        while (end < rows.size() && !stayed.contains(rows[end].id))
            ++end;
        beginInsertRows({}, int(at), int(end - 1));
        m_rows.insert(m_rows.begin() + qsizetype(at), rows.begin() + qsizetype(at), rows.begin() + qsizetype(end));
        endInsertRows();
        at = end;
    }

    // What changed in the rows that were there before, a row's changed columns at a time.
    const QSet<QString> before = std::exchange(m_expanded, expanded);
    std::vector<std::pair<int, quint32>> changed;
    for (size_t i = 0; i < rows.size(); ++i) {
        const bool expansion = before.contains(rows[i].id) != m_expanded.contains(rows[i].id);
        if (const quint32 columns = changedColumns(m_rows[i], rows[i], expansion))
            changed.emplace_back(int(i), columns);
    }
    m_rows = std::move(rows);
    announce(changed);
}

void TransfersTableModel::announce(const std::vector<std::pair<int, quint32>> &changed)
{
    for (size_t k = 0; k < changed.size();) {
        size_t last = k;
        while (last + 1 < changed.size() && changed[last + 1].first == changed[last].first + 1
               && changed[last + 1].second == changed[k].second)
            ++last;
        const quint32 columns = changed[k].second;
        const int left = std::countr_zero(columns);
        const int right = 31 - std::countl_zero(columns);
        emit dataChanged(index(changed[k].first, left), index(changed[last].first, right));
        k = last + 1;
    }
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

const QIcon &TransfersTableModel::icon(Icon which) const
{
    std::optional<QIcon> &kept = m_icons[size_t(which)];
    if (kept)
        return *kept;
    QStyle *style = QApplication::style();
    switch (which) {
    case Icon::waiting:
        kept = QIcon::fromTheme(QStringLiteral("appointment-soon"), QIcon::fromTheme(QStringLiteral("alarm-symbolic")));
        break;
    case Icon::connection:
        kept = QIcon::fromTheme(QStringLiteral("user-identity"), QIcon::fromTheme(QStringLiteral("avatar-default")));
        break;
    case Icon::upload:
        kept = QIcon::fromTheme(QStringLiteral("go-up"), style->standardIcon(QStyle::SP_ArrowUp));
        break;
    case Icon::download:
        kept = QIcon::fromTheme(QStringLiteral("go-down"), style->standardIcon(QStyle::SP_ArrowDown));
        break;
    case Icon::secure:
    case Icon::count:
        kept = QIcon::fromTheme(QStringLiteral("changes-prevent"), QIcon::fromTheme(QStringLiteral("security-high")));
        break;
    }
    return *kept;
}

QVariant TransfersTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TransferRow &row = m_rows[size_t(index.row())];
    // A cell's column by its place in the table, not by comparing names: every cell of every
    // paint asks for half a dozen roles.
    const auto id = TransferColumn(index.column());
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
        if (id == TransferColumn::folder)
            return row.folder.isEmpty() ? QStringLiteral("—") : row.folder;
        if (id == TransferColumn::name)
            return row.name;
        if (id == TransferColumn::user)
            return row.user;
        if (id == TransferColumn::status)
            return row.compactStatus();
        if (id == TransferColumn::speed)
            return TransferFormat::speed(row.speed);
        if (id == TransferColumn::remaining)
            return TransfersSection::timeLeftText(row);
        if (id == TransferColumn::size)
            return row.total >= 1 ? FileSize::text(row.total) : QStringLiteral("—");
        if (id == TransferColumn::freeSlots)
            return row.slotsText;
        if (id == TransferColumn::hub)
            return row.hub;
        return {};
    }
    if (role == Qt::ToolTipRole) {
        if (id == TransferColumn::folder)
            return row.folder.isEmpty() ? L10n::tr(ru("Папка неизвестна")) : row.folder;
        if (id == TransferColumn::name)
            return row.folder.isEmpty() ? row.name : QDir(row.folder).filePath(row.name);
        if (id == TransferColumn::user) {
            if (!row.secure)
                return row.user;
            return *row.secure ? L10n::tr(ru("{0}: соединение зашифровано", row.user))
                               : L10n::tr(ru("{0}: соединение без шифрования", row.user));
        }
        if (id == TransferColumn::status)
            return row.statusHelp();
        if (id == TransferColumn::progress)
            return TransferProgressText::help(row.done, row.total);
        if (id == TransferColumn::freeSlots)
            return row.slotsHelp;
        if (id == TransferColumn::hub)
            return row.hub;
        return {};
    }
    if (role == Qt::DecorationRole) {
        if (id == TransferColumn::name) {
            if (row.isWaiting())
                return icon(Icon::waiting);
            if (row.isConnection())
                return icon(Icon::connection);
            return icon(row.isUpload() ? Icon::upload : Icon::download);
        }
        if (id == TransferColumn::user && row.secure == true)
            return icon(Icon::secure);
        return {};
    }
    if (role == Qt::AccessibleTextRole && id == TransferColumn::progress)
        return TransferProgressText::text(row.done, row.total);
    if (role == Qt::ForegroundRole) {
        if (id == TransferColumn::folder || id == TransferColumn::remaining || id == TransferColumn::freeSlots
            || id == TransferColumn::hub || (id == TransferColumn::name && row.isWaiting()))
            return QApplication::palette().color(QPalette::PlaceholderText);
        return {};
    }
    if (role == Qt::FontRole && (id == TransferColumn::speed || id == TransferColumn::remaining
                                 || id == TransferColumn::size))
        return tabular(QApplication::font());
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignVCenter | Qt::AlignLeft);
    return {};
}
