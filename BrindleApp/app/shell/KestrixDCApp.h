#pragma once
// The composition root: every long-lived store is made here once, in a fixed order, connected
// through its hooks, and held until the process ends. Windows and menus get the stores from here.
#include "BrindleApp/app/shell/PrototypeDelegate.h"
#include "BrindleApp/app/shell/ShellHubRegistry.h"
#include "BrindleApp/app/shell/StoreTerminationSteps.h"
#include "BrindleApp/hubs/HubRegistry.h"

#include <QObject>

#include <functional>
#include <memory>

class ADLRulesStore;
class AlternateSourceSearch;
class ChatFilterStore;
class DockBadge;
class DockTile;
class DownloadPanels;
class DownloadPreview;
class DownloadQueueScheduler;
class DownloadQueueStore;
class FavoriteUserStore;
class HistoryUploads;
class HubConnectionDraft;
class HubFileListService;
class HubProfilePasswords;
class IPFilterStore;
class LegacyImportRegistry;
class PartialShare;
class PeerInbox;
class PublicHubListStore;
class RegistryQueueHubs;
class SearchCenter;
class SessionLog;
class SessionNotifications;
class SettingsAlternateSearch;
class SettingsHubRegistry;
class SettingsNamedPlaces;
class SettingsQueueTidy;
class SettingsRulesStore;
class ShareStore;
class SingleDownloadStore;
class TransferHistoryStore;
class TransferLimits;
class UploadRendezvous;
class UploadServer;
class UserDefaults;
class WorkspaceHubRegistry;
class WorkspaceTabs;

class KestrixDCApp : public QObject {
    Q_OBJECT
public:
    // The hub registry, adapted to what the shell and the workspace read of it.
    struct Registry {
        std::shared_ptr<ShellHubRegistry> shell;
        std::shared_ptr<WorkspaceHubRegistry> workspace;
        std::function<HubFileListService *()> fileLists;
        // Starts auto-connect; the registry runs it once per launch.
        std::function<void()> autoConnectAtLaunch;
    };

    struct Options {
        // How hub sessions and this run's TLS identity are made (the installed helper by default).
        HubRegistry::Options hubs;
        // The download front end's questions; without them every question is answered "cancel".
        std::shared_ptr<DownloadPanels> panels;
        // Stand-ins for tests: every member set here replaces the adapter over the real registry.
        Registry registry;
    };

    // Offers of partly downloaded files handed to the search responder at a time.
    static constexpr int partialOffersAtOnce = 32;
    // How long a peer that connected to us may take to greet.
    static constexpr std::chrono::seconds peerGreeting{15};
    // The saved share index is read off the main thread above this size.
    static constexpr qint64 shareReadInBackgroundAbove = 8'388'608;

    explicit KestrixDCApp(UserDefaults &defaults, Options options = {}, QObject *parent = nullptr);
    ~KestrixDCApp() override;

    // The data folder's subfolder of the queue journal and the transfer history.
    static QString singleDownloadFolder();

    UserDefaults &defaults() { return m_defaults; }
    PrototypeDelegate &delegate() { return *m_delegate; }
    const Registry &registry() const { return m_registry; }
    HubRegistry &hubs() { return *m_hubs; }
    SearchCenter &searches() { return *m_searches; }
    ShareStore &share() { return *m_share; }
    UploadServer &uploadServer() { return *m_uploadServer; }
    UploadRendezvous &uploads() { return *m_uploads; }
    DownloadQueueScheduler &scheduler() { return *m_scheduler; }
    SingleDownloadStore &downloads() { return *m_downloads; }
    DownloadPreview &preview() { return *m_preview; }
    PartialShare &partial() { return *m_partial; }
    SettingsHubRegistry &settingsRegistry() { return *m_settingsRegistry; }
    LegacyImportRegistry &importRegistry() { return *m_importRegistry; }
    SettingsQueueTidy &queueTidy() { return *m_queueTidy; }
    SettingsNamedPlaces &namedPlaces() { return *m_namedPlaces; }
    // Automatic sourcing and the automatic-download rules as the settings window sees them.
    SettingsAlternateSearch &alternates() { return *m_alternates; }
    SettingsRulesStore &rules() { return *m_rules; }
    AlternateSourceSearch &sourcing() { return *m_sourcing; }
    ADLRulesStore &adl() { return *m_adl; }
    // What runs on every list the user opens: the search answers' paths recovered, the queue's
    // files matched for more sources, and the automatic-download rules applied.
    std::function<void(const DCFileList &, const QString &, const std::optional<RemoteFileListSource> &)> listOpened();
    WorkspaceTabs &tabs() { return *m_tabs; }
    HubConnectionDraft &connectionDraft() { return *m_connectionDraft; }
    IPFilterStore &ipFilter() { return *m_ipFilter; }
    PublicHubListStore &publicHubs() { return *m_publicHubs; }
    DownloadQueueStore &downloadQueue() { return *m_downloadQueue; }
    TransferHistoryStore &history() { return *m_history; }
    FavoriteUserStore &favoriteUsers() { return *m_favoriteUsers; }
    SessionLog &logs() { return *m_logs; }
    SessionNotifications &notices() { return *m_notices; }
    ChatFilterStore &chatFilter() { return *m_chatFilter; }
    DockTile &dockTile() { return *m_dockTile; }
    DockBadge &dockBadge() { return *m_dockBadge; }
    TransferLimits &limits() { return *m_limits; }
    // The saved hub passwords, for the registry (`passwords`) to log in with.
    const std::shared_ptr<HubProfilePasswords> &passwords() const { return m_passwords; }

