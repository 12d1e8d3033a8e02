/*
 * Keeps one byte budget per instance and pays it out to takers in arrival order. `take` pays at
 * once when nobody waits and the tokens suffice; otherwise the taker is queued and `schedule` arms
 * one wake-up for the front waiter, whose `drain` refills, pays and arms the next. `cancel`,
 * `refund` and `setLimit` re-arm that wake-up when the front or the rate changes. `refill`,
 * `collect` and `schedule` expect `m_lock` to be held; callbacks are gathered under the lock and
 * run after its release.
 */
#include "BrindleApp/peers/TransferThrottle.h"

#include "BrindleApp/peers/OneShot.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// Wake-ups of the shared instances run on one timer thread that lives for the whole run.
QObject &wakeContext()
{
    static QThread *thread = [] {
        auto *t = new QThread;
        t->setObjectName(QStringLiteral("TransferThrottle"));
        t->start();
        return t;
    }();
    // The context lives on the timer thread because a timer must be started on the thread whose
    // event loop serves it. Neither object is deleted, so a late wake-up still finds its target.
    static QObject *context = [] {
        auto *c = new QObject;
        c->moveToThread(thread);
        return c;
    }();
    return *context;
}

double monotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}

TransferThrottle::TransferThrottle(std::optional<Timing> timing) : m_timing(std::move(timing)) { m_refilled = now(); }

std::shared_ptr<TransferThrottle> TransferThrottle::make(std::optional<Timing> timing)
{
    // `make_shared` cannot reach the private constructor. Ownership by a shared_ptr is required,
    // since `schedule` and the awaiting `take` use `weak_from_this`.
    return std::shared_ptr<TransferThrottle>(new TransferThrottle(std::move(timing)));
}

const std::shared_ptr<TransferThrottle> &TransferThrottle::upload()
{
    static const std::shared_ptr<TransferThrottle> instance = make();
    return instance;
}

const std::shared_ptr<TransferThrottle> &TransferThrottle::download()
{
    static const std::shared_ptr<TransferThrottle> instance = make();
    return instance;
}

qint64 TransferThrottle::grantSize(qint64 rate)
{
    if (rate < 10240)
        return 512;
    // A rate of 102,400 gives portions of 5,120. The division meets the 512 floor exactly at
    // 10,240 and reaches the ceiling at 5,242,880.
    return std::min<qint64>(rate / 20, 262144);
}

// Two portions fit at any rate, so a full bucket can serve whoever is in front. Above 4,096 the
// quarter second is larger: 102,400 gives 25,600, while 1,000 gives 1,024.
double TransferThrottle::capacity(qint64 rate) { return std::max(2.0 * double(grantSize(rate)), double(rate) / 4.0); }

double TransferThrottle::now() const { return m_timing ? m_timing->now() : monotonicSeconds(); }

qint64 TransferThrottle::bytesPerSecond() const
{
    std::lock_guard guard(m_lock);
    return m_rate;
}

std::size_t TransferThrottle::waiting() const
{
    std::lock_guard guard(m_lock);
    return m_waiters.size();
}

double TransferThrottle::tokens()
{
    std::lock_guard guard(m_lock);
    refill();
    return m_tokens;
}

void TransferThrottle::refill()
{
    const double t = now();
    const double elapsed = std::max(0.0, t - m_refilled);
    // The mark moves even at rate 0, so time spent unlimited does not turn into tokens once a
    // limit is set.
    m_refilled = t;
    if (m_rate >= 1)
        m_tokens = std::min(m_tokens + elapsed * double(m_rate), capacity(m_rate));
}

void TransferThrottle::collect(Grants &grants)
{
    while (!m_waiters.empty()) {
        // Worked out afresh from the whole wish, because the rate may have changed since the
        // waiter was queued.
        const qint64 portion = std::min(m_waiters.front().wanted, grantSize(m_rate));
        // A wake-up timed for the exact shortfall must not miss it by a rounding error.
        if (m_tokens + 1e-6 < double(portion))
            return;
        m_tokens = std::max(0.0, m_tokens - double(portion));
        grants.emplace_back(std::move(m_waiters.front().grant), portion);
        m_waiters.pop_front();
    }
}

void TransferThrottle::schedule()
{
    // One wake-up is enough, as it is timed for the front waiter. Callers that need a new time set
    // `m_wake` to 0 first, which also turns the old wake-up into a no-op.
    if (m_wake != 0 || m_rate < 1 || m_waiters.empty())
        return;
    const qint64 portion = std::min(m_waiters.front().wanted, grantSize(m_rate));
    // At 102,400 a portion of 5,120 with 2,560 tokens in hand waits 0.025 s.
    const double delay = std::max((double(portion) - m_tokens) / double(m_rate), 0.001);
    const quint64 wake = ++m_wakes;
    m_wake = wake;
    std::weak_ptr<TransferThrottle> weak = weak_from_this();
    auto work = [weak, wake] {
        if (auto self = weak.lock())
            self->drain(wake);
    };
    if (m_timing) {
        // Called with the lock held, so an injected scheduler must not run the work before
        // returning: `drain` takes the same mutex.
        m_timing->after(delay, std::move(work));
        return;
    }
    const int ms = int(std::ceil(delay * 1000.0));
    QObject &context = wakeContext();
    QMetaObject::invokeMethod(
        &context, [ms, work = std::move(work), &context] { QTimer::singleShot(ms, Qt::PreciseTimer, &context, work); },
        Qt::QueuedConnection);
}

