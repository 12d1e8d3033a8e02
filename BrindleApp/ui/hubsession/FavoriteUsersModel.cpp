/*
 * Builds the friends table from a filtered and sorted copy of the store's users, while live
 * details are looked up as cells are drawn. Store changes, a new filter and a new sort column all
 * go through reload(), which picks between refreshing cells and resetting the model. A change in
 * who is online only repaints, since presence affects neither filter nor order. Edits travel the
 * other way: setData() hands them to the store by user key and data() reads them back from there.
 */
#include "BrindleApp/ui/hubsession/FavoriteUsersModel.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/NameOrder.h"
#include "BrindleApp/hubdirectory/FavoriteUserStore.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hubs/FavoriteHubStore.h"
#include "BrindleApp/ui/app/TableColumns.h"
#include "BrindleApp/ui/hubsession/HubSessionLook.h"

#include <QApplication>
#include <QCollator>
#include <QIcon>
#include <QPalette>

#include <algorithm>

namespace {
// Favourite hubs and friends may spell the same address differently, so both sides of the name
// lookup pass through here. An address that fails validation is returned unchanged and can still
// match an identical string.
QString canonical(const QString &address)
{
    auto valid = HubAddress::validating(address);
    return valid.ok() ? valid.value().canonicalURL() : address;
}
}

// Unlike title(), the result does not depend on the interface language, so a column keeps its key
// when the language changes. Changing one of these strings would orphan the layouts saved under
// it.
QString FavoriteUsersModel::identifier(int column)
{
    // The last four are stored under their Russian titles, as earlier layouts were.
    switch (column) {
    case nick: return QStringLiteral("nick");
    case hub: return QStringLiteral("hub");
    case presence: return QStringLiteral("В сети");
    case grantsSlot: return QStringLiteral("Слот");
    case note: return QStringLiteral("Заметка");
    case added: return QStringLiteral("Добавлен");
    default: return {};
    }
}

QString FavoriteUsersModel::title(int column)
{
    switch (column) {
    case nick: return L10n::tr(ru("Ник"));
    case hub: return L10n::tr(ru("Хаб"));
    case presence: return L10n::tr(ru("В сети"));
    case grantsSlot: return L10n::tr(ru("Слот"));
    case note: return L10n::tr(ru("Заметка"));
    case added: return L10n::tr(ru("Добавлен"));
    default: return {};
    }
}

FavoriteUsersModel::FavoriteUsersModel(FavoriteUserStore &favorites, FavoriteHubStore *hubs, QObject *parent)
    : QAbstractTableModel(parent), m_favorites(favorites), m_hubs(hubs)
{
    connect(&m_favorites, &FavoriteUserStore::usersChanged, this, &FavoriteUsersModel::reload);
    connect(&m_favorites, &FavoriteUserStore::onlineChanged, this, [this] {
        // With no rows the last index would be built from row -1 and be invalid, so nothing is
        // emitted.
        if (!m_rows.isEmpty())
            emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, columnCount_ - 1));
    });
    // The queued connection delays the reload until control returns to the event loop, so hub
    // names are read after the code that emitted the signal has finished. The pointer may be null,
    // and then hub cells show the friends' own hub titles.
    if (m_hubs)
        connect(m_hubs, &FavoriteHubStore::aboutToChange, this, &FavoriteUsersModel::reload, Qt::QueuedConnection);
    reload();
}

void FavoriteUsersModel::setFilter(const QString &filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    reload();
}

// Works on a fresh list and leaves m_rows alone until it is known whether the same people remain
// in the same order. Narrowing the filter from "a" to "an" with the same three matches, for
// example, resets nothing.
void FavoriteUsersModel::reload()
{
    const QString trimmed = m_filter.trimmed();
    QList<FavoriteUser> rows;
    for (const FavoriteUser &user : m_favorites.users()) {
        if (trimmed.isEmpty() || user.nick.contains(trimmed, Qt::CaseInsensitive)
            || user.hubTitle().contains(trimmed, Qt::CaseInsensitive) || user.description.contains(trimmed, Qt::CaseInsensitive))
            rows.append(user);
    }
    const QCollator &order = NameOrder::collator();
    const bool ascending = m_order == Qt::AscendingOrder;
    // Compares three ways first, then applies the direction. Equal rows must give false both ways,
    // as std::stable_sort requires, which negating the ascending answer would break; ties thus
    // keep the store's order in either direction. For dates 1 May and 3 May c is -1: true when
    // ascending, false when descending, so 3 May then comes first.
    auto before = [&](const FavoriteUser &a, const FavoriteUser &b) {
        int c = 0;
        if (m_sortColumn == hub)
            c = order.compare(a.hubTitle(), b.hubTitle());
        else if (m_sortColumn == added)
            c = a.added < b.added ? -1 : (b.added < a.added ? 1 : 0);
        else
            c = order.compare(a.nick, b.nick);
        return ascending ? c < 0 : c > 0;
    };
    std::stable_sort(rows.begin(), rows.end(), before);
    // Same people in the same order (a note typed, a switch flipped): cells change, rows stay,
    // so an open editor and the selection survive.
    const bool sameRows = rows.size() == m_rows.size()
                          && std::equal(rows.begin(), rows.end(), m_rows.begin(),
                                        [](const FavoriteUser &a, const FavoriteUser &b) { return a.key() == b.key(); });
    if (sameRows) {
        m_rows = std::move(rows);
        if (!m_rows.isEmpty())
            emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, columnCount_ - 1));
        return;
    }
    // The row list is swapped only between these two calls, so views drop their old indexes
    // instead of applying them to different people.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// Maps canonical address to favourite name. Unnamed favourites are left out so that hubText()
