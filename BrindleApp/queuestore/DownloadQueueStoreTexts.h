#pragma once
// What the views show of queued and running files: the row model, the status line, the problems
// of sources, the people of an entry with the state of each source and person, the running
// downloads and what users announce on their hubs. A part of the queue store, read-only over it:
// every call works from the store's queue, runners and source records as they are now.
#include "BrindleApp/downloads/runner/SingleDownloadRunner.h"
#include "BrindleApp/filelists/RemoteFileListSource.h"
#include "BrindleApp/queue/ByteRanges.h"
#include "BrindleApp/queue/DownloadPerson.h"
#include "BrindleApp/queue/DownloadQueue.h"
#include "BrindleApp/queue/DownloadQueueRowModel.h"
#include "BrindleApp/queue/DownloadSource.h"
#include "BrindleApp/queuestore/DownloadQueueStoreRecords.h"
#include "QueueCore/QueueRow.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <chrono>
#include <optional>
#include <vector>

class DownloadQueueStore;

// One running download for the transfers list, the badge and the sidebar.
struct QueueLiveDownload {
    QUuid id;
    QString name;
    QString folder;
    qint64 size = 0;
    qint64 received = 0;
    QString status;
    std::vector<SingleDownloadRunner::Connection> connections;
    friend bool operator==(const QueueLiveDownload &a, const QueueLiveDownload &b)
    {
        return a.id == b.id && a.name == b.name && a.folder == b.folder && a.size == b.size
               && a.received == b.received && a.status == b.status && a.connections.size() == b.connections.size();
    }
};
struct QueueSourceState {
    QString text;
    std::optional<QString> help;
    QueueSourceStanding standing = QueueSourceStanding::ready;
};
struct QueuePersonState {
    QString text;
    std::optional<QString> help;
};

class DownloadQueueStoreTexts {
public:
    explicit DownloadQueueStoreTexts(const DownloadQueueStore &store) : m_store(store) {}
    DownloadQueueStoreTexts(const DownloadQueueStoreTexts &) = delete;
    DownloadQueueStoreTexts &operator=(const DownloadQueueStoreTexts &) = delete;

    static std::optional<QueueSourceStanding> standing(int raw);
    QString statusText(const DownloadQueueEntry &entry) const;
    QString sourceProblems(const DownloadQueueEntry &entry, const QDateTime &now) const;
    std::vector<std::vector<DownloadSource>> people(const DownloadQueueEntry &entry) const;
    QueueSourceState sourceState(const DownloadSource &source, const DownloadQueueEntry &entry) const;
    QueuePersonState personState(const std::vector<DownloadSource> &person, const DownloadQueueEntry &entry) const;
    bool isServing(const std::vector<DownloadSource> &person, const QUuid &job) const;
    std::vector<QueueLiveDownload> liveDownloads() const;
    ByteRanges doneRanges(const DownloadQueueEntry &entry) const;
    std::optional<qint64> claimedShare(const RemoteFileListSource &source) const;
    std::optional<qint64> reportedSlots(const DownloadPerson &person) const;
    // The row model of one engine row and its job, if any.
    DownloadQueueRowModel rowModel(const QueueRow &row, const std::optional<QUuid> &job) const;
    // A hub as the views name it: its window's title, else its host, else the address as stored.
    QString hubTitle(const QString &hub) const;
    // The store's text for a row's status, shared with the queue table.
    static std::optional<DownloadQueueRowModel::RowState> rowState(const std::optional<DownloadQueueEntry> &entry,
                                                                   bool running);
    static QString connectionStatus(const std::vector<SingleDownloadRunner::Connection> &connections);

private:
    // The scheduler's source choice as far as the status texts need it: is any source of the
    // entry usable now.
    bool hasCandidate(const DownloadQueueEntry &entry, std::chrono::steady_clock::time_point now) const;
    bool servesOtherJob(const DownloadSource &source, const QUuid &than) const;
    bool servesThroughAnotherHub(const DownloadSource &source, const QUuid &job) const;

    const DownloadQueueStore &m_store;
};
