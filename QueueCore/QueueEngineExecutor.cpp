/*
 * Runs posted jobs on one thread, which sleeps on m_wake until a job arrives or the destructor
 * sets m_stopping.
 */
#include "QueueCore/QueueEngineExecutor.h"

QueueEngineExecutor::QueueEngineExecutor() : m_thread([this] { loop(); }) {}

QueueEngineExecutor::~QueueEngineExecutor()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_jobs);
    }
    m_wake.notify_all();
    m_thread.join();
    // Dropped jobs are destroyed here, outside the lock: their promises report cancellation.
}

void QueueEngineExecutor::post(std::function<void()> job)
{
    {
        // The lock covers only the queue, so posting does not wait for a running job.
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void QueueEngineExecutor::loop()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Tested before the queue is used, so stopping wins over waiting jobs.
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}
