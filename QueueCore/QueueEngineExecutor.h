#pragma once
// The queue engine's own serial executor: one worker thread that runs posted jobs one at a
// time, in the order they were posted.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class QueueEngineExecutor {
public:
    QueueEngineExecutor();
    // Lets the running job finish; jobs not yet started are dropped (their futures end cancelled).
    ~QueueEngineExecutor();
    QueueEngineExecutor(const QueueEngineExecutor &) = delete;
    QueueEngineExecutor &operator=(const QueueEngineExecutor &) = delete;

    void post(std::function<void()> job);

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};
