#pragma once
// The users section of one hub: the hub's user table (with its placeholder, toolbar buttons and
// status bar) or the friends table, switched by a scope. It keeps the table model bound to the
// hub's user list while on screen (counted as one of its viewers), hands the filter on, runs the
// table's actions (friends, ignoring, extra slots, queue matching and removal, hub commands) and
// reports each outcome in one notice line.
#include "BrindleApp/hubs/HubUserList.h"
#include "BrindleApp/ui/hubsession/HubUserActions.h"
#include "BrindleApp/workspace/UserMenu.h"
#include "BrindleApp/workspace/UsersScope.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class FavoriteHubStore;
class FavoriteUserStore;
class FavoriteUsersView;
class HubBrowserStore;
class HubUserTable;
class HubUserTableView;
class HubUserToolbarButton;
class PlaceholderView;
class HubUsersStatusBar;
class QDialog;
class QStackedWidget;
class QTabBar;
class UserDefaults;
class WorkspaceHubRegistry;

// The upload side the section needs for extra slots.
struct HubUsersSharing {
    std::function<std::optional<QDateTime>(const FavoriteUserKey &, const QDateTime &now)> grantExpiry;
    // Drops grants that ended by `now`, then grants the key until `until`.
    std::function<void(const FavoriteUserKey &, const QDateTime &now, const QDateTime &until)> grant;
    std::function<void(const FavoriteUserKey &)> revoke;
    // Asks the user to connect for the slot; true when the invitation went out.
    std::function<bool(const QString &nick, HubBrowserStore *)> invite;
    std::function<bool()> hasAdvert;

    // The same side as the shared user menu takes it.
    UserMenuContext::Sharing forMenu() const;
};

class HubUsersSectionView : public QWidget {
    Q_OBJECT
public:
    using StoreNick = std::function<void(HubBrowserStore *, const QString &)>;
    struct Stores {
        WorkspaceHubRegistry *registry = nullptr;
        FavoriteUserStore *favorites = nullptr;
        FavoriteHubStore *favoriteHubs = nullptr; // names of favourite hubs in the friends table
        std::optional<HubUsersSharing> sharing;
        std::optional<UserMenuContext::Queue> queue;
    };
    struct Hooks {
        StoreNick openFileList;
        StoreNick fetchFileList; // may be empty
        StoreNick writeMessage;
    };

    HubUsersSectionView(HubBrowserStore &store, UserDefaults &defaults, Stores stores, Hooks hooks, bool showsScope,
                        QWidget *parent = nullptr);
    // What the shared user menu acts on, made of the same stores and hooks.
    static UserMenuContext menuContext(const Stores &stores, const Hooks &hooks);
    // The hooks with the required ones present (empty ones do nothing).
    static Hooks filled(Hooks hooks);
    ~HubUsersSectionView() override;

    void setFilter(const QString &filter);
    const QString &filter() const { return m_filter; }
    UsersScope scope() const { return m_scope; }
    void setScope(UsersScope scope);
    const std::optional<QString> &notice() const { return m_notice; }
    void setNotice(std::optional<QString> notice);

    HubUserActions actions();
    HubUserTable &table() const { return *m_table; }
    HubUserTableView *tableView() const { return m_tableView; }
    HubUsersStatusBar *statusBar() const { return m_status; }
    PlaceholderView *placeholder() const { return m_placeholder; }
    // The placeholder's title over the hub's user table, or nothing while the table is left alone.
    static std::optional<QString> placeholderTitle(const HubBrowserStore &store, const HubUserTable &table, const QString &filter);
    FavoriteUsersView *friends() const { return m_friends; }
    QList<HubUserToolbarButton *> toolbarButtons() const { return m_buttons; }
    QTabBar *scopeTabs() const { return m_tabs; }
    HubUserList *watched() const { return m_watched; }

    // The actions behind the record, public for the table's host and tests.
    void setFavorite(const QList<HubUser> &users, bool on);
    void setIgnored(const QList<HubUser> &users, bool on);
    void grant(const QList<HubUser> &users, SlotGrant period);
    void revoke(const QList<HubUser> &users);
    void run(const HubUserCommand &command, const QString &nickname);
    // Shown while a command waits for its answers.
    std::function<void(QDialog *)> presentSheet;

signals:
    void scopeChanged(UsersScope scope);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void watch(HubUserList *list);
    QString hubKey() const;
    bool canBrowse(const HubUser &user) const;
    bool canMessage(const HubUser &user) const;
    void layoutScope();
    void refreshPlaceholder();
    static QCoro::Task<> matchTask(QPointer<HubUsersSectionView> self, QStringList nicks, UserQueueCommands::MatchOne one);

    HubBrowserStore &m_store;
    UserDefaults &m_defaults;
    Stores m_stores;
    Hooks m_hooks;
    bool m_showsScope;
    UsersScope m_scope = UsersScope::hub;
    QString m_filter;
    std::optional<QString> m_notice;
    QUuid m_connection;
    HubUserTable *m_table;
    QPointer<HubUserList> m_watched;
    QTabBar *m_tabs;
    QStackedWidget *m_pages;
    QWidget *m_toolbar;
    HubUserTableView *m_tableView;
    PlaceholderView *m_placeholder;
    HubUsersStatusBar *m_status;
    FavoriteUsersView *m_friends = nullptr;
    QList<HubUserToolbarButton *> m_buttons;
};
