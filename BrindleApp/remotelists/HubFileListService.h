#pragma once
// Fetches another user's file list through the hub where that user was seen, with at most eight
// fetches at once. A list that does not decode is asked for again as plain XML and then, for a
// list the user asked for, as the recursive list. Every list that arrives is kept on disk (the
// damaged ones aside). The connection to the peer is the transport's business: the live one
// rides the peer-session pool and the hub rendezvous; tests give their own.
#include "BrindleApp/filelists/RemoteFileListSource.h"
#include "BrindleApp/peers/FileListProgress.h"
#include "BrindleApp/peers/PeerFileClient.h"
#include "BrindleApp/platform/Result.h"
#include "BrindleApp/remotelists/FileListFailure.h"
#include "QueueCore/DCFileList.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class HubBrowserStore;
class HubPeerTurns;
class PeerSessionPool;

class HubFileListService {
public:
    static constexpr int activeLimit = 8;
    static constexpr std::chrono::milliseconds busyPoll{100};
    static constexpr std::chrono::seconds offerWait{20};
    static constexpr std::chrono::seconds openLimit{20};

    struct Transport {
        // Whether the source still belongs to its hub's live connection; the check below when unset.
        std::function<Result<Unit, HubFileListError>(const RemoteFileListSource &, HubBrowserStore *)>
            requireConnection;
        // The raw bytes of one list, asked for with a fresh intent.
        std::function<QCoro::Task<Result<QByteArray, FileListFailure>>(
            RemoteFileListSource source, HubBrowserStore *hub, QUuid intent, PeerFileListRequest request,
            bool waitForBusyPeer, FileListProgress::Report progress, std::stop_token stop)>
            fetch;
        // Waits; tests make time pass at once.
        std::function<QCoro::Task<void>(std::chrono::milliseconds)> sleep;
    };

    explicit HubFileListService(Transport transport);

    // The application's service: lists ride the shared session pool or a rendezvous through the
    // hub's turn of the shared turn queue.
    static HubFileListService &shared();
    static Transport liveTransport(PeerSessionPool &pool, HubPeerTurns &turns);

    // Succeeds only while `hub` is connected, on the source's connection, at the source's address.
    static Result<Unit, HubFileListError> requireConnection(const RemoteFileListSource &source,
                                                            const HubBrowserStore *hub);

    // The entry of every caller: a source seen on an earlier connection to the same hub address
    // is bound to the current one first; another address or no connection is sourceDisconnected.
    QCoro::Task<Result<DCFileList, FileListFailure>> downloadRecovering(RemoteFileListSource source,
                                                                        HubBrowserStore *hub, QString folder,
                                                                        bool waitForBusyPeer,
                                                                        std::stop_token caller = {},
                                                                        FileListProgress::Report progress = {});
    // The list of `source` (bound to the hub's current connection), kept in `folder`. With
    // waitForBusyPeer a caller waits for a free place among the eight; without, it fails busy.
    QCoro::Task<Result<DCFileList, FileListFailure>> download(RemoteFileListSource source, HubBrowserStore *hub,
                                                              QString folder, bool waitForBusyPeer,
                                                              std::stop_token caller = {},
                                                              FileListProgress::Report progress = {});
    // Cancels every running fetch and returns once all have ended.
    QCoro::Task<void> stopAll();

    bool isIdle() const { return m_active.isEmpty(); }
    qsizetype activeCount() const { return m_active.size(); }

private:
    struct Fetch;
    QCoro::Task<Result<DCFileList, FileListFailure>> receive(std::shared_ptr<Fetch> fetch, QUuid intent);
    QCoro::Task<Result<DCFileList, FileListFailure>> attempt(std::shared_ptr<Fetch> fetch, QUuid intent,
                                                             PeerFileListRequest request, bool waitForBusyPeer,
                                                             bool requireCompleteRoot);
    Result<Unit, HubFileListError> connection(const Fetch &fetch) const;

    Transport m_transport;
    QHash<QUuid, std::shared_ptr<std::stop_source>> m_active;
};
