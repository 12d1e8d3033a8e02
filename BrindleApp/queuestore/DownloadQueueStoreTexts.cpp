#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include "AppLocalization/L10n.h"

#include <algorithm>

std::optional<DownloadQueueRowModel::RowState> DownloadQueueStore::rowState(
    const std::optional<DownloadQueueEntry> &entry, bool running)
{
    using RowState = DownloadQueueRowModel::RowState;
    if (!entry)
        return std::nullopt;
    if (running)
        return RowState::running;
    if (entry->problem)
        return RowState::problem;
    if (entry->restartHold)
        return RowState::held;
    if (entry->held || entry->priority == QueuePriority::paused)
        return RowState::paused;
    return std::nullopt;
}

QString DownloadQueueStore::connectionStatus(const std::vector<SingleDownloadRunner::Connection> &connections)
{
    using Phase = SingleDownloadRunner::Connection::Phase;
    const auto any = [&](auto test) { return std::any_of(connections.begin(), connections.end(), test); };
    if (any([](const auto &c) { return c.phase == Phase::transferring && c.bytesPerSecond.value_or(0) > 0; }))
        return L10n::tr(ru("Скачивается"));
    if (any([](const auto &c) { return c.phase == Phase::transferring; }))
        return L10n::tr(ru("Ожидание данных"));
    if (any([](const auto &c) { return c.phase == Phase::checking; }))
        return L10n::tr(ru("Проверка частей"));
    if (any([](const auto &c) { return c.phase == Phase::tree; }))
        return L10n::tr(ru("Получение хешей"));
    return L10n::tr(ru("Соединение"));
}
