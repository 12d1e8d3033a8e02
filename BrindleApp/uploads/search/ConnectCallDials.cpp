#include "BrindleApp/uploads/search/ConnectCallDials.h"

#include <algorithm>
#include <tuple>

void ConnectCallDials::called(const QUuid &session, const QString &address, const HubPeerCall &call, Clock::time_point at)
{
    Line &line = m_lines[session];
    forgetExpired(line, at);
    auto place = line.places.find(address);
    if (place == line.places.end()) {
        // Full: the address whose call came longest ago gives up its place and call, so a
        // newcomer always stands in line from its first call. Every address holds one place.
        if (line.places.size() >= dialPlacesKept) {
            auto given = line.waiting.begin();
            for (auto w = line.waiting.begin(); w != line.waiting.end(); ++w)
                if (w->calledAt < given->calledAt)
                    given = w;
            if (given != line.waiting.end()) {
                line.places.remove(given.key());
                line.waiting.erase(given);
            }
        }
        place = line.places.insert(address, Place{at, at});
    } else if (at - place->lastCall >= keepsCallingWithin) {
        // Silent for a while: a new wait, behind the addresses that kept calling meanwhile.
        place->since = at;
        place->calls = 0;
    }
    place->lastCall = at;
    ++place->calls;
    // The hub helper heard it call seconds before, though that call may never have come here.
    if (call.again)
        place->calls = std::max(place->calls, 2);
    line.waiting.insert(address, Waiting{call, at});
}

// A place in the line lasts while its address has a call waiting: it leaves when the call is
// dialled or has waited `dialWaits`.
void ConnectCallDials::forgetExpired(Line &line, Clock::time_point at)
{
    line.waiting.removeIf([&](const auto &item) {
        if (at - item.value().calledAt < dialWaits)
            return false;
        line.places.remove(item.key());
        return true;
    });
    line.places.removeIf([&](const auto &item) { return !line.waiting.contains(item.key()); });
}

std::vector<ConnectCallDials::Dial> ConnectCallDials::dialWaiting(Clock::time_point at)
{
    for (Line &line : m_lines)
        forgetExpired(line, at);
    std::vector<Dial> due;
    while (!m_lines.isEmpty()) {
        while (!m_dials.empty() && at - m_dials.front().at >= dialWindow)
            m_dials.pop_front();
        if (m_dials.size() >= size_t(dialsPerWindow))
            break;
        const bool onceRoom =
            std::count_if(m_dials.begin(), m_dials.end(), [](const Dialled &d) { return d.once; }) < onceDialsPerWindow;
        // The next hub session in turn whose first caller in line may be dialled now.
        QList<QUuid> sessions = m_lines.keys();
        std::sort(sessions.begin(), sessions.end());
        const auto after = std::upper_bound(sessions.begin(), sessions.end(), m_lastSession);
        std::rotate(sessions.begin(), after, sessions.end());
        std::optional<QUuid> turn;
        QHash<QString, Waiting>::iterator next;
        bool nextOnce = false;
        for (const QUuid &s : std::as_const(sessions)) {
            Line &line = m_lines[s];
            if (line.waiting.isEmpty())
                continue;
            const auto once = [&](const auto &w) {
                const auto place = line.places.constFind(w.key());
                return place == line.places.constEnd() || place->calls < 2;
            };
            auto order = [&](const auto &w) {
                const auto place = line.places.constFind(w.key());
                return std::make_tuple(once(w), place != line.places.constEnd() ? place->since : at, w->calledAt);
            };
            auto first = line.waiting.begin();
            for (auto w = line.waiting.begin(); w != line.waiting.end(); ++w)
                if (order(w) < order(first))
                    first = w;
            if (once(first) && !onceRoom)
                continue;
            turn = s;
            next = first;
            nextOnce = once(first);
            break;
        }
        if (!turn)
            break;
        m_lastSession = *turn;
        Line &line = m_lines[*turn];
        due.push_back(Dial{*turn, next->call});
        // Dialled: its place leaves, and a new call from there waits behind those already waiting.
        line.places.remove(next.key());
        line.waiting.erase(next);
        m_dials.push_back(Dialled{at, nextOnce});
    }
    return due;
}

void ConnectCallDials::forget(const QUuid &session) { m_lines.remove(session); }

QStringList ConnectCallDials::waiting(const QUuid &session) const
{
    const auto line = m_lines.constFind(session);
    return line == m_lines.constEnd() ? QStringList() : line->waiting.keys();
}

std::optional<ConnectCallDials::Clock::duration> ConnectCallDials::untilRoom(Clock::time_point at) const
{
    const bool waiting = std::any_of(m_lines.cbegin(), m_lines.cend(), [](const Line &line) { return !line.waiting.isEmpty(); });
    if (!waiting || m_dials.empty())
        return std::nullopt;
    return m_dials.front().at + dialWindow - at;
}
