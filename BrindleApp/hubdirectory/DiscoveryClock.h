#pragma once
// The monotonic sleeps of the discovery loop, so tests can run its 6-hour rhythm on a fake clock.
#include "BrindleApp/hubdirectory/PublicHubListFetch.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

class DiscoveryClock {
public:
    virtual ~DiscoveryClock() = default;
    // Ends after `duration`, or soon after `stop` is pulled (a loop that was switched off must not
    // linger for hours).
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration, std::shared_ptr<PublicHubListCancel> stop) = 0;
    // The steady clock with the event loop's timers.
    static DiscoveryClock &system();
};
