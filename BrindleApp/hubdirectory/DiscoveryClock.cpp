#include "BrindleApp/hubdirectory/DiscoveryClock.h"

#include <QCoro/QCoroTimer>

namespace {
class SystemClock : public DiscoveryClock {
public:
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override { co_await QCoro::sleepFor(duration); }
};
}

DiscoveryClock &DiscoveryClock::system()
{
    static SystemClock clock;
    return clock;
}
