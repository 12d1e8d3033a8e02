/*
 * Fetches file lists and hash trees from a peer into memory. One pair of functions uses a session
 * the caller already has; the other starts from an offer and goes through once, which makes a
 * session, runs a single transfer and lets go of it. In both, the payload arrives in chunks
 * through a sink into a shared buffer, whose bytes are returned only after success, and a session
 * error is passed on as it came.
 */
#include "BrindleApp/peers/PeerFileClient.h"

#include "BrindleApp/peers/PeerRefusalDiagnostics.h"

#include <algorithm>
#include <cmath>

// count is the running total, not the size of a chunk. It is stored even when no report is due, so
// that announced can pair the total with the latest figure.
void FileListProgressMeter::received(qint64 count)
{
    std::optional<qint64> total;
    {
        std::lock_guard guard(m_lock);
        m_received = count;
        // Reports are spaced by 262144 bytes while the total is unknown or below 52429000, and by
        // a two-hundredth of it from there on: 100000000 bytes give steps of 500000. At the
        // boundary the division yields 262145, so the step does not shrink.
        const qint64 threshold = (!m_total || *m_total < 52429000) ? 262144 : *m_total / 200;
        const bool last = m_total && count >= *m_total;
        if (count - m_told < threshold && !last)
            return;
        m_told = count;
        total = m_total;
    }
    // Called with the lock released, so a slow report does not hold up another thread that needs
    // the meter.
    m_report(count, total);
}

void FileListProgressMeter::announced(qint64 total)
{
    qint64 received = 0;
    {
        std::lock_guard guard(m_lock);
        m_total = total;
        received = m_received;
    }
    // Sent at once, without the spacing used in received, so the total is known before the next
    // step is reached. m_told is not moved by it.
    m_report(received, total);
}

PeerTransferRequest PeerFileClient::listTransfer(PeerFileListRequest request, bool adc)
{
    switch (request) {
    case PeerFileListRequest::automatic:
        return adc ? PeerTransferRequest::adcFileList() : PeerTransferRequest::fileList();
    case PeerFileListRequest::plainXML:
        return adc ? PeerTransferRequest::adcPlainFileList() : PeerTransferRequest::plainFileList();
    case PeerFileListRequest::recursive:
        return adc ? PeerTransferRequest::adcRecursiveFileList() : PeerTransferRequest::recursiveFileList();
    }
    // Reached only with a value outside the enumerators handled above.
    return PeerTransferRequest::fileList();
}

namespace {
PeerSession::Sink into(const std::shared_ptr<PeerPayloadBuffer> &buffer)
{
    // The lambda holds its own share of the buffer, which therefore lives as long as the session
    // keeps the sink.
    return [buffer](const QByteArray &chunk) {
        buffer->append(chunk);
        return true;
    };
}
PeerSession::Progress progressOf(const std::shared_ptr<FileListProgressMeter> &meter)
{
    if (!meter)
        return {};
    return [meter](qint64 n) { meter->received(n); };
}
PeerSession::Progress announcedOf(const std::shared_ptr<FileListProgressMeter> &meter)
{
    if (!meter)
        return {};
    return [meter](qint64 n) { meter->announced(n); };
}
}

QCoro::Task<Result<QByteArray, PeerFileListError>> PeerFileClient::fileList(PeerSession &session, double timeout,
                                                                           PeerFileListRequest request,
                                                                           FileListProgressMeter::Report report,
                                                                           const TaskCancel *cancel)
{
    using R = Result<QByteArray, PeerFileListError>;
    auto buffer = std::make_shared<PeerPayloadBuffer>();
    std::shared_ptr<FileListProgressMeter> meter;
    if (report)
        meter = std::make_shared<FileListProgressMeter>(std::move(report));
    // The caller can shorten the wait but not extend it past listTimeout; zero or a negative value
    // becomes 0.05.
    const double limited = std::clamp(timeout, 0.05, listTimeout);
    // The task is made before it is awaited: g++ 12 destroys temporaries of a co_await's own
    // argument list twice.
    auto fetching = session.fetch(listTransfer(request, session.isADC()), PeerTransferTimeout::inactivity(limited),
                                  into(buffer), progressOf(meter), announcedOf(meter), cancel);
    auto done = co_await std::move(fetching);
    if (!done)
        co_return R::failure(done.error());
    QByteArray bytes = buffer->bytes();
    PeerRefusalDiagnostics::payloadFingerprint(bytes, QStringLiteral("assembled-list"));
    co_return bytes;
}

