#pragma once
// One file's download from the pick to the verified file. Every state change is checked: an
// illegal one is refused with an error and the caller keeps the job it had.
#include "BrindleApp/downloads/SingleDownloadDestination.h"
#include "BrindleApp/downloads/SingleDownloadError.h"
#include "BrindleApp/downloads/SingleDownloadSelection.h"
#include "BrindleApp/downloads/SingleDownloadState.h"
#include "BrindleApp/platform/Result.h"

#include <QUuid>

#include <optional>

struct SingleDownloadJob {
    using Changed = Result<SingleDownloadJob, SingleDownloadError>;

    QUuid id;
    SingleDownloadSelection selection;
    std::optional<SingleDownloadDestination> destination;
    SingleDownloadState state = SingleDownloadState::selected();

    // A new job: a fresh id, no destination, `selected`.
    static SingleDownloadJob make(SingleDownloadSelection selection);
    // The job with its checked destination, `authorized`.
    SingleDownloadJob authorizedFor(SingleDownloadDestination destination) const;

    Changed applying(const SingleDownloadTransition &transition) const;
    Changed suspended(qint64 received, SingleDownloadPauseReason reason) const;
    Changed startingOver() const;
    Changed progressing(qint64 received) const;
    Changed rebound(const RemoteFileListSource &source) const;
    // Bytes the download has on disk: what it received while it runs or waits, the whole file
    // once it is being checked or done, nothing before it began or after it ended badly.
    qint64 bytesOnDisk() const;

    friend bool operator==(const SingleDownloadJob &, const SingleDownloadJob &) = default;

private:
    SingleDownloadJob withState(SingleDownloadState next) const;
    std::optional<SingleDownloadJob> stopping(const SingleDownloadTransition &transition) const;
    SingleDownloadError refused(const QString &via) const;
};
