#pragma once
// Tidying the queue (entries nobody can serve, files queued twice, priorities out of the size
// rule) and the summary of the people the queue waits on. A part of the queue store: it reads
// the store's queue and source records and edits the queue through the store, so every change
// is journalled and shown as any other edit is.
#include "BrindleApp/queue/DownloadQueue.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>
#include <vector>

class DownloadQueueStore;

// What tidying would do now.
struct QueueTidy {
    qint64 hopeless = 0;
    qint64 hopelessBytes = 0;
    qint64 misordered = 0;
    qint64 duplicates = 0;
    qint64 duplicateBytes = 0;
    friend bool operator==(const QueueTidy &, const QueueTidy &) = default;
};

// One person the queue waits on, over all the hubs the queue names them on.
struct QueuePerson {
    QString nickname;
    QSet<QString> hubs;
    qint64 files = 0;
    qint64 bytes = 0;
    qint64 only = 0;
    qint64 held = 0;
    friend bool operator==(const QueuePerson &, const QueuePerson &) = default;
};
struct QueuePeopleSummary {
    QList<QueuePerson> people;
    std::optional<QDateTime> measured;
    qint64 walked = 0;
    qint64 awaiting = 0;
};

class DownloadQueueStoreTidy {
public:
    explicit DownloadQueueStoreTidy(DownloadQueueStore &store) : m_store(store) {}
    DownloadQueueStoreTidy(const DownloadQueueStoreTidy &) = delete;
    DownloadQueueStoreTidy &operator=(const DownloadQueueStoreTidy &) = delete;

    const std::optional<QueueTidy> &tidy() const { return m_tidy; }
    void measureTidy();
    // The same measurement in short steps, so the main thread stays free.
    QCoro::Task<> measureTidyForSettings();
    // Ends a measurement still running; the last finished one stays.
    void cancelTidyMeasurement() { ++m_tidyGeneration; }
    Result<std::optional<QString>, QString> removeDuplicates();
    Result<std::optional<QString>, QString> removeHopeless();
    qint64 orderBySize();
    static QueuePriority sizePriority(qint64 size);

    void measurePeople();
    const QueuePeopleSummary &peopleSummary() const { return m_peopleSummary; }

private:
    // No source can serve any more: each is marked bad, or on a hub neither open (a hub the registry
    // is trying again counts as open) nor a favourite.
    bool isHopeless(const DownloadQueueEntry &entry) const;
    bool isMisordered(const DownloadQueueEntry &entry) const;
    // Counts the entry into the hopeless and misordered totals.
    void tally(QueueTidy &tidy, const DownloadQueueEntry &entry) const;
    std::optional<QUuid> keeper(const std::vector<QUuid> &group) const;
    // Every entry that removing duplicates would take out, with the id of the entry that stays.
    std::vector<std::pair<QUuid, DownloadQueueEntry>> surplusDuplicates() const;
    Result<QString, QString> writeTidyList(const QString &stem, const QString &text) const;
    static QCoro::Task<> peopleLoop(QPointer<DownloadQueueStore> self, quint64 generation);

    DownloadQueueStore &m_store;
    std::optional<QueueTidy> m_tidy;
    quint64 m_tidyGeneration = 0;
    QueuePeopleSummary m_peopleSummary;
    quint64 m_peopleGeneration = 0;
};
