/*
 * Joins the application's stores, menus and windows, and turns user requests into window actions.
 * The constructor makes the commands and menus first, then registers a factory for each window.
 * start() and handOver() pass links to the delegate; the handlers that answer them are set in
 * appear(), which runs when a main window is first shown. The search requests share one path:
 * create a document, select it in the tabs, navigate, and open the browser if navigate() returns
 * false. Quit requests go to the termination object, whose finished signal comes back to
 * finished().
 */
#include "BrindleApp/ui/shell/ShellApplication.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/app/shell/ShellHooks.h"
#include "BrindleApp/foundation/SessionNotifications.h"
#include "BrindleApp/hubwindow/HubConnectionDraft.h"
#include "BrindleApp/platform/LogCategories.h"
#include "BrindleApp/links/MagnetLink.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/ui/app/IconTheme.h"
#include "BrindleApp/ui/app/QtTranslations.h"
#include "BrindleApp/ui/app/PendingEdits.h"
#include "BrindleApp/search/center/SearchDocument.h"
#include "BrindleApp/search/center/SearchFileLists.h"
#include "BrindleApp/filelists/ReceivedFileLists.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/import/flow/LegacyImportCommand.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/hubdirectory/HubProfilePasswords.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/remotelists/HubFileListService.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/foundation/TextPool.h"
#include "BrindleApp/filelists/SourceChecks.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/hubdirectory/FavoriteUserStore.h"
#include "BrindleApp/hubdirectory/PublicHubListStore.h"
#include "BrindleApp/uploads/search/UploadRendezvous.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "BrindleApp/ui/hubs/HubConnectionWindow.h"
#include "BrindleApp/ui/hubs/HubProtocolWindow.h"
#include "BrindleApp/ui/main/WorkspaceCommands.h"
#include "BrindleApp/ui/main/WorkspaceBrowserTab.h"
#include "BrindleApp/ui/main/WorkspaceServices.h"
#include "BrindleApp/ui/queue/QueueWindowCommands.h"
#include "BrindleApp/ui/settings/SettingsWindow.h"
#include "BrindleApp/ui/sharing/model/ResponderSearchFeed.h"
#include "BrindleApp/ui/settings/SupportFeedbackView.h"
#include "BrindleApp/ui/shell/ActiveHub.h"
#include "BrindleApp/ui/shell/ApplicationMenus.h"
#include "BrindleApp/ui/shell/LegacyImportViews.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "BrindleApp/ui/shell/MainWindowAssembly.h"
#include "BrindleApp/ui/shell/SectionViews.h"
#include "BrindleApp/ui/shell/ShellAlerts.h"
#include "BrindleApp/ui/shell/WindowManager.h"
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QApplication>
#include <QMenuBar>

