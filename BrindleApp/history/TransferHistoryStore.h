#pragma once
// The one store of finished transfers, on the main thread: the history newest first, this
// session's totals, the places of the files on screen and the last problem text. Every change
// goes to the background writer; a large history loads in the background while new records
// wait; finished downloads are entered into the completed-downloads index here.
#include "BrindleApp/history/CompletedDownloadIndex.h"
#include "BrindleApp/history/FinishedFileState.h"
#include "BrindleApp/history/FinishedTransfer.h"
#include "BrindleApp/history/TransferHistoryDatabase.h"

#include <QCache>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class TransferHistoryLoadJob;
class TransferHistoryWriter;

class TransferHistoryStore : public QObject {
    Q_OBJECT
public:
    struct UploadedFile {
        QString path;
        qint64 size = 0;
        std::optional<QString> tth; // upper-cased
        friend bool operator==(const UploadedFile &, const UploadedFile &) = default;
    };

    // Without a journal the history lives in memory only.
    explicit TransferHistoryStore(std::optional<TransferHistoryJournal> journal, QObject *parent = nullptr);
    ~TransferHistoryStore() override;

    // The history folder inside the application's data folder.
    static QString defaultDirectory();

    // `id` names the record; a download recorded again under the id of one already kept adds
    // nothing. A null id gets a new one. `written` is told later, on this thread, whether the
    // record is on disk (at once, true, for a history kept in memory only); nothing waits for the
    // disk here, and a record made while a large history loads waits for the load in the queue.
    void recordDownload(const QString &name, const QString &file, qint64 size, const QList<FinishedTransfer::User> &users,
                        double elapsed, const QString &tth, double finished, const QUuid &id = {},
                        std::function<void(bool written)> written = {});
    void recordUpload(const QString &name, const QString &path, qint64 size, qint64 sent, const FinishedTransfer::User &user,
                      double elapsed, const std::optional<QString> &tth, double finished);
    void remove(const QSet<QUuid> &ids);

    // Writes out every store synchronously; false when anything is left unwritten (the quit is
    // then refused). `flush()` is the same for this store alone.
    static bool flushAll();
    bool flush();

    // Whether a file of this TTH and size was downloaded before: none while the answer is not
    // known yet (a lookup is queued and `changed` follows) or when there is no index.
    std::optional<bool> previouslyDownloadedForDisplay(const QString &tth, qint64 size);
    // Recomputes `fileStates` for the given entries (all entries when none) in the background.
    void checkFiles(const std::optional<FinishedTransfers> &only = std::nullopt);
    // Where one entry's file is now, computed here and now; none when it is missing.
    std::optional<QString> locate(const FinishedTransfer &entry);

    // The index of files downloaded before, which the queue asks before it takes a file again;
    // none when it could not be opened.
    std::shared_ptr<CompletedDownloadIndex> completedIndex() const { return m_completedIndex; }
    const FinishedTransfers &entries() const { return m_entries; }
    // Grows whenever `entries` changes, so that a view tells a new list from the other
    // announcements (file states, messages, lookups) without comparing the whole history.
    quint64 entriesRevision() const { return m_entriesRevision; }
    // One change of `entries`: an entry put in at its place (newest first), or entries taken out.
    struct EntriesChange {
        std::optional<FinishedTransfer> inserted;
        QSet<QUuid> erased;
    };
    // The changes that turn the entries of `revision` into today's, oldest first, so that a copy
    // kept elsewhere (the finished list's pages, built on a worker) follows the history without
    // copying all of it; none when they are no longer kept (a load replaced the entries, or more
    // than `keptChanges` were made since): such a copy is then made afresh.
    std::optional<std::vector<EntriesChange>> changesSince(quint64 revision) const;
    static void apply(const std::vector<EntriesChange> &changes, FinishedTransfers &into);
    static constexpr qsizetype keptChanges = 4096;
    bool isLoading() const { return m_isLoading; }
    qint64 sessionDownloaded() const { return m_sessionDownloaded; }
    int sessionDownloadCount() const { return m_sessionDownloadCount; }
    qint64 sessionUploaded() const { return m_sessionUploaded; }
    int sessionUploadCount() const { return m_sessionUploadCount; }
    qint64 sessionMilliseconds() const { return m_sessionStartedAt.elapsed(); }
    const QHash<QUuid, FinishedFileState> &fileStates() const { return m_fileStates; }
    const std::optional<QString> &message() const { return m_message; }
    // What the finished section tells the user about its own actions (a file gone, a folder
    // not found); none clears it.
    void setMessage(std::optional<QString> text);
    bool isWritable() const { return m_writable; }

