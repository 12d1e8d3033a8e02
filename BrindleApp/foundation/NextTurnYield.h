#pragma once
// A coroutine's step aside until the next turn of its thread's event loop: whatever else waits
// in this turn (sockets, paints, other coroutines) runs first. It resumes from a call posted to
// the thread's event dispatcher rather than from a zero-length timer: every timer started is
// inserted into the thread's list of timers, kept sorted by deadline, and one due at once goes
// in front of all of them; with many timers registered, a coroutine that yields after every
// small step spends more time walking that list than doing its step.
//
//     co_await nextTurn();
//
// On a thread without an event dispatcher there is no next turn to wait for: it goes on at once.
#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QThread>

#include <coroutine>

class NextTurnYield {
public:
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiting) const
    {
        QObject *home = QAbstractEventDispatcher::instance(QThread::currentThread());
        if (!home)
            return false;
        // Posted during a turn's posted calls, it is delivered in the next turn, never in this one.
        QMetaObject::invokeMethod(home, [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
        return true;
    }
    void await_resume() const noexcept {}
};

inline NextTurnYield nextTurn() { return {}; }
