#pragma once
// A cancellation flag shared between the caller of an engine operation and the operation
// itself. Long operations poll it at fixed points; a default token is never cancelled.
#include <atomic>
#include <memory>

class QueueCancelToken {
public:
    QueueCancelToken() = default;
    static QueueCancelToken make() { return QueueCancelToken(std::make_shared<std::atomic<bool>>(false)); }

    void cancel() const
    {
        if (m_flag)
            m_flag->store(true, std::memory_order_relaxed);
    }
    bool isCancelled() const { return m_flag && m_flag->load(std::memory_order_relaxed); }

private:
    explicit QueueCancelToken(std::shared_ptr<std::atomic<bool>> f) : m_flag(std::move(f)) {}
    std::shared_ptr<std::atomic<bool>> m_flag;
};
