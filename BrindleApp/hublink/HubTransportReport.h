#pragma once
// The TLS outcome of one hub connection: written by the relay's thread, read by the session and
// the hub store on the main thread. Every access takes the lock for one field.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/hublink/HubTLSReport.h"
#include "BrindleApp/hublink/HubTransportFailure.h"

#include <mutex>
#include <optional>

class HubTransportReport {
public:
    // Set once, when the secure connection is ready and its version known.
    std::optional<HubTLSReport> report() const;
    void setReport(HubTLSReport report);
    // The first failure recorded for the connection; later ones are dropped.
    std::optional<HubTransportFailure> reason() const;
    void failed(HubTransportFailure failure);
    // The hub's address took no connection (refused, unreachable): what the relay ended with.
    std::optional<HubError> unreached() const;
    void notReached(HubError error);

private:
    mutable std::mutex m_lock;
    std::optional<HubTLSReport> m_report;
    std::optional<HubTransportFailure> m_reason;
    std::optional<HubError> m_unreached;
};
