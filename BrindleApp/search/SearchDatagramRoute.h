#pragma once
// Active-mode search answers arrive as UDP datagrams on one port for all hubs. This reads the
// answering hub's endpoint out of an NMDC "$SR " datagram so the registry can hand the answer
// to the hub connection that asked. The answer itself stays untrusted whatever this returns:
// anyone can send a datagram naming any hub.
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace SearchDatagramRoute {
// "digits and dots:digits" from the last parentheses before the end (one trailing "|" allowed),
// 7 to 21 bytes; nothing when the datagram has another form. Works on raw bytes.
std::optional<QString> endpoint(QByteArrayView datagram);
} // namespace SearchDatagramRoute
