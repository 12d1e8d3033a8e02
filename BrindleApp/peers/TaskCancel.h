#pragma once
// Cancellation of one awaiting job, for coroutines that have none of their own: whoever starts
// the job keeps the token and may cancel it from any thread; the job registers what to do then.
// A handler added after cancellation runs at once.
#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

class TaskCancel {
public:
    TaskCancel() : m_state(std::make_shared<State>()) {}

    bool isCancelled() const
    {
        std::lock_guard guard(m_state->lock);
        return m_state->cancelled;
    }
    // Runs every handler once, outside the lock, on the calling thread.
    void cancel() const
    {
        std::map<quint64, std::function<void()>> handlers;
        {
            std::lock_guard guard(m_state->lock);
            if (m_state->cancelled)
                return;
            m_state->cancelled = true;
            handlers.swap(m_state->handlers);
        }
        for (auto &[id, handler] : handlers)
            handler();
    }
    // Returns the handler's number for `remove`; 0 when it already ran (the token was cancelled).
    quint64 onCancel(std::function<void()> handler) const
    {
        {
            std::lock_guard guard(m_state->lock);
            if (!m_state->cancelled) {
                const quint64 id = ++m_state->next;
                m_state->handlers.emplace(id, std::move(handler));
                return id;
            }
        }
        handler();
        return 0;
    }
    void remove(quint64 id) const
    {
        std::lock_guard guard(m_state->lock);
        m_state->handlers.erase(id);
    }

private:
    struct State {
        mutable std::mutex lock;
        bool cancelled = false;
        quint64 next = 0;
        std::map<quint64, std::function<void()>> handlers;
    };
    std::shared_ptr<State> m_state;
};

// Removes a handler when the awaiting scope ends, on every path.
class TaskCancelScope {
public:
    TaskCancelScope(const TaskCancel *token, std::function<void()> handler)
        : m_token(token ? *token : TaskCancel()), m_id(token ? m_token.onCancel(std::move(handler)) : 0)
    {
    }
    ~TaskCancelScope() { m_token.remove(m_id); }
    TaskCancelScope(const TaskCancelScope &) = delete;
    TaskCancelScope &operator=(const TaskCancelScope &) = delete;

private:
    TaskCancel m_token;
    quint64 m_id;
};
