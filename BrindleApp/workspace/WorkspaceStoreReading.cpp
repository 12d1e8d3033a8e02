#include "BrindleApp/workspace/WorkspaceStoreReading.h"

#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"

namespace WorkspaceStoreReading {
QList<WorkspaceSidebarSources::Upload> uploads(const UploadServer &server)
{
    QList<WorkspaceSidebarSources::Upload> out;
    for (const UploadRecord &r : server.records())
        out.append({r.state == UploadRecord::State::running, r.speed});
    return out;
}

WorkspaceActivity activity(const UploadServer *server, const ShareStore *share, const TransferHistoryStore *history,
                           const WorkspaceHubRegistry *registry, double downloadSpeed)
{
    WorkspaceActivity a;
    a.downloadSpeed = downloadSpeed;
    if (server) {
        qint64 running = 0;
        for (const UploadRecord &r : server->records())
            if (r.state == UploadRecord::State::running) {
                ++running;
                a.uploadSpeed += r.speed > 0 ? r.speed : 0;
            }
        a.uploadSlots = server->slotBook().slotCount();
        a.usedSlots = WorkspaceActivity::slotsInUse(running, a.uploadSlots);
    }
    if (history) {
        a.downloadedFiles = history->sessionDownloadCount();
        a.downloadedBytes = history->sessionDownloaded();
        a.uploadedFiles = history->sessionUploadCount();
        a.uploadedBytes = history->sessionUploaded();
    }
    if (share) {
        a.hasShare = !share->folders().isEmpty();
        a.sharedBytes = WorkspaceActivity::shared(share->catalog() ? share->catalog()->totalBytes() : 0, share->outdatedBytes());
    }
    if (registry)
        for (HubBrowserStore *s : registry->connectedStores())
            a.connectedHubs += s && s->isConnected() ? 1 : 0;
    return a;
}
}