namespace {
// One attempt at a user's list, kept among the received lists; the source's hub is looked up
// when the attempt starts, so a list asked for before a reconnect binds to the new connection.
// Holds the port for as long as the fetch runs, whatever becomes of the load operation.
QCoro::Task<SavedFileListStore::ListResult> listFromSearch(std::shared_ptr<const SearchFileLists::Port> port,
                                                           RemoteFileListSource source, std::stop_token stop,
                                                           FileListProgress::Report progress)
{
    // Awaiting here, instead of passing the inner task on, keeps this coroutine's frame alive
    // until the fetch ends, and with it the port that is lent by reference.
    co_return co_await SearchFileLists::fileListFromSearch(*port, std::move(source),
                                                           QUrl::fromLocalFile(ReceivedFileLists::folder()),
                                                           std::move(stop), std::move(progress));
}

// "Сравнить с очередью" for one user of one hub: the hub's address and connection are read
// afresh, the list is fetched (waiting for a busy peer) and kept among the received lists, and
// the scheduler makes the user a source of every queued file the list holds.
QCoro::Task<Result<UserQueueCommands::Matched, UserQueueCommands::Failure>>
matchUserList(QPointer<HubBrowserStore> hub, std::function<HubFileListService *()> service,
              QPointer<DownloadQueueScheduler> scheduler, QString nickname, std::stop_token stop)
{
    using Outcome = Result<UserQueueCommands::Matched, UserQueueCommands::Failure>;
    // Once a stop is requested, a failure at any step counts as cancelled, whatever its text says,
    // so the caller can tell a stopped run from one that went wrong.
    const auto failed = [&stop](const QString &text, bool cancelled = false) {
        return Outcome::failure(UserQueueCommands::Failure{text, cancelled || stop.stop_requested()});
    };
    const QString disconnected = HubFileListError(HubFileListError::Kind::sourceDisconnected).errorDescription();
    if (!hub || !hub->activeAddress())
        co_return failed(disconnected);
    // Taken before the first await, so the source names the connection the request began on even
    // if the hub reconnects during the download.
    const QUuid connection = hub->connectionID();
    const auto address = SourceChecks::shared().canonical(hub->activeAddress()->canonicalURL());
    if (!address)
        co_return failed(address.error().errorDescription());
    const auto nick = SourceChecks::shared().accept(nickname);
    if (!nick)
        co_return failed(nick.error().errorDescription());
    const RemoteFileListSource source{connection, TextPool::hubs().shared(*address), TextPool::names().shared(*nick)};
    HubFileListService *lists = service ? service() : nullptr;
    if (!lists)
        co_return failed(disconnected);
    // Nothing suspends between the check of hub at the top and this call, so the pointer handed
    // over is still the checked one. After the await it would have to be checked again.
    auto list = co_await lists->downloadRecovering(source, hub.data(), ReceivedFileLists::folder(), true, stop);
    if (!list)
        co_return failed(list.error().errorDescription(), list.error().isCancelled());
    // Checked only now because the download can take long: a scheduler destroyed meanwhile leaves
    // a null QPointer, and the run ends as a failure with the list not matched.
    if (!scheduler)
        co_return failed(disconnected);
    const QueueListMatch matched = co_await scheduler->match(std::move(list).value(), source, true);
    co_return UserQueueCommands::Matched{matched.matched.size(), matched.added.size(), matched.full};
}
}

// Quiet unless asked for (QT_LOGGING_RULES="local.orrery.KestrixDC.Links.debug=true"). A link's
// own text is never logged, it may carry a password; a hub address as the grammar writes it cannot.
Q_LOGGING_CATEGORY(lcLinks, KX_LOG_SUBSYSTEM ".Links", QtInfoMsg)

