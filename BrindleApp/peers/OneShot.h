#pragma once
// An awaitable answered exactly once, from the thread its awaiter runs on. The coroutine
// resumes from the event loop, never inside the code that answers it, so an answer given in
// the middle of a state change cannot re-enter that change.
#include "BrindleApp/platform/ThreadSanitizer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// A callable for any thread that runs `work` later on `context`'s thread, unless `context` is
// gone by then. Cancellation handlers use it to reach state confined to one thread.
inline std::function<void()> postTo(QObject *context, std::function<void()> work)
{
    QPointer<QObject> guard(context);
    QObject *home = QAbstractEventDispatcher::instance(context->thread());
    return [guard, home, work = std::move(work)] {
        QMetaObject::invokeMethod(
            home,
            [guard, work] {
                if (guard)
                    work();
            },
            Qt::QueuedConnection);
    };
}

template <typename T>
class OneShot {
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> handle;
        QThread *thread = nullptr;
    };

public:
    OneShot() : m_state(std::make_shared<State>()) { m_state->thread = QThread::currentThread(); }

    // True when this call gave the answer; later answers are dropped.
    bool answer(T value) const
    {
        if (m_state->value)
            return false;
        m_state->value.emplace(std::move(value));
        if (m_state->handle) {
            auto state = m_state;
            QObject *context = QAbstractEventDispatcher::instance(state->thread);
            auto resume = [state] {
                auto h = std::exchange(state->handle, {});
                if (h)
                    h.resume();
            };
            if (context) {
                // Other threads post their answers to the same queue: under the sanitizer this
                // post takes that queue's lock too, as theirs do.
                threadsanitizer::PostingLock posting(state->thread);
                QMetaObject::invokeMethod(context, resume, Qt::QueuedConnection);
            } else {
                resume();
            }
        }
        return true;
    }
    bool answered() const { return m_state->value.has_value(); }

    bool await_ready() const noexcept { return m_state->value.has_value(); }
    void await_suspend(std::coroutine_handle<> h) const noexcept { m_state->handle = h; }
    T await_resume() const { return std::move(*m_state->value); }

private:
    std::shared_ptr<State> m_state;
};
