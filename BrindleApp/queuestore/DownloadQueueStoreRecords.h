#pragma once
// The failure, rest and activity records of the download sources, and the clocks they are read
// against. They have one keeper: the scheduler once it is attached (it hands its own records over
// with its clocks), the queue store itself before that; this part holds whichever is current.
#include "BrindleApp/downloads/SingleDownloadFailure.h"
#include "BrindleApp/downloads/SingleDownloadPauseReason.h"
#include "BrindleApp/peers/PeerFileListError.h"
#include "BrindleApp/queue/DownloadPerson.h"
#include "BrindleApp/queue/DownloadQueue.h"
#include "BrindleApp/queue/DownloadSource.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

// How well one source can serve a file now; a lower value is a better standing.
enum class QueueSourceStanding : int {
    transferring = 0,
    connecting,
    ready,
    busyElsewhere,
    waitingForConnection,
    resting,
    hubOffline,
    unreachable,
    bad,
    throughAnotherHub,
};

// The failure and back-off record of one source for one job, or of one person.
struct QueueSourceHealth {
    qint64 failures = 0;
    std::optional<std::chrono::steady_clock::time_point> retryAt;
    std::optional<QDateTime> retryDate;
    bool bad = false;
    bool unavailable = false;
    std::optional<QString> problem;
    std::optional<PeerFileListError> slotProblem;
    std::optional<SingleDownloadFailure> failure;
    std::optional<QString> failureDetail;
    bool acrossHubs = false;
    std::optional<QString> localizedProblem() const;
    friend bool operator==(const QueueSourceHealth &, const QueueSourceHealth &) = default;
};

// What one source of a running job does now.
struct QueueSourceActivity {
    enum class Phase : unsigned char { connecting, transferring };
    Phase phase = Phase::connecting;
    std::optional<double> bytesPerSecond;
    std::chrono::steady_clock::time_point since;
    friend bool operator==(const QueueSourceActivity &, const QueueSourceActivity &) = default;
};

struct QueueSourceRecords {
    QHash<QUuid, QHash<DownloadSource, QueueSourceHealth>> health;
    QHash<DownloadPerson, QueueSourceHealth> rest;
    QHash<QUuid, QHash<DownloadSource, QueueSourceActivity>> active;
    // How many times a job's whole file failed its TTH check and was started over.
    QHash<QUuid, qint64> wholeFileMismatches;
};

struct QueueRecordKeeper {
    QueueSourceRecords *records = nullptr;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<QDateTime()> wallClock;
    // The keeper's own source choice: whether some source of the entry could be used now.
    std::function<bool(const DownloadQueueEntry &)> hasSource;
    // Why a waiting entry cannot start now for its folder's sake (no room, no write access), if so.
    std::function<std::optional<SingleDownloadPauseReason>(const DownloadQueueEntry &)> storageWait;
};

class DownloadQueueStoreRecords {
public:
    DownloadQueueStoreRecords() = default;
    DownloadQueueStoreRecords(const DownloadQueueStoreRecords &) = delete;
    DownloadQueueStoreRecords &operator=(const DownloadQueueStoreRecords &) = delete;

    // A keeper without records gives the records back to the store, emptied, with the real clocks.
    void keepIn(QueueRecordKeeper keeper);
    QueueSourceRecords &kept() { return *m_records; }
    const QueueSourceRecords &kept() const { return *m_records; }
    std::chrono::steady_clock::time_point now() const { return m_now(); }
    QDateTime wallClock() const { return m_wallClock(); }
    // The keeper's source choice; empty while the store keeps the records itself.
    const std::function<bool(const DownloadQueueEntry &)> &hasSource() const { return m_hasSource; }
    const std::function<std::optional<SingleDownloadPauseReason>(const DownloadQueueEntry &)> &storageWait() const
    {
        return m_storageWait;
    }

    void setSourceHealth(const QUuid &job, const DownloadSource &source, std::optional<QueueSourceHealth> health);
    void setPersonRest(const DownloadPerson &person, std::optional<QueueSourceHealth> rest);
    void setActivity(const QUuid &job, const DownloadSource &source, std::optional<QueueSourceActivity> activity);

private:
    QueueSourceRecords m_own;
    QueueSourceRecords *m_records = &m_own;
    std::function<std::chrono::steady_clock::time_point()> m_now = [] { return std::chrono::steady_clock::now(); };
    std::function<QDateTime()> m_wallClock = [] { return QDateTime::currentDateTime(); };
    std::function<bool(const DownloadQueueEntry &)> m_hasSource;
    std::function<std::optional<SingleDownloadPauseReason>(const DownloadQueueEntry &)> m_storageWait;
};