ShellApplication::ShellApplication(KestrixDCApp &app, ImportCommand import, QObject *parent)
    : QObject(parent), m_app(app), m_import(std::move(import)),
      m_searchSpy(std::make_unique<ResponderSearchFeed>(app.uploads().searches())), m_windows(std::make_unique<WindowManager>())
{
    // Closing the last window must not end the process: the end goes through the termination
    // request, and finished() stops the event loop. Without this line a closed main window would
    // skip that path.
    QApplication::setQuitOnLastWindowClosed(false);
    PendingEdits::install();
    // Without a desktop naming an icon theme the windows would show blank icons.
    IconTheme::ensureInstalled();
    // Qt's own dialogs and buttons speak the interface language too.
    QtTranslations::install();
    // A command handed in by the caller takes precedence; runImport() is the default when there is
    // none.
    if (!m_import)
        m_import = [this](QWidget *window) { runImport(window); };

    // "Новый поиск" and the sections work before the main window first appears.
    m_app.tabs().onNewSearch = [this] { openSearch(); };
    // The menus get this object and the queue commands as plain pointers, so both are owned here
    // and made before the menus.
    m_workspaceCommands = std::make_unique<WorkspaceCommands>(m_app.tabs(), [this] { openBrowser(); });
    ApplicationMenus::Commands commands;
    commands.workspace = m_workspaceCommands.get();
    if (m_import)
        commands.importLegacy = [this] { m_import(m_windows->activeWindow()); };
    commands.settings = [this] { m_windows->open(QStringLiteral("settings")); };
    commands.quit = [this] { quit(); };
    commands.hubProtocol = [this] { m_windows->open(QStringLiteral("hub-protocol")); };
    commands.support = [this] { m_windows->open(QStringLiteral("feedback")); };
    commands.connectionMode = [this] {
        HubMenu::openConnectionMode(m_app.defaults(), [this] { m_windows->open(QStringLiteral("settings")); });
    };
    commands.defaults = &m_app.defaults();
    m_queueCommands = std::make_unique<QueueWindowCommands>(m_app.defaults());
    commands.queue = m_queueCommands.get();
    // Fills in the hub and Find commands, so it has to run before the commands are moved into the
    // menus on the next line.
    MainWindowAssembly::followFrontWindow(commands);
    m_menus = std::make_unique<ApplicationMenus>(std::move(commands));
    // No window is registered yet, so this pass leaves the window commands disabled. Each
    // registerWindow() call runs it again and enables the one whose window has arrived.
    enableWindowCommands();
    // Counts of hubs waiting or marked change without any window changing.
    connect(&m_app.hubs(), &HubRegistry::changed, m_menus.get(), &ApplicationMenus::refreshHub);

    // The factory makes a complete window each time it is called, with a fresh set of services. It
    // goes to the manager directly and not through registerWindow(), because no command in
    // enableWindowCommands() depends on the browser window.
    m_windows->registerWindow(WindowManager::browser(), [this]() -> QWidget * {
        SectionViews::Extra extra;
        extra.openLink = [this](const QString &link) { m_app.delegate().handleLink(link); };
        MainWindow *window = MainWindowAssembly::make(m_app.tabs(), &m_app.dockTile(), *m_menus, services(), std::move(extra));
        // The callback is a member of the window it captures, so the plain pointer is valid
        // whenever the window itself calls it.
        window->onAppear = [this, window] { appear(window); };
        return window;
    });

    registerWindows();
    // A key works through a visible window that holds its action: the main window's menu bar
    // holds them all, and the other windows hold the application's own, so Ctrl+Q, Ctrl+, and
    // the rest still answer after the main window was closed.
    connect(m_windows.get(), &WindowManager::opened, this, [this](const QString &identifier, QWidget *window) {
        if (identifier != WindowManager::browser())
            window->addActions(m_menus->applicationActions());
    });

    // The tab model hands its window over as a QObject; null or an object that is no widget is
    // ignored. show() comes first because a closed window is hidden, and raising or activating a
    // hidden window would not bring it into view.
    m_app.tabs().bringForward = [](QObject *window) {
        if (auto *widget = qobject_cast<QWidget *>(window)) {
            widget->show();
            widget->raise();
            widget->activateWindow();
        }
    };

    PrototypeDelegate &delegate = m_app.delegate();
    // The active window is looked up when the failure happens, so the alert sits on the window in
    // use then and not on the one in use at startup.
    delegate.termination.showHistorySaveFailure = [this] { ShellAlerts::historySaveFailure(m_windows->activeWindow()); };
    connect(&delegate.termination, &ApplicationTermination::finished, this, &ShellApplication::finished);
}

// Defaulted here and not in the header, because destroying the unique_ptr members needs their
// complete types, which this file includes.
ShellApplication::~ShellApplication() = default;

