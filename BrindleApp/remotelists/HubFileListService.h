#pragma once
// Fetches another user's file list through the hub where that user was seen, with at most eight
// fetches at once. A list that does not decode is asked for again as plain XML and then, for a
// list the user asked for, as the recursive list. Every list that arrives is kept on disk (the
// damaged ones aside). The connection to the peer is the transport's business: the live one
// rides the peer-session pool and the hub rendezvous; tests give their own.
#include "BrindleApp/filelists/RemoteFileListSource.h"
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

class HubFileListService {
public:
    static constexpr int activeLimit = 8;
    static constexpr std::chrono::milliseconds busyPoll{100};

    struct Transport {
        // Whether the source still belongs to its hub's live connection.
        std::function<std::optional<HubFileListError>(const RemoteFileListSource &)> requireConnection;
        // The raw bytes of one list, asked for with a fresh intent.
        std::function<QCoro::Task<Result<QByteArray, FileListFailure>>(
            RemoteFileListSource source, QUuid intent, PeerFileListRequest request, bool waitForBusyPeer,
            std::stop_token stop)>
            fetch;
        // Waits; tests make time pass at once.
        std::function<QCoro::Task<void>(std::chrono::milliseconds)> sleep;
    };

    explicit HubFileListService(Transport transport);

    // The list of `source` (bound to the hub's current connection), kept in `folder`. With
    // waitForBusyPeer a caller waits for a free place among the eight; without, it fails busy.
    QCoro::Task<Result<DCFileList, FileListFailure>> download(RemoteFileListSource source, QString folder,
                                                              bool waitForBusyPeer, std::stop_token caller = {});
    // Cancels every running fetch and returns once all have ended.
    QCoro::Task<void> stopAll();

    bool isIdle() const { return m_active.isEmpty(); }
    qsizetype activeCount() const { return m_active.size(); }

private:
    QCoro::Task<Result<DCFileList, FileListFailure>> receive(RemoteFileListSource source, QUuid intent,
                                                             QString folder, bool waitForBusyPeer,
                                                             std::stop_token stop);
    QCoro::Task<Result<DCFileList, FileListFailure>> attempt(const RemoteFileListSource &source, QUuid intent,
                                                             const QString &folder, PeerFileListRequest request,
                                                             bool waitForBusyPeer, bool requireCompleteRoot,
                                                             std::stop_token stop);

    Transport m_transport;
    QHash<QUuid, std::shared_ptr<std::stop_source>> m_active;
};
