// Many hub sessions at once: N sessions (default 100) of the real sandboxed Hubwarden, each
// through its own relay, to one uhub on 127.0.0.1, each polled with the status command once a
// second. Prints the main thread's share of one core while polling and the resident memory per
// helper (the helper with its sandbox processes).
// Run: bench_hubsessions [--sessions N] [--seconds S]
#include "BrindleApp/hublink/HubSession.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "Hubwarden/support/UhubProcess.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>

namespace {

// Counts CPU of the calling thread only, so the difference of two readings leaves out the helpers,
// the hub and the time this thread spent asleep.
double threadCpuSeconds()
{
    timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Resident memory of a process and all its descendants, in KiB.
qint64 treeRssKiB(qint64 pid)
{
    qint64 total = 0;
    // A process that has already exited has no status file; the open then fails and that process
    // adds 0.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        // Files under /proc report size 0, so they are read whole instead of line by line up to
        // atEnd().
        for (const QByteArray &line : status.readAll().split('\n')) {
            // For "VmRSS:     5120 kB", mid(6) drops the label, trimming drops the padding and the
            // first word left is 5120.
            if (line.startsWith("VmRSS:"))
                total += line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    // The kernel lists a child under the thread that created it, so the children of every thread
    // have to be visited, not just those of the main one.
    for (const QString &task : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(task));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &child : children.readAll().simplified().split(' ')) {
            // Splitting an empty list still gives one empty item, which would otherwise become pid
            // 0.
            if (!child.isEmpty())
                total += treeRssKiB(child.toLongLong());
        }
    }
    return total;
}

// Runs the event loop for `ms`, sleeping while nothing happens (a busy loop would be measured).
void spin(int ms)
{
    // The sessions' coroutines resume on this thread's event loop, so connecting, polling and
    // stopping move forward while main() sits in here.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The caller drops the returned task and the coroutine runs on by itself. That is why the session
// and configuration are taken by value, while the counters are locals of main() that have to
// outlive the wait. A failed connect raises both counters, so `done` means finished, not
// succeeded.
QCoro::Task<> connectOne(std::shared_ptr<HubSession> session, HubConnectionConfiguration configuration, int *done,
                         int *failed)
{
    const auto r = co_await session->connect(configuration, {});
    ++*done;
    if (!r)
        ++*failed;
}

QCoro::Task<> poll(std::shared_ptr<HubSession> session, int *inFlight, int *failed)
{
    // Runs before the first suspension, so the poll is already counted when the call returns and
    // the drain loop in main() cannot miss it.
    ++*inFlight;
    const auto r = co_await session->perform(HubCommand::status());
    if (!r)
        ++*failed;
    --*inFlight;
}

QCoro::Task<> stopOne(std::shared_ptr<HubSession> session, int *done)
{
    co_await session->stop();
    ++*done;
}

}

int main(int argc, char **argv)
{
    // Writing to a pipe or socket whose other end has closed then fails with an error instead of
    // killing the whole run.
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    int sessions = 100;
    int seconds = 10;
    // Arguments are read as name and value pairs; a last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (QByteArray(argv[i]) == "--sessions")
            sessions = QByteArray(argv[i + 1]).toInt();
        else if (QByteArray(argv[i]) == "--seconds")
            seconds = QByteArray(argv[i + 1]).toInt();
    }
    if (!hubtest::UhubProcess::available() || SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready) {
        std::printf("uhub or the sandbox launcher is not available\n");
        return 1;
    }
    hubtest::UhubProcess hub;
    // Leaves room above the bench's own users: 100 sessions give max_users=150.
    if (!hub.start({}, {"max_users=" + std::to_string(sessions + 50)})) {
        std::printf("uhub did not start\n");
        return 1;
    }
    const QString address = QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port());

    std::vector<std::shared_ptr<HubSession>> all;
    int connected = 0, connectFailures = 0;
    QElapsedTimer clock;
    clock.start();
    // All connects are started back to back without waiting for one another, so the time printed
    // is for the whole group.
    for (int i = 0; i < sessions; ++i) {
        all.push_back(HubSession::create());
        connectOne(all.back(),
                   HubConnectionConfiguration(HubAddress::validating(address).value(), QStringLiteral("bench%1").arg(i),
                                              QString(), HubTextEncoding::utf8),
                   &connected, &connectFailures);
    }
    // Checked once per 50 ms slice, which is also the resolution of the connect time; the wait is
    // given up after 120 s.
    while (connected < sessions && clock.elapsed() < 120000)
        spin(50);
    const double connectSeconds = double(clock.elapsed()) / 1000.0;
    spin(2000); // let every login settle

    int inFlight = 0, pollFailures = 0;
    const double cpuBefore = threadCpuSeconds();
    clock.restart();
    for (int s = 0; s < seconds; ++s) {
        // A poll still running after its second does not hold back the next round, so inFlight can
        // exceed the number of sessions.
        for (const auto &session : all)
            poll(session, &inFlight, &pollFailures);
        spin(1000);
    }
    // Late polls are waited for before the readings are taken, so their work and waiting count in
    // both the CPU and the wall figure.
    while (inFlight > 0)
        spin(10);
    const double wall = double(clock.elapsed()) / 1000.0;
    const double cpu = threadCpuSeconds() - cpuBefore;

    qint64 rss = 0;
    int measured = 0;
    for (const auto &session : all) {
        // Sessions without a launcher process are left out of the sum and of the divisor.
        if (session->launcherPid() > 0) {
            rss += treeRssKiB(session->launcherPid());
            ++measured;
        }
    }
    std::printf("sessions %d, connected in %.2f s (%d failed), polled %d s (%d failed polls)\n", sessions,
                connectSeconds, connectFailures, seconds, pollFailures);
    std::printf("main-thread CPU while polling: %.3f s of %.2f s = %.2f %% of one core\n", cpu, wall,
                100.0 * cpu / wall);
    // The sum is in KiB: 5,120,000 KiB over 100 helpers is 51,200 each, printed as 50.0 MiB.
    std::printf("RSS per helper with its sandbox processes: %.1f MiB (%d measured)\n",
                measured ? double(rss) / measured / 1024.0 : 0.0, measured);

    int stopped = 0;
    for (const auto &session : all)
        stopOne(session, &stopped);
    while (stopped < sessions)
        spin(50);
    // Profile folders are deleted only after every stop() has returned, so none is removed while
    // its session is still stopping.
    for (const auto &session : all) {
        if (session->profile())
            QDir(session->profile()->path()).removeRecursively();
    }
    hub.stop();
    return connectFailures == 0 && pollFailures == 0 ? 0 : 1;
}