void TransferThrottle::drain(quint64 wake)
{
    Grants grants;
    {
        std::lock_guard guard(m_lock);
        // A wake-up cancelled after it was handed to the timer finds another number here.
        if (m_wake != wake)
            return;
        // Cleared before `schedule`, which would otherwise take this wake-up as still pending and
        // leave the rest of the line asleep.
        m_wake = 0;
        refill();
        collect(grants);
        schedule();
    }
    make(grants);
}

void TransferThrottle::make(Grants &grants)
{
    for (auto &[grant, portion] : grants)
        grant(portion);
}

std::optional<quint64> TransferThrottle::take(qint64 wanted, Grant grant)
{
    if (wanted < 1) {
        grant(0);
        return std::nullopt;
    }
    std::unique_lock guard(m_lock);
    if (m_rate < 1) {
        guard.unlock();
        grant(wanted);
        return std::nullopt;
    }
    refill();
    const qint64 portion = std::min(wanted, grantSize(m_rate));
    // A newcomer queues behind existing waiters even when the tokens would cover it, so nobody is
    // overtaken. A wish of 65,536 at 102,400 gets 5,120 here, and the caller asks again for the
    // rest.
    if (m_waiters.empty() && m_tokens >= double(portion)) {
        m_tokens -= double(portion);
        guard.unlock();
        grant(portion);
        return std::nullopt;
    }
    const quint64 id = ++m_nextID;
    m_waiters.push_back({id, wanted, std::move(grant)});
    schedule();
    return id;
}

QCoro::Task<qint64> TransferThrottle::take(qint64 wanted, const TaskCancel *cancel)
{
    // The grant may come from the timer thread; the answer hops to ours.
    OneShot<qint64> granted;
    // The answer is posted to the calling thread's dispatcher, so that thread needs a running Qt
    // event loop.
    QThread *home = QThread::currentThread();
    QObject *context = QAbstractEventDispatcher::instance(home);
    auto deliver = [granted, context](qint64 n) {
        QMetaObject::invokeMethod(context, [granted, n] { granted.answer(n); }, Qt::QueuedConnection);
    };
    // Cancellation may strike on another thread after the request is queued but before its ticket
    // is stored here. The handler then leaves the flag, and the code after `take` cancels in its
    // place.
    struct Shared {
        std::mutex lock;
        std::optional<quint64> ticket;
        bool cancelled = false;
    };
    auto shared = std::make_shared<Shared>();
    std::weak_ptr<TransferThrottle> weak = weak_from_this();
    TaskCancelScope scope(cancel, [shared, weak] {
        std::optional<quint64> ticket;
        {
            std::lock_guard guard(shared->lock);
            shared->cancelled = true;
            ticket = shared->ticket;
        }
        if (ticket)
            if (auto self = weak.lock())
                self->cancel(*ticket);
    });
    const auto ticket = take(wanted, deliver);
    if (ticket) {
        bool cancelled = false;
        {
            std::lock_guard guard(shared->lock);
            shared->ticket = ticket;
            cancelled = shared->cancelled;
        }
        if (cancelled)
            this->cancel(*ticket);
    }
    co_return co_await granted;
}

void TransferThrottle::cancel(quint64 ticket)
{
    Grant grant;
    {
        std::lock_guard guard(m_lock);
        auto it = std::find_if(m_waiters.begin(), m_waiters.end(), [ticket](const Waiter &w) { return w.id == ticket; });
        // Already granted, already cancelled or unknown: returning here keeps each grant to a
        // single call.
        if (it == m_waiters.end())
            return;
        const bool first = it == m_waiters.begin();
        grant = std::move(it->grant);
        m_waiters.erase(it);
        // The pending wake-up was timed for the removed waiter; the next one may need fewer bytes
        // and so less time.
        if (first) {
            m_wake = 0;
            schedule();
        }
    }
    grant(0);
}

void TransferThrottle::refund(qint64 count)
{
    if (count < 1)
        return;
    Grants grants;
    {
        std::lock_guard guard(m_lock);
        if (m_rate < 1)
            return;
        refill();
        m_tokens = std::min(m_tokens + double(count), capacity(m_rate));
        collect(grants);
        if (!grants.empty()) {
            m_wake = 0;
            schedule();
        }
    }
    make(grants);
}

void TransferThrottle::setLimit(qint64 value)
{
    Grants released;
    Grants collected;
    {
        std::lock_guard guard(m_lock);
        const qint64 rate = std::max<qint64>(value, 0);
        if (rate == m_rate)
            return;
        // Settles the elapsed time at the old rate before the new one applies.
        refill();
        m_rate = rate;
        m_tokens = std::min(m_tokens, capacity(rate));
        m_wake = 0;
        if (rate < 1) {
            // Without a limit every waiter gets its whole wish, not just a portion.
            for (auto &w : m_waiters)
                released.emplace_back(std::move(w.grant), w.wanted);
            m_waiters.clear();
            m_tokens = 0;
        } else {
            collect(collected);
        }
        schedule();
    }
    make(released);
    make(collected);
}
