#include "BrindleApp/app/shell/KestrixDCApp.h"

#include "BrindleApp/app/DockBadge.h"
#include "BrindleApp/app/DockTile.h"
#include "BrindleApp/app/shell/SharedPeerSessionPool.h"
#include "BrindleApp/app/shell/ShellHooks.h"
#include "BrindleApp/foundation/PublishRateLog.h"
#include "BrindleApp/foundation/SessionLog.h"
#include "BrindleApp/foundation/SessionNotifications.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/hubdirectory/FavoriteUserStore.h"
#include "BrindleApp/hubdirectory/HubProfilePasswords.h"
#include "BrindleApp/hubdirectory/PublicHubListStore.h"
#include "BrindleApp/hubs/ChatFilterStore.h"
#include "BrindleApp/hubwindow/HubConnectionDraft.h"
#include "BrindleApp/peers/IPFilterRules.h"
#include "BrindleApp/peers/IPFilterStore.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include "BrindleApp/peers/TransferThrottle.h"
#include "BrindleApp/platform/XdgPaths.h"
#include "BrindleApp/uploads/TransferLimits.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

using namespace std::chrono_literals;

QString KestrixDCApp::singleDownloadFolder()
{
    return XdgPaths::appDataDir() + QStringLiteral("/SingleDownload");
}

KestrixDCApp::KestrixDCApp(UserDefaults &defaults, Registry registry, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_registry(std::move(registry))
{
    m_pool = std::make_shared<SharedPeerSessionPool>(PeerSessionPool::shared());
    m_tabs = std::make_unique<WorkspaceTabs>();
    m_connectionDraft = std::make_unique<HubConnectionDraft>();
    m_ipFilter = std::make_unique<IPFilterStore>(defaults, IPFilterRules::shared());
    m_publicHubs = std::make_unique<PublicHubListStore>(defaults);

    const QString folder = singleDownloadFolder();
    XdgPaths::makePrivateFolder(folder);
    DownloadQueueStore::Options queue;
    queue.journal = DownloadQueueJournal(folder);
    queue.pool = m_pool;
    queue.defaults = &defaults;
    queue.sourceRetry = {60s, 120s, 300s};
    queue.backgroundRestoreBytes = 2'097'152;
    queue.projectsWhileHidden = false;
    m_downloadQueue = std::make_unique<DownloadQueueStore>(std::move(queue));
    // The delegate's shutdown reaches the queue it may have to restart; preview copies join
    // when their store lands.
    m_steps = std::make_unique<StoreTerminationSteps>(
        StoreTerminationSteps::Parts{m_downloadQueue.get(), m_pool, {}, m_registry.fileLists});
    m_delegate = std::make_unique<PrototypeDelegate>(*m_steps);

    m_history = std::make_unique<TransferHistoryStore>(TransferHistoryJournal(folder));
    m_favoriteUsers = std::make_unique<FavoriteUserStore>(defaults);
    // A password file that cannot be read leaves the store empty and refusing to save; that
    // stays inside the store.
    m_passwords = std::make_shared<HubProfilePasswords>(HubProfilePasswords::defaultPath());
    m_logs = std::make_unique<SessionLog>(defaults);
    m_notices = std::make_unique<SessionNotifications>(defaults);
    m_chatFilter = std::make_unique<ChatFilterStore>(&defaults);

    const std::weak_ptr<ShellHubRegistry> hubs = m_registry.shell;
    onChatLines = ShellHooks::chatLines(m_logs.get(), m_notices.get(), hubs);
    onProblem = ShellHooks::hubProblem(m_logs.get(), m_notices.get(), hubs);
    m_history->onFinished = ShellHooks::finishedTransfer(m_notices.get(), m_logs.get());

    m_dockTile = std::make_unique<DockTile>();
    DockBadge::Sources badge;
    badge.downloads = m_downloadQueue.get();
    m_dockBadge = std::make_unique<DockBadge>(std::move(badge), m_dockTile.get(), defaults);

    m_limits = std::make_unique<TransferLimits>(&defaults, TransferThrottle::upload(), TransferThrottle::download());
    if (m_registry.shell)
        ShellHooks::pushUploadLimit(*m_registry.shell, m_limits->effective().upload);
    m_limits->onUploadLimit = ShellHooks::uploadLimit(hubs);

    PublishRateLog::startIfAsked({}, {PublishSource::of(QStringLiteral("queue"), m_downloadQueue.get(), &DownloadQueueStore::willChange),
                                      PublishSource::of(QStringLiteral("finished"), m_history.get(), &TransferHistoryStore::changed),
                                      PublishSource::of(QStringLiteral("logs"), m_logs.get(), &SessionLog::aboutToChange),
                                      PublishSource::of(QStringLiteral("notices"), m_notices.get(), &SessionNotifications::aboutToChange),
                                      PublishSource::of(QStringLiteral("tabs"), m_tabs.get(), &WorkspaceTabs::changed)});
}

KestrixDCApp::~KestrixDCApp() = default;
