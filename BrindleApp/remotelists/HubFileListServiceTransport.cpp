// The live transport of the file-list service: a guest ride on a session a download already
// holds with the user, or a connection of the fetch's own arranged through the hub, kept in the
// pool once the list came whole.
#include "BrindleApp/remotelists/HubFileListService.h"

#include "BrindleApp/foundation/TextPool.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/peers/HubPeerTurns.h"
#include "BrindleApp/peers/PeerSession.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include "BrindleApp/remotelists/HubPeerRendezvous.h"

#include <QPointer>

namespace {
using Bytes = Result<QByteArray, FileListFailure>;
using Route = Result<PeerSessionPool::ListRoute, PeerListRouteError>;

Bytes failed(FileListFailure failure) { return Bytes::failure(std::move(failure)); }

FileListFailure routeFailure(PeerListRouteError error)
{
    if (error == PeerListRouteError::cancelled)
        return FileListFailure::cancelled();
    return HubFileListError::Kind::busy;
}

FileListProgressMeter::Report meterReport(const FileListProgress::Report &progress)
{
    if (!progress)
        return {};
    return [progress](qint64 received, std::optional<qint64> total) { progress({received, total}); };
}

// A guest ride that broke this way may still work on a connection of our own.
bool worthOwnConnection(const PeerFileListError &error)
{
    switch (error.kind()) {
    case PeerFileListError::Kind::cancelled:
    case PeerFileListError::Kind::connectionFailed:
    case PeerFileListError::Kind::timeout:
    case PeerFileListError::Kind::truncated:
        return true;
    default:
        return false;
    }
}

// The user's reservation in the pool ends with the fetch, whatever its outcome, so a download or
// fetch waiting for the same user can go on.
struct Reservation {
    QPointer<PeerSessionPool> pool;
    DownloadSource user;
    QUuid slot;
    ~Reservation()
    {
        if (pool)
            pool->releaseReservation(user, slot);
    }
};

// The list over a connection of the fetch's own. Once the list came whole, the open session is
// kept in the pool as the user's idle session: a download from the user that follows (most often
// of what the list shows) goes on on it at once, where a new connection would first have to wait
// out the hub helper's interval between two peer requests. Anything else closes it.
QCoro::Task<Result<QByteArray, PeerFileListError>> overOwnConnection(QPointer<PeerSessionPool> pool, DownloadSource user,
                                                                     QUuid reservation, QUuid hubConnection,
                                                                     PeerOffer offer, QString nickname,
                                                                     PeerFileListRequest request,
                                                                     FileListProgressMeter::Report report,
                                                                     const TaskCancel *cancel)
{
    using R = Result<QByteArray, PeerFileListError>;
    auto made = offer.adc ? PeerSession::makeADC(offer, offer.adc->ownCID, offer.adc->expectedCID, offer.adc->token,
                                                 TransferThrottle::download())
                          : PeerSession::make(offer, nickname, TransferThrottle::download());
    if (!made)
        co_return R::failure(made.error());
    const std::shared_ptr<PeerSession> session = made.value();
    auto opening = session->open(double(HubFileListService::openLimit.count()), cancel);
    auto opened = co_await std::move(opening);
    std::optional<R> bytes;
    if (opened) {
        auto downloading = PeerFileClient::fileList(*session, PeerFileClient::listTimeout, request, std::move(report), cancel);
        bytes.emplace(co_await std::move(downloading));
    } else {
        bytes.emplace(R::failure(opened.error()));
    }
    if (*bytes && !(cancel && cancel->isCancelled()) && pool) {
        auto lease = std::make_shared<PeerLease>(user, session, hubConnection);
        lease->offer = std::make_shared<const PeerOffer>(std::move(offer));
        if (pool->keepOpened(user, reservation, lease))
            co_return std::move(*bytes);
    }
    co_await session->close();
    co_return std::move(*bytes);
}

QCoro::Task<Bytes> fetchLive(PeerSessionPool *poolObject, HubPeerTurns *turns, RemoteFileListSource source,
                             HubBrowserStore *hubObject, QUuid intent, PeerFileListRequest request, bool waitForBusyPeer,
                             FileListProgress::Report progress, std::stop_token stop)
{
    const QPointer<HubBrowserStore> hub(hubObject);
    const QPointer<PeerSessionPool> pool(poolObject);
    const DownloadSource user{TextPool::hubs().shared(source.address), TextPool::names().shared(source.nickname), {}};
    TaskCancel cancel;
    std::stop_callback forward(stop, [cancel] { cancel.cancel(); });
    if (!pool)
        co_return failed(FileListFailure::cancelled());

    auto routing = pool->routeForList(user, source.connectionID, true, waitForBusyPeer, &cancel);
    Route route = co_await std::move(routing);
    if (!route)
        co_return failed(routeFailure(route.error()));
    if (route->shared) {
        const PeerSessionPool::Lease lease = route->shared;
        std::optional<Result<QByteArray, PeerFileListError>> ride;
        if (auto *session = dynamic_cast<PeerSession *>(lease->session.get())) {
            auto downloading =
                PeerFileClient::fileList(*session, PeerFileClient::listTimeout, request, meterReport(progress), &cancel);
            ride.emplace(co_await std::move(downloading));
        } else {
            ride.emplace(Result<QByteArray, PeerFileListError>::failure(PeerFileListError::Kind::connectionFailed));
        }
        if (pool)
            pool->endGuest(lease);
        if (*ride)
            co_return std::move(*ride).value();
        if (!worthOwnConnection(ride->error()))
            co_return failed(ride->error());
        if (stop.stop_requested() || !pool)
            co_return failed(FileListFailure::cancelled());
        auto again = pool->routeForList(user, source.connectionID, true, waitForBusyPeer, &cancel);
        route = co_await std::move(again);
        if (!route)
            co_return failed(routeFailure(route.error()));
        // Riding the same kind of session again would fail the same way.
        if (!route->own) {
            if (pool && route->shared)
                pool->endGuest(route->shared);
            co_return failed(HubFileListError::Kind::busy);
        }
    }
    if (!route->own)
        co_return failed(HubFileListError::Kind::busy);
    const Reservation reservation{pool, user, *route->own};

    auto offering = HubPeerRendezvous::offer(source, hub.data(), intent, HubFileListService::offerWait, true, *turns, stop);
    auto offer = co_await std::move(offering);
    if (!offer)
        co_return failed(offer.error());
    if (stop.stop_requested())
        co_return failed(FileListFailure::cancelled());
    if (auto connected = HubFileListService::requireConnection(source, hub.data()); !connected)
        co_return failed(connected.error());

    auto downloading = overOwnConnection(pool, user, *route->own, source.connectionID, offer.value(), source.nickname,
                                         request, meterReport(progress), &cancel);
    auto bytes = co_await std::move(downloading);
    if (!bytes)
        co_return failed(bytes.error());
    co_return std::move(bytes).value();
}
}

HubFileListService::Transport HubFileListService::liveTransport(PeerSessionPool &pool, HubPeerTurns &turns)
{
    Transport t;
    t.requireConnection = &HubFileListService::requireConnection;
    t.fetch = [pool = &pool, turns = &turns](RemoteFileListSource source, HubBrowserStore *hub, QUuid intent,
                                             PeerFileListRequest request, bool waitForBusyPeer,
                                             FileListProgress::Report progress, std::stop_token stop) {
        return fetchLive(pool, turns, std::move(source), hub, intent, request, waitForBusyPeer, std::move(progress),
                         std::move(stop));
    };
    return t;
}
