/*
 * Sorts new connections into taken, waiting and refused by counting them per address within the
 * current second. admit first turns the second if it is over, so older waiting connections use up
 * their share before the new one is counted; what allow turns down goes to defer. m_deferredCount
 * must match the total held in m_deferred, and addresses with nothing waiting are removed from the
 * map.
 */
#include "BrindleApp/peers/ListenerAdmission.h"

#include "BrindleApp/peers/PeerGiveWay.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

void ListenerAdmission::restart(Clock::time_point at)
{
    m_second = at;
    m_connectionsByAddress.clear();
}

ListenerAdmission::Door ListenerAdmission::admit(quint32 address, qintptr connection, Clock::time_point at)
{
    turnIfDue(at);
    if (allow(address))
        return Door::taken;
    return defer(address, connection) ? Door::waits : Door::refused;
}

void ListenerAdmission::turnIfDue(Clock::time_point at)
{
    if (at - m_second < std::chrono::seconds(1))
        return;
    // The new second starts at the present call, so a long quiet spell brings one turn, not
    // several.
    m_second = at;
    m_connectionsByAddress.clear();
    // The waiting connections go first in the new second, each counted in its address's share;
    // those past it wait on for the next, oldest first.
    for (auto entry = m_deferred.begin(); entry != m_deferred.end();) {
        auto &connections = entry->second;
        std::size_t taken = 0;
        // With six waiting from one address, four go in now and two stay. The callback runs in the
        // middle of this walk, so it must not call closeWaiting, which would take the map away
        // under the iterator.
        while (taken < connections.size() && allow(entry->first))
            m_take(connections[taken++]);
        connections.erase(connections.begin(), connections.begin() + std::ptrdiff_t(taken));
        m_deferredCount -= int(taken);
        entry = connections.empty() ? m_deferred.erase(entry) : std::next(entry);
    }
}

std::chrono::milliseconds ListenerAdmission::untilTurn(Clock::time_point at) const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(at - m_second);
    // 300 ms into the second this gives 700 ms. The lower bound keeps an overdue turn from
    // yielding a zero or negative wait.
    return std::clamp<std::chrono::milliseconds>(std::chrono::seconds(1) - elapsed, std::chrono::milliseconds(1),
                                                 std::chrono::seconds(1));
}

void ListenerAdmission::closeWaiting()
{
    // The map is emptied before the callbacks run, so they already see nothing waiting.
    auto waiting = std::exchange(m_deferred, {});
    m_deferredCount = 0;
    for (auto &[address, connections] : waiting)
        for (const qintptr connection : connections)
            m_close(connection);
}

bool ListenerAdmission::allow(quint32 address)
{
    auto counted = m_connectionsByAddress.find(address);
    if (counted == m_connectionsByAddress.end()) {
        // Only an address new to this second can fail here; those already counted keep their
        // share.
        if (int(m_connectionsByAddress.size()) >= addressesPerSecond)
            return false;
        counted = m_connectionsByAddress.emplace(address, 0).first;
    }
    int &fromAddress = counted->second;
    if (fromAddress >= connectionsPerAddressPerSecond)
        return false;
    ++fromAddress;
    return true;
}

bool ListenerAdmission::defer(quint32 address, qintptr connection)
{
    // The lookup may create an empty entry, which the refusals below have to remove again.
    auto &own = m_deferred[address];
    if (int(own.size()) >= waitingPerAddress) {
        if (own.empty())
            m_deferred.erase(address);
        return false;
    }
    if (m_deferredCount >= deferredLimit) {
        auto most = m_deferred.end();
        for (auto it = m_deferred.begin(); it != m_deferred.end(); ++it)
            if (most == m_deferred.end() || it->second.size() > most->second.size())
                most = it;
        if (most == m_deferred.end() || !PeerGiveWay::gives(int(most->second.size()), int(own.size()))) {
            if (own.empty())
                m_deferred.erase(address);
            return false;
        }
        const qintptr givenUp = most->second.back();
        most->second.pop_back();
        --m_deferredCount;
        if (most->second.empty())
            m_deferred.erase(most);
        m_close(givenUp);
    }
    // Looked up afresh instead of through own, whose entry would be gone if the erase above had
    // hit this same address.
    m_deferred[address].push_back(connection);
    ++m_deferredCount;
    return true;
}
