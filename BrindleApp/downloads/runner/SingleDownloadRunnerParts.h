#pragma once
// The runner's private records, shared by its source files.
#include "BrindleApp/downloads/runner/SingleDownloadRunner.h"
#include "BrindleApp/peers/OneShot.h"

#include <QLoggingCategory>

#include <atomic>

// Each step of a download, one debug line each (off unless asked for): where the time between two
// files goes.
Q_DECLARE_LOGGING_CATEGORY(lcDownloadSteps)

// Something that ends once; any number of coroutines may wait for it.
struct SingleDownloadRunner::Completion {
    bool finished = false;
    std::vector<OneShot<bool>> waiters;

    void finish()
    {
        finished = true;
        for (auto &w : std::exchange(waiters, {}))
            w.answer(true);
    }
    OneShot<bool> wait()
    {
        OneShot<bool> w;
        if (finished)
            w.answer(true);
        else
            waiters.push_back(w);
        return w;
    }
};

// The newest progress value of one transfer and whether a hand-over to the main thread is
// already on its way: a transfer reports as often as it likes, the main thread sees at most one
// event per segment at a time.
struct ProgressMailbox {
    std::atomic<qint64> latest{0};
    std::atomic<bool> pending{false};
};

struct SingleDownloadRunner::Segment {
    Range range;
    DownloadSource source;
    qint64 delivered = 0;
    qint64 countedEnd = 0;
    qint64 checkedThrough = 0;
    std::shared_ptr<Completion> check; // while any block check of it runs
    int checksRunning = 0;
    std::optional<qint64> bad;
    std::optional<Error> checkError;
    std::optional<TaskCancel> transfer;
    bool stopped = false;
    std::shared_ptr<ProgressMailbox> mailbox = std::make_shared<ProgressMailbox>();

    void cancelTransfer() const
    {
        if (transfer)
            transfer->cancel();
    }
};

// A segment whose transfer ended whole, while its last blocks are checked and counted.
struct SingleDownloadRunner::Settling {
    std::shared_ptr<Completion> done = std::make_shared<Completion>();
    Failure failure;
};

// A fetched tree still being proven while the file's bytes come: what the helper said of it once
// `done` is finished.
struct SingleDownloadRunner::PendingTree {
    std::shared_ptr<Completion> done = std::make_shared<Completion>();
    QStringList leaves;
    std::optional<Outcome<HashTree>> proven;
    bool stopped = false; // the proof was ended by a pause, a quit or the source's drop
    const void *worker = nullptr; // the worker that asked for it
};

struct SingleDownloadRunner::Meter {
    std::optional<double> rate;
    qint64 total = 0;
    // Unset until the first bytes: the connection's set-up, the tree and the wait for a slot are
    // not transfer time, and counting them showed a fraction of the real speed at first.
    std::optional<Clock::time_point> sampledAt;
    qint64 sampledTotal = 0;

    void add(qint64 bytes, Clock::time_point now)
    {
        total += bytes;
        if (!sampledAt) {
            sampledAt = now;
            sampledTotal = total;
            return;
        }
        const double seconds = std::chrono::duration<double>(now - *sampledAt).count();
        if (seconds < 0.5)
            return;
        const double sample = double(total - sampledTotal) / seconds;
        rate = rate ? 0.4 * sample + 0.6 * *rate : sample;
        sampledAt = now;
        sampledTotal = total;
    }
    std::optional<double> speed(Clock::time_point now) const
    {
        if (!rate)
            return std::nullopt;
        const double seconds = std::chrono::duration<double>(now - *sampledAt).count();
        if (seconds > 1)
            return std::min(*rate, double(total - sampledTotal) / seconds);
        return rate;
    }
};

struct SingleDownloadRunner::Worker {
    TaskCancel cancel;
    std::shared_ptr<Completion> ended = std::make_shared<Completion>();
};

template <typename T>
QCoro::Task<SingleDownloadRunner::Outcome<T>>
SingleDownloadRunner::askHelper(HelperAsk what, std::function<QCoro::Task<Outcome<T>>()> ask)
{
    for (int attempt = 1;; ++attempt) {
        auto asking = ask();
        auto answer = co_await std::move(asking);
        if (answer)
            co_return answer;
        auto deciding = afterFailedAsk(what, answer.error(), attempt);
        if (auto stands = co_await std::move(deciding))
            co_return Outcome<T>::failure(std::move(*stands));
    }
}

namespace runnerdetail {
inline qint64 total(const ByteRanges &ranges)
{
    qint64 sum = 0;
    for (const auto &r : ranges.ranges())
        sum += r.upper - r.lower;
    return sum;
}
inline bool covers(const ByteRanges &ranges, qint64 size)
{
    return size == 0 ? true : ranges.gaps(size).empty();
}
}
