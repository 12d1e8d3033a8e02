#pragma once
// One client-to-client connection on the downloading side: dialled (plain or TLS) or adopted
// from the peer inbox. Runs the NMDC or ADC handshake, then transfers one at a time in the
// order they were asked for, delivering payload to each transfer's sink one chunk per read.
// Reads are bounded (64 KiB in the socket, 64 KiB per read) and, for file ranges, paced by the
// download throttle. Lives on the thread that made it; any failure is final for the session.
#include "BrindleApp/peers/AdcDownloadProtocol.h"
#include "BrindleApp/peers/OneShot.h"
#include "BrindleApp/peers/PeerFileListError.h"
#include "BrindleApp/peers/PeerFileListProtocol.h"
#include "BrindleApp/peers/PeerOffer.h"
#include "BrindleApp/peers/PeerSessionControl.h"
#include "BrindleApp/peers/PeerTransferRequest.h"
#include "BrindleApp/peers/TaskCancel.h"
#include "BrindleApp/peers/TransferThrottle.h"
#include "BrindleApp/platform/Result.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <variant>

Q_DECLARE_LOGGING_CATEGORY(lcPeerTransfer)

// The dialect of a session and its live protocol state.
using PeerTalk = std::variant<PeerFileListProtocol, AdcDownloadProtocol>;

class PeerSession : public QObject, public PeerSessionControl {
    Q_OBJECT
public:
    static constexpr qint64 readSize = 65536;
    // Payload of the running transfer, one chunk per read; false stops the session (writeFailed).
    using Sink = std::function<bool(const QByteArray &)>;
    using Progress = std::function<void(qint64)>;

    static Result<std::shared_ptr<PeerSession>, PeerFileListError>
    make(const PeerOffer &offer, const QString &expectedNickname, std::shared_ptr<TransferThrottle> throttle);
    static Result<std::shared_ptr<PeerSession>, PeerFileListError>
    makeADC(const PeerOffer &offer, const QString &ownCID, const QString &expectedCID, std::optional<QString> token,
            std::shared_ptr<TransferThrottle> throttle);
    ~PeerSession() override;

    QCoro::Task<Result<Unit, PeerFileListError>> open(double timeout, const TaskCancel *cancel = nullptr);
    QCoro::Task<Result<qint64, PeerFileListError>> fetch(PeerTransferRequest request, PeerTransferTimeout timeout,
                                                         Sink sink, Progress progress = {}, Progress announced = {},
                                                         const TaskCancel *cancel = nullptr);
    // Opens, runs one transfer and closes, for one-shot sessions.
    QCoro::Task<Result<qint64, PeerFileListError>> run(PeerTransferRequest request, PeerTransferTimeout timeout,
                                                       Sink sink, Progress progress = {}, Progress announced = {},
                                                       const TaskCancel *cancel = nullptr);
    QCoro::Task<PeerSessionState> state() override;
    QCoro::Task<> close() override;
    void cancel() override;

    bool isADC() const { return std::holds_alternative<AdcDownloadProtocol>(m_dialect); }
    const QString &diagnosticID() const { return m_diagnosticID; }

private:
    struct Pending {
        QUuid id;
        PeerTransferRequest transfer;
        PeerTransferTimeout timeout;
        OneShot<Result<qint64, PeerFileListError>> answer;
        Sink sink;
        Progress progress;
        Progress announced;
        qint64 received = 0;
        bool toldLength = false;
    };

    PeerSession(const PeerOffer &offer, PeerTalk talk, std::shared_ptr<TransferThrottle> throttle);
    bool handshakeComplete() const;
    std::optional<qint64> payloadLength() const;
    PeerFileListError refusalError() const;
    QByteArray greeting() const;

    void ready();
    void startNext();
    void send(const QByteArray &bytes);
    void pump();
    bool rateLimited() const;
    void granted(qint64 grant);
    bool handle(const QByteArray &data);
    void peerClosed();
    void arm(double seconds);
    void disarm();
    void fail(const PeerFileListError &error);
    void drain();
    void reportEnd(const QString &end);
    void cancelRequest(const QUuid &id);

    QString m_endpointIP;
    int m_endpointPort;
    std::shared_ptr<InboundPeer> m_inbound;
    bool m_secure;
    std::shared_ptr<const PeerTLSIdentity> m_tls;
    std::optional<HubKeyprint> m_keyprint;
    PeerTalk m_parser;
    const PeerTalk m_dialect;
    std::unique_ptr<QTcpSocket> m_connection;
    bool m_started = false;
    bool m_readied = false;
    int m_pendingCallbacks = 0;
    // The inactivity deadline moves on with every chunk; its timer is started again only when it
    // is to fire sooner than it would, and when it fires before the deadline it counts on to it.
    QTimer m_deadline;
    QDeadlineTimer m_deadlineAt;  // when the session fails for want of activity
    QDeadlineTimer m_deadlineFires; // when m_deadline, while active, fires
    QString m_diagnosticID;
    QElapsedTimer m_requestStarted;
    std::optional<PeerFileListError> m_failure;
    std::optional<OneShot<Result<Unit, PeerFileListError>>> m_opening;
    std::optional<Pending> m_current;
    std::deque<Pending> m_waiting;
    std::set<QUuid> m_abandoned;
    std::vector<OneShot<bool>> m_closing;
    std::shared_ptr<TransferThrottle> m_throttle;
    std::optional<quint64> m_throttleTicket;
    bool m_waitingForGrant = false;
    qint64 m_grant = 0; // bytes granted and not read yet
    bool m_pumpPosted = false;
};
