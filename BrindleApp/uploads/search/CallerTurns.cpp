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
        if (turn.came && turn.came())
            m_missed.remove(item.key());
        else
            m_missed.insert(item.key(), std::min(at, turn.at + m_closedFor));
        return true;
    });
    m_missed.removeIf([&](const auto &item) { return at - item.value() >= missKeptFor; });
}

bool CallerTurns::missedLast(const QUuid &session, const QString &caller, Clock::time_point at)
{
    prune(at);
    return m_missed.contains(key(session, caller));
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
