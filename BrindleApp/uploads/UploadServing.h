#pragma once
// Answers one request of an upload connection: asks the upload server what it resolves to,
// refuses it or sends the list, the tree leaves or the file range, and keeps the connection's
// summary and the uploads list up to date. File bytes go out in chunks of at most 256 KiB,
// each granted by the upload throttle and read with pread on a small pool of disk threads, so
// neither the connection nor the main thread waits on the disk; without a limit the next chunk
// is read while one is sent.
#include "BrindleApp/peers/PeerUploadProtocol.h"
#include "BrindleApp/share/ShareFileAccess.h"
#include "BrindleApp/uploads/UploadTypes.h"

#include <QCoroTask>
#include <QFuture>

#include <functional>
#include <memory>
#include <optional>

class QThreadPool;
class TaskCancel;
class TransferThrottle;

class UploadServing {
public:
    static constexpr qint64 chunkLimit = 262144;
    static constexpr qint64 progressMilliseconds = 250;

    using Request = PeerUploadProtocol::Request;
    // What went wrong, or nothing when the connection may go on.
    using Outcome = std::optional<PeerUploadError>;

    PeerWire wire = PeerWire::nmdc;
    // The server's decision on one request.
    std::function<QCoro::Task<UploadTarget>(Request, UploadPeerInfo)> resolve;
    // Writes bytes to the peer: nothing once the connection has taken them, or why not.
    std::function<QCoro::Task<Outcome>(QByteArray)> send;
    // Waits until every byte sent has been taken: an answer counts as served only then.
    std::function<QCoro::Task<Outcome>()> drained = []() -> QCoro::Task<Outcome> { co_return std::nullopt; };
    std::function<void(const UploadEvent &)> report = [](const UploadEvent &) {};
    // A shared file no longer is what its index entry says.
    std::function<void(const ShareIndex &, const ShareIndex::Entry &, ShareFileAccessError)> outdated =
        [](const ShareIndex &, const ShareIndex::Entry &, ShareFileAccessError) {};
    std::shared_ptr<TransferThrottle> throttle;
    const TaskCancel *cancel = nullptr;

    // Nothing when the request was answered or refused; the error that ends the connection otherwise.
    QCoro::Task<Outcome> serve(Request request, UploadPeerInfo peer, UploadSummary &summary);

    // An open file that is closed once its last holder lets it go: a read still waiting for a
    // disk thread keeps it open, so an upload that ends never waits for its read-ahead.
    struct OpenFile {
        int fd = -1;
        explicit OpenFile(int descriptor) : fd(descriptor) {}
        ~OpenFile();
        OpenFile(const OpenFile &) = delete;
        OpenFile &operator=(const OpenFile &) = delete;
    };
    // Exactly `count` bytes at `offset`, or nothing when fewer could be read: read on the disk
    // pool, so the caller can send the previous chunk meanwhile. The read holds `file` until it
    // has run.
    using Reading = QFuture<std::optional<QByteArray>>;
    static Reading read(std::shared_ptr<const OpenFile> file, qint64 offset, qint64 count);
    // The few threads that read for every upload, away from the sockets and the main thread.
    static QThreadPool &diskPool();
    // The resolved length of a range of `size` bytes, or nothing when it must be refused:
    // nothing is trimmed, and empty data is never served.
    static std::optional<qint64> rangeLength(const Request &request, qint64 size);

private:
    enum class Refusal { notAvailable, noSlot };
    QByteArray refusal(Refusal kind) const;
    Outcome stopFirst(Outcome error) const;
    QByteArray headerFor(const Request &request, qint64 length) const;
    QCoro::Task<Outcome> refuse(Refusal kind, UploadSummary &summary);
    QCoro::Task<Outcome> transfer(std::shared_ptr<const OpenFile> file, Request request, const UploadTarget &target,
                                  qint64 length, UploadSummary &summary);
};
