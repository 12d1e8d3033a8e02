#pragma once
// Timing lines for the slow steps of the queue ("QUEUE-TIMING <step>: <seconds>") on standard
// output, while the environment holds BRINDLE_TIMING (any value; looked at once), and freeing
// large values away from the main thread.
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class QueueStepTiming {
public:
    static bool on();
    class TimedStep {
    public:
        explicit TimedStep(QString label);
        ~TimedStep();
        TimedStep(const TimedStep &) = delete;
        TimedStep &operator=(const TimedStep &) = delete;

    private:
        QString m_label;
        std::chrono::steady_clock::time_point m_began;
    };
    // Runs `body` and prints its timing line when it ends, also when it fails.
    template <typename F>
    static decltype(auto) timed(const QString &label, F &&body)
    {
        const TimedStep step(label);
        return std::forward<F>(body)();
    }
    // A step timed until the value ends; nothing while timing is off.
    static std::optional<TimedStep> timer(const QString &label);

    // Drops the last reference to a large value on a worker thread: freeing hundreds of
    // thousands of small objects would otherwise hold the main thread.
    template <typename T>
    static void releaseAway(std::shared_ptr<T> value)
    {
        releaseAwayErased(std::shared_ptr<void>(std::move(value)));
    }
    static void releaseAwayErased(std::shared_ptr<void> value);
};