// Collects borrowed pointers to the application's stores; nothing in the bundle is owned by it,
// apart from what its callbacks capture. Several callbacks capture this object, so the windows
// that use them must not call them after it is gone.
WorkspaceServices ShellApplication::services()
{
    WorkspaceServices services;
    services.defaults = &m_app.defaults();
    services.registry = &m_app.hubs();
    services.hubs = m_app.registry().workspace.get();
    services.downloads = &m_app.downloadQueue();
    services.scheduler = &m_app.scheduler();
    services.preview = &m_app.preview();
    services.publicHubs = &m_app.publicHubs();
    services.share = &m_app.share();
    services.server = &m_app.uploadServer();
    services.uploads = &m_app.uploads();
    services.searchSpy = m_searchSpy.get();
    services.history = &m_app.history();
    services.favoriteUsers = &m_app.favoriteUsers();
    services.singles = &m_app.downloads();
    services.passwords = m_app.passwords().get();
    services.openConnection = [this](const std::optional<HubFavorite> &favorite) { showConnection(favorite); };
    services.openSettings = [this] { m_windows->open(QStringLiteral("settings")); };
    services.downloadSpeed = [queue = QPointer<DownloadQueueStore>(&m_app.downloadQueue())] {
        // Adds up the rates of all connections of all live downloads. A connection without a
        // measured rate counts as 0: rates of 300000 and 200000 and one missing give 500000 bytes
        // per second. The result is 0 when the queue is gone.
        double speed = 0;
        if (queue)
            for (const DownloadQueueStore::LiveDownload &download : queue->liveDownloads())
                for (const SingleDownloadRunner::Connection &connection : download.connections)
                    speed += connection.bytesPerSecond.value_or(0);
        return speed;
    };
    // A user's list opened from a search result or a hub's user list: from the user's hub while
    // it is connected, else a list kept from that hub, else the hub connected again and waited for.
    services.listLoader = [port = std::make_shared<const SearchFileLists::Port>(
                               SearchFileLists::registryPort(m_app.hubs(), m_app.registry().fileLists))](
                              const RemoteFileListSource &source) -> SavedFileListStore::LoadOperation {
        // Building the operation starts nothing; a fetch begins when it is called, with the stop
        // token and progress report of that call. The source is captured by copy, since the
        // caller's reference may be gone by then.
        return [port, source](std::stop_token stop, FileListProgress::Report progress) {
            return listFromSearch(port, source, std::move(stop), std::move(progress));
        };
    };
    services.matchUserList = [service = m_app.registry().fileLists, scheduler = QPointer<DownloadQueueScheduler>(&m_app.scheduler())](
                                 HubBrowserStore *hub, std::stop_token stop) -> UserQueueCommands::MatchOne {
        // The raw pointer becomes a QPointer at once, because the returned function is called
        // later, once per nickname, and the hub may close in between; matchUserList() then reports
        // it as disconnected. All nicknames share one stop token, so a single stop ends the whole
        // run.
        QPointer<HubBrowserStore> on(hub);
        return [on, service, scheduler, stop](QString nickname) {
            return matchUserList(on, service, scheduler, std::move(nickname), stop);
        };
    };
    services.searchSources = [this](QUuid job) { searchSources(job); };
    return services;
}

// Searches the connected hubs by the hash of a queued file and makes the scheduler take matching
// answers as sources for that job. Nothing happens without a search center or when the job has
// left the queue. Errors go to the queue's own report, not to an alert as in openSearch().
void ShellApplication::searchSources(const QUuid &job)
{
    DownloadQueueStore &queue = m_app.downloadQueue();
    SearchCenter *center = m_app.registry().workspace ? m_app.registry().workspace->searches() : nullptr;
    const auto entry = queue.queue().entry(job);
    if (!center || !entry)
        return;
    HubSearchDraft draft;
    draft.query = entry->job.selection.tth.base32();
    draft.type = HubSearchFileType::tth;
    auto made = center->create(draft, SearchScope::connected());
    if (!made) {
        queue.report(SearchCenter::text(made.error()));
        return;
    }
    const std::shared_ptr<SearchDocument> document = *made;
    // The answers that are this file become its sources.
    m_app.scheduler().followSources(*document, job);
    // The selection and the section change only after the search has started, so a failed start
    // leaves the user where they were.
    if (auto started = center->search(*document); !started) {
        queue.report(started.error().errorDescription());
        return;
    }
    // Selected before navigating, so the search section already points at this document when it is
    // shown, also in a browser window opened just after.
    m_app.tabs().setSelectedSearch(document->id());
    if (!m_app.tabs().navigate(WorkspaceSection::search))
        openBrowser();
}

