#pragma once
// Reads the figures of the activity footer and the sidebar counts from the long-lived stores at
// one moment. A store that is absent contributes nothing. The download side (running downloads,
// their connections and speeds) comes from the scheduler, which hands its own figures in.
#include "BrindleApp/workspace/WorkspaceActivity.h"
#include "BrindleApp/workspace/WorkspaceSidebarCounts.h"

class ShareStore;
class TransferHistoryStore;
class UploadServer;
class WorkspaceHubRegistry;

namespace WorkspaceStoreReading {
QList<WorkspaceSidebarSources::Upload> uploads(const UploadServer &server);
WorkspaceActivity activity(const UploadServer *server, const ShareStore *share, const TransferHistoryStore *history,
                           const WorkspaceHubRegistry *registry, double downloadSpeed);
}
