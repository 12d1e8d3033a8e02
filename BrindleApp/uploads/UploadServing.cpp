/*
 * Answers one peer request at a time as a coroutine: `serve` awaits `resolve`, then refuses,
 * streams data held in memory, or opens a file and hands it to `transfer`. Whatever goes to the
 * peer passes through `send`, and an answer counts as served only after `drained` returned without
 * error. A returned error ends the connection, while a refusal that was sent leaves it usable.
 * File targets carry a slot, which stays taken until the answer is over and is freed before
 * `serve` returns.
 */
#include "BrindleApp/uploads/UploadServing.h"

#include "BrindleApp/peers/AdcPeerProtocol.h"
#include "BrindleApp/peers/TaskCancel.h"
#include "BrindleApp/peers/TransferThrottle.h"
#include "BrindleApp/uploads/UploadRequests.h"

#include <QCoro/QCoroFuture>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QtConcurrent>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Size and modification time still those the entry was hashed with.
bool stillIndexed(int fd, const ShareIndex::Identity &identity)
{
    // Asking the open descriptor rather than the path describes the very file the bytes came from,
    // even if another was since renamed over that path. A failed fstat counts as changed.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    return qint64(st.st_size) == identity.size && qint64(st.st_mtim.tv_sec) == identity.modifiedSeconds
        && qint64(st.st_mtim.tv_nsec) == identity.modifiedNanoseconds;
}

}

// For 1000 bytes, start 400 without a length gives 600, and an explicit 700 is refused because
// only 600 remain. Comparing `size - start` with the length avoids the sum of two requested
// numbers, which could overflow.
std::optional<qint64> UploadServing::rangeLength(const Request &request, qint64 size)
{
    const qint64 start = request.start;
    if (start < 0 || start >= size)
        return std::nullopt;
    const qint64 length = request.length.value_or(size - start);
    if (length <= 0 || size - start < length)
        return std::nullopt;
    return length;
}

QByteArray UploadServing::refusal(Refusal kind) const
{
    if (wire == PeerWire::adc)
        return kind == Refusal::noSlot
            ? AdcPeerProtocol::status(AdcPeerProtocol::Trouble::slotsFull, QStringLiteral("No free slot"))
            : AdcPeerProtocol::status(AdcPeerProtocol::Trouble::fileUnavailable, QStringLiteral("File not available"));
    return kind == Refusal::noSlot ? PeerUploadProtocol::maxedOut() : PeerUploadProtocol::notAvailable();
}

QByteArray UploadServing::headerFor(const Request &request, qint64 length) const
{
    return wire == PeerWire::adc ? AdcPeerProtocol::sending(request, length) : PeerUploadProtocol::header(request, length);
}

QCoro::Task<UploadServing::Outcome> UploadServing::refuse(Refusal kind, UploadSummary &summary)
{
    // Counted before sending, so a refusal the peer never receives still shows in the summary.
    ++summary.refused;
    co_return co_await send(refusal(kind));
}

UploadServing::OpenFile::~OpenFile() { ::close(fd); }

// Never deleted: a read may still be under way when the application ends.
QThreadPool &UploadServing::diskPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(4);
        p->setObjectName(QStringLiteral("UploadDisk"));
        return p;
    }();
    return *pool;
}

