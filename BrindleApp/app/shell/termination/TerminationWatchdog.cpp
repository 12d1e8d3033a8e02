/*
 * Waits on a condition variable in its own thread, and the destructor sets the flag, wakes that
 * thread and joins it.
 */
#include "BrindleApp/app/shell/termination/TerminationWatchdog.h"

TerminationWatchdog::TerminationWatchdog(std::chrono::milliseconds deadline, std::function<void()> expire)
{
    m_thread = std::thread([this, deadline, expire = std::move(expire)] {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, deadline, [this] { return m_disarmed; }))
            return;
        // Released first so that the destructor can take the mutex while expire is still running.
        lock.unlock();
        if (expire)
            expire();
    });
}

TerminationWatchdog::~TerminationWatchdog()
{
    {
        std::lock_guard lock(m_mutex);
        m_disarmed = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}
