#pragma once
// What every pane listing other users gets for its user menu, made of the window's stores: the
// upload side (slot grants, invitations), the queue's two commands and the window's own
// open-a-list and write-a-message actions. Panes that lack a store leave its items out.
#include "BrindleApp/ui/hubsession/HubUsersSectionView.h"
#include "BrindleApp/ui/main/WorkspaceServices.h"
#include "BrindleApp/workspace/UserMenu.h"

#include <functional>
#include <optional>

namespace WorkspaceUserMenu {
using StoreNick = std::function<void(HubBrowserStore *, const QString &)>;

// Grants on the upload server's slot book, invitations through the rendezvous; none without
// the upload server.
std::optional<HubUsersSharing> sharing(const WorkspaceServices &services);
// Matching users' lists against the queue and taking them off its sources; none without the
// queue store. Matching needs the list fetch as well; without it only the removal is offered.
std::optional<UserMenuContext::Queue> queue(const WorkspaceServices &services);
// The whole context, reports and queue changes left to the pane.
UserMenuContext context(const WorkspaceServices &services, StoreNick openFileList, StoreNick writeMessage);
}
