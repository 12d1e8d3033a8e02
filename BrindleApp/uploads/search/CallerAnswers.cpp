#include "BrindleApp/uploads/search/CallerAnswers.h"

#include <QSet>

#include <algorithm>
#include <tuple>

void CallerAnswers::prune(Line &line, Clock::time_point at)
{
    while (!line.answered.empty() && at - line.answered.front().at >= answerWindow)
        line.answered.pop_front();
    line.waiting.removeIf([&](const auto &item) { return at - item.value().lastCall >= keepsCallingWithin; });
}

std::optional<CallerAnswers::Clock::time_point> CallerAnswers::evenRoom(const Line &line)
{
    if (!line.evenUntil)
        return std::nullopt;
    return *line.evenUntil - answerSpacing * (answersAtOnce - 1);
}

bool CallerAnswers::spacedOut(const Line &line, Clock::time_point at)
{
    const auto room = evenRoom(line);
    return room && at < *room;
}

void CallerAnswers::spend(Line &line, Clock::time_point at)
{
    line.evenUntil = std::max(line.evenUntil.value_or(at), at) + answerSpacing;
}

void CallerAnswers::giveBack(Line &line)
{
    if (line.evenUntil)
        *line.evenUntil -= answerSpacing;
}

void CallerAnswers::called(const QUuid &session, const QString &caller, Clock::time_point at, Call call,
                           bool missedLast)
{
    Line &line = m_lines[session];
    prune(line, at);
    const Clock::time_point waitedFrom = at - std::min<Clock::duration>(call.waited, at.time_since_epoch());
    if (const auto place = line.waiting.find(caller); place != line.waiting.end()) {
        place->since = std::min(place->since, waitedFrom);
        place->lastCall = at;
        place->call = std::move(call);
        return;
    }
    if (line.waiting.size() >= waitingKept) {
        const auto silent = std::min_element(line.waiting.begin(), line.waiting.end(),
                                             [](const Waiting &a, const Waiting &b) { return a.lastCall < b.lastCall; });
        line.waiting.erase(silent);
    }
    Waiting waiting{waitedFrom, at, std::move(call), missedLast};
    for (const Spent &spent : line.answered)
        if (spent.caller == caller && waitedFrom - spent.at < callsAgainAtOnceWithin)
            waiting.behindUntil = std::max(waiting.behindUntil.value_or(spent.at), spent.at + answerWindow);
    line.waiting.insert(caller, std::move(waiting));
}

CallerAnswers::Clock::time_point CallerAnswers::placeFrom(const Waiting &w)
{
    return w.behindUntil ? std::max(w.since, *w.behindUntil) : w.since;
}

const CallerAnswers::Call *CallerAnswers::call(const QUuid &session, const QString &caller) const
{
    const auto found = m_lines.constFind(session);
    if (found == m_lines.constEnd())
        return nullptr;
    const auto place = found->waiting.constFind(caller);
    return place == found->waiting.constEnd() ? nullptr : &place->call;
}

bool CallerAnswers::paced(const QString &address, Clock::time_point at)
{
    m_byAddress.removeIf([&](auto &item) {
        auto &times = item.value();
        while (!times.empty() && at - times.front() >= std::chrono::seconds(1))
            times.pop_front();
        return times.empty();
    });
    if (address.isEmpty())
        return true;
    auto &times = m_byAddress[address];
    if (int(times.size()) >= answersPerAddressPerSecond)
        return false;
    times.push_back(at);
    return true;
}

