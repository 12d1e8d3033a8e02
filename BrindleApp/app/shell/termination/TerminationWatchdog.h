#pragma once
// A thread that calls `expire` once `deadline` has passed unless it is disarmed first. It runs
// apart from the main thread so a shutdown stuck on the main thread still ends.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TerminationWatchdog {
public:
    TerminationWatchdog(std::chrono::milliseconds deadline, std::function<void()> expire);
    ~TerminationWatchdog(); // disarms and joins

    TerminationWatchdog(const TerminationWatchdog &) = delete;
    TerminationWatchdog &operator=(const TerminationWatchdog &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_disarmed = false;
    std::thread m_thread;
};
