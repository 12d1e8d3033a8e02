#pragma once
// Turns a hub address into the one IPv4 endpoint its session uses. A literal address is taken as
// it is; a name is looked up by the system resolver on one process-wide worker thread, so the
// lookups of all sessions run one after another, each with a fixed time-out; the caller may
// cancel its wait at any time.
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubEndpoint.h"
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/platform/Result.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

struct addrinfo;

class HubEndpointResolver {
public:
    static constexpr std::chrono::milliseconds timeout{15000};

    // Why a resolution gave no endpoint: its error, or no error when the caller cancelled.
    struct Failure {
        std::optional<HubError> error;
        bool cancelled() const { return !error; }
    };
    using Outcome = Result<HubEndpoint, Failure>;
    using Lookup = std::function<Result<HubEndpoint, HubError>(const QString &host, int port)>;

    // Resolves the address's host. Awaited from the main thread; the result arrives there.
    static QCoro::Task<Outcome> resolve(HubAddress address, std::stop_token cancel = {});
    // The same for a host and port, with the blocking lookup and the time-out given.
    static QCoro::Task<Outcome> resolve(QString host, int port, std::stop_token cancel, Lookup lookup,
                                        std::chrono::milliseconds limit);

    // The blocking system lookup (IPv4, TCP). Runs on the worker thread only.
    static Result<HubEndpoint, HubError> lookup(const QString &host, int port);
    // The first entry of a resolver list that makes a valid endpoint with the given port; the
    // port inside the list's socket addresses is never used.
    static Result<HubEndpoint, HubError> firstUsable(const addrinfo *list, int port);
};
