#pragma once
// One queued file: its job, priority, hold and problem state, what is on disk, its sources and
// its target path. A plain value; the queue container keeps every index in step with it.
#include "BrindleApp/downloads/SingleDownloadJob.h"
#include "BrindleApp/downloads/SingleDownloadPartialFile.h"
#include "BrindleApp/queue/ByteRanges.h"
#include "BrindleApp/queue/DownloadSource.h"
#include "BrindleApp/queue/PartialLayout.h"
#include "QueueCore/QueuePriority.h"

#include "AppLocalization/LocalizedMessage.h"

#include <optional>
#include <vector>

struct DownloadQueueEntry {
    static constexpr int sourceLimit = 64;

    SingleDownloadJob job;
    qint64 order = 0;
    std::optional<SingleDownloadPartialFile::Identity> partial;
    std::optional<QString> problem;
    ByteRanges done;
    std::vector<DownloadSource> sources;
    double elapsed = 0;
    QString target;
    QueuePriority priority = QueuePriority::normal;
    PartialLayout layout = PartialLayout::prefix;
    bool held = false;
    bool restartHold = false;

    // An entry for a job, with its target worked out from the job.
    static DownloadQueueEntry make(SingleDownloadJob job, QueuePriority priority, qint64 order,
                                   std::vector<DownloadSource> sources);

    const QUuid &id() const { return job.id; }
    ByteRanges doneRanges() const;
    bool isEligible() const;
    LocalizedMessage statusMessage() const;
    QString statusText() const;
    bool containsSource(const DownloadSource &source) const;

    // The destination's full path, or the remote name alone while the job has no destination.
    static QString targetOf(const SingleDownloadJob &job);

    friend bool operator==(const DownloadQueueEntry &, const DownloadQueueEntry &) = default;
};
