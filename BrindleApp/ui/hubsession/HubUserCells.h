#pragma once
// What each cell of the hub user table shows over the table model: localized column titles,
// the nick's icon, colours and tooltip lines, the share as a size with the exact byte count, and
// the tag's parts. Rows pass through unchanged, so joins and leaves stay row inserts and removes.
#include "BrindleApp/hubs/HubUserTable.h"

#include <QIdentityProxyModel>

class HubUserCells : public QIdentityProxyModel {
    Q_OBJECT
public:
    static constexpr int userRole = Qt::UserRole + 0x55;

    struct ColumnFacts {
        HubUserTable::Column key;
        int width;
        int minimum;
        bool hidden;
    };
    static const std::vector<ColumnFacts> &columns();
    static QString title(HubUserTable::Column column);

    explicit HubUserCells(HubUserTable &table, QObject *parent = nullptr);

    HubUserTable &table() const { return m_table; }
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // After a change of the interface language.
    void retitle();

    static QString nickToolTip(const HubUser &user);

private:
    HubUserTable &m_table;
};
