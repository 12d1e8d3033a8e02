#pragma once
// The answers to reverse calls, per hub session. The hub helper sends at most
// `answersPerWindow` answers per `answerWindow` on a session and holds the others back; an answer
// is handed to it only while that budget has room, so it goes out as it is handed over and what
// it opens at our listener is made at that moment, never earlier. Callers are answered in the
// order they began to wait: a caller's wait begins with its first call since it was last
// answered (calls close together make one wait, the hub helper's count of it included), so
// calling again gains no place over a caller that waits, and an answered caller that calls again
// waits behind those that waited meanwhile; one that calls again at once waits as if it began
// when its answer leaves the budget's window. A caller is answered while its last call is fresh
// enough to be taken (`takenWithin`); past that it keeps its place for its next call. Main thread
// only.
#include "BrindleApp/peers/ActiveModeListener.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class CallerAnswers {
public:
    using Clock = std::chrono::steady_clock;

    // The hub helper's own budget of answers on one session.
    static constexpr int answersPerWindow = 8;
    static constexpr std::chrono::seconds answerWindow{10};
    // The budget is spent evenly: after `answersAtOnce` answers together, one each
    // `answerSpacing` (within the window's budget). Spent all at once as it frees, its room would
    // come back all at once too, and a caller that waits longer than those answered, called a
    // moment after them, would wait for the whole window.
    static constexpr int answersAtOnce = 2;
    static constexpr std::chrono::milliseconds answerSpacing = std::chrono::milliseconds(answerWindow) / answersPerWindow;
    // Every client measured still takes an answer 10 s after its call (not all of them 30 s
    // later): a caller whose last call is older than this is not answered, though it keeps its
    // place in line for its next call. So a caller that calls again never stands behind callers
    // that called once long ago and are gone.
    static constexpr std::chrono::seconds takenWithin{10};
    // Calls this close together make one wait, counted from its first call: honest clients call
    // every 5 to 15 s while they wait (our own client at most once per 15 s on a hub), and a call
    // may be read a second or two later than it came. A caller silent longer leaves the line.
    static constexpr std::chrono::seconds keepsCallingWithin{17};
    // A caller that calls again within this long of its answer (it came and called again at
    // once, as logins that come whenever answered do) stands as if it began to wait when that
    // answer leaves the window: ten such logins beside a caller that calls once would otherwise
    // all stand ahead of it until its call is too old to be taken. A caller that calls again
    // later than this waits from that call, which puts it behind every caller that called
    // within half a window of its answer anyway, and beside a stream of new callers it loses no
    // place by having been served.
    static constexpr std::chrono::seconds callsAgainAtOnceWithin = answerWindow / 2;
    // Callers remembered per session; when full, the one silent longest leaves.
    static constexpr int waitingKept = 256;
    // Callers of one address the hub names, over every session, are answered no faster than our
    // listener takes connections from one address: users behind one router answered together
    // would otherwise find the door shut for the last of them.
    static constexpr int answersPerAddressPerSecond = ActiveModeListener::connectionsPerAddressPerSecond;
    // A line stopped by no room for what an answer opens looks again after this long: room comes
    // when a caller arrives or has had its time to come, never from one moment to the next.
    static constexpr std::chrono::seconds noRoomRetry{1};

    // What answering one caller came to: answered (its answer handed over under `serial`), no
    // room for what the answer opens yet (the caller keeps its place, the line waits), or not
    // to be answered (it leaves the line).
    enum class Outcome { answered, noRoom, dropped };
    using Answer = std::function<Outcome(const QString &caller, quint64 serial)>;

    // What the answer to a call needs besides its caller: on ADC the caller is its client id,
    // answered under its nickname with the token of its newest call, from the address the hub
    // names for it.
    struct Call {
        QString nickname;
        QString token;
        QString address;
        // How long the caller had waited by this call, as the hub helper counts it (from its
        // first call no reply carried in time, maybe a call never read here). Left to brace
        // initialisation (zero unless given): a member initialiser would keep `Call{}` from being
        // the default argument of the class's own functions.
        std::chrono::milliseconds waited;
    };

    // A call from `caller` on `session` at `at`; a later call's `call` replaces an earlier one's.
    // A caller whose last answer went unused (`missedLast`: it never came, within the two
    // minutes the turns remember it, longer than a round through 64 such callers) stands in line
    // behind every caller whose last answer did not or that had none of late, and among those
    // that missed by when it called: logins that never come cannot keep a caller that does
    // waiting once each had its answer, however long their line, and a caller that missed once
    // is still answered in its turn.
    void called(const QUuid &session, const QString &caller, Clock::time_point at, Call call = {},
                bool missedLast = false);
    // The newest call of a caller waiting in line, while it waits.
    const Call *call(const QUuid &session, const QString &caller) const;
    // Answers the session's waiting callers, longest waiting first, while its budget has room.
    // A line that stopped for want of room for what an answer opens does not look again before
    // its retry, however many calls come meanwhile: a call brings no room.
    void answerWaiting(const QUuid &session, Clock::time_point at, const Answer &answer);
    // The helper's reply to the answer `serial`: sent, it counts in the budget from `at` (the
    // helper counts it from when it sent it, no later than its reply); refused, it gives its
    // room back.
    void settled(const QUuid &session, quint64 serial, bool sent, Clock::time_point at);
    void forget(const QUuid &session);

    QList<QUuid> sessions() const { return m_lines.keys(); }
    // Whether callers whose calls may still be answered wait on the session.
    bool waiting(const QUuid &session, Clock::time_point at) const;
    // When a session with callers waiting may answer again: when its budget has room and, for a
    // line that stopped with room in the budget (no room for what an answer opens, or every
    // waiting address at the listener's pace), when that may have changed.
    std::optional<Clock::time_point> nextRoom(Clock::time_point at) const;

private:
    struct Waiting {
        Clock::time_point since;
        Clock::time_point lastCall;
        Call call{};
        bool missedLast = false;
        // Called again at once after its answer: it stands as if it began to wait no earlier.
        std::optional<Clock::time_point> behindUntil;
    };
    // Where a waiting caller stands among those that did not miss their last answer.
    static Clock::time_point placeFrom(const Waiting &w);
    struct Spent {
        quint64 serial;
        Clock::time_point at;
        QString caller;
    };
    struct Line {
        QHash<QString, Waiting> waiting;
        std::deque<Spent> answered; // the budget spent, in the order it leaves the window
        std::optional<Clock::time_point> retryAt; // set when it stopped with room in the budget
        bool roomless = false; // it stopped for want of room for what an answer opens
        // When the answers so far would all have gone out one each `answerSpacing`.
        std::optional<Clock::time_point> evenUntil;
    };
    static void prune(Line &line, Clock::time_point at);
    // Whether the session's answers of late leave no room for another now; the room an answer
    // takes in that pace, and gives back.
    static bool spacedOut(const Line &line, Clock::time_point at);
    static std::optional<Clock::time_point> evenRoom(const Line &line);
    static void spend(Line &line, Clock::time_point at);
    static void giveBack(Line &line);

    // Whether an answer to `address` now would pass the listener's pace; counts it when so.
    bool paced(const QString &address, Clock::time_point at);

    QHash<QUuid, Line> m_lines;
    QHash<QString, std::deque<Clock::time_point>> m_byAddress; // answers of the last second
    quint64 m_serial = 0;
};
