#pragma once
// Runs a coroutine to its end in a local event loop. Unlike QCoro::waitFor it does not need a
// default-constructible result, so it works with Result<T, E>.
#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <functional>

#include <optional>

namespace syncwait {
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::optional<T> *out, QEventLoop *loop)
{
    out->emplace(co_await std::move(task));
    loop->quit();
}

template <typename T>
T wait(QCoro::Task<T> task)
{
    std::optional<T> out;
    QEventLoop loop;
    drive(std::move(task), &out, &loop);
    if (!out)
        loop.exec();
    return std::move(*out);
}

// True once `done` holds while events are handled; false after `ms` milliseconds.
inline bool waitUntil(const std::function<bool()> &done, int ms = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}
}
