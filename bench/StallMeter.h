#pragma once
// The longest gap between ticks of a 1 ms main-thread timer while it runs: the worst stall of
// the main thread during the measured work.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

struct StallMeter {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    StallMeter()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            worst = std::max(worst, now - last);
            last = now;
        });
    }
    void start()
    {
        clock.start();
        last = 0;
        worst = 0;
        timer.start();
    }
    double worstMs() const { return double(worst) / 1e6; }
};