// The factories capture hubs by reference. It names the registry the application owns, not a local
// object, so it stays valid after this method returns, as long as the application does.
void ShellApplication::registerWindows()
{
    HubRegistry &hubs = m_app.hubs();
    registerWindow(QStringLiteral("connect-hub"), [this, &hubs]() -> QWidget * {
        // ActiveHub gets a function instead of a finished widget, so the connection window is
        // built for whichever hub store it is handed. The draft is the application's shared one,
        // which showConnection() and showConnectionTo() fill before they open this window.
        auto *window = new ActiveHub(hubs, [this, &hubs](HubBrowserStore &store) -> QWidget * {
            return new HubConnectionWindow(store, m_app.connectionDraft(), m_app.defaults(), connectThrough(),
                                           [registry = QPointer<HubRegistry>(&hubs)](const QString &address) {
                                               // A registry that is gone answers that no connection
                                               // is possible.
                                               return registry && registry->canConnect(address);
                                           });
        });
        window->setObjectName(QStringLiteral("connect-hub"));
        window->resize(700, 640);
        return window;
    });
    registerWindow(QStringLiteral("hub-protocol"), [&hubs]() -> QWidget * {
        auto *window = new ActiveHub(hubs, [](HubBrowserStore &store) -> QWidget * { return new HubProtocolWindow(store); });
        window->setObjectName(QStringLiteral("hub-protocol"));
        window->resize(760, 520);
        return window;
    });
    registerWindow(QStringLiteral("feedback"), []() -> QWidget * {
        auto *window = new SupportFeedbackView(SupportFeedback::current());
        window->setObjectName(QStringLiteral("feedback"));
        return window;
    });
    // The stores are gathered when the factory runs, not at registration. The registry here is
    // settingsRegistry(), not the hubs() registry that the other windows use.
    registerWindow(QStringLiteral("settings"), [this]() -> QWidget * {
        SettingsWindow::Stores stores;
        stores.defaults = &m_app.defaults();
        stores.registry = &m_app.settingsRegistry();
        stores.publicHubs = &m_app.publicHubs();
        stores.share = &m_app.share();
        stores.uploadSlots = &m_app.uploadServer().slotBook();
        stores.limits = &m_app.limits();
        stores.alternates = &m_app.alternates();
        stores.queue = &m_app.downloadQueue();
        stores.tidy = &m_app.queueTidy();
        stores.namedPlaces = &m_app.namedPlaces();
        stores.logs = &m_app.logs();
        stores.notices = &m_app.notices();
        stores.chatFilter = &m_app.chatFilter();
        stores.partial = &m_app.partial();
        stores.ipFilter = &m_app.ipFilter();
        stores.rules = &m_app.rules();
        auto *window = new SettingsWindow(std::move(stores));
        window->setObjectName(QStringLiteral("settings"));
        return window;
    });
}

// Returns the function the connection window calls to connect. It holds the registry weakly, since
// the window may try after the registry has stopped, and turns each failure into text, so the
// window needs no knowledge of the error types.
HubConnectionWindow::ConnectThrough ShellApplication::connectThrough()
{
    QPointer<HubRegistry> hubs(&m_app.hubs());
    return [hubs](const QString &address, const QString &nickname, const QString &password, HubTextEncoding encoding,
                  bool remember) -> Result<Unit, QString> {
        if (!hubs)
            return Result<Unit, QString>::failure(HubError(HubError::Kind::stopped).errorDescription());
        // The registry checks the address and the disabled list, forgets the hub's pending
        // reconnect and speaks UTF-8 to ADC hubs whatever was chosen.
        auto opened = hubs->connect(address, nickname, password, encoding, remember, true);
        if (!opened.ok())
            return Result<Unit, QString>::failure(opened.error().errorDescription());
        // The request carries the canonical address, which can differ from what was typed, and a
        // fresh id, so two requests for the same hub are still distinct. Without an active address
        // the connect succeeds and no request is made.
        if (const std::optional<HubAddress> &at = opened.value()->activeAddress())
            hubs->setRequested(HubRegistry::HubRequest{at->canonicalURL(), QUuid::createUuid()});
        return Unit{};
    };
}

// The default import command. The store pointers are collected for each run, and the dialogs are
// made for the window that was active when the command was chosen.
void ShellApplication::runImport(QWidget *window)
{
    LegacyImportCommand::Stores stores;
    stores.favorites = &m_app.hubs().favorites();
    stores.queue = &m_app.downloadQueue();
    stores.passwords = m_app.passwords().get();
    stores.people = &m_app.favoriteUsers();
    stores.share = &m_app.share();
    stores.uploadSlots = &m_app.uploadServer().slotBook();
    stores.registry = &m_app.importRegistry();
    LegacyImportCommand::run(stores, LegacyImportViews::dialogs(window));
}

