/*
 * Decides whether a peer's address and port may be dialled. The block rules are asked before
 * anything else, then the text must pass as a strict dotted quad with a usable port outside the
 * internal networks. Each refusal comes back as an error kind, and a blocked address is also
 * reported to the rules object.
 */
#include "BrindleApp/peers/PeerFileListClient.h"

#include "BrindleApp/hublink/HostScope.h"
#include "BrindleApp/peers/IPFilterRules.h"

#include <array>
#include <optional>

namespace {

// Exactly four parts of one to three digits, no leading zero unless the part is "0", each at
// most 255.
std::optional<quint32> canonicalDottedQuad(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (const QString &p : parts) {
        // Three digits at most keep n below 1000. A leading zero is refused because some parsers
        // read "010" as octal 8.
        if (p.isEmpty() || p.size() > 3 || (p.size() > 1 && p[0] == QLatin1Char('0')))
            return std::nullopt;
        unsigned n = 0;
        for (const QChar c : p) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            n = n * 10 + unsigned(c.unicode() - u'0');
        }
        if (n > 255)
            return std::nullopt;
        value = (value << 8) | n;
    }
    return value;
}


}

Result<Unit, PeerFileListError> PeerFileListClient::validateEndpoint(const HubEndpoint &endpoint, bool allowLoopback)
{
    return validateEndpoint(endpoint.ip(), endpoint.port(), allowLoopback, IPFilterRules::shared());
}

Result<Unit, PeerFileListError> PeerFileListClient::validateEndpoint(const QString &address, qint64 port,
                                                                     bool allowLoopback, IPFilterRules &rules)
{
    using R = Result<Unit, PeerFileListError>;
    if (rules.blocks(address)) {
        rules.noteRefusal();
        return R::failure(PeerFileListError::Kind::blockedAddress);
    }
    if (allowLoopback && address == QLatin1String("127.0.0.1"))
        return Unit{};
    // The parse is tested here as well because isRefusedAddress answers false for text it cannot
    // parse.
    if (!canonicalDottedQuad(address) || port < 1 || port > 65535 || isRefusedAddress(address))
        return R::failure(PeerFileListError::Kind::disallowedEndpoint);
    return Unit{};
}

bool PeerFileListClient::isRefusedAddress(const QString &ip)
{
    // Private, loopback, link-local, shared-address, documentation, benchmarking, multicast and
    // reserved networks: never a peer we dial.
    const auto value = canonicalDottedQuad(ip);
    return value && HostScope::isInternalIPv4(*value);
}
