#pragma once
// The loopback relay of one hub connection. Hubwarden never reaches the hub itself: it connects
// to this relay on 127.0.0.1, proves with its first line that it knows the session's token, and
// the relay opens the real TCP or TLS connection to the hub, decides on the hub's certificate,
// and copies bytes both ways until either side ends. All relay work runs on one shared thread
// named "Brindle.HubSocketRelay"; the main thread only starts, stops and reads the report.
//
// The relay handshake, sent by the helper before any hub traffic:
//     "VorrenHubRelay-v1 " + 32 lowercase hex token characters + "\n"
// The relay answers nothing: acceptance shows as hub traffic, refusal as the connection closing.
#include "BrindleApp/hublink/HubEndpoint.h"
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/hublink/HubTransportReport.h"
#include "BrindleApp/hublink/HubTransportSecurity.h"
#include "BrindleApp/platform/Result.h"

#include <QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

struct HubSocketRelayShared;

struct HubSocketRelayOptions {
    // No helper authenticated this long after the relay started listening: the relay ends.
    std::chrono::milliseconds clientDeadline{15000};
    // A helper connection that has not sent its whole handshake line this long is closed.
    std::chrono::milliseconds authenticationDeadline{5000};
    // The hub connection (TLS included) is not ready this long after it was opened: the relay ends.
    std::chrono::milliseconds connectDeadline{15000};
    // Roots that may verify a hub's certificate; the system's store when absent.
    std::optional<QList<QSslCertificate>> trustAnchors;
};

class HubSocketRelay {
public:
    static constexpr int chunkSize = 32768;
    static constexpr int maximumAttempts = 8;
    static constexpr int handshakeBytes = 64;
    static QByteArray handshakePrefix() { return QByteArrayLiteral("VorrenHubRelay-v1 "); }

    using Options = HubSocketRelayOptions;

    // `security` is present exactly for TLS hubs. Opens nothing yet.
    HubSocketRelay(HubEndpoint endpoint, QString token, std::optional<HubTransportSecurity> security,
                   Options options = {});
    HubSocketRelay(HubSocketRelay &&) = delete;
    // Ends the relay (as cancel) if it still runs.
    ~HubSocketRelay();

    // Starts listening on 127.0.0.1 and returns the port. Once only: a second call, or one after
    // stop, gives `stopped`. When `cancel` is requested while it waits, the relay ends and the
    // call gives `stopped`. After it has returned the port, the relay reports nothing more: its
    // endings show only as closed connections (and in `report` for TLS).
    QCoro::Task<Result<int, HubError>> start(std::stop_token cancel = {});
    // Ends the relay and returns once its listener and every connection are closed.
    QCoro::Task<> stop();
    // Ends the relay without waiting. Callable from any thread.
    void cancel();

    // The TLS outcome of the hub connection, shared with whoever keeps it after the relay ends.
    const std::shared_ptr<HubTransportReport> &report() const { return m_report; }
    // The error that ended the relay, once it has ended (for diagnostics).
    std::optional<HubError> ending() const;

private:
    std::shared_ptr<HubTransportReport> m_report;
    std::shared_ptr<HubSocketRelayShared> m_shared;
};
