#pragma once
// File lists and Tiger tree leaves over peer sessions: on an open (pooled) session, or over a
// one-shot NMDC session opened for the one request and always closed. The payload is collected
// in a lock-guarded buffer; a partial result is never returned.
#include "BrindleApp/foundation/TigerTreeRoot.h"
#include "BrindleApp/peers/PeerSession.h"

#include <QByteArray>
#include <QCoroTask>

#include <functional>
#include <memory>
#include <mutex>

// Payload of one transfer, appended chunk by chunk from the session.
class PeerPayloadBuffer {
public:
    void append(const QByteArray &chunk)
    {
        std::lock_guard guard(m_lock);
        m_bytes += chunk;
    }
    QByteArray bytes()
    {
        std::lock_guard guard(m_lock);
        return m_bytes;
    }

private:
    std::mutex m_lock;
    QByteArray m_bytes;
};

enum class PeerFileListRequest { automatic, plainXML, recursive };

// Progress of a list download: the announced size at once, then every 256 KiB (or every 0.5 %
// of lists of 50 MiB and more), and always the last byte.
class FileListProgressMeter {
public:
    using Report = std::function<void(qint64 received, std::optional<qint64> total)>;
    explicit FileListProgressMeter(Report report) : m_report(std::move(report)) {}
    void received(qint64 count);
    void announced(qint64 total);

private:
    std::mutex m_lock;
    Report m_report;
    qint64 m_received = 0;
    std::optional<qint64> m_total;
    qint64 m_told = -1;
};

class PeerFileClient {
public:
    static constexpr double listTimeout = 45;
    static PeerTransferRequest listTransfer(PeerFileListRequest request, bool adc);

    // A file list on an open session; `timeout` is limited to 0.05–45 s of inactivity.
    static QCoro::Task<Result<QByteArray, PeerFileListError>>
    fileList(PeerSession &session, double timeout, PeerFileListRequest request,
             FileListProgressMeter::Report report = {}, const TaskCancel *cancel = nullptr);
    // Tree leaves on an open session, by its dialect.
    static QCoro::Task<Result<QByteArray, PeerFileListError>> tree(PeerSession &session, const TigerTreeRoot &root,
                                                                  double stall, const TaskCancel *cancel = nullptr);

    // One-shot NMDC clients.
    explicit PeerFileClient(double inactivityTimeout = 60,
                            std::shared_ptr<TransferThrottle> throttle = TransferThrottle::download());
    ~PeerFileClient();
    double inactivityTimeout() const { return m_inactivityTimeout; }
    QCoro::Task<Result<QByteArray, PeerFileListError>> tree(PeerOffer offer, QString expectedNickname,
                                                           TigerTreeRoot root, const TaskCancel *cancel = nullptr);
    QCoro::Task<Result<QByteArray, PeerFileListError>> fileList(PeerOffer offer, QString expectedNickname,
                                                               PeerFileListRequest request,
                                                               FileListProgressMeter::Report report = {},
                                                               const TaskCancel *cancel = nullptr);
    bool active() const { return m_active != nullptr; }

private:
    QCoro::Task<Result<QByteArray, PeerFileListError>> once(PeerOffer offer, QString expectedNickname,
                                                           std::function<PeerTransferRequest(bool adc)> transfer,
                                                           double timeout, FileListProgressMeter::Report report,
                                                           const TaskCancel *cancel);
    double m_inactivityTimeout;
    std::shared_ptr<TransferThrottle> m_throttle;
    std::shared_ptr<PeerSession> m_active;
};
