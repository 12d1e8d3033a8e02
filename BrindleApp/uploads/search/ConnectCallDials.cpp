#include "BrindleApp/uploads/search/ConnectCallDials.h"

#include <algorithm>
#include <tuple>

void ConnectCallDials::called(const QUuid &session, const QString &address, const HubPeerCall &call, Clock::time_point at)
{
    Line &line = m_lines[session];
    forgetExpired(line, at);
    const Clock::time_point waitedFrom = at - std::min<Clock::duration>(call.waited, at.time_since_epoch());
    auto place = line.places.find(address);
    if (place == line.places.end()) {
        // Full: the address silent longest gives up its place (and its call), so a newcomer
        // always stands in line from its first call.
        if (line.places.size() >= dialPlacesKept) {
            const auto given = std::min_element(line.places.begin(), line.places.end(),
                                                [](const Place &a, const Place &b) { return a.lastCall < b.lastCall; });
            line.waiting.remove(given.key());
            line.places.erase(given);
        }
        place = line.places.insert(address, Place{waitedFrom, at});
    } else if (at - place->lastCall >= keepsCallingWithin) {
        // Silent for a while: a new wait.
        place->since = waitedFrom;
    }
    place->since = std::min(place->since, waitedFrom);
    place->lastCall = at;
    line.waiting.insert(address, Waiting{call, at, sourceOf(call)});
}

QString ConnectCallDials::sourceOf(const HubPeerCall &call)
{
    if (call.nick)
        return QStringLiteral("n:") + *call.nick;
    // The helper marks a call with its own endpoint's address only; any other mark is no user's.
    if (!call.address.isEmpty() && call.endpoint && call.address == call.endpoint->ip())
        return QStringLiteral("a:") + call.address;
    return QString();
}

// A call waits `dialWaits` at most; its address's place lasts while it calls again within
// `keepsCallingWithin`, or until it is dialled.
void ConnectCallDials::forgetExpired(Line &line, Clock::time_point at)
{
    line.waiting.removeIf([&](const auto &item) { return at - item.value().calledAt >= dialWaits; });
    line.places.removeIf([&](const auto &item) {
        return at - item.value().lastCall >= keepsCallingWithin && !line.waiting.contains(item.key());
    });
}

// Whether a call of `address` on another session began to wait before `since`: of an address's
// share of the dials, the call waiting longest takes the last, on whichever hub. Only the last:
// while the share has room, holding a call back gains the other nothing, and would leave its
// caller waiting on a line it is not in (the other hub's, however long that is).
bool ConnectCallDials::waitsLongerElsewhere(const QUuid &session, const QString &address, Clock::time_point since) const
{
    for (auto line = m_lines.cbegin(); line != m_lines.cend(); ++line) {
        if (line.key() == session || !line->waiting.contains(address))
            continue;
        const auto place = line->places.constFind(address);
        if (place != line->places.constEnd() && place->since < since)
            return true;
    }
    return false;
}

int ConnectCallDials::dialledTo(const QString &address) const
{
    return int(std::count_if(m_dials.begin(), m_dials.end(), [&](const Dialled &d) { return d.address == address; }));
}

std::vector<ConnectCallDials::Dial> ConnectCallDials::dialWaiting(Clock::time_point at)
{
    for (auto line = m_lines.begin(); line != m_lines.end();) {
        forgetExpired(*line, at);
        line = line->places.isEmpty() ? m_lines.erase(line) : std::next(line);
    }
    std::vector<Dial> due;
    while (!m_lines.isEmpty()) {
        while (!m_dials.empty() && at - m_dials.front().at >= dialWindow)
            m_dials.pop_front();
        if (m_dials.size() >= size_t(dialsPerWindow))
            break;
        if (const auto even = evenRoom(); even && at < *even)
            break;
        // The next hub session in turn with a call that may be dialled now: of its sources dialled
        // least in the window, the address that has waited longest, among those not dialled their
        // share of the window already.
        QList<QUuid> sessions = m_lines.keys();
        std::sort(sessions.begin(), sessions.end());
        const auto after = std::upper_bound(sessions.begin(), sessions.end(), m_lastSession);
        std::rotate(sessions.begin(), after, sessions.end());
        std::optional<QUuid> turn;
        QHash<QString, Waiting>::iterator next;
        for (const QUuid &s : std::as_const(sessions)) {
            Line &line = m_lines[s];
            QHash<QString, int> bySource;
            for (const Dialled &d : m_dials)
                if (d.session == s)
                    ++bySource[d.source];
            const auto since = [&](const auto &w) {
                const auto place = line.places.constFind(w.key());
                return place != line.places.constEnd() ? place->since : w->calledAt;
            };
            const auto order = [&](const auto &w) {
                return std::make_tuple(bySource.value(w->source), since(w), w->calledAt, w.key());
            };
            auto first = line.waiting.end();
            for (auto w = line.waiting.begin(); w != line.waiting.end(); ++w)
                if (const int dialled = dialledTo(w.key()); dialled < dialsPerAddressPerWindow
                    && (dialled + 1 < dialsPerAddressPerWindow || !waitsLongerElsewhere(s, w.key(), since(w)))
                    && (first == line.waiting.end() || order(w) < order(first)))
                    first = w;
            if (first == line.waiting.end())
                continue;
            turn = s;
            next = first;
            break;
        }
        if (!turn)
            break;
        m_lastSession = *turn;
        Line &line = m_lines[*turn];
        due.push_back(Dial{*turn, next->call});
        m_dials.push_back(Dialled{at, next.key(), *turn, next->source});
        m_evenUntil = std::max(m_evenUntil.value_or(at), at) + dialSpacing;
        // Dialled: its place leaves, and a new call from there waits afresh.
        line.places.remove(next.key());
        line.waiting.erase(next);
    }
    return due;
}

void ConnectCallDials::forget(const QUuid &session) { m_lines.remove(session); }

QStringList ConnectCallDials::waiting(const QUuid &session) const
{
    const auto line = m_lines.constFind(session);
    return line == m_lines.constEnd() ? QStringList() : line->waiting.keys();
}

std::optional<ConnectCallDials::Clock::time_point> ConnectCallDials::evenRoom() const
{
    if (!m_evenUntil)
        return std::nullopt;
    return *m_evenUntil - dialSpacing * (dialsAtOnce - 1);
}

std::optional<ConnectCallDials::Clock::duration> ConnectCallDials::untilRoom(Clock::time_point at) const
{
    const bool waiting = std::any_of(m_lines.cbegin(), m_lines.cend(), [](const Line &line) { return !line.waiting.isEmpty(); });
    if (!waiting || m_dials.empty())
        return std::nullopt;
    if (m_dials.size() >= size_t(dialsPerWindow)) {
        const Clock::time_point room = std::max(m_dials.front().at + dialWindow, evenRoom().value_or(at));
        return room - at;
    }
    if (const auto even = evenRoom(); even && at < *even)
        return *even - at;
    // Room in the budget, but every waiting address had its share of the window: the soonest
    // of their oldest dials leaves it.
    std::optional<Clock::time_point> free;
    for (const Line &line : m_lines)
        for (auto w = line.waiting.cbegin(); w != line.waiting.cend(); ++w)
            for (const Dialled &d : m_dials)
                if (d.address == w.key()) {
                    if (!free || d.at < *free)
                        free = d.at;
                    break;
                }
    if (!free)
        return std::nullopt;
    return *free + dialWindow - at;
}