    std::function<void(const FinishedTransfer &)> onFinished;

signals:
    // Any of the published values changed, or answers of downloaded-before lookups arrived.
    void changed();

private:
    void restoreSynchronously();
    void finishLoading();
    void insertRetained(const FinishedTransfer &entry);
    static void insert(const FinishedTransfer &entry, FinishedTransfers &into);
    // Every change of `m_entries` goes through these two, which keep the log of changesSince.
    void entriesReplaced();
    void entriesChanged(EntriesChange change);
    void save();
    // Within a few hundredths of a second, with whatever else is recorded until then.
    void saveShortly();
    void saveSoon();
    void receivedWriteResult(const std::optional<QString> &text);
    void tellWritten(std::vector<std::function<void(bool)>> &waiting, bool written);
    // While a background load runs, records wait and are replayed in order once it is applied.
    bool deferWhileLoading(std::function<void(TransferHistoryStore &)> replay);
    void runLookupBatch();
    static QString displayKey(const QString &tth, qint64 size);

    FinishedTransfers m_entries;
    quint64 m_entriesRevision = 0;
    std::deque<EntriesChange> m_changes; // the last changes; the newest made m_entriesRevision
    bool m_isLoading = false;
    qint64 m_sessionDownloaded = 0;
    int m_sessionDownloadCount = 0;
    qint64 m_sessionUploaded = 0;
    int m_sessionUploadCount = 0;
    QSet<UploadedFile> m_sessionUploadFiles;
    QElapsedTimer m_sessionStartedAt;
    QHash<QUuid, FinishedFileState> m_fileStates;
    std::optional<QString> m_message;
    std::shared_ptr<CompletedDownloadIndex> m_completedIndex;
    QCache<QString, bool> m_completedDisplayCache;
    QSet<CompletedDownloadIndex::Identity> m_pendingCompletedLookups;
    QSet<CompletedDownloadIndex::Identity> m_completedDuringLookup;
    bool m_lookupRunning = false;
    std::optional<TransferHistoryJournal> m_journal;
    bool m_writable = true;
    QTimer m_writeTimer;
    std::shared_ptr<std::atomic<bool>> m_checkCancelled;
    quint64 m_checkGeneration = 0;
    QSet<QUuid> m_entryIDs;
    QHash<QUuid, FinishedTransfer> m_pendingUpserts;
    QSet<QUuid> m_pendingRemovals;
    bool m_persistencePending = false;
    std::optional<QString> m_persistenceError;
    quint64 m_writeRevision = 0;
    std::unique_ptr<TransferHistoryWriter> m_writer;
    std::unique_ptr<TransferHistoryLoadJob> m_loadJob;
    std::vector<std::function<void()>> m_completionsDuringLoad;
    // Records not yet handed to the writer: who waits to hear they are on disk, and their
    // identities for the index of files downloaded before.
    std::vector<std::function<void(bool)>> m_writtenWaiters;
    QList<CompletedDownloadIndex::Identity> m_pendingCompleted;
};

inline size_t qHash(const TransferHistoryStore::UploadedFile &f, size_t seed = 0)
{
    return qHashMulti(seed, f.path, f.size, f.tth.value_or(QString()), f.tth.has_value());
}
