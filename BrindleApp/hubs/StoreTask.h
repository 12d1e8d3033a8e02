#pragma once
// One piece of a store's asynchronous work, as the store sees it: a cancellation flag that also
// cuts its sleeps short, a completion other work can await, and an optional hub reply as its
// result. QCoro tasks cannot be cancelled or joined, so coroutines carry one of these. Main thread.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/hublink/HubSnapshot.h"
#include "BrindleApp/platform/Result.h"

#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

class StoreTask {
public:
    StoreTask() = default;
    StoreTask(const StoreTask &) = delete;
    StoreTask &operator=(const StoreTask &) = delete;

    bool isCancelled() const { return m_cancelled; }
    bool isFinished() const { return m_finished; }
    // Marks the task cancelled and wakes it from a sleep; what it does next is its own check.
    void cancel();
    // Ends a sleep now, without cancelling: the task looks again at once.
    void wake();
    // The task is done: everything awaiting it resumes (from the event loop, never inside this call).
    void finish(std::optional<Result<HubSnapshot, HubError>> result = std::nullopt);
    const std::optional<Result<HubSnapshot, HubError>> &result() const { return m_result; }

    struct Join {
        StoreTask *task;
        bool await_ready() const noexcept { return task->m_finished; }
        void await_suspend(std::coroutine_handle<> h) { task->m_joiners.push_back(h); }
        void await_resume() const noexcept {}
    };
    // co_await task->joined(): resumes once the task has finished.
    Join joined() { return Join{this}; }

    struct Sleep {
        StoreTask *task;
        std::chrono::milliseconds duration;
        bool await_ready() const noexcept { return task->m_cancelled; }
        void await_suspend(std::coroutine_handle<> h);
        void await_resume() const noexcept {}
    };
    // co_await task->sleep(d): resumes after d on a precise timer, or at once when cancelled.
    Sleep sleep(std::chrono::milliseconds duration) { return Sleep{this, duration}; }

private:
    static void resumeLater(std::coroutine_handle<> h);

    bool m_cancelled = false;
    bool m_finished = false;
    std::optional<Result<HubSnapshot, HubError>> m_result;
    std::vector<std::coroutine_handle<>> m_joiners;
    std::unique_ptr<QTimer> m_timer;
    std::coroutine_handle<> m_sleeper;
};

using StoreTaskRef = std::shared_ptr<StoreTask>;

// Finishes the task when the coroutine holding it ends, on every way out.
struct StoreTaskFinisher {
    StoreTaskRef task;
    ~StoreTaskFinisher() { task->finish(); }
};
