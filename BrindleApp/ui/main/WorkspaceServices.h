#pragma once
// The stores a workspace window shows, as the composition root has them. Every pointer may be
// null: a section whose store is missing shows its placeholder, and the parts that read a
// missing store count it as empty.
#include "BrindleApp/app/UserQueueCommands.h"
#include "BrindleApp/hublink/HubFavorite.h"
#include "BrindleApp/remotelists/SavedFileListStore.h"

#include <QUuid>

#include <functional>
#include <optional>
#include <stop_token>

class DownloadPreview;
class DownloadQueueScheduler;
class DownloadQueueStore;
class FavoriteUserStore;
class HubBrowserStore;
class HubPasswordStore;
class HubRegistry;
class PublicHubListStore;
class SearchSpyFeed;
class ShareStore;
class SingleDownloadStore;
class TransferHistoryStore;
class UploadRendezvous;
class UploadServer;
class UserDefaults;
class WorkspaceHubRegistry;

struct WorkspaceServices {
    UserDefaults *defaults = nullptr;
    HubRegistry *registry = nullptr;          // the hub registry itself (tables, favourites, active store)
    WorkspaceHubRegistry *hubs = nullptr;     // what the workspace reads and asks of it
    HubBrowserStore *store = nullptr;         // the window's hub store; the registry's active one when absent
    DownloadQueueStore *downloads = nullptr;
    DownloadQueueScheduler *scheduler = nullptr; // the queue footer's storage notice
    DownloadPreview *preview = nullptr;          // the queue's preview command
    PublicHubListStore *publicHubs = nullptr;
    ShareStore *share = nullptr;
    UploadServer *server = nullptr;
    UploadRendezvous *uploads = nullptr;      // the upload side's invitations and share advert
    SearchSpyFeed *searchSpy = nullptr;
    TransferHistoryStore *history = nullptr;
    FavoriteUserStore *favoriteUsers = nullptr;
    SingleDownloadStore *singles = nullptr;
    // The saved hub passwords; without them the password sheet offers no "remember".
    HubPasswordStore *passwords = nullptr;
    // The connect-to-hub window, empty or prepared from a favourite.
    std::function<void(const std::optional<HubFavorite> &)> openConnection;
    // The settings window.
    std::function<void()> openSettings;
    // The current download speed in bytes per second (the scheduler's figure); none counts 0.
    std::function<double()> downloadSpeed;
    // How a user's list is fetched when its entry is shown; none leaves such entries unloaded.
    std::function<SavedFileListStore::LoadOperation(const RemoteFileListSource &)> listLoader;
    // Looks for more sources of one queued file; none leaves the command out.
    std::function<void(QUuid)> searchSources;
    // Fetches one user's list on a hub and matches it against the queue ("Сравнить с очередью");
    // none leaves the command out of the user menus.
    std::function<UserQueueCommands::MatchOne(HubBrowserStore *, std::stop_token)> matchUserList;
};