QCoro::Task<Result<QByteArray, PeerFileListError>> PeerFileClient::tree(PeerSession &session, const TigerTreeRoot &root,
                                                                       double stall, const TaskCancel *cancel)
{
    using R = Result<QByteArray, PeerFileListError>;
    auto buffer = std::make_shared<PeerPayloadBuffer>();
    const auto request = session.isADC() ? PeerTransferRequest::adcTree(root) : PeerTransferRequest::tree(root);
    // The stall limit is handed over as given, without the clamp applied to lists, and no progress
    // is reported.
    auto fetching = session.fetch(request, PeerTransferTimeout::inactivity(stall), into(buffer), {}, {}, cancel);
    auto done = co_await std::move(fetching);
    if (!done)
        co_return R::failure(done.error());
    co_return buffer->bytes();
}

// Infinity and NaN are replaced by 60 before the clamp, which could not order a NaN. Finite values
// are held between 0.05 and 300, so 0 becomes 0.05 and 1000 becomes 300.
PeerFileClient::PeerFileClient(double inactivityTimeout, std::shared_ptr<TransferThrottle> throttle)
    : m_inactivityTimeout(std::isfinite(inactivityTimeout) ? std::clamp(inactivityTimeout, 0.05, 300.0) : 60),
      m_throttle(std::move(throttle))
{
}

PeerFileClient::~PeerFileClient()
{
    // m_active is set only while once waits for its session, so a client destroyed in the middle
    // of a transfer cancels it, and an idle one has nothing to do.
    if (m_active)
        m_active->cancel();
}

QCoro::Task<Result<QByteArray, PeerFileListError>>
PeerFileClient::once(PeerOffer offer, QString expectedNickname, std::function<PeerTransferRequest(bool)> transfer,
                     double timeout, FileListProgressMeter::Report report, const TaskCancel *cancel)
{
    using R = Result<QByteArray, PeerFileListError>;
    // Tested before a session is made from the offer, so a request cancelled early creates none.
    // The pointer is also handed to the session, so the caller must keep the object alive until
    // the task ends.
    if (cancel && cancel->isCancelled())
        co_return R::failure(PeerFileListError::Kind::cancelled);
    auto made = PeerSession::make(offer, expectedNickname, m_throttle);
    if (!made)
        co_return R::failure(made.error());
    auto session = made.value();
    m_active = session;
    auto buffer = std::make_shared<PeerPayloadBuffer>();
    std::shared_ptr<FileListProgressMeter> meter;
    if (report)
        meter = std::make_shared<FileListProgressMeter>(std::move(report));
    // The request is built with false, meaning its non-ADC form, for lists and trees alike.
    auto running = session->run(transfer(false), PeerTransferTimeout::inactivity(timeout), into(buffer),
                                progressOf(meter), announcedOf(meter), cancel);
    auto done = co_await std::move(running);
    // Cleared before the result is examined, so failure and success both leave no finished session
    // for the destructor to cancel.
    m_active.reset();
    if (!done)
        co_return R::failure(done.error());
    co_return buffer->bytes();
}

QCoro::Task<Result<QByteArray, PeerFileListError>> PeerFileClient::tree(PeerOffer offer, QString expectedNickname,
                                                                       TigerTreeRoot root, const TaskCancel *cancel)
{
    std::function<PeerTransferRequest(bool)> transfer = [root](bool) { return PeerTransferRequest::tree(root); };
    // Kept in a named task before the await, for the same reason as the fetch in the session-based
    // fileList.
    auto task = once(std::move(offer), std::move(expectedNickname), std::move(transfer), m_inactivityTimeout, {}, cancel);
    co_return co_await std::move(task);
}

QCoro::Task<Result<QByteArray, PeerFileListError>>
PeerFileClient::fileList(PeerOffer offer, QString expectedNickname, PeerFileListRequest request,
                         FileListProgressMeter::Report report, const TaskCancel *cancel)
{
    std::function<PeerTransferRequest(bool)> transfer = [request](bool adc) { return listTransfer(request, adc); };
    auto task = once(std::move(offer), std::move(expectedNickname), std::move(transfer), listTimeout, std::move(report),
                     cancel);
    auto bytes = co_await std::move(task);
    // Only a complete list is passed to the diagnostics; a failure goes back to the caller
    // untouched.
    if (bytes)
        PeerRefusalDiagnostics::payloadFingerprint(bytes.value(), QStringLiteral("assembled-list"));
    co_return bytes;
}
