#pragma once
// The refusals of the download queue.
#include "AppLocalization/LocalizedMessage.h"

#include <QString>

enum class DownloadQueueError : unsigned char {
    duplicateDestination,
    unknownEntry,
    notRemovableWhileRunning,
    alreadyQueued,
    previouslyDownloaded,
    // The queue holds as many files as it may; callers that add files in batches count it as refused.
    queueFull,
    // The index of files downloaded before could not be read.
    completedIndexUnavailable,
};

LocalizedMessage userText(DownloadQueueError error);
QString errorDescription(DownloadQueueError error);
