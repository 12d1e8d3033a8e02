#include "BrindleApp/hubs/StoreTask.h"

#include <QCoreApplication>

void StoreTask::resumeLater(std::coroutine_handle<> h)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
}

void StoreTask::cancel()
{
    m_cancelled = true;
    if (m_sleeper) {
        m_timer->stop();
        resumeLater(std::exchange(m_sleeper, {}));
    }
}

void StoreTask::wake()
{
    if (m_sleeper) {
        m_timer->stop();
        resumeLater(std::exchange(m_sleeper, {}));
    }
}

void StoreTask::finish(std::optional<Result<HubSnapshot, HubError>> result)
{
    m_result = std::move(result);
    m_finished = true;
    for (auto h : std::exchange(m_joiners, {}))
        resumeLater(h);
}

void StoreTask::Sleep::await_suspend(std::coroutine_handle<> h)
{
    if (!task->m_timer) {
        task->m_timer = std::make_unique<QTimer>();
        task->m_timer->setSingleShot(true);
        task->m_timer->setTimerType(Qt::PreciseTimer);
        StoreTask *owner = task;
        // Resumed from the event loop, not inside the timer's signal: the coroutine may end and
        // release this task, and with it the timer, which must not happen while it emits.
        QObject::connect(task->m_timer.get(), &QTimer::timeout, [owner] {
            if (owner->m_sleeper)
                resumeLater(std::exchange(owner->m_sleeper, {}));
        });
    }
    task->m_sleeper = h;
    task->m_timer->start(duration);
}
