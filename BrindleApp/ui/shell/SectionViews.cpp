/*
 * Builds the section views over the stores and puts them into the main window through
 * setSectionView(). The transfers and finished views are made once in the constructor; follow()
 * runs at its end and on each change of the tabs or the registry, and decides whether the hub
 * session and users views still fit the window's current hub. The callbacks hold the window weakly
 * and look up its content when they run, because the content can be rebuilt under a view that
 * stays.
 */
#include "BrindleApp/ui/shell/SectionViews.h"

#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubwindow/HubWindowActions.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/ui/main/HubRegistryBrowserRoot.h"
#include "BrindleApp/ui/main/WorkspaceBrowserTab.h"
#include "BrindleApp/ui/main/WorkspaceUserMenu.h"
#include "BrindleApp/ui/shell/HubSectionViews.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "BrindleApp/ui/transfers/FinishedSectionView.h"
#include "BrindleApp/ui/transfers/TransfersSectionView.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QDesktopServices>
#include <QUrl>

SectionViews::SectionViews(MainWindow &window, WorkspaceServices services, Extra extra)
    : QObject(&window), m_window(window), m_services(std::move(services)), m_extra(std::move(extra))
{
    // A widget has one parent, so the section and the bottom pane each get a view of their own
    // over the same stores.
    if (m_services.downloads && m_services.server) {
        m_window.setSectionView(WorkspaceSection::transfers, transfers(false));
        m_window.setTransfersPane(transfers(true));
    }
    if (m_services.history && m_services.defaults) {
        QPointer<MainWindow> owner(&m_window);
        // Gives the hub's title while the window has content with actions; otherwise the host part
        // of the address serves as the name.
        auto *finished = new FinishedSectionView(*m_services.history, *m_services.defaults, [owner](const QString &address) {
            WorkspaceBrowserTab *tab = owner ? owner->content() : nullptr;
            HubWindowActions *actions = tab ? tab->actions() : nullptr;
            return actions ? actions->hubTitle(address, true) : QUrl(address).host();
        });
        finished->open = [](const QString &path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
        finished->userMenu = userMenu();
        m_window.setSectionView(WorkspaceSection::finished, finished);
    }
    connect(&m_window.tabs(), &WorkspaceTabs::changed, this, &SectionViews::follow);
    if (m_services.registry)
        connect(m_services.registry, &HubRegistry::changed, this, &SectionViews::follow);
    follow();
}

QWidget *SectionViews::transfers(bool embedded)
{
    auto *view = new TransfersSectionView(*m_services.downloads, *m_services.server, m_services.scheduler, *m_services.defaults,
                                          embedded);
    QPointer<MainWindow> owner(&m_window);
    QPointer<DownloadQueueStore> queue(m_services.downloads);
    // This can be called after the window or the queue has gone, so both are checked at that
    // moment.
    view->showInQueue = [owner, queue](const QUuid &job) {
        if (!owner || !queue)
            return;
        owner->tabs().navigate(WorkspaceSection::downloads);
        queue->reveal(job);
    };
    // An unset service leaves the view's own searchSources as it was made.
    if (m_services.searchSources)
        view->searchSources = m_services.searchSources;
    view->userMenu = userMenu();
    return view;
}

UserMenuContext SectionViews::userMenu() const
{
    QPointer<MainWindow> owner(&m_window);
    const auto actions = [owner]() -> HubWindowActions * {
        WorkspaceBrowserTab *tab = owner ? owner->content() : nullptr;
        return tab ? tab->actions() : nullptr;
    };
    return WorkspaceUserMenu::context(
        m_services,
        [actions](HubBrowserStore *hub, const QString &nick) {
            if (HubWindowActions *a = actions(); a && hub)
                a->openUserList(*hub, nick);
        },
        [actions](HubBrowserStore *hub, const QString &nick) {
            if (HubWindowActions *a = actions(); a && hub)
                a->writeMessage(*hub, nick);
        });
}

HubBrowserStore *SectionViews::windowStore() const
{
    WorkspaceBrowserTab *tab = m_window.content();
    return tab ? tab->store() : nullptr;
}

void SectionViews::follow()
{
    WorkspaceBrowserTab *tab = m_window.content();
    if (!tab || !m_services.defaults)
        return;
    HubBrowserStore *store = windowStore();
    QPointer<MainWindow> owner(&m_window);
    // Resolved at each call: a HubWindowActions pointer stored in the hooks could go stale when
    // the window rebuilds its content.
    const auto actions = [owner]() -> HubWindowActions * {
        WorkspaceBrowserTab *current = owner ? owner->content() : nullptr;
        return current ? current->actions() : nullptr;
    };
    HubSectionViews::Hooks hooks;
    hooks.openLink = m_extra.openLink;
    hooks.openFileList = [actions](HubBrowserStore *hub, const QString &nick) {
        if (HubWindowActions *a = actions(); a && hub)
            a->openUserList(*hub, nick);
    };
    hooks.fetchFileList = [actions](HubBrowserStore *hub, const QString &nick) {
        if (HubWindowActions *a = actions(); a && hub)
            a->userList(*hub, nick);
    };
    hooks.writeMessage = [actions](HubBrowserStore *hub, const QString &nick) {
        if (HubWindowActions *a = actions(); a && hub)
            a->writeMessage(*hub, nick);
    };

    // The hubs section shows the session of the selected connected hub, else the hub tables.
    const bool session = store && tab->layout().pane() == HubWindowPane::hubSession;
    if (!session && m_session) {
        // Forgetting the store makes the next session view a new one even if the old widget still
        // exists: with hub A shown, left and shown again, the null pointer differs from A and the
        // branch below runs.
        m_sessionStore = nullptr;
        m_window.setSectionView(WorkspaceSection::hubs, nullptr);
    } else if (session && (!m_session || m_sessionStore != store)) {
        m_session = HubSectionViews::session(*store, m_services, hooks);
        m_sessionStore = store;
        m_window.setSectionView(WorkspaceSection::hubs, m_session);
    }

    // The users section: the friends, made once, when there is a registry; otherwise the window's
    // hub's users with the friends beside them. (A view made for a hub store that is gone is
    // replaced too.)
    HubBrowserStore *usersStore = m_services.hubs ? nullptr : store;
    // m_usersHadStore tells two nulls apart. If the view was made for hub A and A is destroyed,
    // m_usersStore turns null and equals a null usersStore, but the flag is true, so the view is
    // made again. If it was made without a store, the flag is false and the view is kept.
    if (m_usersMade && m_usersStore == usersStore && (usersStore || !m_usersHadStore))
        return;
    m_usersMade = true;
    m_usersStore = usersStore;
    m_usersHadStore = usersStore != nullptr;
    m_users = HubSectionViews::users(usersStore, m_services, hooks);
    if (m_users)
        m_window.setSectionView(WorkspaceSection::users, m_users);
}
