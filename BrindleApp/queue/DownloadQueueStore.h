#pragma once
// The queue store's pure helpers for the queue table: the row's state mark and the status of a
// running download.
#include "BrindleApp/downloads/SingleDownloadRunner.h"
#include "BrindleApp/queue/DownloadQueueEntry.h"
#include "BrindleApp/queue/DownloadQueueRowModel.h"

#include <optional>
#include <vector>

class DownloadQueueStore {
public:
    static std::optional<DownloadQueueRowModel::RowState> rowState(const std::optional<DownloadQueueEntry> &entry,
                                                                   bool running);
    static QString connectionStatus(const std::vector<SingleDownloadRunner::Connection> &connections);
};
