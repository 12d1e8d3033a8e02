/*
 * Implements the system clock on Qt's elapsed timer and single-shot timers, with one instance
 * handed to every caller.
 */
#include "BrindleApp/search/center/SearchClock.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {
class SystemClock final : public SearchClock {
public:
    SystemClock() { m_started.start(); }
    qint64 monotonicMs() const override { return m_started.elapsed(); }
    QDateTime wallNow() const override { return QDateTime::currentDateTimeUtc(); }
    std::shared_ptr<void> schedule(qint64 delayMs, std::function<void()> fire) override
    {
        // The handle may be released from inside its own timeout: stop now, delete later.
        auto *timer = new QTimer;
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, std::move(fire));
        // A negative delay becomes 0, and one too long for the timer's int is capped at its
        // maximum, about 24.8 days, instead of wrapping.
        timer->start(int(std::clamp<qint64>(delayMs, 0, std::numeric_limits<int>::max())));
        return std::shared_ptr<QTimer>(timer, [](QTimer *t) {
            t->stop();
            t->deleteLater();
        });
    }

private:
    QElapsedTimer m_started;
};
} // namespace

std::shared_ptr<SearchClock> SearchClock::system()
{
    // Created on first use; monotonic readings count from then and are comparable between searches
    // because they share it.
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}
