#pragma once
// A byte token bucket that caps all uploads together or all downloads together. A taker asks
// for the bytes it wants to move next and is granted a portion (a twentieth of a second of
// traffic, 512 bytes to 256 KiB) as soon as the bucket holds it; takers that cannot be served
// wait in one first-come, first-served line and are woken by a timer. A rate of 0 is unlimited.
// Any thread may call anything; grant callbacks never run under the lock.
#include "BrindleApp/peers/TaskCancel.h"

#include <QCoroTask>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TransferThrottle : public std::enable_shared_from_this<TransferThrottle> {
public:
    using Grant = std::function<void(qint64)>;
    // An injected clock (seconds, monotonic) and scheduler; the shared instances use the
    // monotonic clock and a timer thread of their own.
    struct Timing {
        std::function<double()> now;
        std::function<void(double seconds, std::function<void()> work)> after;
    };

    static const std::shared_ptr<TransferThrottle> &upload();
    static const std::shared_ptr<TransferThrottle> &download();
    static std::shared_ptr<TransferThrottle> make(std::optional<Timing> timing = std::nullopt);

    static qint64 grantSize(qint64 rate);
    static double capacity(qint64 rate);

    void setLimit(qint64 bytesPerSecond);
    qint64 bytesPerSecond() const;

    // Calls `grant` exactly once: before returning (no ticket) or later (the ticket returned).
    std::optional<quint64> take(qint64 wanted, Grant grant);
    // The same for a coroutine; 0 when `cancel` fires while the request waits.
    QCoro::Task<qint64> take(qint64 wanted, const TaskCancel *cancel);
    void cancel(quint64 ticket);
    void refund(qint64 count);

    // For tests: the bytes the bucket holds right now (after a refill).
    double tokens();
    std::size_t waiting() const;

private:
    explicit TransferThrottle(std::optional<Timing> timing);
    struct Waiter {
        quint64 id;
        qint64 wanted;
        Grant grant;
    };
    using Grants = std::vector<std::pair<Grant, qint64>>;

    double now() const;
    void refill();
    void collect(Grants &grants);
    void schedule();
    void drain(quint64 wake);
    static void make(Grants &grants);

    mutable std::mutex m_lock;
    std::optional<Timing> m_timing;
    qint64 m_rate = 0;
    double m_tokens = 0;
    double m_refilled = 0;
    std::deque<Waiter> m_waiters;
    quint64 m_nextID = 0;
    quint64 m_wake = 0; // the pending wake-up's number, 0 for none
    quint64 m_wakes = 0;
};
