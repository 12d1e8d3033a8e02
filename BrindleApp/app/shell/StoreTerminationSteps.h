#pragma once
// The shutdown steps over the application's stores. Stores that keep a process-wide registry
// (transfer histories, favourite users, queues, hub stores, hub sessions) are reached through it;
// the rest are handed in and may be absent.
#include "BrindleApp/app/shell/termination/TerminationSteps.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include <QPointer>

#include <functional>
#include <memory>

class HubFileListService;
class HubRegistry;

class StoreTerminationSteps final : public TerminationSteps {
public:
    struct Parts {
        QPointer<DownloadQueueStore> queue;
        std::shared_ptr<QueueStoreSessionPool> pool;
        // Removes the preview copies; none while there is no preview store.
        std::function<QCoro::Task<>()> clearPreviews;
        // The registry's file-list service; none while there is no registry.
        std::function<HubFileListService *()> fileLists;
        // The registry over the hub stores: it stops retrying, reconnecting and listening
        // before its stores end; without it the stores are prepared directly.
        QPointer<HubRegistry> hubs;
        // Ends the running uploads together with the file-list fetches.
        std::function<void()> stopUploads;
    };

    explicit StoreTerminationSteps(Parts parts) : m_parts(std::move(parts)) {}

    bool flushHistory() override;
    void flushFavoriteUsers() override;
    bool hasPendingWork() const override;
    QCoro::Task<> stopQueue() override;
    QCoro::Task<> clearPreviews() override;
    QCoro::Task<> stopFileLists() override;
    QCoro::Task<> prepareHubStores() override;
    QCoro::Task<> stopHubSessions() override;
    void restartQueue() override;

private:
    Parts m_parts;
};