void ShellApplication::registerWindow(const QString &identifier, std::function<QWidget *()> factory)
{
    m_windows->registerWindow(identifier, std::move(factory));
    enableWindowCommands();
}

// Reads m_menus, so the menus must exist before the first registerWindow() call; the constructor
// keeps that order.
void ShellApplication::enableWindowCommands()
{
    // A command whose window is not registered stays disabled.
    const std::pair<const char *, const char *> commands[] = {
        {"hubProtocol", "hub-protocol"}, {"support", "feedback"}, {"settings", "settings"}};
    // The first name is the menu action, the second the window, and they need not match: the
    // action "support" is enabled once the window "feedback" can be opened.
    for (const auto &[action, window] : commands)
        m_menus->action(QLatin1String(action))->setEnabled(m_windows->canOpen(QLatin1String(window)));
}

// Null when the manager gives no browser window or one of another type; openBrowser() passes that
// null on to the tab model.
MainWindow *ShellApplication::mainWindow() const
{
    return qobject_cast<MainWindow *>(m_windows->window(WindowManager::browser()));
}

void ShellApplication::start(const QStringList &links)
{
    // The links go to the delegate before any window exists, so the handlers that show them are
    // not set yet; appear() sets them and then calls links.ready().
    for (const QString &link : links)
        m_app.delegate().handleLink(link);
    openBrowser();
}

void ShellApplication::handOver(const QStringList &links)
{
    if (links.isEmpty()) {
        // Started again without links: the user wants the window, so a visible one comes forward.
        if (m_windows->hasVisibleWindow())
            m_windows->open(WindowManager::browser());
        else
            m_app.delegate().reopen(false);
        return;
    }
    // With links the main window is not brought forward here. What comes up is left to the handler
    // of each link: the connection window, a search or an alert.
    for (const QString &link : links)
        m_app.delegate().handleLink(link);
}

void ShellApplication::openBrowser()
{
    // On the first call there is no window yet, so the tab model gets null here, and the new
    // MainWindow registers itself in its constructor. Later calls register a closed window again
    // before it is shown.
    m_app.tabs().setBrowserWindow(mainWindow());
    m_windows->open(WindowManager::browser());
}

// Runs once for each main window made, on its first show. A second window sets the same hooks
// again, which only replaces them; starting the automatic connections is the one step that must
// not repeat and has its own flag.
void ShellApplication::appear(MainWindow *window)
{
    WorkspaceTabs &tabs = m_app.tabs();
    PrototypeDelegate &delegate = m_app.delegate();
    tabs.onNewTab = [this] { openSearch(); };
    tabs.onNewSearch = [this] { openSearch(); };
    delegate.onNewTab = [this] { openSearch(); };
    delegate.onReopen = [this] { openBrowser(); };
    delegate.links.showHub = [this](const QString &address) {
        qCDebug(lcLinks).noquote() << "hub link:" << address;
        showConnectionTo(address);
    };
    delegate.links.showMagnet = [this](const MagnetLink &link) {
        qCDebug(lcLinks).noquote() << "magnet link:" << link.root();
        showSearch(link);
    };
    delegate.links.report = [this](const QString &text) {
        qCDebug(lcLinks).noquote() << "refused link:" << text;
        reportLink(text);
    };
    // Has to follow the three handlers above, so that whatever it sets off finds them in place.
    delegate.links.ready();
    tabs.sourceForCachedList = ShellHooks::cachedListSource(&m_app.hubs(), ReceivedFileLists::folder());
    tabs.onListOpened = m_app.listOpened();
    // The application's state is passed as a function and not as a value, so the filter can read
    // it at the time it has to decide.
    m_app.notices().setIsShowing(ShellHooks::noticeFilter(&tabs, [] { return QApplication::applicationState() == Qt::ApplicationActive; }));
    // The flag is set before the call, so showing a window while the connections start cannot
    // begin them twice. It stays false while no hook is set, and a later window then tries again.
    if (!m_autoConnectStarted && m_app.registry().autoConnectAtLaunch) {
        m_autoConnectStarted = true;
        m_app.registry().autoConnectAtLaunch();
    }
    qCInfo(lcStartup).noquote() << QStringLiteral("main window shown: %1").arg(window->sectionTitle());
    emit mainWindowAppeared(window);
}

