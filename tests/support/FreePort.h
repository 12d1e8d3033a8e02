#pragma once
// A port on 127.0.0.1 that is free right now, for a server that another process (a hub, a peer
// client, the application) binds a moment later. It is taken below the system's ephemeral range:
// a port the system hands to a listen(0) probe is one that any outgoing connection of the tests
// running beside this one can take in the meantime, and the peer that then cannot bind it joins
// passive or not at all. Ports from 20000 up to that range are left to tests that dial ports
// nobody answers (our own listener takes every address, 127.0.0.x included).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>

namespace kxtest {

namespace freeport {
// Whether a socket of `type` binds `port` on 127.0.0.1 without SO_REUSEADDR (so a port still in
// TIME_WAIT counts as taken).
inline bool binds(int type, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

inline int ephemeralLow()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return range >> low && low > 0 ? low : 32768;
}

constexpr int lowest = 10000;
constexpr int dialledFrom = 20000;
} // namespace freeport

// Free for TCP, and for UDP too when `udpToo` (clients that listen for search results on the
// same port). 0 when none could be found.
inline std::uint16_t freePort(bool udpToo = false)
{
    const int highest = std::min(freeport::dialledFrom, freeport::ephemeralLow()) - 1;
    if (highest > freeport::lowest) {
        std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<int> pick(freeport::lowest, highest);
        for (int attempt = 0; attempt < 500; ++attempt) {
            const auto port = std::uint16_t(pick(random));
            if (freeport::binds(SOCK_STREAM, port) && (!udpToo || freeport::binds(SOCK_DGRAM, port)))
                return port;
        }
    }
    return 0;
}

} // namespace kxtest
