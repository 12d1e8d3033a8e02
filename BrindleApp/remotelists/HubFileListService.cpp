/*
 * Gets a user's file list through a hub and decodes it, with a limited number of transfers at
 * once. A download first needs a live connection and a free slot; it then runs up to three
 * attempts, each asking for another form of the list. Bytes come from the transport, decoding runs
 * on a worker thread, and cancellation is tested between the steps. The map of active transfers
 * ties this together: it enforces the limit, and stopAll stops and awaits what is in it.
 */
#include "BrindleApp/remotelists/HubFileListService.h"

#include "BrindleApp/filelists/ReceivedFileLists.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/peers/HubPeerTurns.h"
#include "BrindleApp/peers/PeerRefusalDiagnostics.h"
#include "BrindleApp/peers/PeerSessionPool.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QtConcurrent>

namespace {
using ListResult = Result<DCFileList, FileListFailure>;

ListResult failed(FileListFailure f) { return ListResult::failure(std::move(f)); }
}

// What stays the same over all attempts of one download, except `stop`, which is set once a slot
// is taken. The hub pointer turns null if the hub goes away, and the connection check then fails.
struct HubFileListService::Fetch {
    RemoteFileListSource source;
    QPointer<HubBrowserStore> hub;
    QString folder;
    bool waitForBusyPeer;
    FileListProgress::Report progress;
    std::stop_token stop;
};

HubFileListService::HubFileListService(Transport transport) : m_transport(std::move(transport))
{
    // A transport may leave out the sleep and the connection check; the real ones fill the gaps.
    if (!m_transport.sleep)
        m_transport.sleep = [](std::chrono::milliseconds d) -> QCoro::Task<void> { co_await QCoro::sleepFor(d); };
    if (!m_transport.requireConnection)
        m_transport.requireConnection = &HubFileListService::requireConnection;
}

HubFileListService &HubFileListService::shared()
{
    // Created on first use and never deleted, so it outlives every coroutine that still refers to
    // it.
    static auto *service = new HubFileListService(liveTransport(PeerSessionPool::shared(), HubPeerTurns::shared()));
    return *service;
}

// Both the address and the connection id must match, so a source from an earlier connection is
// refused even after a reconnect to the same hub.
Result<Unit, HubFileListError> HubFileListService::requireConnection(const RemoteFileListSource &source,
                                                                     const HubBrowserStore *hub)
{
    if (hub && hub->isConnected() && hub->connectionID() == source.connectionID && hub->activeAddress() &&
        hub->activeAddress()->canonicalURL() == source.address)
        return Unit{};
    return Result<Unit, HubFileListError>::failure(HubFileListError::Kind::sourceDisconnected);
}

Result<Unit, HubFileListError> HubFileListService::connection(const Fetch &fetch) const
{
    return m_transport.requireConnection(fetch.source, fetch.hub.data());
}

QCoro::Task<ListResult> HubFileListService::downloadRecovering(RemoteFileListSource source, HubBrowserStore *hub,
                                                               QString folder, bool waitForBusyPeer,
                                                               std::stop_token caller,
                                                               FileListProgress::Report progress)
{
    // Compares only the address, not the connection id; the source is then bound to the present
    // connection, so it passes the stricter check in download.
    if (!hub || !hub->isConnected() || !hub->activeAddress() || hub->activeAddress()->canonicalURL() != source.address)
        co_return failed(HubFileListError::Kind::sourceDisconnected);
    // A source remembered from an earlier connection to the same address keeps working.
    auto rebound = RemoteFileListSource::stored(source.address, source.nickname, hub->connectionID());
    if (!rebound)
        co_return failed(rebound.error());
    co_return co_await download(std::move(rebound).value(), hub, std::move(folder), waitForBusyPeer, caller,
                                std::move(progress));
}

