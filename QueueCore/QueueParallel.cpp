/*
 * Spreads numbered chunks of work over a process-wide thread pool and blocks the caller until they
 * are done. run() queues all chunks but the first, does that one itself, helps empty the queue,
 * and then sleeps on a latch that the finishing chunks count down.
 */
#include "QueueCore/QueueParallel.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class WorkerPool {
public:
    explicit WorkerPool(int workers)
    {
        for (int i = 0; i < workers; ++i)
            m_threads.emplace_back([this] { loop(); });
    }
    ~WorkerPool()
    {
        {
            // Set under the mutex so that a worker about to sleep cannot miss the wake-up.
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (auto &t : m_threads)
            t.join();
    }

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

    // Runs one waiting job in the calling thread; false when none is waiting.
    bool runOne()
    {
        std::function<void()> job;
        {
            std::lock_guard lock(m_mutex);
            if (m_jobs.empty())
                return false;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Runs with the mutex released, so other threads can post and take jobs meanwhile.
        job();
        return true;
    }

private:
    void loop()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                // Reached with an empty queue only when stopping, so jobs already posted are still
                // run.
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

WorkerPool &pool()
{
    // One thread fewer than the cores, because the caller of run() works too, but at least one.
    static WorkerPool instance(std::max(QueueParallel::activeCores() - 1, 1));
    return instance;
}

}

int QueueParallel::activeCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the cores this process may use, which can be fewer than the machine
    // has.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    const unsigned hc = std::thread::hardware_concurrency();
    return hc > 0 ? int(hc) : 1;
}

void QueueParallel::run(int count, const std::function<void(int)> &work)
{
    if (count <= 0)
        return;
    if (count == 1) {
        work(0);
        return;
    }
    // Lives on the caller's stack and is referenced by the queued jobs, so run() must not return
    // before remaining reaches 0.
    struct Latch {
        std::mutex mutex;
        std::condition_variable done;
        int remaining;
    } latch{{}, {}, count - 1};
    WorkerPool &workers = pool();
    for (int i = 1; i < count; ++i)
        workers.post([&work, &latch, i] {
            work(i);
            // Notifying under the lock keeps the caller from returning and destroying the latch
            // before notify_all() has finished.
            std::lock_guard lock(latch.mutex);
            if (--latch.remaining == 0)
                latch.done.notify_all();
        });
    work(0);
    // Help with waiting jobs (ours or another caller's) rather than sleep while they queue;
    // once none is waiting, ours are running on the workers.
    for (;;) {
        {
            std::lock_guard lock(latch.mutex);
            if (latch.remaining == 0)
                return;
        }
        if (!workers.runOne())
            break;
    }
    std::unique_lock lock(latch.mutex);
    latch.done.wait(lock, [&latch] { return latch.remaining == 0; });
}
