#pragma once
// The check of every peer address before it is dialled: the user's block list first, then only
// public unicast IPv4 addresses with a port of 1 to 65535. The one loopback address 127.0.0.1
// passes when the caller allows it (tests and local peers); no other private or loopback
// address ever does.
#include "BrindleApp/hublink/HubEndpoint.h"
#include "BrindleApp/peers/PeerFileListError.h"
#include "BrindleApp/platform/Result.h"

#include <QString>

class IPFilterRules;

class PeerFileListClient {
public:
    static Result<Unit, PeerFileListError> validateEndpoint(const HubEndpoint &endpoint, bool allowLoopback);
    // The same check for an address and port as given (any text, any number), against `rules`.
    static Result<Unit, PeerFileListError> validateEndpoint(const QString &ip, qint64 port, bool allowLoopback,
                                                            IPFilterRules &rules);
    // A canonical IPv4 literal inside one of the networks the check above refuses (private,
    // loopback, link-local, shared, documentation, benchmarking, multicast, reserved).
    static bool isRefusedAddress(const QString &ip);
};
