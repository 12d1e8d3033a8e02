#pragma once
// One piece of the share store's asynchronous work as the store holds it: a stop request the
// indexer and the helpers understand, and an end that other coroutines can wait for. QCoro tasks
// can neither be cancelled nor joined, so the store's coroutines carry one of these. Main thread.
#include <QByteArray>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

class ShareWork {
public:
    std::stop_source stop;
    bool finished = false;
    // What a tree computation found, for everyone who waited on it.
    std::optional<QByteArray> result;

    bool isCancelled() const { return stop.stop_requested(); }
    void cancel() { stop.request_stop(); }
    // Everyone waiting resumes from the event loop, never inside this call.
    void finish()
    {
        if (finished)
            return;
        finished = true;
        for (std::coroutine_handle<> h : std::exchange(m_joiners, {}))
            QTimer::singleShot(0, [h] { h.resume(); });
    }

    struct Join {
        ShareWork *work;
        bool await_ready() const noexcept { return work->finished; }
        void await_suspend(std::coroutine_handle<> h) { work->m_joiners.push_back(h); }
        void await_resume() const noexcept {}
    };
    Join joined() { return Join{this}; }

private:
    std::vector<std::coroutine_handle<>> m_joiners;
};

// Finishes the work when the coroutine that does it ends, on every way out.
struct ShareWorkEnd {
    std::shared_ptr<ShareWork> work;
    ~ShareWorkEnd() { work->finish(); }
};
