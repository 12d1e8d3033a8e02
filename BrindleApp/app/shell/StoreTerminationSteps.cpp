/*
 * Carries out each shutdown step by passing it on to the stores, keeping no progress of its own,
 * so the order of the calls is left to the caller. Some steps go through static calls that cover a
 * store class as a whole; others use the handed-in parts and do nothing when the part is absent.
 * hasPendingWork answers from the current state without stopping anything.
 */
#include "BrindleApp/app/shell/StoreTerminationSteps.h"

#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/hubdirectory/FavoriteUserStore.h"
#include "BrindleApp/hublink/HubSession.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/remotelists/HubFileListService.h"

#include <QDateTime>

#include <vector>

bool StoreTerminationSteps::flushHistory()
{
    return TransferHistoryStore::flushAll();
}

void StoreTerminationSteps::flushFavoriteUsers()
{
    FavoriteUserStore::flushAll(QDateTime::currentDateTime());
}

bool StoreTerminationSteps::hasPendingWork() const
{
    // Both the getter and the service it returns may be missing; no service counts as no running
    // lists.
    const HubFileListService *lists = m_parts.fileLists ? m_parts.fileLists() : nullptr;
    return !HubSession::sessions().isEmpty() || HubBrowserStore::hasPendingWork() || (lists && lists->activeCount() > 0)
           || DownloadQueueStore::hasPendingWork();
}

QCoro::Task<> StoreTerminationSteps::stopQueue()
{
    co_await DownloadQueueStore::stopAll(m_parts.pool);
}

QCoro::Task<> StoreTerminationSteps::clearPreviews()
{
    if (m_parts.clearPreviews)
        co_await m_parts.clearPreviews();
}

QCoro::Task<> StoreTerminationSteps::stopFileLists()
{
    if (m_parts.stopUploads)
        m_parts.stopUploads();
    if (HubFileListService *lists = m_parts.fileLists ? m_parts.fileLists() : nullptr)
        co_await lists->stopAll();
}

QCoro::Task<> StoreTerminationSteps::prepareHubStores()
{
    // A session ending now must not be retried or redirected, so the registry winds down first.
    if (QPointer<HubRegistry> hubs = m_parts.hubs) {
        // The return keeps the direct preparation below for the case without a registry.
        co_await hubs->shutdown();
        co_return;
    }
    co_await HubBrowserStore::prepareAllForTermination();
}

QCoro::Task<> StoreTerminationSteps::stopHubSessions()
{
    // The sessions as they are now; one that starts meanwhile is not waited for.
    std::vector<std::shared_ptr<HubSession>> sessions;
    // The copies share ownership, so a session stays alive through the loop below even if the live
    // collection changes during an await.
    for (const auto &session : std::as_const(HubSession::sessions()))
        sessions.push_back(session);
    for (const auto &session : sessions)
        co_await session->stop();
}

void StoreTerminationSteps::restartQueue()
{
    if (m_parts.queue)
        m_parts.queue->restart();
}
