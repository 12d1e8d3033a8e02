#pragma once
// The hub-bound section views (a hub's session, its users, the friends table) made for a main
// window. Kept apart from the window's own headers: both name a users scope of their own.
#include "BrindleApp/ui/main/WorkspaceServices.h"

#include <QString>

#include <functional>

class HubBrowserStore;
class QWidget;

namespace HubSectionViews {
using StoreNick = std::function<void(HubBrowserStore *, const QString &)>;
struct Hooks {
    std::function<void(const QString &)> openLink;
    StoreNick openFileList;
    StoreNick fetchFileList;
    StoreNick writeMessage;
};

// The session of `store` (its chat and users), shown on screen.
QWidget *session(HubBrowserStore &store, const WorkspaceServices &services, const Hooks &hooks);
// The users section. With a hub registry each hub's users are in its session, and the section
// is the friends alone, with no scope to pick. Without one, the users of `store` with the friends
// behind a scope picker. None without the favourite-user store where the friends are all it has.
QWidget *users(HubBrowserStore *store, const WorkspaceServices &services, const Hooks &hooks);
}
