/*
 * Makes the section widgets of a main window out of its services and hooks. Both factories gather
 * the services with storesOf(); session() always makes a view, while users() chooses one by what
 * the services hold and may return null. No parent is passed to the views, so the caller has to
 * place or delete them.
 */
#include "BrindleApp/ui/shell/HubSectionViews.h"

#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/ui/app/ScreenPresence.h"
#include "BrindleApp/ui/hubsession/FavoriteUsersView.h"
#include "BrindleApp/ui/hubsession/HubSessionView.h"
#include "BrindleApp/ui/hubsession/HubUsersSectionView.h"
#include "BrindleApp/ui/main/WorkspaceUserMenu.h"

namespace {
HubUsersSectionView::Stores storesOf(const WorkspaceServices &services)
{
    HubUsersSectionView::Stores stores;
    stores.registry = services.hubs;
    stores.favorites = services.favoriteUsers;
    // Two registries meet here: services.hubs becomes stores.registry, while services.registry
    // only supplies the favourite hubs, null without it.
    stores.favoriteHubs = services.registry ? &services.registry->favorites() : nullptr;
    stores.sharing = WorkspaceUserMenu::sharing(services);
    stores.queue = WorkspaceUserMenu::queue(services);
    return stores;
}

HubUsersSectionView::Hooks usersHooks(const HubSectionViews::Hooks &hooks)
{
    return HubUsersSectionView::Hooks{hooks.openFileList, hooks.fetchFileList, hooks.writeMessage};
}
}

QWidget *HubSectionViews::session(HubBrowserStore &store, const WorkspaceServices &services, const Hooks &hooks)
{
    auto *view = new HubSessionView(store, *services.defaults, storesOf(services),
                                    HubSessionView::Hooks{hooks.openLink, hooks.openFileList, hooks.fetchFileList, hooks.writeMessage});
    // The main chat counts as read only while the session is in front of the user.
    new ScreenPresence(view, [view](bool onScreen) { view->setOnScreen(onScreen); });
    return view;
}

QWidget *HubSectionViews::users(HubBrowserStore *store, const WorkspaceServices &services, const Hooks &hooks)
{
    const HubUsersSectionView::Stores stores = storesOf(services);
    // Takes both a store and the absence of a hub registry. Otherwise, also with no store at all,
    // the friends table is tried.
    if (store && !services.hubs)
        return new HubUsersSectionView(*store, *services.defaults, stores, usersHooks(hooks), true);
    if (!services.favoriteUsers)
        return nullptr;
    return new FavoriteUsersView(*services.favoriteUsers, stores.favoriteHubs, *services.defaults,
                                 HubUsersSectionView::menuContext(stores, HubUsersSectionView::filled(usersHooks(hooks))),
                                 hooks.fetchFileList);
}
