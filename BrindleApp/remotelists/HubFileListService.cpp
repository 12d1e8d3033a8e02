#include "BrindleApp/remotelists/HubFileListService.h"

#include "BrindleApp/filelists/ReceivedFileLists.h"
#include "BrindleApp/peers/PeerRefusalDiagnostics.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QtConcurrent>

namespace {
using ListResult = Result<DCFileList, FileListFailure>;

ListResult failed(FileListFailure f) { return ListResult::failure(std::move(f)); }
}

HubFileListService::HubFileListService(Transport transport) : m_transport(std::move(transport))
{
    if (!m_transport.sleep)
        m_transport.sleep = [](std::chrono::milliseconds d) -> QCoro::Task<void> { co_await QCoro::sleepFor(d); };
}

QCoro::Task<ListResult> HubFileListService::download(RemoteFileListSource source, QString folder, bool waitForBusyPeer,
                                                     std::stop_token caller)
{
    for (;;) {
        if (caller.stop_requested())
            co_return failed(FileListFailure::cancelled());
        if (auto refused = m_transport.requireConnection(source))
            co_return failed(FileListFailure(*refused));
        if (m_active.size() < activeLimit) {
            const QUuid id = QUuid::createUuid();
            auto stop = std::make_shared<std::stop_source>();
            m_active.insert(id, stop);
            // A cancelled caller cancels its transfer too.
            std::stop_callback forward(caller, [stop] { stop->request_stop(); });
            ListResult result = co_await receive(source, id, folder, waitForBusyPeer, stop->get_token());
            m_active.remove(id);
            if (caller.stop_requested())
                co_return failed(FileListFailure::cancelled());
            co_return result;
        }
        if (!waitForBusyPeer)
            co_return failed(HubFileListError::Kind::busy);
        co_await m_transport.sleep(busyPoll);
    }
}

QCoro::Task<ListResult> HubFileListService::receive(RemoteFileListSource source, QUuid intent, QString folder,
                                                    bool waitForBusyPeer, std::stop_token stop)
{
    if (stop.stop_requested())
        co_return failed(FileListFailure::cancelled());
    if (auto refused = m_transport.requireConnection(source))
        co_return failed(FileListFailure(*refused));

    ListResult first =
        co_await attempt(source, intent, folder, PeerFileListRequest::automatic, waitForBusyPeer, false, stop);
    if (first || !first.error().isUnreadableList())
        co_return first;
    if (stop.stop_requested())
        co_return failed(FileListFailure::cancelled());
    qCInfo(lcPeerRefusal) << "list=retry-plain-xml";
    ListResult second = co_await attempt(source, QUuid::createUuid(), folder, PeerFileListRequest::plainXML,
                                         waitForBusyPeer, false, stop);
    // The automatic source search gives up here; a list the user asked for has one more form.
    if (second || !second.error().isUnreadableList() || !waitForBusyPeer)
        co_return second;
    if (stop.stop_requested())
        co_return failed(FileListFailure::cancelled());
    qCInfo(lcPeerRefusal) << "list=retry-recursive";
    co_return co_await attempt(source, QUuid::createUuid(), folder, PeerFileListRequest::recursive, true, true, stop);
}

QCoro::Task<ListResult> HubFileListService::attempt(const RemoteFileListSource &source, QUuid intent,
                                                    const QString &folder, PeerFileListRequest request,
                                                    bool waitForBusyPeer, bool requireCompleteRoot,
                                                    std::stop_token stop)
{
    auto bytes = co_await m_transport.fetch(source, intent, request, waitForBusyPeer, stop);
    if (!bytes)
        co_return failed(bytes.error());
    if (stop.stop_requested())
        co_return failed(FileListFailure::cancelled());
    // Decoding a large list takes long: never on the main thread.
    const QByteArray data = std::move(bytes).value();
    using Decoded = std::shared_ptr<Result<DCFileList, DCFileListError>>;
    QFuture<Decoded> decoding = QtConcurrent::run([data, source, folder, requireCompleteRoot, stop] {
        return std::make_shared<Result<DCFileList, DCFileListError>>(
            ReceivedFileLists::decodeAndKeep(data, source, folder, requireCompleteRoot, stop));
    });
    const Decoded decoded = co_await decoding;
    if (stop.stop_requested())
        co_return failed(FileListFailure::cancelled());
    if (!*decoded)
        co_return failed(FileListFailure(decoded->error()));
    co_return std::move(*decoded).value();
}

QCoro::Task<void> HubFileListService::stopAll()
{
    const auto running = m_active;
    for (const auto &stop : running)
        stop->request_stop();
    for (auto it = running.cbegin(); it != running.cend(); ++it)
        while (m_active.contains(it.key()))
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
}
