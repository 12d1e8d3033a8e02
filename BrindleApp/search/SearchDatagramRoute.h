#pragma once
// Active-mode search answers arrive as UDP datagrams on one port for all hubs. This reads the
// answering hub's endpoint out of an NMDC "$SR " datagram so the registry can hand the answer
// to the hub connection that asked. The answer itself stays untrusted whatever this returns:
// anyone can send a datagram naming any hub.
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace SearchDatagramRoute {
// "digits and dots:digits" from the last parentheses before the end (one trailing "|" allowed),
// 7 to 21 bytes; nothing when the datagram has another form. Works on raw bytes.
std::optional<QString> endpoint(QByteArrayView datagram);
} // namespace SearchDatagramRoute

namespace SearchDatagramRoute {
// Which connected hubs get a datagram, by index into `endpoints` (each hub's resolved endpoint
// as "IPv4:port", empty when unknown). With no endpoint named or no hub matching it the datagram
// goes to every hub, so `unmatched` is set: such answers come from an address nobody vouches
// for. They are only ever claims: a root in them is checked against the data downloaded, never
// taken as proof, and their paths name nothing on disk until the file-name rules made a local
// name of them.
struct Route {
    std::vector<qsizetype> hubs;
    bool unmatched = false;
    friend bool operator==(const Route &, const Route &) = default;
};
Route route(QByteArrayView datagram, const QStringList &endpoints);
} // namespace SearchDatagramRoute
