#pragma once
// A fresh profile with every store the main window shows: the application's own stores, a hub
// registry (with the sessions the test gives), a search center, a share and an upload server.
#include "AppLocalization/L10n.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/hubdirectory/PublicHubListStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/ui/main/WorkspaceCommands.h"
#include "BrindleApp/ui/main/WorkspaceServices.h"
#include "BrindleApp/ui/queue/QueueWindowCommands.h"
#include "BrindleApp/ui/shell/ApplicationMenus.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "BrindleApp/ui/shell/MainWindowAssembly.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"
#include "support/SyncWait.h"
#include "tests/BrindleApp/workspace/IdleHubRegistry.h"

#include <QApplication>
#include <QIcon>
#include <QMenuBar>
#include <QTemporaryDir>

namespace mainwindowtest {
// What the workspace asks of the registry, answered by a real registry without connections.
class RegistryHubs : public workspacetest::IdleHubRegistry {
public:
    RegistryHubs(HubRegistry &registry, SearchCenter &center) : m_registry(registry), m_center(center) {}
    QList<HubBrowserStore *> stores() const override { return QList<HubBrowserStore *>(m_registry.stores().begin(), m_registry.stores().end()); }
    QList<HubBrowserStore *> connectedStores() const override
    {
        const auto connected = m_registry.connectedStores();
        return QList<HubBrowserStore *>(connected.begin(), connected.end());
    }
    HubBrowserStore *store(const QString &address) const override { return m_registry.store(address); }
    using IdleHubRegistry::stores;
    SearchCenter *searches() const override { return &m_center; }
    QSet<QString> disabledAddresses() const override { return m_registry.disabledAddresses(); }
    void disconnect(HubBrowserStore *store) override { m_registry.disconnect(store); }

private:
    HubRegistry &m_registry;
    SearchCenter &m_center;
};

// A fresh profile with every store the main window shows.
struct Profile {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults"))};
    KestrixDCApp root;
    // Searches made before this run, newest first (the search center reads them when it is made).
    bool seeded = defaults.set(SearchCenter::recentQueriesKey, QStringList{QStringLiteral("Abba"), QStringLiteral("ab"), QStringLiteral("cab")});
    PeerInbox inbox;
    HubRegistry registry;
    SearchCenter searches{[this] { return registry.stores(); }, [](const QString &) { return std::optional<QString>(); },
                          SearchDocument::Timing{}, &defaults};
    RegistryHubs hubs{registry, searches};
    ShareStore share{defaults, ShareIndexStorage(dir.filePath(QStringLiteral("Share")))};
    UploadServer server{UploadShare::of(share), std::nullopt, &defaults};
    // Never the internet: every public hub list fails at once.
    PublicHubListStore publicHubs{defaults, [](QUrl, std::shared_ptr<PublicHubListCancel>) -> QCoro::Task<PublicHubListFetchResult> {
        co_return PublicHubListFetchResult{std::nullopt, PublicHubListFailure{QStringLiteral("offline"), false}};
    }};

    // With `panels`, the download front end asks its questions through them (else it cancels).
    explicit Profile(HubRegistry::Options options = {}, std::shared_ptr<DownloadPanels> panels = {})
        : root(defaults, KestrixDCApp::Options{{}, std::move(panels), {}}), registry(defaults, inbox, std::move(options))
    {
    }
    ~Profile()
    {
        syncwait::wait([](HubRegistry *r) -> QCoro::Task<int> {
            co_await r->shutdown();
            co_return 0;
        }(&registry));
    }

    WorkspaceServices services()
    {
        WorkspaceServices s;
        s.defaults = &defaults;
        s.registry = &registry;
        s.hubs = &hubs;
        s.downloads = &root.downloadQueue();
        s.publicHubs = &publicHubs;
        s.share = &share;
        s.server = &server;
        s.history = &root.history();
        s.favoriteUsers = &root.favoriteUsers();
        return s;
    }
    WorkspaceTabs &tabs() { return root.tabs(); }
};


inline void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

inline void activate(QWidget &window)
{
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    settle();
}

// A main window over the profile as the application makes it: the application's menus in its
// bar, retitled with the interface language, and the section views over the profile's stores.
// Not yet shown.
struct AppWindow {
    WorkspaceCommands commands;
    QueueWindowCommands queue;
    ApplicationMenus menus;
    std::unique_ptr<MainWindow> owned;
    MainWindow &window;

    explicit AppWindow(Profile &p) : AppWindow(p, p.services()) {}
    AppWindow(Profile &p, WorkspaceServices services)
        : commands(p.tabs(), [] {}), queue(p.defaults), menus(menuCommands(p)),
          owned(MainWindowAssembly::make(p.tabs(), nullptr, menus, std::move(services), {})), window(*owned)
    {
    }

    // The menu bar's titles as shown.
    QStringList menuTitles() const
    {
        QStringList titles;
        for (QAction *item : window.menuBar()->actions())
            titles << item->text();
        return titles;
    }

    // The menu bar's titles the user should see in `language`.
    static QStringList expectedMenuTitles(AppLanguage language)
    {
        if (language == AppLanguage::russian)
            return {QStringLiteral("Файл"), QStringLiteral("Вид"), QStringLiteral("Поиск"), QStringLiteral("Хаб"),
                    QStringLiteral("Диагностика"), QStringLiteral("Справка")};
        return {QStringLiteral("File"), QStringLiteral("View"), QStringLiteral("Search"), QStringLiteral("Hub"),
                QStringLiteral("Diagnostics"), QStringLiteral("Help")};
    }

private:
    ApplicationMenus::Commands menuCommands(Profile &p)
    {
        ApplicationMenus::Commands c;
        c.workspace = &commands;
        c.defaults = &p.defaults;
        c.queue = &queue;
        MainWindowAssembly::followFrontWindow(c);
        return c;
    }
};

// The test's own HOME hides the system's icon folders; the set-up installs Adwaita.
inline void useIconTheme()
{
    if (!QIcon::themeSearchPaths().contains(QStringLiteral("/usr/share/icons")))
        QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << QStringLiteral("/usr/share/icons"));
    QIcon::setThemeName(QStringLiteral("Adwaita"));
}
}
