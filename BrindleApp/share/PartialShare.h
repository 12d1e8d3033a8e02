#pragma once
// Offers the verified parts of files still downloading: which queued downloads may be offered,
// where their partial files lie and what of them is checked, the on/off switch with its setting
// and the one-line status the sharing settings show. Main thread. Every call reads the download
// queue as it stands; whether a download's checked leaves are kept on disk is looked up on the
// tree-reading thread and remembered, so no call here waits on the disk.
#include "BrindleApp/downloads/SingleDownloadDestination.h"
#include "BrindleApp/downloads/SingleDownloadPartialFile.h"
#include "BrindleApp/foundation/HashTreeStore.h"
#include "BrindleApp/platform/ThreadStart.h"
#include "BrindleApp/queue/ByteRanges.h"
#include "BrindleApp/share/ShareFileAccess.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DownloadQueue;
struct DownloadQueueEntry;
class UserDefaults;

// What partial sharing reads of the download side, under the names the download queue store and
// the single-file downloads give them. The queue store binds these when it is made.
struct PartialShareDownloads {
    // The store's current queue; null once the store is gone.
    std::function<const DownloadQueue *()> queue;
    // Where the store keeps each job's checked tree leaves.
    std::optional<HashTreeStore> trees;
    // The default downloads folder.
    QString downloadsRoot;
    // The partial file beside the destination, named after it, the job id and the suffix.
    std::function<QString(const SingleDownloadDestination &, const QUuid &)> legacyPartialURL;
    // Where the kept leaves a peer asks for are read and checked; unset: one thread of the
    // share's own, started at the first ask.
    StartThread treeReads;
};

class PartialShare : public QObject {
    Q_OBJECT
public:
    struct Offer {
        QString url; // the partial file's path
        SingleDownloadPartialFile::Identity identity;
        qint64 size = 0;
        ByteRanges verified;
        QString name;
        QString tth;
        friend bool operator==(const Offer &, const Offer &) = default;
    };

    static inline const QString kOnKey = QStringLiteral("sharing.partial.v1");
    static constexpr int kSummaryLimit = 1000;

    PartialShare(PartialShareDownloads downloads, UserDefaults &defaults, QObject *parent = nullptr);

    bool isOn() const { return m_isOn; }
    void setOn(bool on);
    std::optional<Offer> offer(const QString &tth) const;
    // The raw tree leaves (24 bytes each) of the download offered under `tth`: those its download
    // checked and kept, and only while they still hash up to the root. Peers ask for a file's
    // leaves before its bytes, and the share has none for a file still downloading. The queue
    // is read here; the kept file is read and hashed on `treeReads`, so a slow disk never holds
    // the main thread while a peer waits (made here only when no thread can be had).
    QCoro::Task<std::optional<QByteArray>> tree(QString tth) const;
    std::vector<Offer> answerable(int limit) const;
    QString summary() const;
    qint64 served() const { return m_served; }
    qint64 bytes() const { return m_bytes; }

    // Where the download side keeps a job's partial file.
    static QString location(const SingleDownloadDestination &destination, const QUuid &jobID,
                            const QString &downloadsRoot,
                            const std::function<QString(const SingleDownloadDestination &, const QUuid &)> &legacy);

    // How long a download found without kept leaves is believed before it is looked up again
    // (its tree may be fetched and saved while its checked bytes stay the same).
    static constexpr qint64 kMissingLeavesLifetimeMs = 5'000;

signals:
    void isOnChanged();
    // A download became offered, or stopped being offered, once its kept leaves were looked up.
    void offersChanged();

private:
    struct Look {
        bool kept = false;
        qint64 checked = -1; // the download's checked bytes when last looked up; -1: never
        qint64 at = 0;       // when, on m_clock
        bool looking = false;
    };
    // Whether the job's leaves were found kept when last looked up; a lookup is started (see
    // startLooks) when that is unknown, or a "no" is stale or its checked bytes changed.
    bool keptLeaves(const DownloadQueueEntry &entry) const;
    // Starts the lookups asked for since the last start; true when they were answered before
    // it returns (run here for want of a thread), so the caller may ask again at once.
    bool startLooks() const;
    static QCoro::Task<> look(QPointer<PartialShare> self, HashTreeStore trees, StartThread reads,
                              std::vector<std::pair<QUuid, qint64>> jobs);
    void learn(const std::vector<std::pair<QUuid, qint64>> &jobs, const std::vector<bool> &kept);

    // The queued downloads of `tth` in queue order, while partial sharing is on.
    std::vector<DownloadQueueEntry> downloadsOf(const QString &tth) const;
    std::optional<Offer> offered(const DownloadQueueEntry &entry, const QString &tth) const;

    PartialShareDownloads m_downloads;
    UserDefaults &m_defaults;
    bool m_isOn = false;
    qint64 m_served = 0;
    qint64 m_bytes = 0;
    mutable QHash<QUuid, Look> m_looks;
    mutable std::vector<std::pair<QUuid, qint64>> m_toLook;
    QElapsedTimer m_clock;
};

// Opens an offered partial file and tells whether a range lies in its checked part. Works only
// on the offer and the file system, so upload connections call it from their own threads.
class PartialFileAccess {
public:
    static Result<int, ShareFileAccessError> open(const PartialShare::Offer &offer);
    static bool covers(const PartialShare::Offer &offer, qint64 start, qint64 length);
};
