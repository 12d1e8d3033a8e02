#include "BrindleApp/peers/PeerFileClient.h"

#include "BrindleApp/peers/PeerRefusalDiagnostics.h"

#include <algorithm>
#include <cmath>

void FileListProgressMeter::received(qint64 count)
{
    std::optional<qint64> total;
    {
        std::lock_guard guard(m_lock);
        m_received = count;
        const qint64 threshold = (!m_total || *m_total < 52429000) ? 262144 : *m_total / 200;
        const bool last = m_total && count >= *m_total;
        if (count - m_told < threshold && !last)
            return;
        m_told = count;
        total = m_total;
    }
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
    return PeerTransferRequest::fileList();
}

namespace {
PeerSession::Sink into(const std::shared_ptr<PeerPayloadBuffer> &buffer)
{
    return [buffer](const QByteArray &chunk) {
        buffer->append(chunk);
        return true;
    };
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
    const double limited = std::clamp(timeout, 0.05, listTimeout);
    auto done = co_await session.fetch(
        listTransfer(request, session.isADC()), PeerTransferTimeout::inactivity(limited), into(buffer),
        meter ? PeerSession::Progress([meter](qint64 n) { meter->received(n); }) : PeerSession::Progress(),
        meter ? PeerSession::Progress([meter](qint64 n) { meter->announced(n); }) : PeerSession::Progress(), cancel);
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
    auto done = co_await session.fetch(request, PeerTransferTimeout::inactivity(stall), into(buffer), {}, {}, cancel);
    if (!done)
        co_return R::failure(done.error());
    co_return buffer->bytes();
}

PeerFileClient::PeerFileClient(double inactivityTimeout, std::shared_ptr<TransferThrottle> throttle)
    : m_inactivityTimeout(std::isfinite(inactivityTimeout) ? std::clamp(inactivityTimeout, 0.05, 300.0) : 60),
      m_throttle(std::move(throttle))
{
}

PeerFileClient::~PeerFileClient()
{
    if (m_active)
        m_active->cancel();
}

QCoro::Task<Result<QByteArray, PeerFileListError>>
PeerFileClient::once(PeerOffer offer, QString expectedNickname, std::function<PeerTransferRequest(bool)> transfer,
                     double timeout, FileListProgressMeter::Report report, const TaskCancel *cancel)
{
    using R = Result<QByteArray, PeerFileListError>;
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
    auto done = co_await session->run(
        transfer(false), PeerTransferTimeout::inactivity(timeout), into(buffer),
        meter ? PeerSession::Progress([meter](qint64 n) { meter->received(n); }) : PeerSession::Progress(),
        meter ? PeerSession::Progress([meter](qint64 n) { meter->announced(n); }) : PeerSession::Progress(), cancel);
    m_active.reset();
    if (!done)
        co_return R::failure(done.error());
    co_return buffer->bytes();
}

QCoro::Task<Result<QByteArray, PeerFileListError>> PeerFileClient::tree(PeerOffer offer, QString expectedNickname,
                                                                       TigerTreeRoot root, const TaskCancel *cancel)
{
    co_return co_await once(
        std::move(offer), std::move(expectedNickname), [root](bool) { return PeerTransferRequest::tree(root); },
        m_inactivityTimeout, {}, cancel);
}

QCoro::Task<Result<QByteArray, PeerFileListError>>
PeerFileClient::fileList(PeerOffer offer, QString expectedNickname, PeerFileListRequest request,
                         FileListProgressMeter::Report report, const TaskCancel *cancel)
{
    auto bytes = co_await once(
        std::move(offer), std::move(expectedNickname), [request](bool adc) { return listTransfer(request, adc); },
        listTimeout, std::move(report), cancel);
    if (bytes)
        PeerRefusalDiagnostics::payloadFingerprint(bytes.value(), QStringLiteral("assembled-list"));
    co_return bytes;
}
