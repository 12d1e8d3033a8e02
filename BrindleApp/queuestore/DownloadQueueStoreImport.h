#pragma once
// Carrying another client's queue file into the queue. A part of the queue store: the files it
// takes go into the store's queue, held as after a restart, and are journalled and shown as any
// other addition.
#include "BrindleApp/downloads/SingleDownloadPartialFile.h"
#include "BrindleApp/import/LegacyProfile.h"
#include "BrindleApp/queue/DownloadQueue.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <optional>

class DownloadQueueStore;

class DownloadQueueStoreImport {
public:
    explicit DownloadQueueStoreImport(DownloadQueueStore &store) : m_store(store) {}
    DownloadQueueStoreImport(const DownloadQueueStoreImport &) = delete;
    DownloadQueueStoreImport &operator=(const DownloadQueueStoreImport &) = delete;

    bool importing() const { return m_importing; }
    // A dry run (apply false) only counts; applying adds the files held for restart, carrying
    // begun downloads over. The reader's error leaves the queue unchanged. A file whose target
    // `carries` turns down is listed in the plan's `outside` by a dry run and left out by an
    // applying one (any thread may ask it).
    QCoro::Task<Result<LegacyProfile::Plan, LegacyProfile::Trouble>>
    importQueue(QString from, QHash<QString, QString> names, QHash<QString, QString> hubs, bool apply, bool replace,
                std::map<QString, LegacyProfile::BegunDownload> begun, std::function<bool(const QString &)> carries);
    static constexpr qsizetype importChunkBytes = 4'194'304;
    static constexpr qsizetype importYieldEvery = 500;

    struct Adopted {
        SingleDownloadPartialFile::Identity identity;
        ByteRanges done;
        qint64 bytes = 0;
    };
    // Another client's begun download of the same file, copied (never moved or followed through a
    // link) into this job's partial file, with its ranges cut to what was copied. `diskError`,
    // when given, gets the errno of a step on this side's disk that failed (0 when the other
    // file was simply no begun download of this job, or its place is taken).
    static std::optional<Adopted> adopt(const LegacyProfile::BegunDownload &begun, const SingleDownloadJob &job,
                                        const SingleDownloadDestination &destination,
                                        const QString &downloadsRoot = SingleDownloadDestination::downloadsRoot(),
                                        int *diskError = nullptr);

private:
    enum class ImportRefusal { alreadyHere, place };
    // Adds the file's entry; `copies` is told when another client's begun download of it is to be
    // copied, which happens only once the entry's row is on disk.
    Result<qint64, ImportRefusal> take(const LegacyProfile::QueuedFile &file, const LegacyProfile::BegunDownload *begun,
                                       std::vector<std::pair<QUuid, const LegacyProfile::BegunDownload *>> &copies);
    // Copies a begun download into the entry's own place on a worker and counts it there: its
    // bytes. Static: the store (and this part of it) may be gone when the copy is made.
    static QCoro::Task<qint64> copyBegun(QPointer<DownloadQueueStore> store, QUuid id, LegacyProfile::BegunDownload begun);
    void setImporting(bool on);

    DownloadQueueStore &m_store;
    bool m_importing = false;
};
