#pragma once
// The hubs table of a window without the registry's lists: the favourites and the hub of the
// window's own connection, with that connection's state. Connecting goes back to the window.
#include "BrindleApp/hublink/HubFavorite.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class HubBrowserStore;
class HubTableModel;
class NativeTableColumnLayout;
class QLabel;
class QTableView;
class UserDefaults;

class HubListView : public QWidget {
    Q_OBJECT
public:
    using Connect = std::function<void(const std::optional<HubFavorite> &)>;

    HubListView(HubBrowserStore &store, UserDefaults &defaults, Connect connect, QWidget *parent = nullptr);

    void setFilter(const QString &filter);
    const std::vector<HubFavorite> &rows() const { return m_rows; }
    std::optional<QString> selection() const;
    // The row menu's actions for a set of rows.
    void connectTo(const QSet<QString> &addresses);
    void remove(const QSet<QString> &addresses);

private:
    void refresh();
    QSet<QString> menuSet(const QPoint &at) const;

    HubBrowserStore &m_store;
    Connect m_connect;
    QString m_filter;
    std::vector<HubFavorite> m_rows;
    QTableView *m_table;
    HubTableModel *m_model;
    NativeTableColumnLayout *m_layout;
    QLabel *m_placeholder;
};