UploadServing::Reading UploadServing::read(std::shared_ptr<const OpenFile> file, qint64 offset, qint64 count)
{
    // The lambda owns `file`, so the descriptor cannot be closed, and its number reused for
    // another file, while the job waits in the queue.
    return QtConcurrent::run(&diskPool(), [file = std::move(file), offset, count]() -> std::optional<QByteArray> {
        const int fd = file->fd;
        QByteArray buffer(count, Qt::Uninitialized);
        qint64 done = 0;
        while (done < count) {
            // pread leaves the descriptor's position alone, so reads of one file need no order
            // between them. It may return less than asked, hence the loop; zero means the end of
            // the file.
            const ssize_t n = ::pread(fd, buffer.data() + done, size_t(count - done), off_t(offset + done));
            if (n > 0)
                done += n;
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
        // The buffer starts uninitialised, so a partly filled one must not get out.
        if (done != count)
            return std::nullopt;
        return buffer;
    });
}

UploadServing::Outcome UploadServing::stopFirst(Outcome error) const
{
    // Stopping closes the socket, so a send or read that was under way when the user pressed
    // Stop fails as well; the record must still say the upload was stopped.
    if (error && cancel && cancel->isCancelled())
        return PeerUploadError::cancelled;
    return error;
}

QCoro::Task<UploadServing::Outcome> UploadServing::serve(Request request, UploadPeerInfo peer, UploadSummary &summary)
{
    UploadTarget target = co_await resolve(request, peer);
    using Kind = UploadTarget::Kind;
    switch (target.kind) {
    case Kind::notAvailable:
        co_return co_await refuse(Refusal::notAvailable, summary);
    case Kind::maxedOut:
        co_return co_await refuse(Refusal::noSlot, summary);
    case Kind::list:
    case Kind::tree: {
        const auto length = rangeLength(request, target.data.size());
        if (!length)
            co_return co_await refuse(Refusal::notAvailable, summary);
        const bool listed = target.kind == Kind::list;
        const QUuid record = QUuid::createUuid();
        if (listed)
            report({UploadEvent::Kind::began, record, summary.peer, std::nullopt, std::nullopt, target.data.size(),
                    request.start, *length, 0, std::nullopt});
        // The bytes go out from the shared buffer a chunk at a time, as file data does: a reader
        // that takes them slowly holds one chunk of ours, never a copy of the whole list.
        Outcome failed = co_await send(headerFor(request, *length));
        // A range of 600000 bytes goes out as 262144, 262144 and 75712.
        for (qint64 sent = 0; !failed && sent < *length;) {
            const qint64 n = std::min(*length - sent, chunkLimit);
            failed = co_await send(target.data.mid(request.start + sent, n));
            sent += n;
        }
        if (!failed)
            failed = co_await drained();
        failed = stopFirst(failed);
        if (failed) {
            if (listed)
                report({UploadEvent::Kind::ended, record, {}, {}, {}, 0, 0, 0, 0, failed});
            co_return failed;
        }
        // Lists and tree leaves add their bytes only once everything was taken, unlike files,
        // which add them chunk by chunk. Tree leaves count here too, although they get no record.
        ++summary.served;
        summary.bytes += *length;
        if (listed)
            report({UploadEvent::Kind::ended, record, {}, {}, {}, 0, 0, 0, *length, std::nullopt});
        co_return std::nullopt;
    }
    case Kind::file:
    case Kind::partial:
        break;
    }

    const bool shared = target.kind == Kind::file;
    const qint64 size = shared ? target.entry.identity.size : target.offer.size;
    auto length = rangeLength(request, size);
    // An unfinished download can have gaps: a range may lie within the file's size and still touch
    // bytes not on offer, so the whole range must be covered.
    if (length && !shared && !PartialFileAccess::covers(target.offer, request.start, *length))
        length.reset();
    if (!length) {
        const Outcome failed = co_await refuse(Refusal::notAvailable, summary);
        target.slot->free();
        co_return failed;
    }
    const auto opened = shared ? ShareFileAccess::open(target.index, target.entry) : PartialFileAccess::open(target.offer);
    if (!opened) {
        const ShareFileAccessError error = opened.error();
        // Busy says nothing about the file's contents, so the peer gets the no-slot answer and the
        // index entry is left alone.
        const bool busy = error == ShareFileAccessError::busy;
        const Outcome failed = co_await refuse(busy ? Refusal::noSlot : Refusal::notAvailable, summary);
        if (!failed && shared && !busy)
            outdated(target.index, target.entry, error);
        target.slot->free();
        co_return failed;
    }
    // Closed here unless a read ahead still waits for the disk: that read closes it once it ran.
    auto file = std::make_shared<const OpenFile>(opened.value());
    const Outcome result = co_await transfer(std::move(file), request, target, *length, summary);
    target.slot->free();
    co_return result;
}

QCoro::Task<UploadServing::Outcome> UploadServing::transfer(std::shared_ptr<const OpenFile> file, Request request,
                                                            const UploadTarget &target, qint64 length,
                                                            UploadSummary &summary)
{
    const bool shared = target.kind == UploadTarget::Kind::file;
    const QUuid record = QUuid::createUuid();
    UploadEvent began{UploadEvent::Kind::began, record, summary.peer, {}, {}, 0, request.start, length, 0, std::nullopt};
    if (shared) {
        began.path = target.entry.path;
        began.root = target.entry.tth;
        began.fileSize = target.entry.identity.size;
    } else {
        began.path = target.offer.name;
        began.root = target.offer.tth;
        began.fileSize = target.offer.size;
    }
    report(began);
    const qint64 bytesAtStart = summary.bytes;
    // Every exit after `began` goes through here, so the record gets its matching `ended` event.
    // `summary.bytes` includes earlier answers of the connection, hence the subtraction.
    const auto end = [&](Outcome error) {
        error = stopFirst(error);
        report({UploadEvent::Kind::ended, record, {}, {}, {}, 0, 0, 0, summary.bytes - bytesAtStart, error});
        return error;
    };
    if (const Outcome failed = co_await send(headerFor(request, length)))
        co_return end(failed);

    QElapsedTimer sinceProgress;
    sinceProgress.start();
    const qint64 start = request.start;
    const qint64 stop = start + length;
    qint64 position = start;
    // The chunk after the one being sent, read meanwhile when there is no limit to ask first.
    // An upload that ends leaves it to finish on its own: the read holds the file open, and
    // nothing here waits for the disk.
    std::optional<Reading> ahead;
    while (position < stop) {
        if (cancel && cancel->isCancelled())
            co_return end(PeerUploadError::cancelled);
        const qint64 wanted = std::min(stop - position, chunkLimit);
        // Without a limit the throttle would grant everything after a pass through the event loop.
        const bool limited = throttle && throttle->bytesPerSecond() > 0;
        // `position` has not moved, so the same bytes are read again below once they are granted.
        if (ahead && limited) {
            // A limit set during the transfer: the chunk read ahead was not granted.
            const std::optional<QByteArray> dropped = co_await *ahead;
            ahead.reset();
        }
        const qint64 granted = limited ? co_await throttle->take(wanted, cancel) : wanted;
        if (granted <= 0)
            co_return end(PeerUploadError::cancelled);
        // A chunk read ahead fits this pass exactly: it was started at what is now `position`, and
        // without a limit `granted` equals the size it was read with.
        Reading reading = ahead ? *std::exchange(ahead, std::nullopt) : read(file, position, granted);
        const std::optional<QByteArray> chunk = co_await reading;
        // The range was checked against the recorded size, so a short read means the file shrank
        // or could not be read.
        if (!chunk) {
            if (shared)
                outdated(target.index, target.entry, ShareFileAccessError::changed);
            co_return end(PeerUploadError::fileChanged);
        }
        // Started before the send, so disk and socket work overlap. For 600000 bytes from offset
        // 0, the first pass reads ahead 262144 bytes at 262144 and the second the last 75712.
        if (const qint64 next = position + granted; !limited && next < stop)
            ahead = read(file, next, std::min(stop - next, chunkLimit));
        if (const Outcome failed = co_await send(*chunk))
            co_return end(failed);
        position += granted;
        summary.bytes += granted;
        // Looked at only after a chunk was sent, so `sent` events come at least 250 ms apart and
        // pause while a send is waiting. Partial files report none.
        if (shared && sinceProgress.elapsed() >= progressMilliseconds) {
            sinceProgress.restart();
            report({UploadEvent::Kind::sent, record, {}, {}, {}, 0, 0, 0, position - start, std::nullopt});
        }
    }
    if (const Outcome failed = co_await drained())
        co_return end(failed);
    // Reads can succeed while a file is being rewritten in place, so size and time are compared
    // once more after the last byte. A mismatch fails the upload even though the peer took the
    // whole range.
    if (shared && !stillIndexed(file->fd, target.entry.identity)) {
        outdated(target.index, target.entry, ShareFileAccessError::changed);
        co_return end(PeerUploadError::fileChanged);
    }
    ++summary.served;
    co_return end(std::nullopt);
}