QCoro::Task<ListResult> HubFileListService::download(RemoteFileListSource source, HubBrowserStore *hub, QString folder,
                                                     bool waitForBusyPeer, std::stop_token caller,
                                                     FileListProgress::Report progress)
{
    auto fetch = std::make_shared<Fetch>(
        Fetch{std::move(source), QPointer<HubBrowserStore>(hub), std::move(folder), waitForBusyPeer, std::move(progress), {}});
    // Every turn tests cancellation and connection anew, since either may have changed during the
    // sleep.
    for (;;) {
        if (caller.stop_requested())
            co_return failed(FileListFailure::cancelled());
        if (auto refused = connection(*fetch); !refused)
            co_return failed(refused.error());
        // Nothing is awaited between this test and the insert, so no other coroutine on this
        // thread can take the slot in between.
        if (m_active.size() < activeLimit) {
            const QUuid id = QUuid::createUuid();
            // Each transfer has its own stop source, so stopAll can end it without the caller's
            // token.
            auto stop = std::make_shared<std::stop_source>();
            m_active.insert(id, stop);
            fetch->stop = stop->get_token();
            // A cancelled caller cancels its transfer too.
            std::stop_callback forward(caller, [stop] { stop->request_stop(); });
            ListResult result = co_await receive(fetch, id);
            // Frees the slot for waiting downloads and is also what stopAll waits for.
            m_active.remove(id);
            // A cancelled caller gets a cancellation even if the list arrived in the meantime.
            if (caller.stop_requested())
                co_return failed(FileListFailure::cancelled());
            co_return result;
        }
        if (!waitForBusyPeer)
            co_return failed(HubFileListError::Kind::busy);
        co_await m_transport.sleep(busyPoll);
    }
}

// Only an unreadable list leads to another attempt. A success or any other failure, such as a
// refusal, is returned at once.
QCoro::Task<ListResult> HubFileListService::receive(std::shared_ptr<Fetch> fetch, QUuid intent)
{
    if (fetch->stop.stop_requested())
        co_return failed(FileListFailure::cancelled());
    if (auto refused = connection(*fetch); !refused)
        co_return failed(refused.error());

    const bool wait = fetch->waitForBusyPeer;
    ListResult first = co_await attempt(fetch, intent, PeerFileListRequest::automatic, wait, false);
    if (first || !first.error().isUnreadableList())
        co_return first;
    if (fetch->stop.stop_requested())
        co_return failed(FileListFailure::cancelled());
    qCInfo(lcPeerRefusal) << "list=retry-plain-xml";
    // Further attempts get fresh intents, while the map keeps the first one as the key of the
    // whole download.
    ListResult second = co_await attempt(fetch, QUuid::createUuid(), PeerFileListRequest::plainXML, wait, false);
    // The automatic source search gives up here; a list the user asked for has one more form.
    if (second || !second.error().isUnreadableList() || !wait)
        co_return second;
    if (fetch->stop.stop_requested())
        co_return failed(FileListFailure::cancelled());
    qCInfo(lcPeerRefusal) << "list=retry-recursive";
    // The last form also demands a complete root; its result is final, whatever it is.
    co_return co_await attempt(fetch, QUuid::createUuid(), PeerFileListRequest::recursive, true, true);
}

QCoro::Task<ListResult> HubFileListService::attempt(std::shared_ptr<Fetch> fetch, QUuid intent,
                                                    PeerFileListRequest request, bool waitForBusyPeer,
                                                    bool requireCompleteRoot)
{
    auto fetching = m_transport.fetch(fetch->source, fetch->hub.data(), intent, request, waitForBusyPeer,
                                      fetch->progress, fetch->stop);
    auto bytes = co_await std::move(fetching);
    if (!bytes)
        co_return failed(bytes.error());
    const std::stop_token stop = fetch->stop;
    if (stop.stop_requested())
        co_return failed(FileListFailure::cancelled());
    // Decoding a large list takes long: never on the main thread.
    const QByteArray data = std::move(bytes).value();
    using Decoded = std::shared_ptr<Result<DCFileList, DCFileListError>>;
    // The worker gets copies of all it needs and never touches the hub object. The shared pointer
    // lets the decoded list be moved out at the end instead of copied with the future's result.
    QFuture<Decoded> decoding =
        QtConcurrent::run([data, source = fetch->source, folder = fetch->folder, requireCompleteRoot, stop] {
            return std::make_shared<Result<DCFileList, DCFileListError>>(
                ReceivedFileLists::decodeAndKeep(data, source, folder, requireCompleteRoot, stop));
        });
    const Decoded decoded = co_await decoding;
    // Tested before the decoder's answer, so a stop during decoding reads as a cancellation and
    // not as a broken list.
    if (stop.stop_requested())
        co_return failed(FileListFailure::cancelled());
    if (!*decoded)
        co_return failed(FileListFailure(decoded->error()));
    co_return std::move(*decoded).value();
}

QCoro::Task<void> HubFileListService::stopAll()
{
    // A copy, because finishing downloads remove themselves from the map during the waits below.
    const auto running = m_active;
    for (const auto &stop : running)
        stop->request_stop();
    // All are asked to stop first and awaited afterwards, so they wind down side by side.
    // Downloads begun later have other ids and are not waited for.
    for (auto it = running.cbegin(); it != running.cend(); ++it)
        while (m_active.contains(it.key()))
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
}
