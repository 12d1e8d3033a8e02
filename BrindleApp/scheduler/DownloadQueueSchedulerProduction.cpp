// The scheduler as the application builds it: the production runner over the shared peer
// sessions and the open hub stores, the queue's tree store, and search answers as sources.
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"

#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include "BrindleApp/platform/ThreadStart.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/search/center/SearchCenter.h"

namespace {

// The open hub store signed in at an address, if any.
HubBrowserStore *storeAt(const std::function<std::vector<HubBrowserStore *>()> &hubs, const QString &address)
{
    if (!hubs || address.isEmpty())
        return nullptr;
    for (HubBrowserStore *store : hubs()) {
        if (!store)
            continue;
        const auto &active = store->activeAddress();
        if (active && active->canonicalURL() == address)
            return store;
    }
    return nullptr;
}

} // namespace

std::unique_ptr<DownloadQueueScheduler> DownloadQueueScheduler::production(Production parts, QObject *parent)
{
    if (!parts.queue || !parts.pool)
        return nullptr;
    auto hubs = parts.hubs;
    if (!hubs && parts.registry) {
        QPointer<HubRegistry> registry(parts.registry);
        hubs = [registry] { return registry ? registry->stores() : std::vector<HubBrowserStore *>{}; };
    }
    Options options;
    options.hubConnection = [hubs](const QString &address) -> std::optional<QUuid> {
        HubBrowserStore *const store = storeAt(hubs, address);
        if (store && store->isConnected())
            return store->connectionID();
        return std::nullopt;
    };
    auto resolve = parts.resolve ? parts.resolve
                                 : std::function<HubBrowserStore *(const RemoteFileListSource &)>(
                                       [hubs](const RemoteFileListSource &s) { return storeAt(hubs, s.address); });
    auto dependencies = productionDependencies(*parts.pool, std::move(resolve), parts.queue->trees());
    // A finished job's tree is deleted on the thread it was saved on, after that save (here only
    // when that thread cannot be had). One the process left when it ended first is deleted at the
    // next launch, when no row claims it.
    options.removeTree = [disk = dependencies().startThread, trees = parts.queue->trees()](const QUuid &id) {
        if (tryStartThread(disk, [trees, id] { trees.remove(id); }) != 0)
            trees.remove(id);
    };
    options.makeDownload = runnerDownloads(std::move(dependencies));
    auto scheduler = std::make_unique<DownloadQueueScheduler>(parts.queue, std::move(options), parent);
    if (parts.search)
        scheduler->observeSearches(*parts.search);
    // A person whose session came free or went may serve a waiting download now.
    QPointer<DownloadQueueStore> queue(parts.queue);
    const auto changed = [queue] {
        if (queue)
            queue->sourcesMayHaveChanged();
    };
    connect(parts.pool, &PeerSessionPool::changed, scheduler.get(), changed);
    // So does a hub or a user that came or went.
    if (parts.registry)
        connect(parts.registry, &HubRegistry::changed, scheduler.get(), changed);
    return scheduler;
}
