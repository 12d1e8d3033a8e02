#pragma once
// What a stream of calls costs the main thread: its CPU time, the log lines written, the timer
// events delivered, and how late a 10 ms probe timer fires (with the part of that lateness the
// main thread spent on a core, so that a wait for a processor on a busy machine is told apart).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>

namespace mainload {

inline std::atomic<qint64> g_logLines{0};
inline QtMessageHandler g_defaultHandler = nullptr;

// Counts every line the program logs; warnings and worse still reach the terminal, every line
// with KX_BENCH_LOG set.
inline void countLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    ++g_logLines;
    static const bool all = qEnvironmentVariableIsSet("KX_BENCH_LOG");
    if ((all || (type != QtDebugMsg && type != QtInfoMsg)) && g_defaultHandler)
        g_defaultHandler(type, context, message);
}

inline void countLogLines() { g_defaultHandler = qInstallMessageHandler(countLine); }

// The calling thread's CPU time so far, in seconds.
inline double threadSeconds()
{
    rusage use{};
    ::getrusage(RUSAGE_THREAD, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop, blocking in it, until `done` holds or `limit` has passed.
inline bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    QEventLoop loop;
    QTimer check;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() >= limit.count())
            loop.quit();
    });
    check.start(50);
    if (!done())
        loop.exec();
    return done();
}

// Timer events delivered on the main thread, all objects.
struct TimerCount : QObject {
    qint64 count = 0;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

// A 10 ms timer on the main thread: the most it fired late, how long the main thread was on a
// core within that gap, and how often it was late by 100 ms or more.
struct LatenessProbe {
    QTimer timer;
    QElapsedTimer since;
    double cpuAtLast = 0;
    qint64 worstLate = 0;
    double worstBusyMs = 0;
    int lateOver100 = 0;
    LatenessProbe()
    {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 late = since.restart() - 10;
            const double cpuNow = threadSeconds();
            if (late >= 100)
                ++lateOver100;
            if (late > worstLate) {
                worstLate = late;
                worstBusyMs = (cpuNow - cpuAtLast) * 1000.0;
            }
            cpuAtLast = cpuNow;
        });
    }
    void start()
    {
        since.start();
        cpuAtLast = threadSeconds();
        timer.start(10);
    }
    void stop() { timer.stop(); }
};

// One measured stretch of the main thread: CPU share, log lines and timer wake-ups a second
// (the probe's own left out) and the probe's lateness.
struct MainThreadLoad {
    TimerCount timers;
    LatenessProbe probe;
    qint64 lines0 = 0, timers0 = 0;
    double cpu0 = 0;
    QElapsedTimer wall;
    double seconds = 0, cpuShare = 0, linesPerSecond = 0, wakesPerSecond = 0;
    qint64 lines = 0;

    void start()
    {
        QCoreApplication::instance()->installEventFilter(&timers);
        lines0 = g_logLines;
        timers0 = timers.count;
        cpu0 = threadSeconds();
        wall.start();
        probe.start();
    }
    void stop()
    {
        probe.stop();
        seconds = double(wall.elapsed()) / 1000.0;
        cpuShare = (threadSeconds() - cpu0) / seconds;
        lines = g_logLines - lines0;
        linesPerSecond = double(lines) / seconds;
        wakesPerSecond = double(timers.count - timers0) / seconds - 100.0;
        QCoreApplication::instance()->removeEventFilter(&timers);
    }
};

} // namespace mainload
