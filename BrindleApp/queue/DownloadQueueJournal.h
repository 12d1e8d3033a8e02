#pragma once
// The stored form of the queue, file by file: flat records of plain values that carry no live
// connection and only a coarse job state.
#include "BrindleApp/downloads/SingleDownloadPartialFile.h"
#include "BrindleApp/downloads/SingleDownloadState.h"
#include "BrindleApp/queue/ByteRanges.h"
#include "BrindleApp/queue/DownloadSource.h"
#include "BrindleApp/queue/PartialLayout.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

class DownloadQueueJournal {
public:
    enum class StateKind : unsigned char { queued, paused, completed, failed, cancelled };

    struct Entry {
        QUuid jobID;
        std::vector<DownloadSource> sources; // the primary source first; at most 64
        QString remotePath;
        QString remoteName;
        qint64 size = 0;
        QString tth;
        QString directory;
        QString fileName;
        PartialLayout layout = PartialLayout::prefix;
        ByteRanges done;
        SingleDownloadPartialFile::Identity partial; // 0 and 0 when there is none
        int priority = 3;
        bool held = false;
        qint64 order = 0;
        StateKind state = StateKind::queued;
        std::optional<QString> failure;
        QDateTime updatedAt;
        std::optional<double> elapsed; // absent when not above zero

        friend bool operator==(const Entry &a, const Entry &b)
        {
            // Sources compare in full here: a stored record keeps each source's path.
            const auto sameSources = std::equal(a.sources.begin(), a.sources.end(), b.sources.begin(),
                                                b.sources.end(), [](const DownloadSource &x, const DownloadSource &y) {
                                                    return x == y && x.remotePath == y.remotePath;
                                                });
            return sameSources && a.jobID == b.jobID && a.remotePath == b.remotePath &&
                   a.remoteName == b.remoteName && a.size == b.size && a.tth == b.tth &&
                   a.directory == b.directory && a.fileName == b.fileName && a.layout == b.layout &&
                   a.done == b.done && a.partial == b.partial && a.priority == b.priority && a.held == b.held &&
                   a.order == b.order && a.state == b.state && a.failure == b.failure &&
                   a.updatedAt == b.updatedAt && a.elapsed == b.elapsed;
        }
    };

    struct Document {
        int version = 2;
        qint64 nextOrder = 0;
        std::vector<Entry> entries;
    };

    static QString rawValue(StateKind kind);
    static std::optional<StateKind> stateKindFromRaw(const QString &raw);

    // The kind stored for a job state; nothing for a cancelled job, which is never stored.
    static std::optional<StateKind> kind(const SingleDownloadState &state);
    // The job state a stored kind comes back as; a paused job restarts at `received` bytes.
    // Nothing when the stored failure names no failure this version knows: the record is bad.
    static std::optional<SingleDownloadState> restored(StateKind kind, const std::optional<QString> &failure,
                                                       qint64 received);
    // The stored elapsed time: absent unless above zero.
    static std::optional<double> storedElapsed(double seconds)
    {
        return seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
    }
};
