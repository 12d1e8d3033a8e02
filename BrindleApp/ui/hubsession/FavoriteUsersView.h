#pragma once
// The friends table: every favourite user of all hubs with presence, hub, the always-grant
// switch, a private note and the day added; the shared user menu on rows, a double click opens
// an online friend's list, and a status bar with the counts and the last notice or store error.
#include "BrindleApp/workspace/UserMenu.h"

#include <QWidget>

#include <functional>
#include <optional>

class FavoriteHubStore;
class FavoriteUserStore;
class FavoriteUsersModel;
class HubBrowserStore;
class QLabel;
class QMenu;
class QTableView;
class UserDefaults;
class WorkspaceHubRegistry;

class FavoriteUsersView : public QWidget {
    Q_OBJECT
public:
    static inline const QString columnsKey = QStringLiteral("table.favoriteUsers.columns.v1");
    static inline const QString widthsKey = QStringLiteral("table.favoriteUsers.widths.v1");

    using StoreNick = std::function<void(HubBrowserStore *, const QString &)>;
    // `context` carries the registry, queue, sharing and list and message hooks of the row menu.
    FavoriteUsersView(FavoriteUserStore &favorites, FavoriteHubStore *hubs, UserDefaults &defaults, UserMenuContext context,
                      StoreNick fetchFileList, QWidget *parent = nullptr);
    ~FavoriteUsersView() override;

    void setFilter(const QString &filter);
    void setNotice(std::optional<QString> notice);
    const std::optional<QString> &notice() const { return m_notice; }
    // The section shares the notice line with the hub table.
    std::function<void(const std::optional<QString> &)> noticeChanged;

    FavoriteUsersModel &model() const { return *m_model; }
    QTableView *table() const { return m_table; }
    QString statusText() const;
    QString trailingText() const;
    QString placeholderText() const; // empty while rows are shown
    QList<FavoriteUserKey> selectedKeys() const;
    // The row menu for the keys under a click on `row` (-1: the selection).
    bool fillMenu(QMenu &menu, int row);
    void openPrimary(const QList<FavoriteUserKey> &keys);

private:
    void refresh();

    FavoriteUserStore &m_favorites;
    UserMenuContext m_context;
    StoreNick m_fetch;
    FavoriteUsersModel *m_model;
    QTableView *m_table;
    QLabel *m_placeholder;
    QLabel *m_counts;
    QLabel *m_trailing;
    std::optional<QString> m_notice;
    QList<FavoriteUserKey> m_keptSelection; // across a change of the listed people
};
