#pragma once
// Enters every finished download into the transfer history (which then tells and logs it, and
// adds it to the index of files downloaded before). The queue calls it before the entry's row
// goes, once when the file is moved into place and again at a start that finds a row whose file
// stands in place: it answers once the history's writer has the record on disk, without waiting
// for it here, and a second call for the same job adds nothing.
#include "BrindleApp/queuestore/DownloadQueueStore.h"

class TransferHistoryStore;

class FinishedDownloads {
public:
    static DownloadQueueStore::FinishedRecorder recorder(TransferHistoryStore &history);
};
