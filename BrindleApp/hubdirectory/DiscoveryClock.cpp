/*
 * Implements the sleep with a single-shot Qt timer that a pulled stop cuts short.
 */
#include "BrindleApp/hubdirectory/DiscoveryClock.h"

#include <QCoro/QCoroSignal>
#include <QTimer>

namespace {
class SystemClock : public DiscoveryClock {
public:
    QCoro::Task<> sleep(std::chrono::milliseconds duration, std::shared_ptr<PublicHubListCancel> stop) override
    {
        // An already pulled stop ends the sleep before any timer starts.
        if (stop && stop->cancelled)
            co_return;
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(duration);
        // Pulling the stop fires the timer on the next turn of the event loop.
        if (stop)
            stop->onCancel = [&timer] { timer.start(0); };
        co_await qCoro(&timer, &QTimer::timeout);
        // The hook refers to the local timer, so it must be gone before this frame ends.
        if (stop)
            stop->onCancel = nullptr;
    }
};
}

DiscoveryClock &DiscoveryClock::system()
{
    static SystemClock clock;
    return clock;
}
