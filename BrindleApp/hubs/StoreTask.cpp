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
        QObject::connect(task->m_timer.get(), &QTimer::timeout, [owner] {
            if (owner->m_sleeper)
                std::exchange(owner->m_sleeper, {}).resume();
        });
    }
    task->m_sleeper = h;
    task->m_timer->start(duration);
}
