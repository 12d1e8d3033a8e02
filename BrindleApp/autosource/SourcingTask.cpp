/*
 * Suspends a coroutine until a timer fires, its task is cancelled or its latch is set.
 * sourcingWait awaits a WaitAwaiter, which creates one PendingWait per suspension to resume the
 * coroutine later. The wait does not tell which wake-up ended it, so a caller that cares checks
 * the task or latch afterwards.
 */
#include "BrindleApp/autosource/SourcingTask.h"

#include <QTimer>

#include <algorithm>
#include <coroutine>

void SourcingTask::cancel()
{
    if (m_cancelled)
        return;
    // Set before the stop request and the signal, so that code run directly by either already sees
    // the task as cancelled, and a nested cancel() returns at once.
    m_cancelled = true;
    m_stop.request_stop();
    emit cancelled();
}

void SourcingLatch::set()
{
    if (m_set)
        return;
    m_set = true;
    emit wasSet();
}

namespace {

// One suspended wait: whichever of its wake-ups comes first resumes the coroutine once, from a
// queued call, and the object goes with its timer and connections.
class PendingWait : public QObject {
public:
    explicit PendingWait(std::coroutine_handle<> handle) : m_handle(handle)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &PendingWait::wake);
    }
    void start(std::chrono::milliseconds duration) { m_timer.start(std::max(duration, std::chrono::milliseconds(0))); }
    void wake()
    {
        if (m_woken)
            return;
        // A timeout and a cancellation can both arrive before the queued call runs; resuming twice
        // for one suspension would be undefined behaviour.
        m_woken = true;
        m_timer.stop();
        QMetaObject::invokeMethod(
            this,
            [this] {
                const auto handle = m_handle;
                deleteLater();
                handle.resume();
            },
            Qt::QueuedConnection);
    }

private:
    std::coroutine_handle<> m_handle;
    QTimer m_timer;
    bool m_woken = false;
};

struct WaitAwaiter {
    std::shared_ptr<SourcingTask> task;
    std::chrono::milliseconds duration;
    std::shared_ptr<SourcingLatch> latch;

    // Each signal fires only once, so a wait begun after cancel() or set() would miss it and last
    // its full duration.
    bool await_ready() const { return (task && task->isCancelled()) || (latch && latch->isSet()); }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        auto *wait = new PendingWait(handle);
        if (task)
            QObject::connect(task.get(), &SourcingTask::cancelled, wait, &PendingWait::wake);
        if (latch)
            QObject::connect(latch.get(), &SourcingLatch::wasSet, wait, &PendingWait::wake);
        wait->start(duration);
    }
    void await_resume() const {}
};

} // namespace

QCoro::Task<> sourcingWait(std::shared_ptr<SourcingTask> task, std::chrono::milliseconds duration,
                           std::shared_ptr<SourcingLatch> latch)
{
    WaitAwaiter wait{task, duration, latch};
    co_await wait;
}
