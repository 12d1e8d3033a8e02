#pragma once
// The places inbound connections hold while they greet: so many at once, so many for one
// address, each for a time-out of its own. A full table makes room for a newcomer as
// `PeerGiveWay` allows: an address holding the most gives up its oldest connection that has sent
// nothing yet, else its oldest, so silent connections cannot cut short a peer that is greeting.
// No sockets and no timers: places are numbers; the owner ends the connection of a place given
// up, and asks for the places past their time-out when `nextDeadline` comes. Main thread only.
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class GreetingPlaces {
public:
    using Clock = std::chrono::steady_clock;

    GreetingPlaces(int limit, int perAddress, std::chrono::milliseconds timeout)
        : m_limit(limit), m_perAddress(perAddress), m_timeout(timeout)
    {
    }

    struct Taken {
        quint64 place = 0;
        // The place that gave way to this one, already left: its owner ends that connection.
        std::optional<quint64> gaveWay;
    };
    // A place for a new connection from `ip`; none when the address holds its share, or every
    // place is held and none gives way to it. `awaited`: the peers we asked to connect from `ip`
    // that have not yet come (users behind one router that we answered together); the address's
    // share grows by as many, so the share that keeps one host's unasked sockets from holding
    // the table never shuts out a peer we asked to come while the others asked greet.
    std::optional<Taken> take(const QString &ip, int awaited = 0);
    // The connection has sent a byte: its greeting is under way.
    void spoke(quint64 place);
    // Its greeting is over and it leaves shortly: it gives way no more.
    void settling(quint64 place);
    // A full time-out from now (the greeting starts afresh inside TLS).
    void renew(quint64 place);
    void leave(quint64 place);
    // Leaves the places whose connection had its time-out to greet, oldest first: their owner
    // ends them. A place that is settling is left to finish.
    std::vector<quint64> giveUpOverdue();
    // When the soonest place runs out of time; none while no place is held.
    std::optional<Clock::time_point> nextDeadline() const;

    int held() const { return static_cast<int>(m_places.size()); }
    int heldBy(const QString &ip) const;
    // The clock of the time-outs; tests and simulations set their own.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

private:
    struct Place {
        QString ip;
        Clock::time_point endsAt;
        bool spoke = false;
        bool settling = false;
    };
    std::optional<quint64> makeRoomFor(const QString &ip, int awaited);

    int m_limit;
    int m_perAddress;
    std::chrono::milliseconds m_timeout;
    std::map<quint64, Place> m_places; // numbered as they are taken: oldest first
    std::map<QString, int> m_byAddress;
    quint64 m_next = 1;
};
