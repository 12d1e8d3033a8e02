#pragma once
// The monotonic sleeps of the discovery loop, so tests can run its 6-hour rhythm on a fake clock.
#include <QCoro/QCoroTask>

#include <chrono>

class DiscoveryClock {
public:
    virtual ~DiscoveryClock() = default;
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;
    // The steady clock with the event loop's timers.
    static DiscoveryClock &system();
};
