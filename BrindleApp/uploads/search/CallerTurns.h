#pragma once
// Whose reverse calls a hub session answers now, on NMDC and ADC alike. The hub helper answers
// only a few calls per hub session in a short time, whoever asks: one caller calling again and
// again, or coming back at once each time, would take all of them from the other passive users.
// So a caller (a nickname or a client id, within one hub session) is answered at most once per
// pause, and not while what its last answer opened (an expectation at our listener, an
// invitation) is still open. Main thread only.
#include <QHash>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>

class CallerTurns {
public:
    using Clock = std::chrono::steady_clock;

    explicit CallerTurns(std::chrono::milliseconds pause) : m_pause(pause) {}

    // Whether `caller` on the hub session `session` may be answered at `at`.
    bool mayAnswer(const QUuid &session, const QString &caller, Clock::time_point at);
    // An answer given at `at`; `open` tells whether what it opened is still waiting for the
    // caller (it becomes false for good once the caller came, or its answer was refused).
    void answered(const QUuid &session, const QString &caller, Clock::time_point at, std::function<bool()> open);

private:
    struct Turn {
        Clock::time_point at;
        std::function<bool()> open;
    };
    static QString key(const QUuid &session, const QString &caller);
    void prune(Clock::time_point at);

    std::chrono::milliseconds m_pause;
    QHash<QString, Turn> m_turns;
};
