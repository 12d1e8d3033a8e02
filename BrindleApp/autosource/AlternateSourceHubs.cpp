/*
 * Adapts the application's hub connections to the interfaces automatic sourcing works against. A
 * search round takes a list of per-hub wrappers from the registry adapter, then opens, queues and
 * closes its searches through them, while list matching fetches through the adapter itself. Stores
 * and registry are watched through QPointer, because a round waits on the event loop between calls
 * and either may be destroyed meanwhile. The list service is held by plain pointer, so it must
 * outlive the adapter.
 */
#include "BrindleApp/autosource/AlternateSourceHubs.h"

#include "BrindleApp/filelists/ReceivedFileLists.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/remotelists/HubFileListService.h"

#include <QPointer>

namespace {

// A hub store as the rounds see it; a store that went away reads as a disconnected hub.
class StoreHub : public AlternateSourceHub {
public:
    explicit StoreHub(HubBrowserStore *store) : m_store(store) {}
    bool isConnected() const override { return m_store && m_store->isConnected(); }
    std::optional<QString> address() const override
    {
        if (!m_store || !m_store->activeAddress())
            return std::nullopt;
        return m_store->activeAddress()->canonicalURL();
    }
    QString ownNickname() const override { return m_store ? m_store->activeNickname() : QString(); }
    QUuid connectionID() const override { return m_store ? m_store->connectionID() : QUuid(); }
    Result<std::shared_ptr<HubSearchDocument>, HubSearchWorkspace::Failure> openSearch(const HubSearchDraft &draft) override
    {
        using R = Result<std::shared_ptr<HubSearchDocument>, HubSearchWorkspace::Failure>;
        // The failure kind only has to be some failure here: the search round skips a hub whose
        // document could not be opened without looking at the reason.
        if (!m_store)
            return R::failure(HubSearchWorkspace::Failure::documentLimit);
        return m_store->searches().create(draft);
    }
    bool queueSearch(const HubSearchRequest &request, const QUuid &documentID) override
    {
        return m_store && m_store->queueSearch(request, documentID);
    }
    void closeSearch(const QUuid &documentID) override
    {
        if (m_store)
            m_store->searches().close(documentID);
    }

private:
    QPointer<HubBrowserStore> m_store;
};

class RegistryHubs : public AlternateSourceHubs {
public:
    RegistryHubs(HubRegistry &registry, HubFileListService &lists) : m_registry(&registry), m_lists(&lists) {}

    std::vector<std::shared_ptr<AlternateSourceHub>> connectedStores() override
    {
        std::vector<std::shared_ptr<AlternateSourceHub>> out;
        if (!m_registry)
            return out;
        // The wrappers are made afresh on each call, so the result is a snapshot; a hub that
        // connects later is seen by the next call, and one that disconnects answers false from
        // isConnected.
        for (HubBrowserStore *store : m_registry->connectedStores())
            out.push_back(std::make_shared<StoreHub>(store));
        return out;
    }
    QCoro::Task<> exploreReserve(QDateTime now) override
    {
        if (m_registry)
{
            auto reserve = m_registry->exploreReserve(now);
            co_await reserve;
        }
    }
    QCoro::Task<Result<DCFileList, FileListFailure>> fetchList(RemoteFileListSource source, std::stop_token stop) override
    {
        const QString folder = ReceivedFileLists::openFolder();
        // The store is looked up by address when the fetch starts, not when the source was found,
        // so a hub that has reconnected since under the same address can still serve the request.
        HubBrowserStore *store = m_registry ? m_registry->store(source.address) : nullptr;
        if (!store)
            co_return Result<DCFileList, FileListFailure>::failure(HubFileListError::Kind::sourceDisconnected);
        auto fetching = m_lists->downloadRecovering(source, store, folder, false, stop);
        auto list = co_await fetching;
        co_return list;
    }

private:
    QPointer<HubRegistry> m_registry;
    HubFileListService *m_lists;
};

} // namespace

std::shared_ptr<AlternateSourceHubs> AlternateSourceHubs::registry(HubRegistry &registry, HubFileListService &lists)
{
    return std::make_shared<RegistryHubs>(registry, lists);
}

std::shared_ptr<AlternateSourceHubs> AlternateSourceHubs::registry(HubRegistry &registry)
{
    return AlternateSourceHubs::registry(registry, HubFileListService::shared());
}
