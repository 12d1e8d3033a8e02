/*
 * Turns the window's stores into the callbacks a user menu runs. context() joins the hub and
 * favourite stores with the results of sharing() and queue(), each empty when its store is
 * missing, and passes them to HubUsersSectionView::menuContext. The callbacks made here hold
 * QPointers, so a menu that outlives a store gets a fallback answer or does nothing.
 */
#include "BrindleApp/ui/main/WorkspaceUserMenu.h"

#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/ui/search/UserMenuActions.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "BrindleApp/uploads/search/UploadRendezvous.h"

#include <QPointer>

namespace WorkspaceUserMenu {

std::optional<HubUsersSharing> sharing(const WorkspaceServices &services)
{
    if (!services.server)
        return std::nullopt;
    QPointer<UploadServer> server(services.server);
    QPointer<UploadRendezvous> uploads(services.uploads);
    HubUsersSharing out;
    out.grantExpiry = [server](const FavoriteUserKey &key, const QDateTime &now) -> std::optional<QDateTime> {
        return server ? server->slotBook().grantExpiry(key, now) : std::nullopt;
    };
    out.grant = [server](const FavoriteUserKey &key, const QDateTime &now, const QDateTime &until) {
        // The grant's length goes in as fractional seconds: an `until` 90500 ms after `now` gives
        // 90.5.
        if (server)
            server->slotBook().grantSlot(key, double(now.msecsTo(until)) / 1000.0, now);
    };
    out.revoke = [server](const FavoriteUserKey &key) {
        if (server)
            server->slotBook().revokeGrant(key);
    };
    out.invite = [uploads](const QString &nick, HubBrowserStore *store) { return uploads && uploads->invite(nick, store); };
    // Without the rendezvous the share is unknown here; the grant's own text stands.
    out.hasAdvert = [uploads] { return !uploads || uploads->advert().has_value(); };
    return out;
}

std::optional<UserMenuContext::Queue> queue(const WorkspaceServices &services)
{
    if (!services.downloads)
        return std::nullopt;
    UserMenuContext::Queue out;
    out.matchOn = services.matchUserList;
    QPointer<DownloadQueueStore> store(services.downloads);
    // Once the store is gone the removal reports an empty QueuePersonRemoval.
    out.removeOne = UserMenuActions::removal([store](const QString &nickname) {
        return store ? store->removeEverywhere(nickname) : QueuePersonRemoval{};
    });
    return out;
}

UserMenuContext context(const WorkspaceServices &services, StoreNick openFileList, StoreNick writeMessage)
{
    HubUsersSectionView::Stores stores;
    stores.registry = services.hubs;
    stores.favorites = services.favoriteUsers;
    stores.sharing = sharing(services);
    stores.queue = queue(services);
    // The hooks are filled by position. Both functions are StoreNick, so swapping them would still
    // compile and the menu would run the wrong one.
    return HubUsersSectionView::menuContext(stores, HubUsersSectionView::Hooks{std::move(openFileList), {}, std::move(writeMessage)});
}
}
