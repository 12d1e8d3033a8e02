#pragma once
// The section views the composition root hosts in a main window: the connected hub's session
// (chat and users) while the hubs section shows it, the users section of the window's hub (or
// the friends table without one), the transfers section and the same table in the bottom pane,
// and the finished transfers. The hub-bound views are made anew when the window's hub changes.
#include "BrindleApp/ui/main/WorkspaceServices.h"
#include "BrindleApp/workspace/UserMenu.h"

#include <QObject>
#include <QPointer>

#include <functional>

class HubBrowserStore;
class MainWindow;
class QWidget;

class SectionViews : public QObject {
    Q_OBJECT
public:
    struct Extra {
        // A link clicked in a hub's chat.
        std::function<void(const QString &)> openLink;
    };

    // Lives as long as the window (its child).
    SectionViews(MainWindow &window, WorkspaceServices services, Extra extra);

private:
    void follow();
    QWidget *transfers(bool embedded);
    HubBrowserStore *windowStore() const;
    // The user menu of the transfers and finished tables, acting through the window's content.
    UserMenuContext userMenu() const;

    MainWindow &m_window;
    WorkspaceServices m_services;
    Extra m_extra;
    QPointer<HubBrowserStore> m_sessionStore;
    QPointer<QWidget> m_session;
    QPointer<HubBrowserStore> m_usersStore;
    QPointer<QWidget> m_users;
    bool m_usersMade = false;
    bool m_usersHadStore = false;
};
