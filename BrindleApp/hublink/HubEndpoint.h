#pragma once
// One IPv4 endpoint of a hub or a peer: a canonical dotted address whose first number is 1 to
// 223, and a port 1 to 65535. Made only through `make`, which checks both.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/platform/Result.h"

#include <QHashFunctions>
#include <QString>

class HubEndpoint {
public:
    // Refuses (resolutionFailed) anything but a canonical IPv4 literal, taken as it stands
    // (no trimming), with a first number of 1 to 223 and a port of 1 to 65535.
    static Result<HubEndpoint, HubError> make(const QString &ip, int port);

    const QString &ip() const { return m_ip; }
    int port() const { return m_port; }

    friend bool operator==(const HubEndpoint &, const HubEndpoint &) = default;

private:
    HubEndpoint(QString ip, int port) : m_ip(std::move(ip)), m_port(port) {}
    QString m_ip;
    int m_port;
};

inline size_t qHash(const HubEndpoint &e, size_t seed = 0) { return qHashMulti(seed, e.ip(), e.port()); }
