/*
 * Reads the live stores into the plain structures that the sidebar's counts, its child rows and
 * the activity figures are made from. Each source pointer may be null: its part of the result then
 * keeps its default, and for the optional fields that means absent. Nothing is cached, so each
 * call reads the stores again.
 */
#include "BrindleApp/workspace/WorkspaceStoreReading.h"

#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

namespace WorkspaceStoreReading {
QList<WorkspaceSidebarSources::Upload> uploads(const UploadServer &server)
{
    QList<WorkspaceSidebarSources::Upload> out;
    // Stopped and idle uploads are passed on as well; the counting code decides which ones move
    // data.
    for (const UploadRecord &r : server.records())
        out.append({r.state == UploadRecord::State::running, r.speed});
    return out;
}

WorkspaceSidebarSources sidebar(HubBrowserStore *hub, const WorkspaceHubRegistry *registry, const UploadServer *server,
                                const TransferHistoryStore *history)
{
    WorkspaceSidebarSources s;
    // The registry takes precedence, so at most one of the two is filled and the window's own hub
    // is read only without a registry.
    if (registry)
        s.registry = WorkspaceHubFacts::of(registry->stores());
    else if (hub)
        s.hub = WorkspaceHubFacts::of(*hub);
    if (server)
        s.uploads = uploads(*server);
    if (history)
        s.finished = history->sessionDownloadCount();
    // The downloads field isn't filled here; unless the caller sets it, it counts as 0.
    return s;
}

WorkspaceSidebarChildSources children(const WorkspaceHubRegistry *registry, const WorkspaceTabs *tabs)
{
    WorkspaceSidebarChildSources c;
    if (registry) {
        // Child rows come from the connected stores alone, whereas the counts above read every
        // store of the registry.
        c.hubs = WorkspaceHubFacts::of(registry->connectedStores());
        if (const SearchCenter *center = registry->searches()) {
            QList<QUuid> ids;
            for (const auto &document : center->documents())
                ids.append(document->id());
            // Set even when no document is open; an empty list and an absent one both give no
            // search rows.
            c.searches = ids;
        }
    }
    if (tabs) {
        QList<QUuid> ids;
        for (const WorkspaceFileListEntry &e : tabs->fileLists())
            ids.append(e.id);
        c.lists = ids;
    }
    return c;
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
                // A running upload counts here even at speed 0, unlike in the sidebar's transfer
                // number. Speeds of 0 or less add nothing to the sum: 300, 0 and -1 give three
                // running uploads and a speed of 300.
                ++running;
                a.uploadSpeed += r.speed > 0 ? r.speed : 0;
            }
        a.uploadSlots = server->slotBook().slotCount();
        // Needs the slot count assigned just before it.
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
        a.sharedBytes = WorkspaceActivity::shared(share->totalBytes(), share->outdatedBytes());
    }
    if (registry)
        for (HubBrowserStore *s : registry->connectedStores())
            a.connectedHubs += s && s->isConnected() ? 1 : 0;
    return a;
}
}
