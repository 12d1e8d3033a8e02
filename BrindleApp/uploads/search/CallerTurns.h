#pragma once
// Whose reverse calls a hub session answers now, on NMDC and ADC alike. The hub helper sends the
// answers in the order the callers wait, so what is held back here is only a caller's second
// answer while its first is still in use: a caller (a nickname or a client id, within one hub
// session) is not answered again while what its last answer opened (an expectation at our
// listener, an invitation) is still waiting for it, and for no longer than `closedFor` after that
// answer. Main thread only.
#include <QHash>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>

class CallerTurns {
public:
    using Clock = std::chrono::steady_clock;

    explicit CallerTurns(std::chrono::milliseconds closedFor) : m_closedFor(closedFor) {}

    // Whether `caller` on the hub session `session` may be answered at `at`.
    bool mayAnswer(const QUuid &session, const QString &caller, Clock::time_point at);
    // An answer given at `at`; `open` tells whether what it opened is still waiting for the
    // caller (it becomes false for good once the caller came, or its answer was refused), and
    // `came` whether the caller came.
    void answered(const QUuid &session, const QString &caller, Clock::time_point at, std::function<bool()> open,
                  std::function<bool()> came);
    // Whether the caller's last answer, within `missKeptFor`, ended without it coming.
    bool missedLast(const QUuid &session, const QString &caller, Clock::time_point at);

    // Longer than a round of a hub's answers through the most logins that never come the line
    // is meant to bear (64 at 8 answers per 10 s: 80 s): each of them is still remembered as
    // having missed when its next turn comes, so none of them ever stands among the callers
    // that come. Every entry ends with it; a session answers at most 8 callers per 10 s, so
    // it holds at most some hundred of them per session.
    static constexpr std::chrono::seconds missKeptFor{120};

private:
    struct Turn {
        Clock::time_point at;
        std::function<bool()> open;
        std::function<bool()> came;
    };
    static QString key(const QUuid &session, const QString &caller);
    void prune(Clock::time_point at);

    std::chrono::milliseconds m_closedFor;
    QHash<QString, Turn> m_turns;
    struct Last {
        Clock::time_point at; // when the turn ended
        bool came = false;
    };
    QHash<QString, Last> m_last; // how each caller's last turn ended, for `missKeptFor`
};
