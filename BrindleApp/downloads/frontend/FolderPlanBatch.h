#pragma once
// Folder plans turned into the queue store's prepared batch: one authorized job per planned file,
// the receiving folders made, and the empty files created on the spot (exclusively: a file that
// is already there is reported, never truncated). Free of main-thread state, so it may run on a
// worker thread.
#include "BrindleApp/downloads/frontend/FolderDownloadPlan.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"

namespace FolderPlanBatch {

DownloadQueueStore::PreparedBatch prepare(const std::vector<FolderDownloadPlan> &plans,
                                          const RemoteFileListSource &source);

// The number of files that need a transfer (empty files are not counted).
qsizetype fileCount(const std::vector<FolderDownloadPlan> &plans);

} // namespace FolderPlanBatch
