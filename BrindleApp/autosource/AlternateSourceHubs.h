#pragma once
// What automatic sourcing needs of the hub connections: the connected hubs in the registry's
// order with their search workspaces, the registry's reserve step, and a person's file list
// fetched through the hub of its address. The application passes the registry's adapter; tests
// pass hubs of their own.
#include "BrindleApp/filelists/RemoteFileListSource.h"
#include "BrindleApp/platform/Result.h"
#include "BrindleApp/remotelists/FileListFailure.h"
#include "BrindleApp/search/HubSearchDocument.h"
#include "BrindleApp/search/HubSearchWorkspace.h"
#include "QueueCore/DCFileList.h"

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class HubFileListService;
class HubRegistry;

// One hub connection as a search round sees it.
class AlternateSourceHub {
public:
    virtual ~AlternateSourceHub() = default;
    virtual bool isConnected() const = 0;
    // The canonical text of the active address, when the hub has one.
    virtual std::optional<QString> address() const = 0;
    virtual QString ownNickname() const = 0;
    virtual QUuid connectionID() const = 0;
    // A new document in the hub's search workspace (refused with 32 open).
    virtual Result<std::shared_ptr<HubSearchDocument>, HubSearchWorkspace::Failure> openSearch(const HubSearchDraft &draft) = 0;
    virtual bool queueSearch(const HubSearchRequest &request, const QUuid &documentID) = 0;
    virtual void closeSearch(const QUuid &documentID) = 0;
};

class AlternateSourceHubs {
public:
    virtual ~AlternateSourceHubs() = default;
    // The hubs with a session, in the registry's order.
    virtual std::vector<std::shared_ptr<AlternateSourceHub>> connectedStores() = 0;
    virtual QCoro::Task<> exploreReserve(QDateTime now) = 0;
    // The person's list, through the hub store of the source's address at this moment; none
    // there is sourceDisconnected.
    virtual QCoro::Task<Result<DCFileList, FileListFailure>> fetchList(RemoteFileListSource source,
                                                                       std::stop_token stop) = 0;

    // The application's hubs: the registry's stores, lists through the shared list service into
    // the received-lists folder.
    static std::shared_ptr<AlternateSourceHubs> registry(HubRegistry &registry, HubFileListService &lists);
    // The same with the application's shared list service.
    static std::shared_ptr<AlternateSourceHubs> registry(HubRegistry &registry);
};
