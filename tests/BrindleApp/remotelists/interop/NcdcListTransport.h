/*
 * Builds the callbacks through which a HubFileListService gets a file list from a live ncdc. The
 * connection check passes at once, since the hub and listener are already there; each fetch loops
 * over a hub command, an accepted socket and a protocol exchange until a list arrives or attempts
 * run out. The hub and listener are held by reference, so both must outlive the transport.
 */
#pragma once
// The file-list service's transport to ncdc ("kxpeer") on the scripted NMDC hub: the hub passes
// ncdc our "$ConnectToMe" to `listener`, ncdc dials in and sends its list. A refusal (ncdc may
// still be hashing its share) is tried again.
#include "BrindleApp/peers/PeerFileClient.h"
#include "BrindleApp/peers/PeerFileListProtocol.h"
#include "BrindleApp/remotelists/HubFileListService.h"

#include "BrindleApp/peers/interop/NcdcPeer.h"
#include "Hubwarden/support/NmdcFixtureHub.h"

#include <QCoro/QCoroTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

namespace interop {

inline HubFileListService::Transport ncdcListTransport(hubtest::NmdcFixtureHub &hub, QTcpServer &listener,
                                                       std::vector<PeerFileListRequest> *asked = nullptr)
{
    HubFileListService::Transport transport;
    transport.requireConnection = [](const RemoteFileListSource &, HubBrowserStore *) {
        return Result<Unit, HubFileListError>(Unit{});
    };
    // A coroutine lambda reads its captures from the closure, so this callable must stay alive
    // until the task ends, not just until its first wait.
    transport.fetch = [&hub, &listener, asked](RemoteFileListSource, HubBrowserStore *, QUuid, PeerFileListRequest request,
                                               bool, FileListProgress::Report,
                                               std::stop_token) -> QCoro::Task<Result<QByteArray, FileListFailure>> {
        if (asked)
            asked->push_back(request);
        std::optional<PeerFileListError> failure;
        for (int attempt = 0; attempt < 20; ++attempt) {
            hub.control(R"({"send": "$ConnectToMe kxpeer 127.0.0.1:)" + std::to_string(listener.serverPort()) + R"(|"})");
            // If nobody dials in within 10 seconds the loop ends, keeping the reason left by the
            // previous attempt, if there was one.
            if (!interop::waitFor([&] { return listener.hasPendingConnections(); }, 10000))
                break;
            std::unique_ptr<QTcpSocket> socket(listener.nextPendingConnection());
            auto protocol = PeerFileListProtocol::make(QStringLiteral("kxdl"), HubTextEncoding::utf8, QStringLiteral("kxpeer"),
                                                       HubTextEncoding::utf8, false)
                                .value();
            failure.reset();
            const QByteArray list = interop::fetch(*socket, protocol, PeerFileClient::listTransfer(request, false), failure);
            socket->abort();
            // An empty list counts as a refusal and leads to another attempt.
            if (!list.isEmpty()) {
                Result<QByteArray, FileListFailure> got(list);
                co_return got;
            }
            co_await QCoro::sleepFor(std::chrono::milliseconds(500));
        }
        // With no recorded reason, as when ncdc never dialled in, the failure is reported as a
        // timeout.
        Result<QByteArray, FileListFailure> failed =
            Result<QByteArray, FileListFailure>::failure(FileListFailure(failure.value_or(PeerFileListError::Kind::timeout)));
        co_return failed;
    };
    return transport;
}

} // namespace interop
