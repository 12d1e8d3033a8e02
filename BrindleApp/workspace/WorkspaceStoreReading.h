#pragma once
// Reads the figures of the activity footer and the sidebar counts from the long-lived stores at
// one moment. A store that is absent contributes nothing. The download side (running downloads,
// their connections and speeds) comes from the scheduler, which hands its own figures in.
#include "BrindleApp/workspace/WorkspaceActivity.h"
#include "BrindleApp/workspace/WorkspaceSidebarCounts.h"
#include "BrindleApp/workspace/WorkspaceSidebarOutline.h"

class HubBrowserStore;
class ShareStore;
class WorkspaceTabs;
class TransferHistoryStore;
class UploadServer;
class WorkspaceHubRegistry;

namespace WorkspaceStoreReading {
QList<WorkspaceSidebarSources::Upload> uploads(const UploadServer &server);
// The counts' sources; the running downloads' connections are the scheduler's to add.
WorkspaceSidebarSources sidebar(HubBrowserStore *hub, const WorkspaceHubRegistry *registry, const UploadServer *server,
                                const TransferHistoryStore *history);
// The child rows' sources: the registry's connected stores and searches, the open lists.
WorkspaceSidebarChildSources children(const WorkspaceHubRegistry *registry, const WorkspaceTabs *tabs);
WorkspaceActivity activity(const UploadServer *server, const ShareStore *share, const TransferHistoryStore *history,
                           const WorkspaceHubRegistry *registry, double downloadSpeed);
}