    // The chat, problem and finished-transfer hooks as installed (the registry hands the first
    // two to every hub store it makes).
    std::function<void(const QString &, const QList<HubChatMessage> &)> onChatLines;
    std::function<void(const QString &, const QString &)> onProblem;

private:
    void makeRegistryViews(Registry standIns);
    void makeUploads(UserDefaults &defaults);
    void makeDownloads(UserDefaults &defaults, std::shared_ptr<DownloadPanels> panels);

    UserDefaults &m_defaults;
    Registry m_registry;
    std::unique_ptr<StoreTerminationSteps> m_steps;
    std::unique_ptr<PrototypeDelegate> m_delegate;
    std::unique_ptr<WorkspaceTabs> m_tabs;
    std::unique_ptr<HubConnectionDraft> m_connectionDraft;
    std::unique_ptr<DownloadPreview> m_preview;
    std::unique_ptr<IPFilterStore> m_ipFilter;
    std::unique_ptr<PeerInbox> m_inbox;
    std::unique_ptr<HubRegistry> m_hubs;
    std::unique_ptr<SearchCenter> m_searches;
    std::unique_ptr<PublicHubListStore> m_publicHubs;
    std::shared_ptr<QueueStoreSessionPool> m_pool;
    std::shared_ptr<RegistryQueueHubs> m_queueHubs;
    std::unique_ptr<DownloadQueueStore> m_downloadQueue;
    std::unique_ptr<DownloadQueueScheduler> m_scheduler;
    std::unique_ptr<ShareStore> m_share;
    std::unique_ptr<UploadServer> m_uploadServer;
    std::unique_ptr<UploadRendezvous> m_uploads;
    std::unique_ptr<TransferHistoryStore> m_history;
    std::unique_ptr<HistoryUploads> m_historyUploads;
    std::unique_ptr<FavoriteUserStore> m_favoriteUsers;
    std::shared_ptr<HubProfilePasswords> m_passwords;
    std::unique_ptr<SessionLog> m_logs;
    std::unique_ptr<SessionNotifications> m_notices;
    std::unique_ptr<PartialShare> m_partial;
    std::unique_ptr<SingleDownloadStore> m_downloads;
    std::unique_ptr<ChatFilterStore> m_chatFilter;
    std::unique_ptr<DockTile> m_dockTile;
    std::unique_ptr<DockBadge> m_dockBadge;
    std::unique_ptr<TransferLimits> m_limits;
    std::unique_ptr<SettingsHubRegistry> m_settingsRegistry;
    std::unique_ptr<LegacyImportRegistry> m_importRegistry;
    std::unique_ptr<SettingsQueueTidy> m_queueTidy;
    std::unique_ptr<SettingsNamedPlaces> m_namedPlaces;
    std::unique_ptr<AlternateSourceSearch> m_sourcing;
    std::unique_ptr<ADLRulesStore> m_adl;
    std::unique_ptr<SettingsAlternateSearch> m_alternates;
    std::unique_ptr<SettingsRulesStore> m_rules;
};
