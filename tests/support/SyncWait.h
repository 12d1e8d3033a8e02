#pragma once
// Runs a coroutine to its end in a local event loop. Unlike QCoro::waitFor it does not need a
// default-constructible result, so it works with Result<T, E>.
#include <QCoro/QCoroTask>
#include <QEventLoop>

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
}