// Opens an empty search document without starting it. With no search center there is nothing to
// create, but the search section is still shown.
void ShellApplication::openSearch()
{
    SearchCenter *center = m_app.registry().workspace ? m_app.registry().workspace->searches() : nullptr;
    if (center) {
        auto made = center->create(HubSearchDraft(), SearchScope::connected());
        if (!made) {
            // Returning here keeps the selected search and the current section as they were.
            ShellAlerts::searchNotOpened(SearchCenter::text(made.error()), m_windows->activeWindow());
            return;
        }
        m_app.tabs().setSelectedSearch((*made)->id());
    }
    if (!m_app.tabs().navigate(WorkspaceSection::search))
        openBrowser();
}

// Fills the shared draft before opening the window, which shows that draft. The nickname is empty
// when there is no shell registry.
void ShellApplication::showConnection(const std::optional<HubFavorite> &favorite)
{
    const QString nickname = m_app.registry().shell ? m_app.registry().shell->defaultNickname() : QString();
    m_app.connectionDraft().prepare(favorite, nickname);
    m_windows->open(QStringLiteral("connect-hub"));
}

// Prepares the draft from an address alone, as a hub link gives it. The default nickname is set
// before selectRecent(), so the draft already has it when the address is chosen; without a shell
// registry the nickname and the favorites are empty.
void ShellApplication::showConnectionTo(const QString &address)
{
    HubConnectionDraft &draft = m_app.connectionDraft();
    const std::shared_ptr<ShellHubRegistry> &hubs = m_app.registry().shell;
    draft.defaultNickname = hubs ? hubs->defaultNickname() : QString();
    draft.selectRecent(address, hubs ? hubs->favoriteHubs() : std::vector<HubFavorite>());
    draft.renewFocusToken();
    m_windows->open(QStringLiteral("connect-hub"));
}

void ShellApplication::showSearch(const MagnetLink &link)
{
    SearchCenter *center = m_app.registry().workspace ? m_app.registry().workspace->searches() : nullptr;
    // Unlike openSearch(), this stops without a search center: showing an empty section would hide
    // that the link was not followed, so the user gets an alert with the reason.
    if (!center) {
        reportLink(L10n::tr(ru("Поиск недоступен: нет подключённых хабов.")));
        return;
    }
    auto made = LinkRouter::searchDocument(link, *center);
    if (!made) {
        reportLink(SearchCenter::text(made.error()));
        return;
    }
    m_app.tabs().setSelectedSearch((*made)->id());
    if (!m_app.tabs().navigate(WorkspaceSection::search))
        openBrowser();
}

void ShellApplication::reportLink(const QString &text)
{
    ShellAlerts::linkNotOpened(text, m_windows->activeWindow());
}

// Only asks for the end. The application goes on running until the termination object emits
// finished with true, so code after this call still runs.
void ShellApplication::quit()
{
    m_app.delegate().termination.request(ApplicationTermination::Cause::quit);
}

void ShellApplication::quitOnSignal()
{
    qCInfo(lcStartup) << "asked to quit by a signal";
    m_app.delegate().termination.request(ApplicationTermination::Cause::signal);
}

// The order is the reverse of the usual one: quit() and quitOnSignal() leave the closing of
// windows to finished(), while here it comes before the request, so that typed text has reached
// the stores when the saving steps run.
void ShellApplication::saveOnDisplayLoss()
{
    qCWarning(lcStartup) << "the display went away; keeping what is typed and writing the history before the end";
    // Closing the windows hands the typing over (the display's requests go nowhere, harmlessly);
    // the quit's steps that need no event loop run inside the request.
    m_windows->closeAll();
    m_app.delegate().termination.request(ApplicationTermination::Cause::signal);
}

void ShellApplication::finished(bool terminate)
{
    // False means the quit was not carried through; the windows stay open and the application goes
    // on.
    if (!terminate)
        return;
    m_windows->closeAll();
    // Needed even with all windows closed, because the constructor turned off quitting on the last
    // one; the event loop would otherwise run on without a window.
    QCoreApplication::quit();
}
