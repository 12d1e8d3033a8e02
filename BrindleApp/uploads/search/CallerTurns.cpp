#include "BrindleApp/uploads/search/CallerTurns.h"

QString CallerTurns::key(const QUuid &session, const QString &caller)
{
    return session.toString(QUuid::WithoutBraces) + QLatin1Char('\n') + caller;
}

void CallerTurns::prune(Clock::time_point at)
{
    // Only callers answered within the pause or still awaited stay: the table holds no more
    // than the answers of the last pause and the open expectations and invitations.
    m_turns.removeIf([&](const auto &item) {
        const Turn &turn = item.value();
        return at - turn.at >= m_pause && !(turn.open && turn.open());
    });
}

bool CallerTurns::mayAnswer(const QUuid &session, const QString &caller, Clock::time_point at)
{
    prune(at);
    return !m_turns.contains(key(session, caller));
}

void CallerTurns::answered(const QUuid &session, const QString &caller, Clock::time_point at, std::function<bool()> open)
{
    m_turns.insert(key(session, caller), Turn{at, std::move(open)});
}
