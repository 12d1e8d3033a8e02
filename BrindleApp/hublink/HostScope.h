#pragma once
// Whether a host leads into this computer or a private network rather than the internet: the
// one judgement the public hub lists, imported favourites and peers' addresses share.
#include <QString>

#include <optional>

class QHostAddress;

namespace HostScope {

// IPv4 blocks that are never a public peer or hub: this network, private ranges, shared address
// space, loopback, link-local, protocol assignments, documentation and benchmark ranges,
// multicast, reserved and broadcast.
bool isInternalIPv4(quint32 address);
// True for an internal address of either family (IPv4-mapped IPv6 judged as IPv4).
bool isInternalAddress(const QHostAddress &address);
// Judged from the text alone: an address in any numeric spelling the resolver reads ("127.1",
// "0x7f000001", "2130706433") by its address; an empty, single-label or local-only name as
// internal. None for other names: only the addresses they resolve to can tell.
std::optional<bool> internalByText(const QString &host);

}
