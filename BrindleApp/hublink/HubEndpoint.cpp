/*
 * Checks an address and port and builds an endpoint from them, reporting each refusal as
 * resolutionFailed.
 */
#include "BrindleApp/hublink/HubEndpoint.h"

#include "BrindleApp/hublink/HubAddress.h"

Result<HubEndpoint, HubError> HubEndpoint::make(const QString &ip, int port)
{
    using Made = Result<HubEndpoint, HubError>;
    if (!HubAddress::isCanonicalIPv4(ip) || port < 1 || port > 65535)
        return Made::failure(HubError::Kind::resolutionFailed);
    // Relies on the canonical check above, which guarantees a dot to cut at. First numbers from
    // 224 up begin the multicast and reserved ranges, and 0 names no host.
    const int first = QStringView(ip).left(ip.indexOf(QLatin1Char('.'))).toInt();
    if (first < 1 || first > 223)
        return Made::failure(HubError::Kind::resolutionFailed);
    return HubEndpoint(ip, port);
}
