/*
 * Decides whether the application may end and, when stores still have work, runs the asynchronous
 * shutdown that answers through finished. shouldTerminate saves first and starts no second
 * shutdown while one is running; the coroutine then stops the queue, saves the history again and
 * only after that ends lists and hubs. A failed save turns a plain quit back through refuse, while
 * a signal sets m_forced, arms the watchdog and lets the process end regardless.
 */
#include "BrindleApp/app/shell/termination/ApplicationTermination.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/app/shell/termination/TerminationWatchdog.h"
#include "BrindleApp/platform/LogCategories.h"

#include <QPointer>

#include <unistd.h>

#include <vector>

namespace {
using Step = QCoro::Task<> (TerminationSteps::*)();

// Runs the steps one after another; false when the termination object went away meanwhile.
QCoro::Task<bool> runSteps(QPointer<ApplicationTermination> self, TerminationSteps *steps, std::vector<Step> order)
{
    for (Step step : order) {
        QCoro::Task<> running = (steps->*step)();
        co_await std::move(running);
        if (!self)
            co_return false;
    }
    co_return true;
}

QCoro::Task<> shutdownTask(QPointer<ApplicationTermination> self, TerminationSteps *steps,
                           std::function<void(bool)> finish, std::function<bool()> forced)
{
    // Awaited through named tasks: g++ 12 mishandles temporaries inside a co_await expression.
    QCoro::Task<bool> stopping = runSteps(self, steps, {&TerminationSteps::stopQueue, &TerminationSteps::clearPreviews});
    const bool stopped = co_await std::move(stopping);
    if (!stopped)
        co_return;
    // shouldTerminate saved the history while the queue was still running; this second save takes
    // in what was recorded since. It comes before the lists and hubs are stopped, so a refusal has
    // only the queue to restart.
    if (!steps->flushHistory()) {
        // Asked at this moment, not at the start: a signal that arrives during a menu quit makes
        // the same shutdown unrefusable.
        if (!forced()) {
            finish(false);
            co_return;
        }
        qCCritical(lcStartup) << "ending on a signal although the transfer history could not be saved";
    }
    QCoro::Task<bool> ending = runSteps(self, steps, {&TerminationSteps::stopFileLists, &TerminationSteps::prepareHubStores,
                                                      &TerminationSteps::stopHubSessions});
    const bool ended = co_await std::move(ending);
    if (ended)
        finish(true);
}
}

ApplicationTermination::ApplicationTermination(TerminationSteps &steps, std::chrono::milliseconds deadline, QObject *parent)
    : QObject(parent), m_steps(steps), m_deadline(deadline)
{
    onDeadline = [] {
        qCCritical(lcStartup) << "the shutdown did not end in time; ending the process now";
        ::_exit(EXIT_FAILURE);
    };
}

// Defined here, where TerminationWatchdog is complete, as the unique_ptr's deleter needs.
ApplicationTermination::~ApplicationTermination() = default;

QString ApplicationTermination::historyFailureMessage()
{
    return L10n::tr(ru("Не удалось сохранить историю передач"));
}

QString ApplicationTermination::historyFailureInformative()
{
    return L10n::tr(ru("Выход отменён. Проверьте свободное место и сообщение в разделе «Завершённые», затем повторите выход."));
}

ApplicationTermination::Reply ApplicationTermination::shouldTerminate(Cause cause)
{
    // This comes before the m_terminating check so that a signal during a running quit still
    // starts the deadline; later signals neither restart nor extend it.
    if (cause == Cause::signal && !m_forced) {
        m_forced = true;
        armWatchdog();
    }
    if (m_terminating)
        return Reply::later;
    if (!m_steps.flushHistory()) {
        if (cause == Cause::quit) {
            if (showHistorySaveFailure)
                showHistorySaveFailure();
            return Reply::cancel;
        }
        qCCritical(lcStartup) << "ending on a signal although the transfer history could not be saved";
    }
    m_steps.flushFavoriteUsers();
    if (!m_steps.hasPendingWork())
        return Reply::now;
    // Set before the call because the coroutine runs at once up to its first suspension and may
    // already reach refuse, which clears the flag.
    m_terminating = true;
    runShutdown();
    return Reply::later;
}

void ApplicationTermination::request(Cause cause)
{
    if (shouldTerminate(cause) == Reply::now)
        emit finished(true);
}

void ApplicationTermination::runShutdown()
{
    QPointer<ApplicationTermination> self(this);
    // Named std::function values: g++ 12 mishandles lambdas converted inside a coroutine call.
    std::function<void(bool)> finish = [self](bool terminate) {
        if (!self)
            return;
        if (terminate) {
            emit self->finished(true);
            return;
        }
        self->refuse();
    };
    std::function<bool()> forced = [self] { return self && self->m_forced; };
    // The returned task is dropped; the coroutine goes on without it and keeps its own copies of
    // the callbacks.
    shutdownTask(self, &m_steps, std::move(finish), std::move(forced));
}

void ApplicationTermination::refuse()
{
    // The quit is off: what was stopped for it runs again, so a history that cannot be written
    // does not leave the downloads halted until the next start.
    m_terminating = false;
    m_steps.restartQueue();
    emit finished(false);
    if (showHistorySaveFailure)
        showHistorySaveFailure();
}

void ApplicationTermination::holdDeadlineUntilExit()
{
    // Released, never deleted: its thread goes on watching while the process ends.
    static_cast<void>(m_watchdog.release());
}

void ApplicationTermination::armWatchdog()
{
    if (m_watchdog)
        return;
    // onDeadline is copied here, so replacing it afterwards has no effect on the running watchdog.
    m_watchdog = std::make_unique<TerminationWatchdog>(m_deadline, onDeadline);
}
