#pragma once
// Answers one reverse caller whose turn in the line of answers (`CallerAnswers`) has come: opens
// what its answer needs at our listener as the answer goes out (on NMDC an expectation in the
// peer inbox, on ADC an invitation under its token), closes its turn (`CallerTurns`) while that
// waits for it, and hands the answer to the hub helper; an answer the helper refuses takes back
// what it opened and the room it held in the budget. No sockets and no timers: the hub's answer
// and the clock are the owner's. Main thread only.
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/peers/UploadOrigin.h"
#include "BrindleApp/uploads/search/CallerAnswers.h"
#include "BrindleApp/uploads/search/CallerTurns.h"

#include <QSet>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>

class CallerAnswering {
public:
    using Clock = std::chrono::steady_clock;
    // Hands the answer to `nickname` (under `token` on ADC) to the hub helper of the session;
    // `done` learns whether the helper sent it.
    using Send = std::function<void(const QString &nickname, const QString &token, std::function<void(bool sent)> done)>;

    // `lifetime`: how long what an answer opens waits for its caller.
    CallerAnswering(CallerTurns &turns, CallerAnswers &answers, std::chrono::milliseconds lifetime,
                    std::function<Clock::time_point()> now);

    // What an NMDC caller's expectation needs besides its caller.
    struct Nmdc {
        QByteArray expected;        // the nickname its greeting names, as the hub encodes it
        QString own;                // the address the session tells the hub as ours
        int hubs = 1;               // hub sessions answering calls now
        PeerInbox::Arrival onArrival;
    };
    struct Answered {
        CallerAnswers::Outcome outcome = CallerAnswers::Outcome::dropped;
        // What the answer opened (none unless answered; closed at once when the helper refused).
        std::shared_ptr<PeerInbox::Expectation> expectation;
    };
    // The NMDC caller `nickname` of `session`, answered under `serial`: expected at the inbox
    // from the address the hub told for it, unless that is our own.
    Answered answerNmdc(PeerInbox &inbox, const QUuid &session, const QString &nickname, quint64 serial,
                        Nmdc caller, const Send &send);
    // The ADC caller `cid` of `session`, invited under the token of its newest call; `hub`: where
    // its upload comes from (the caller's nickname is added).
    CallerAnswers::Outcome answerAdc(PeerInbox &inbox, const QUuid &session, const QString &cid, quint64 serial,
                                     UploadOrigin hub, const Send &send);
    // Sessions whose line has emptied forget that they waited for room.
    void forgetEmptyLines();

private:
    // Whether `session` starts waiting for room now: told in the log once, not at every look.
    bool startsWaitingForRoom(const QUuid &session);

    CallerTurns &m_turns;
    CallerAnswers &m_answers;
    std::chrono::milliseconds m_lifetime;
    std::function<Clock::time_point()> m_now;
    QSet<QUuid> m_waitingForRoom;
    // Held by the helper's answers that come back later: they find this gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