// falls back to the hub title; if two named favourites share an address, the later one wins.
QHash<QString, QString> FavoriteUsersModel::hubNames() const
{
    QHash<QString, QString> names;
    if (!m_hubs)
        return names;
    for (const HubFavorite &favorite : m_hubs->hubs()) {
        if (!favorite.name.isEmpty())
            names.insert(canonical(favorite.address), favorite.name);
    }
    return names;
}

QString FavoriteUsersModel::hubText(const FavoriteUser &user) const
{
    const QHash<QString, QString> names = hubNames();
    const auto it = names.constFind(canonical(user.hub));
    return it != names.constEnd() ? *it : user.hubTitle();
}

// Online is tested first, so the last-seen time matters only for someone offline; a dash stands
// for a user with no such time.
QString FavoriteUsersModel::presenceText(const FavoriteUser &user, bool online)
{
    if (online)
        return L10n::tr(ru("В сети"));
    if (!user.lastSeen)
        return QStringLiteral("\u2014");
    return L10n::locale().toString(user.lastSeen->toLocalTime(), QLocale::ShortFormat);
}

bool FavoriteUsersModel::isOnline(const FavoriteUser &user) const { return m_favorites.online().contains(user.key()); }

// The table is flat: a valid parent is a cell, and cells have no children.
int FavoriteUsersModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }
int FavoriteUsersModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant FavoriteUsersModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    // The row copy supplies the nick, hub and dates, and its key finds the live record. If the
    // store no longer has that user, the switch reads as off and the note as empty.
    const FavoriteUser &row = m_rows.at(index.row());
    // The switch and the note show what the store holds now, which a failed save leaves as it was.
    const std::optional<FavoriteUser> stored = m_favorites.user(row.key());
    const bool online = isOnline(row);
    const QColor secondary = HubSessionLook::secondary();
    switch (index.column()) {
    case nick:
        if (role == Qt::DisplayRole)
            return row.nick;
        if (role == Qt::DecorationRole)
            return QIcon::fromTheme(online ? QStringLiteral("user-available") : QStringLiteral("user-offline"));
        if (role == Qt::ForegroundRole && !online)
            return secondary;
        if (role == Qt::ToolTipRole)
            return online ? L10n::tr(ru("{0} в сети", row.nick)) : row.nick;
        break;
    case hub:
        if (role == Qt::DisplayRole)
            return hubText(row);
        if (role == Qt::ForegroundRole)
            return secondary;
        if (role == Qt::ToolTipRole)
            return row.hub;
        break;
    case presence:
        if (role == Qt::DisplayRole)
            return presenceText(row, online);
        if (role == Qt::ForegroundRole && !online)
            return secondary;
        break;
    case grantsSlot:
        if (role == Qt::CheckStateRole)
            return stored && stored->grantsSlot ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::ToolTipRole)
            return L10n::tr(ru("Всегда давать этому пользователю слот, даже когда все заняты"));
        if (role == Qt::AccessibleTextRole)
            return L10n::tr(ru("Всегда давать слот"));
        break;
    case note:
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return stored ? stored->description : QString();
        if (role == Qt::ToolTipRole)
            return L10n::tr(ru("Заметка видна только вам и никуда не отправляется"));
        break;
    case added:
        if (role == Qt::DisplayRole)
            return L10n::locale().toString(row.added.toLocalTime().date(), QLocale::ShortFormat);
        if (role == Qt::ForegroundRole)
            return secondary;
        break;
    default: break;
    }
    return {};
}

bool FavoriteUsersModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return false;
    // The key is taken before the store is called, because a usersChanged signal during that call
    // runs reload() and may replace m_rows.
    const FavoriteUserKey key = m_rows.at(index.row()).key();
    if (index.column() == grantsSlot && role == Qt::CheckStateRole) {
        // Only Qt::Checked (2) turns the switch on; a partial state (1) counts as off.
        m_favorites.setGrantsSlot(value.toInt() == Qt::Checked, key);
        // Makes the view ask data() again, so the cell shows what the store holds, not what was
        // entered. True therefore means the edit was passed on, not that it was saved.
        emit dataChanged(index, index);
        return true;
    }
    if (index.column() == note && role == Qt::EditRole) {
        m_favorites.setDescription(value.toString(), key);
        emit dataChanged(index, index);
        return true;
    }
    return false;
}

Qt::ItemFlags FavoriteUsersModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.column() == grantsSlot)
        flags |= Qt::ItemIsUserCheckable;
    if (index.column() == note)
        flags |= Qt::ItemIsEditable;
    return flags;
}

void FavoriteUsersModel::retitle()
{
    // Section numbers are inclusive, so with six columns the last one is 5.
    emit headerDataChanged(Qt::Horizontal, 0, columnCount_ - 1);
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, columnCount_ - 1));
}

QVariant FavoriteUsersModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section >= 0 && section < columnCount_) {
        if (role == Qt::DisplayRole)
            return title(section);
        if (role == TableColumns::idRole)
            return identifier(section);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

// A call for another column returns early and keeps the previous order and direction in force.
void FavoriteUsersModel::sort(int column, Qt::SortOrder order)
{
    // Presence, the switch and the note do not sort.
    if (column != nick && column != hub && column != added)
        return;
    m_sortColumn = column;
    m_order = order;
    reload();
}
