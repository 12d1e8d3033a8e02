#include "BrindleApp/uploads/search/CallerTurns.h"

#include <algorithm>

QString CallerTurns::key(const QUuid &session, const QString &caller)
{
    return session.toString(QUuid::WithoutBraces) + QLatin1Char('\n') + caller;
}

void CallerTurns::prune(Clock::time_point at)
{
    // A turn opens again once its caller came (or the answer was refused), or once `closedFor`
    // passed: the table holds no more than the answers of that last while.
    m_turns.removeIf([&](const auto &item) {
        const Turn &turn = item.value();
        if (at - turn.at < m_closedFor && turn.open && turn.open())
            return false;
        const Clock::time_point ended = std::min(at, turn.at + m_closedFor);
        const auto last = m_last.constFind(item.key());
        // An answer to a call the caller made before it came for the answer ahead of it (read
        // only after it came) is no miss: the caller has what it asked for.
        const bool cameJustBefore = last != m_last.constEnd() && last->came && turn.at - last->at < m_closedFor;
        if (turn.came && turn.came())
            m_last.insert(item.key(), Last{ended, true});
        else if (!cameJustBefore)
            m_last.insert(item.key(), Last{ended, false});
        return true;
    });
    m_last.removeIf([&](const auto &item) { return at - item.value().at >= missKeptFor; });
}

bool CallerTurns::missedLast(const QUuid &session, const QString &caller, Clock::time_point at)
{
    prune(at);
    const auto last = m_last.constFind(key(session, caller));
    return last != m_last.constEnd() && !last->came;
}

bool CallerTurns::mayAnswer(const QUuid &session, const QString &caller, Clock::time_point at)
{
    prune(at);
    return !m_turns.contains(key(session, caller));
}

void CallerTurns::answered(const QUuid &session, const QString &caller, Clock::time_point at, std::function<bool()> open,
                           std::function<bool()> came)
{
    m_turns.insert(key(session, caller), Turn{at, std::move(open), std::move(came)});
}
