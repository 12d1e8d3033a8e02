#pragma once
// The quit decision and the ordered shutdown. A quit from the menu may be refused (the transfer
// history could not be written); a signal (SIGTERM, SIGINT, the session ending) may not: it runs
// the same steps, logs what could not be saved where a quit would be refused, and ends the
// process in any case once `signalDeadline` has passed.
#include "BrindleApp/app/shell/termination/TerminationSteps.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class TerminationWatchdog;

class ApplicationTermination : public QObject {
    Q_OBJECT
public:
    enum class Reply { now, cancel, later };
    enum class Cause { quit, signal };

    static constexpr std::chrono::seconds signalDeadline{20};

    explicit ApplicationTermination(TerminationSteps &steps, std::chrono::milliseconds deadline = signalDeadline,
                                    QObject *parent = nullptr);
    ~ApplicationTermination() override;

    // The decision; on `later` the answer follows through `finished`.
    Reply shouldTerminate(Cause cause);
    // The decision acted on: `now` emits `finished(true)` at once, `later` once the shutdown ends.
    void request(Cause cause);

    bool isTerminating() const { return m_terminating; }
    // After the event loop has ended on a signal: the deadline keeps running through the
    // stores' teardown until the process is gone (the watchdog is left alive on purpose).
    void holdDeadlineUntilExit();
    // The texts of the alert shown when the history could not be saved (its one button is "OK").
    static QString historyFailureMessage();
    static QString historyFailureInformative();
    bool forced() const { return m_forced; }

    // Shows the alert that the history could not be saved; returns when it is closed.
    std::function<void()> showHistorySaveFailure;
    // Ends the process when the signal deadline passes while the shutdown still runs; the
    // default logs and calls _exit. Runs on the watchdog's own thread.
    std::function<void()> onDeadline;

signals:
    // The pending quit is answered: true lets the application end, false keeps it running.
    void finished(bool terminate);

private:
    void runShutdown();
    void armWatchdog();
    void refuse();

    TerminationSteps &m_steps;
    std::chrono::milliseconds m_deadline;
    bool m_terminating = false;
    bool m_forced = false;
    std::unique_ptr<TerminationWatchdog> m_watchdog;
};
