#include "BrindleApp/uploads/search/CallerAnswering.h"

#include "BrindleApp/uploads/UploadRequests.h"

#include <QPointer>

CallerAnswering::CallerAnswering(CallerTurns &turns, CallerAnswers &answers, std::chrono::milliseconds lifetime,
                                 std::function<Clock::time_point()> now)
    : m_turns(turns), m_answers(answers), m_lifetime(lifetime), m_now(std::move(now))
{
}

CallerAnswering::Answered CallerAnswering::answerNmdc(PeerInbox &inbox, const QUuid &session, const QString &nickname,
                                                      quint64 serial, Nmdc caller, const Send &send)
{
    const Clock::time_point at = m_now();
    if (!m_turns.mayAnswer(session, nickname, at))
        return {};
    const CallerAnswers::Call *waiting = m_answers.call(session, nickname);
    const QString from = PeerInbox::greetingAddress(waiting ? waiting->address : QString(), caller.own);
    // Made as the answer goes out (the helper's budget has room for it), so the caller finds it
    // whenever the answer reaches it, and a quick peer finds it already.
    const std::shared_ptr<PeerInbox::Expectation> expectation =
        inbox.expectCaller(caller.expected, session, caller.hubs, m_lifetime, std::move(caller.onArrival), from);
    if (!expectation) {
        if (startsWaitingForRoom(session))
            qCInfo(lcSharing, "reverse call from %s waits: this hub's callers hold their share of expectations",
                   qUtf8Printable(nickname));
        return {CallerAnswers::Outcome::noRoom, nullptr};
    }
    m_waitingForRoom.remove(session);
    m_turns.answered(
        session, nickname, at,
        // Met, it waits for the caller no longer, though it may stay a while for other greeters.
        [weak = std::weak_ptr(expectation)] {
            const auto e = weak.lock();
            return e && e->open && !e->met;
        },
        // Held until the turn ends: a met expectation has left the inbox by then.
        [expectation] { return expectation->met; });
    // An answer the helper refuses brings nobody: the expectation goes at once instead of
    // holding the nickname's turn, and the answer gives its room in the budget back.
    send(nickname, {},
         [alive = std::weak_ptr(m_alive), this, inbox = QPointer<PeerInbox>(&inbox), weak = std::weak_ptr(expectation),
          nickname, session, serial](bool sent) {
             if (alive.lock())
                 m_answers.settled(session, serial, sent, m_now());
             if (sent)
                 return;
             qCInfo(lcSharing, "reverse call from %s: the hub helper refused our answer", qUtf8Printable(nickname));
             if (!inbox)
                 return;
             if (const auto e = weak.lock())
                 inbox->forget(e);
         });
    return {CallerAnswers::Outcome::answered, expectation};
}

CallerAnswers::Outcome CallerAnswering::answerAdc(PeerInbox &inbox, const QUuid &session, const QString &cid,
                                                  quint64 serial, UploadOrigin hub, const Send &send)
{
    const CallerAnswers::Call *waiting = m_answers.call(session, cid);
    if (!waiting)
        return CallerAnswers::Outcome::dropped;
    const CallerAnswers::Call call = *waiting;
    const Clock::time_point at = m_now();
    if (!m_turns.mayAnswer(session, cid, at))
        return CallerAnswers::Outcome::dropped;
    hub.peer = call.nickname;
    // Made as the answer goes out, so it lives as long as the answer does.
    const bool recorded =
        inbox.adc.invite(call.token, cid, hub, std::chrono::duration<double>(m_lifetime).count(), call.address);
    if (!recorded) {
        // A full table that had no room for this caller now: it keeps its place in line.
        const bool full = inbox.adc.count() >= AdcRendezvous::capacity;
        if (!full || startsWaitingForRoom(session))
            qCInfo(lcSharing, "ADC invitation of %s %s", qUtf8Printable(cid), full ? "waits for room" : "refused");
        return full ? CallerAnswers::Outcome::noRoom : CallerAnswers::Outcome::dropped;
    }
    qCInfo(lcSharing, "ADC invitation recorded, address named");
    m_waitingForRoom.remove(session);
    // Gone before its turn reopens: taken, or given up to another caller after its time to come.
    const QPointer<PeerInbox> held(&inbox);
    const auto invited = [held, token = call.token] { return held && held->adc.holds(token); };
    m_turns.answered(session, cid, at, invited, [invited] { return !invited(); });
    // An answer the helper refuses brings nobody: the invitation goes at once instead of
    // holding the caller's turn and room in the table, and the answer gives its room back.
    send(call.nickname, call.token,
         [alive = std::weak_ptr(m_alive), this, held, token = call.token, cid, session, serial](bool sent) {
             if (alive.lock())
                 m_answers.settled(session, serial, sent, m_now());
             if (sent)
                 return;
             qCInfo(lcSharing, "ADC reverse call from %s: the hub helper refused our answer", qUtf8Printable(cid));
             if (held)
                 held->adc.withdraw(token, cid);
         });
    return CallerAnswers::Outcome::answered;
}

void CallerAnswering::forgetEmptyLines()
{
    const QList<QUuid> lines = m_answers.sessions();
    m_waitingForRoom.removeIf([&](const QUuid &session) { return !lines.contains(session); });
}

bool CallerAnswering::startsWaitingForRoom(const QUuid &session)
{
    if (m_waitingForRoom.contains(session))
        return false;
    m_waitingForRoom.insert(session);
    return true;
}
