#pragma once
// Which hub a UDP search result belongs to, read from the datagram itself: an NMDC result names
// its hub's "ip:port" in its last parentheses; nothing else names a hub.
#include <QByteArray>
#include <QString>

#include <optional>

class SearchDatagramRoute {
public:
    // The endpoint text of an NMDC result ("$SR ", an optional trailing "|", last parentheses
    // holding 7 to 21 bytes of digits, "." and ":" with at least one of each); nothing otherwise.
    static std::optional<QString> endpoint(QByteArray bytes);
};
