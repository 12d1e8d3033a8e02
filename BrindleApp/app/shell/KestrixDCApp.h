#pragma once
// The composition root: every long-lived store is made here once, in a fixed order, connected
// through its hooks, and held until the process ends. Windows and menus get the stores from here.
//
// Stores not in this tree yet have one marked place each: the hub registry comes in through
// `Registry` (an adapter over it); the single-download front end, the upload rendezvous (with the
// share store and upload server), automatic sourcing, the preview copies and the automatic-download
// rules are the members marked "not built yet" below.
#include "BrindleApp/app/shell/PrototypeDelegate.h"
#include "BrindleApp/app/shell/ShellHubRegistry.h"
#include "BrindleApp/app/shell/StoreTerminationSteps.h"

#include <QObject>

#include <functional>
#include <memory>

class ChatFilterStore;
class DockBadge;
class DockTile;
class DownloadQueueStore;
class FavoriteUserStore;
class HubConnectionDraft;
class HubFileListService;
class HubProfilePasswords;
class IPFilterStore;
class PublicHubListStore;
class SessionLog;
class SessionNotifications;
class TransferHistoryStore;
class TransferLimits;
class UserDefaults;
class WorkspaceHubRegistry;
class WorkspaceTabs;

class KestrixDCApp : public QObject {
    Q_OBJECT
public:
    // The hub registry, adapted to what the shell and the workspace read of it. Until it lands,
    // every member may be empty: hooks that read it then fall back quietly.
    struct Registry {
        std::shared_ptr<ShellHubRegistry> shell;
        std::shared_ptr<WorkspaceHubRegistry> workspace;
        std::function<HubFileListService *()> fileLists;
        // Starts auto-connect; the registry runs it once per launch.
        std::function<void()> autoConnectAtLaunch;
    };

    // Offers of partly downloaded files handed to the search responder at a time.
    static constexpr int partialOffersAtOnce = 32;

    explicit KestrixDCApp(UserDefaults &defaults, Registry registry = {}, QObject *parent = nullptr);
    ~KestrixDCApp() override;

    // The data folder's subfolder of the queue journal and the transfer history.
    static QString singleDownloadFolder();

    PrototypeDelegate &delegate() { return *m_delegate; }
    const Registry &registry() const { return m_registry; }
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
    UserDefaults &m_defaults;
    Registry m_registry;
    std::unique_ptr<StoreTerminationSteps> m_steps;
    std::unique_ptr<PrototypeDelegate> m_delegate;
    std::unique_ptr<WorkspaceTabs> m_tabs;
    std::unique_ptr<HubConnectionDraft> m_connectionDraft;
    std::unique_ptr<IPFilterStore> m_ipFilter;
    std::unique_ptr<PublicHubListStore> m_publicHubs;
    std::shared_ptr<QueueStoreSessionPool> m_pool;
    std::unique_ptr<DownloadQueueStore> m_downloadQueue;
    std::unique_ptr<TransferHistoryStore> m_history;
    std::unique_ptr<FavoriteUserStore> m_favoriteUsers;
    std::shared_ptr<HubProfilePasswords> m_passwords;
    std::unique_ptr<SessionLog> m_logs;
    std::unique_ptr<SessionNotifications> m_notices;
    std::unique_ptr<ChatFilterStore> m_chatFilter;
    std::unique_ptr<DockTile> m_dockTile;
    std::unique_ptr<DockBadge> m_dockBadge;
    std::unique_ptr<TransferLimits> m_limits;
    // Not built yet (their libraries are not in this tree): SingleDownloadStore `downloads`,
    // UploadRendezvous `uploads` (ShareStore, UploadServer, ShareSearchResponder), AlternateSourceSearch
    // `alternates`, DownloadPreview `preview`, PartialShare `partial` (its hooks feed the upload
    // server), ADLRulesStore `adl`. Their hooks join the ones set in the constructor.
};
