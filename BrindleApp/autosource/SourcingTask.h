#pragma once
// Cancellation for the long-lived coroutines of automatic sourcing. Our coroutines cannot be
// cancelled from outside, so each one holds a token: cancelling it raises the flag the coroutine
// checks, requests a stop of the fetches it started, and ends a wait at once.
#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <memory>
#include <stop_token>

class SourcingTask : public QObject {
    Q_OBJECT
public:
    void cancel();
    bool isCancelled() const { return m_cancelled; }
    std::stop_token stopToken() const { return m_stop.get_token(); }

signals:
    void cancelled();

private:
    bool m_cancelled = false;
    std::stop_source m_stop;
};

// Something a waiting coroutine may be woken by besides time and cancellation.
class SourcingLatch : public QObject {
    Q_OBJECT
public:
    void set();
    bool isSet() const { return m_set; }

signals:
    void wasSet();

private:
    bool m_set = false;
};

// Waits `duration`, ending early when `task` is cancelled or `latch` is set (either may be null).
// The coroutine always resumes from the event loop, never inside cancel() or set().
QCoro::Task<> sourcingWait(std::shared_ptr<SourcingTask> task, std::chrono::milliseconds duration,
                           std::shared_ptr<SourcingLatch> latch = {});
