#pragma once
// Which inbound connections the listener lets in, second by second. New connections are taken
// per second from one address, so a host reconnecting as fast as it can leaves the others their
// turn. There is no total over all addresses: any total can be spent by enough addresses, and
// would then shut out the peers we answered, the ones we invited and the sources we download
// from. What connections may hold is bounded where they wait to greet (the inbox: 16 at once,
// shared by address). At most `addressesPerSecond` addresses are counted in one second; a
// further one is refused until the next.
// Connections past an address's rate wait for the next seconds rather than being closed, up to
// two seconds' share per address and `deferredLimit` in all (when full, the address holding the
// most gives up its newest, as `PeerGiveWay` allows): users behind one router answered together
// all get in, even on hubs that do not tell us their address (so their answers cannot be paced by
// it), and a flood gains nothing, its waiting ones counting in its next seconds' shares.
// No sockets and no timers: connections are the owner's handles, let in through `take` and
// closed through `close`; the owner calls `turnIfDue` when `untilTurn` says. Main thread only.
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <map>
#include <vector>

class ListenerAdmission {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int connectionsPerAddressPerSecond = 4;
    static constexpr int addressesPerSecond = 4096;
    static constexpr int deferredLimit = 64;
    // Two seconds' share: a connection waits 2 s at most before it is let in.
    static constexpr int waitingPerAddress = 2 * connectionsPerAddressPerSecond;

    enum class Door { taken, waits, refused };

    // `take` lets in a connection that waited for its second; `close` closes one that gave its
    // place up, or found no room in its second.
    ListenerAdmission(std::function<void(qintptr)> take, std::function<void(qintptr)> close)
        : m_take(std::move(take)), m_close(std::move(close))
    {
    }

    // Counting starts afresh at `at` (the listener opened its port).
    void restart(Clock::time_point at);
    // A new connection from the IPv4 `address` (0 when unknown) at `at`: taken now (the owner
    // lets it in), kept for the next second, or refused (the owner closes it).
    Door admit(quint32 address, qintptr connection, Clock::time_point at);
    // Starts the next second when this one is over: the waiting connections go first in it.
    void turnIfDue(Clock::time_point at);
    // How long until the second turns, for a look at the waiting connections (1 ms to 1 s).
    std::chrono::milliseconds untilTurn(Clock::time_point at) const;
    int waiting() const { return m_deferredCount; }
    // Closes every waiting connection (the listener stops).
    void closeWaiting();

private:
    // Counts a connection of `address` in this second; false when the address had its share.
    bool allow(quint32 address);
    // Keeps a connection past its address's rate for the next second; false when it cannot wait.
    bool defer(quint32 address, qintptr connection);

    std::function<void(qintptr)> m_take;
    std::function<void(qintptr)> m_close;
    Clock::time_point m_second;
    std::map<quint32, int> m_connectionsByAddress;      // this second's, by the peer's IPv4 address
    std::map<quint32, std::vector<qintptr>> m_deferred; // waiting for the next second, oldest first
    int m_deferredCount = 0;
};
