#pragma once
// The rows of the friends table: the favourite users that pass the filter, sorted by nick, hub
// title or the day they were added, with presence, the always-grant switch and the note, both
// editable in place and written through the store.
#include "BrindleApp/hubdirectory/FavoriteUser.h"

#include <QAbstractTableModel>
#include <QHash>

class FavoriteHubStore;
class FavoriteUserStore;

class FavoriteUsersModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { nick, hub, presence, grantsSlot, note, added, columnCount_ };
    static QString identifier(int column);
    static QString title(int column);

    FavoriteUsersModel(FavoriteUserStore &favorites, FavoriteHubStore *hubs, QObject *parent = nullptr);

    void setFilter(const QString &filter);
    const QString &filter() const { return m_filter; }
    const QList<FavoriteUser> &rows() const { return m_rows; }
    // The hub cell: the name of the favourite hub at the friend's address, else the hub title.
    QString hubText(const FavoriteUser &user) const;
    static QString presenceText(const FavoriteUser &user, bool online);
    bool isOnline(const FavoriteUser &user) const;
    void reload();
    // Titles and texts in the interface language now: headers and cells are asked for again.
    void retitle();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    QHash<QString, QString> hubNames() const;

    FavoriteUserStore &m_favorites;
    FavoriteHubStore *m_hubs;
    QString m_filter;
    QList<FavoriteUser> m_rows;
    int m_sortColumn = nick;
    Qt::SortOrder m_order = Qt::AscendingOrder;
};
