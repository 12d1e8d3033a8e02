#include "BrindleApp/peers/GreetingPlaces.h"

#include "BrindleApp/peers/PeerGiveWay.h"

#include <algorithm>

std::optional<GreetingPlaces::Taken> GreetingPlaces::take(const QString &ip, int awaited)
{
    if (heldBy(ip) >= m_perAddress + std::max(0, awaited))
        return std::nullopt;
    Taken taken;
    if (held() >= m_limit) {
        taken.gaveWay = makeRoomFor(ip, awaited);
        if (!taken.gaveWay)
            return std::nullopt;
    }
    taken.place = m_next++;
    m_places.emplace(taken.place, Place{ip, now() + m_timeout});
    ++m_byAddress[ip];
    return taken;
}

std::optional<quint64> GreetingPlaces::makeRoomFor(const QString &ip, int awaited)
{
    // Another address holding the most gives up a place, as `PeerGiveWay` allows: slow sockets
    // from many hosts thus never keep an invited peer out, and hosts that hold equal shares do
    // not push each other out. The places of the peers we asked to come from the newcomer's
    // address (`awaited`) do not count against it: users behind one router, answered one after
    // another on a slow link, greet together, and the last of them must not be the one kept out.
    // Among the places of the addresses holding the most, a connection that has sent nothing
    // goes before one whose greeting is under way.
    int most = 0;
    for (const auto &[address, count] : m_byAddress)
        if (address != ip)
            most = std::max(most, count);
    if (!PeerGiveWay::gives(most, std::max(0, heldBy(ip) - std::max(0, awaited))))
        return std::nullopt;
    std::optional<quint64> given;
    for (const auto &[id, place] : m_places) {
        if (place.ip == ip || heldBy(place.ip) != most || place.settling)
            continue;
        if (!place.spoke) {
            given = id;
            break;
        }
        if (!given)
            given = id;
    }
    if (given)
        leave(*given);
    return given;
}

void GreetingPlaces::spoke(quint64 place)
{
    if (const auto it = m_places.find(place); it != m_places.end())
        it->second.spoke = true;
}

void GreetingPlaces::settling(quint64 place)
{
    if (const auto it = m_places.find(place); it != m_places.end())
        it->second.settling = true;
}

void GreetingPlaces::renew(quint64 place)
{
    if (const auto it = m_places.find(place); it != m_places.end())
        it->second.endsAt = now() + m_timeout;
}

void GreetingPlaces::leave(quint64 place)
{
    const auto it = m_places.find(place);
    if (it == m_places.end())
        return;
    if (--m_byAddress[it->second.ip] <= 0)
        m_byAddress.erase(it->second.ip);
    m_places.erase(it);
}

std::vector<quint64> GreetingPlaces::giveUpOverdue()
{
    const Clock::time_point at = now();
    std::vector<quint64> given;
    for (const auto &[id, place] : m_places)
        if (!place.settling && place.endsAt <= at)
            given.push_back(id);
    for (const quint64 id : given)
        leave(id);
    return given;
}

std::optional<GreetingPlaces::Clock::time_point> GreetingPlaces::nextDeadline() const
{
    std::optional<Clock::time_point> soonest;
    for (const auto &[id, place] : m_places)
        if (!place.settling && (!soonest || place.endsAt < *soonest))
            soonest = place.endsAt;
    return soonest;
}

int GreetingPlaces::heldBy(const QString &ip) const
{
    const auto it = m_byAddress.find(ip);
    return it == m_byAddress.end() ? 0 : it->second;
}
