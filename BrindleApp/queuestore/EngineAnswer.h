#pragma once
// Awaiting the queue engine from the store's coroutines.
#include <QCoro/QCoroFuture>
#include <QFuture>

#include <optional>

namespace queuestore {
// An engine answer, or nothing when the call ended without one (cancelled as the engine went).
template <typename T>
QCoro::Task<std::optional<T>> answer(QFuture<T> future)
{
    co_await qCoro(future).waitForFinished();
    if (future.isCanceled() || future.resultCount() < 1)
        co_return std::nullopt;
    co_return future.result();
}
} // namespace queuestore
