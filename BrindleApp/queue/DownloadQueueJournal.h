#pragma once
// The stored form of the queue, file by file: flat records of plain values that carry no live
// connection and only a coarse job state.
#include "BrindleApp/downloads/SingleDownloadPartialFile.h"
#include "BrindleApp/downloads/SingleDownloadPolicy.h"
#include "BrindleApp/foundation/SingleDownloadJournalError.h"
#include "BrindleApp/downloads/SingleDownloadState.h"
#include "BrindleApp/queue/ByteRanges.h"
#include "BrindleApp/queue/DownloadQueueError.h"
#include "BrindleApp/queue/DownloadSource.h"
#include "BrindleApp/queue/PartialLayout.h"

#include "BrindleApp/platform/Result.h"
#include "BrindleApp/platform/ThreadStart.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <variant>
#include <vector>

class DownloadQueue;
class DownloadQueueDatabase;
struct DownloadQueueEntry;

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
    // A stored failure that names no failure this version knows comes back as `writeFailed`.
    static SingleDownloadState restored(StateKind kind, const std::optional<QString> &failure, qint64 received);
    // The stored elapsed time: absent unless above zero.
    static std::optional<double> storedElapsed(double seconds)
    {
        return seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
    }

    // --- The queue on disk: restore, records, writes (DownloadQueueJournalStore.cpp) and the
    // older JSON journals with their migration (DownloadQueueJournalMigration.cpp).

    static constexpr const char *databaseName = "download-queue.v3.sqlite";
    static constexpr qint64 batchSize = 20'000;
    // How often opening the saved queue is tried at launch when it fails for a passing reason.
    static constexpr int restoreAttempts = 3;
    static constexpr std::chrono::milliseconds restoreRetryPause{250};

    // A journal error, or the system's error when the folder could not be made.
    struct Failure {
        std::variant<JournalFailure, std::error_code> error;
        Failure(JournalFailure e) : error(e) {}     // NOLINT: either kind reads as a failure
        Failure(std::error_code e) : error(e) {}    // NOLINT
        LocalizedMessage message() const;
        const JournalFailure *journal() const { return std::get_if<JournalFailure>(&error); }
    };

    DownloadQueueJournal() = default;
    explicit DownloadQueueJournal(QString directory) : m_directory(std::move(directory)) {}
    const QString &directory() const { return m_directory; }
    QString databasePath() const;

    // A removal made durable before any of its files goes: the row's deletion and this mark are
    // written in one transaction, the mark naming the one file the entry made, so a process ended
    // at any instant neither brings the entry back nor leaves a file that nothing names. Once the
    // file is dealt with the mark is settled (deleted); a start finishes every mark it finds.
    struct Removal {
        QUuid job;
        QString partialPath;
        QString destination;
        SingleDownloadPartialFile::Identity partial; // 0 and 0: the file's identity was never recorded
        qint64 size = 0;
        // The file passed its whole-file check: it is the download itself, and is moved to a free
        // name beside its destination instead of being deleted.
        bool keep = false;
        friend bool operator==(const Removal &, const Removal &) = default;
    };
    // What a restore did not take as it was stored. Two saved entries can name one target: a
    // launch that could not read the saved queue went on with an empty one, and a file added
    // again in that run was stored beside the saved entry for the same place. They come back as
    // one (see restoreInto); `merged` rows are to be deleted and `grown` entries written again,
    // in one write. A `leftOut` entry's row stays for the next launch; the user is told of it.
    struct RestoreNotes {
        struct LeftOut {
            QString target;
            DownloadQueueError reason = DownloadQueueError::duplicateDestination;
            friend bool operator==(const LeftOut &, const LeftOut &) = default;
        };
        QSet<QUuid> merged;
        QSet<QUuid> grown;
        std::vector<LeftOut> leftOut;
        // Removals written before the process ended: their entries stay gone, and their files
        // are still to be dealt with (`finishRemoval`) before their marks are settled.
        std::vector<Removal> removals;
        // The saved queue's file could be opened for reading only: nothing changed is kept.
        bool readOnly = false;
        // Files a noted folder move could not take to their new place: each stays where it is,
        // with why (its row, if any, names it there).
        QStringList moveLeft;
        // A folder move's note the restore could not finish (the disk refused a step): it stays,
        // and is finished while the application runs once the disk allows.
        bool movesKept = false;
    };
    // Puts an entry being restored into the queue. When an unfinished entry holds its target, the
    // one with more bytes done keeps the place; on a tie one that names a partial file of its own
    // wins, then the one already there. The other is folded into it when both are the same file
    // and the other has nothing on disk: its sources join the kept entry. Otherwise the other is
    // left out, as is an entry the full queue refuses.
    static void restoreInto(DownloadQueue &queue, DownloadQueueEntry entry, RestoreNotes &notes);

    // The saved queue; null when nothing is saved. `notes`, when given, gets what the restore
    // folded together or left out. Rows are prepared on threads `start` starts (unset: threads
    // of their own); a share no thread could be had for is prepared on the calling thread.
    Result<std::unique_ptr<DownloadQueue>, Failure> restoreQueue(const SingleDownloadPolicy &policy,
                                                                 RestoreNotes *notes = nullptr,
                                                                 const StartThread &start = {}) const;
    qint64 savedBytes() const;
    // A queue-folder move notes every file it will move here before it writes the rows that name
    // the new places, and forgets them once every file is moved: a process ended in between finds
    // a row naming a place its file has not reached yet, and the next restore finishes that move
    // (only for the very file the row recorded, only where nothing is in the way).
    // A move of a job names its partial file's places (a `file` one its finished file's). A
    // `file` move with no job is a file no row names (a finished download, the user's own file):
    // the next restore finishes it once the rows of the move were written (a row of the move
    // names its new place, or the move had no job). A move with no job that is no `file` is the
    // moved folder itself: a start that finds it noted takes away what is left empty of the old
    // folder.
    struct PartialMove {
        QUuid job;
        QString from;
        QString to;
        bool file = false;
    };
    // False when the note is not on the disk (nothing may move then).
    bool noteMoves(const std::vector<PartialMove> &moves) const;
    // False when the note's deletion may not survive a power cut (the next start then finds the
    // note again, and finds its moves done).
    bool forgetMoves() const;
    // The note a refused step kept (the disk would not flush a folder, or a file could not move
    // yet): the jobs it names, and the moved folder's old place; nothing when none is kept.
    struct KeptMoves {
        QSet<QUuid> jobs;
        QString oldFolder;
    };
    std::optional<KeptMoves> keptMoves() const;
    // Finishes the kept note while the application runs, as the start that found it would:
    // `rows` are the rows of its jobs as they are now (one whose file must stay at the other place
    // comes back naming that place, and is in `noted.grown`), the files no row names move once a
    // row of the move names its new place, and the old folder goes once empty unless a row still
    // names it (`oldFolderNamed`). Only once every folder the move's files left or entered holds
    // its names on the disk is the note forgotten. False while it must stay.
    bool finishKeptMoves(std::vector<Entry> &rows, bool oldFolderNamed, const SingleDownloadPolicy &policy,
                         RestoreNotes &noted) const;

    // Deletes (or, for a kept one, places beside its destination) the removal's file, only while
    // it is the very file the mark names: a regular file with one link of the recorded identity
    // or, when none was recorded, at the job's own place (its name carries the job id) and no
    // longer than the download. False while the file is still there as the mark's own (it could
    // not be deleted or placed): the mark then stays, and the next start tries again.
    static bool finishRemoval(const Removal &removal);
    Result<Unit, Failure> write(const std::vector<Entry> &entries, const QSet<QUuid> &removing, qint64 nextOrder,
                                const std::vector<Removal> &marking = {}) const;
    Result<Unit, Failure> settleRemovals(const QSet<QUuid> &jobs) const;

    static std::optional<Entry> entry(const DownloadQueueEntry &entry);
    // One write of the journal writer: the records of the unsaved entries that have a stored form,
    // and removals for the removed ids and for unsaved entries without one (a cancelled job is
    // never stored, so its old row must go or it would come back at the next launch).
    struct Batch {
        std::vector<Entry> entries;
        QSet<QUuid> removing;
    };
    static Batch batch(const DownloadQueue &queue, const QSet<QUuid> &unsaved, const QSet<QUuid> &removed);
    static std::vector<std::optional<DownloadQueueEntry>> prepared(const std::vector<Entry> &records,
                                                                   const SingleDownloadPolicy &policy,
                                                                   const StartThread &start = {});
    static std::optional<DownloadQueueEntry> prepared(const Entry &record, const SingleDownloadPolicy &policy);
    // How many threads prepare `count` records: one per 500, at most one per processor.
    static int workerCount(qsizetype count, int processors);

    // Older journals.
    static constexpr char magic[] = "KXQ1";
    static constexpr qint64 wrappedLimit = qint64(8) << 30;
    static constexpr qint64 fileLimit = qint64(2) << 30;
    // The decoded JSON of a wrapped file; nothing when the bytes are not wrapped.
    static Result<std::optional<QByteArray>, JournalFailure> decompressed(QByteArrayView data);
    static std::unique_ptr<DownloadQueue> restore(const Document &document, const SingleDownloadPolicy &policy,
                                                  RestoreNotes *notes = nullptr);
    // The version 2 document and the version 1 document made into one, as read from `bytes`.
    static Result<Document, JournalFailure> currentDocument(const QByteArray &json);
    static Result<Document, JournalFailure> legacyDocument(const QByteArray &json);

private:
    template <typename T>
    Result<std::optional<T>, Failure> withDatabase(bool create, const std::function<Result<T, JournalFailure>(DownloadQueueDatabase &)> &work) const;
    void setAsideDatabase() const;
    Result<std::optional<Document>, JournalFailure> loadJSON() const;
    Result<Unit, Failure> migrate(const Document &document) const;
    static Result<std::optional<QByteArray>, JournalFailure> contents(const QString &path);
    QString file(const char *name) const;

    QString m_directory;
};
