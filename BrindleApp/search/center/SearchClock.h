#pragma once
// The clocks and timers a multi-hub search runs on: a monotonic clock for its windows, the wall
// clock for the dates it shows, and one-shot timers. Tests drive a fake one.
#include <QDateTime>

#include <functional>
#include <memory>

class SearchClock {
public:
    virtual ~SearchClock() = default;
    virtual qint64 monotonicMs() const = 0;
    virtual QDateTime wallNow() const = 0;
    // Calls `fire` on the main thread after `delayMs`; releasing the handle cancels it.
    virtual std::shared_ptr<void> schedule(qint64 delayMs, std::function<void()> fire) = 0;

    // The steady clock and Qt timers; shared by every search.
    static std::shared_ptr<SearchClock> system();
};