void CallerAnswers::answerWaiting(const QUuid &session, Clock::time_point at, const Answer &answer)
{
    const auto found = m_lines.find(session);
    if (found == m_lines.end())
        return;
    Line &line = *found;
    prune(line, at);
    const auto fresh = [&](const Waiting &w) { return at - w.lastCall < takenWithin; };
    const bool anyFresh = std::any_of(line.waiting.cbegin(), line.waiting.cend(), fresh);
    // Room for an expectation comes when a caller arrives or has had its time to come, which
    // the retry waits for; looking again at every call read on any hub would only spend the
    // main thread (hundreds of times a second with a few dozen hubs of never-comers).
    if (line.roomless && line.retryAt && at < *line.retryAt && anyFresh)
        return;
    line.retryAt.reset();
    line.roomless = false;
    // Callers whose address had its answers of this second keep their place in the budget:
    // they are answered as their address's second comes, and callers behind them take only the
    // room that leaves.
    QSet<QString> later;
    while (int(line.answered.size() + later.size()) < answersPerWindow && !spacedOut(line, at)) {
        // A caller whose last answer went unused stands behind every caller whose did not, and
        // among those that missed by when it called: however many logins never come, each is
        // answered once before a caller that comes has to wait behind it. Among the others, the
        // caller that began to wait first, a caller that called again at once after its answer
        // counted as if it began when that answer left the window.
        auto next = line.waiting.end();
        const auto place = [](const auto &w) { return std::make_tuple(w->missedLast, placeFrom(*w), w->since, w.key()); };
        for (auto w = line.waiting.begin(); w != line.waiting.end(); ++w)
            if (fresh(*w) && !later.contains(w.key()) && (next == line.waiting.end() || place(w) < place(next)))
                next = w;
        if (next == line.waiting.end())
            break;
        const QString caller = next.key();
        if (!paced(next->call.address, at)) {
            later.insert(caller);
            continue;
        }
        const quint64 serial = ++m_serial;
        // Counted before the answer is handed over: the helper may reply at once.
        line.answered.push_back(Spent{serial, at, caller});
        spend(line, at);
        const Outcome outcome = answer(caller, serial);
        if (outcome != Outcome::answered)
            giveBack(line);
        if (outcome == Outcome::noRoom) {
            std::erase_if(line.answered, [&](const Spent &spent) { return spent.serial == serial; });
            line.retryAt = at + noRoomRetry;
            line.roomless = true;
            break;
        }
        if (outcome == Outcome::dropped)
            std::erase_if(line.answered, [&](const Spent &spent) { return spent.serial == serial; });
        // Answered (or not to be answered): it leaves the line, and its next call waits afresh.
        line.waiting.remove(caller);
    }
    // Only callers whose address had its answers of this second still wait: the first of those
    // addresses has room again once its oldest answer is a second old.
    if (!line.retryAt && !later.isEmpty() && int(line.answered.size()) < answersPerWindow) {
        for (const QString &caller : std::as_const(later)) {
            const auto times = m_byAddress.constFind(line.waiting.value(caller).call.address);
            const Clock::time_point free = times == m_byAddress.constEnd() || times->empty()
                                               ? at + noRoomRetry
                                               : times->front() + std::chrono::seconds(1);
            if (!line.retryAt || free < *line.retryAt)
                line.retryAt = free;
        }
    }
    if (line.waiting.isEmpty() && line.answered.empty() && !spacedOut(line, at))
        m_lines.erase(found);
}

void CallerAnswers::settled(const QUuid &session, quint64 serial, bool sent, Clock::time_point at)
{
    const auto found = m_lines.find(session);
    if (found == m_lines.end())
        return;
    auto &answered = found->answered;
    const auto spent = std::find_if(answered.begin(), answered.end(), [&](const Spent &a) { return a.serial == serial; });
    if (spent == answered.end())
        return;
    if (!sent) {
        answered.erase(spent);
        giveBack(*found);
        return;
    }
    spent->at = std::max(spent->at, at);
    // Kept in the order they leave the window.
    std::stable_sort(answered.begin(), answered.end(), [](const Spent &a, const Spent &b) { return a.at < b.at; });
}

void CallerAnswers::forget(const QUuid &session) { m_lines.remove(session); }

bool CallerAnswers::waiting(const QUuid &session, Clock::time_point at) const
{
    const auto found = m_lines.constFind(session);
    return found != m_lines.constEnd() && std::any_of(found->waiting.cbegin(), found->waiting.cend(), [&](const Waiting &w) {
               return at - w.lastCall < takenWithin;
           });
}

std::optional<CallerAnswers::Clock::time_point> CallerAnswers::nextRoom(Clock::time_point at) const
{
    std::optional<Clock::time_point> next;
    for (const Line &line : m_lines) {
        // Callers too late to be answered wait for their next call, which looks again itself.
        if (!std::any_of(line.waiting.cbegin(), line.waiting.cend(), [&](const Waiting &w) { return at - w.lastCall < takenWithin; }))
            continue;
        Clock::time_point room = at;
        if (int(line.answered.size()) >= answersPerWindow)
            room = std::max(at, line.answered[line.answered.size() - answersPerWindow].at + answerWindow);
        else if (line.retryAt)
            room = std::max(at, *line.retryAt);
        if (const auto even = evenRoom(line))
            room = std::max(room, *even);
        if (!next || room < *next)
            next = room;
    }
    return next;
}
