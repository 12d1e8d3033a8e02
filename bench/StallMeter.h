#pragma once
// The longest gap between ticks of a 1 ms main-thread timer while it runs, and the most CPU time
// the main thread spent within one gap: on a loaded machine a gap can also be time the thread
// waited for a processor, which the second figure leaves out.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <ctime>

// The calling thread's CPU time so far, in nanoseconds.
inline qint64 threadCpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct StallMeter {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 lastCpu = 0;
    qint64 worst = 0;
    qint64 worstCpu = 0;
    std::function<void(qint64 cpuNs, qint64 wallNs)> onTick; // each gap as it ends
    StallMeter()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 cpu = threadCpu();
            worst = std::max(worst, now - last);
            worstCpu = std::max(worstCpu, cpu - lastCpu);
            if (onTick)
                onTick(cpu - lastCpu, now - last);
            last = now;
            lastCpu = cpu;
        });
    }
    void start()
    {
        clock.start();
        last = 0;
        lastCpu = threadCpu();
        worst = 0;
        worstCpu = 0;
        timer.start();
    }
    double worstMs() const { return double(worst) / 1e6; }
    double worstCpuMs() const { return double(worstCpu) / 1e6; }
};
