#pragma once
// Who owns the other end of a loopback TCP connection. The kernel's socket table lists every
// IPv4 socket of this network namespace with the user id that created it, so a connection to a
// loopback listener can be traced to its owner without trusting anything the peer says.
#include <QByteArray>

#include <cstdint>
#include <optional>

class QAbstractSocket;

namespace LoopbackPeerOwner {

// Addresses in host byte order, as QHostAddress::toIPv4Address gives them.
struct Connection {
    std::uint32_t localAddress;
    std::uint16_t localPort;
    std::uint32_t remoteAddress;
    std::uint16_t remotePort;
};

// The owner of the socket `socket` (its local end) in a table written like /proc/net/tcp.
std::optional<std::uint32_t> ownerIn(const QByteArray &table, const Connection &socket);
// The owner of the peer's socket of an accepted IPv4 connection; nothing when it cannot be found.
std::optional<std::uint32_t> peerOwner(const QAbstractSocket &accepted);
// The peer's socket belongs to this process's effective user.
bool peerIsOurs(const QAbstractSocket &accepted);

}
