#pragma once
// The indexed mirror of the download queue behind `QueueEngine`: one entry per queued file with
// its folder tree, per-folder totals and stable row ids, so that millions of rows can be
// filtered, sorted and paged without touching the application's queue model.
//
// Not thread-safe: `QueueEngine` owns one and runs every call on its own serial executor.
// Every full load and every change set builds its result apart and commits it at the end, so a
// failed or cancelled operation leaves the mirror exactly as it was.
#include "BrindleApp/platform/Result.h"
#include "QueueCore/EngineSummary.h"
#include "QueueCore/QuerySnapshot.h"
#include "QueueCore/QueueCancelToken.h"
#include "QueueCore/QueueCoreChange.h"
#include "QueueCore/QueueCoreDeltaError.h"
#include "QueueCore/QueueCoreRecord.h"
#include "QueueCore/QueueFolder.h"
#include "QueueCore/QueueQuery.h"
#include "QueueCore/QueueRow.h"
#include "QueueCore/QueueSnapshotError.h"
#include "QueueCore/QueueTarget.h"
#include "QueueCore/QueueTargetIndex.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

// A load of a snapshot file at a core revision fails either on the revision or on the file.
using QueueCoreSnapshotFailure = std::variant<QueueCoreDeltaError, QueueSnapshotError>;

class QueueMirror {
public:
    // Position of an entry in the entry list. Four bytes halve what sorts move around; the
    // largest mirror the application allows holds 4,000,000 entries.
    using Row = std::uint32_t;

    // Bounds that keep hostile or runaway input from exhausting memory. Only tests lower them.
    struct Limits {
        qint64 folders = 250'000;
        qint64 folderUpdates = 64'000'000;
    };

    // Longest accepted target, in UTF-8 bytes, and the most path components.
    static constexpr qint64 maximumTargetBytes = 16'384;
    static constexpr int maximumTargetDepth = 128;
    // Cancellation is polled before every item whose position is a multiple of this.
    static constexpr qint64 cancelStride = 1'024;

    explicit QueueMirror(qint64 maximumEntries);
    QueueMirror(qint64 maximumEntries, Limits limits);

    qint64 maximumEntries() const { return m_maximumEntries; }
    std::optional<qint64> coreRevision() const { return m_coreRevision; }
    qint64 revision() const { return m_revision; }

    // How many cores parallel steps may use (default: the active cores). Benchmarks compare
    // the same sort on one core with the parallel one through this.
    void setConcurrency(int cores) { m_cores = cores < 1 ? 1 : cores; }
    int concurrency() const { return m_cores; }

    // Full loads.
    Result<EngineSummary, QueueCoreDeltaError> loadCoreRecords(const QList<QueueCoreRecord> &records, qint64 revision,
                                                               const QueueCancelToken &cancel = {});
    Result<EngineSummary, QueueCoreDeltaError> replaceCoreSnapshot(const QList<QueueCoreRecord> &records, qint64 from,
                                                                   qint64 to, const QueueCancelToken &cancel = {});
    // Loads from queue snapshot files: a plain view (not a core mirror), or a core mirror at
    // the given revision (the file and its folder must not be symbolic links then).
    Result<EngineSummary, QueueSnapshotError> loadSnapshot(const QUrl &location, const QueueCancelToken &cancel = {});
    Result<EngineSummary, QueueCoreSnapshotFailure> loadCoreSnapshot(const QUrl &location, qint64 revision,
                                                                     const QueueCancelToken &cancel = {});
    QList<QueueFolder> folders() const;
    EngineSummary currentSummary() const;
    bool isReadOnly() const { return m_readOnly; }

    // Change sets.
    Result<qint64, QueueCoreDeltaError> applyCoreChanges(const QList<QueueCoreChange> &changes, qint64 from, qint64 to,
                                                         const QueueCancelToken &cancel = {});

    // Demonstration contents.
    EngineSummary loadDemo(qint64 count);
    qint64 advanceDemo();

    // Listings and pages.
    static constexpr qint64 pageLimit = 256;
    QuerySnapshot prepare(const QueueQuery &query, const QueueCancelToken &cancel = {});
    QList<QueueRow> page(const QuerySnapshot &snapshot, qint64 offset, qint64 limit) const;
    QList<QueueRow> folderFilePage(const QueueQuery &query, qint64 offset, qint64 limit,
                                   const QueueCancelToken &cancel = {});
    QList<QString> targets(const QuerySnapshot &snapshot, const QList<qint64> &indices) const;
    QSet<qint64> idsForTargets(const QList<QString> &targets) const;
    QSet<qint64> ids(const QuerySnapshot &snapshot, const QList<qint64> &indices) const;
    QList<qint64> indexes(const QuerySnapshot &snapshot, const QSet<qint64> &ids) const;
    QList<QString> targets(const QSet<qint64> &ids, const std::optional<QString> &folderID) const;
    qint64 setPriority(QueuePriority priority, const QueueTarget &target);

    // The target rule shared by loads and inserts; none when the target is acceptable.
    static std::optional<QueueCoreDeltaError> validateInsertedTarget(const QString &target, const QByteArray &utf8);
    // How many concurrent pieces a listing sort of n rows is split into with the given cores.
    static int sortChunkCount(qint64 n, int cores);
    // How many chunks the per-record work of a full load of n records runs in.
    static int loadChunkCount(qint64 n, int cores);

    // Read-only views of the internal state, for tests and diagnostics.
    bool mappingValid() const { return m_mappingValid; }
    const std::vector<Row> &snapshotIndices() const { return m_snapshotIndices; }
    qint64 deadCount() const { return m_deadCount; }
    qint64 slotCount() const { return qint64(m_entries.size()); }
    qint64 nextStableID() const { return m_nextStableID; }
    qint64 demoCursor() const { return m_demoCursor; }
    std::optional<Row> rowOfTarget(const QString &target) const;
    std::optional<qint64> idOfRow(Row row) const;
    qint64 definitionCount() const { return qint64(m_definitions.size()); }
    qint64 cachedFolderPages() const { return m_folderFilePages.size(); }

private:
    struct Entry {
        qint64 id = 0;
        qint64 size = 0;
        qint64 downloaded = 0;
        QByteArray name;   // UTF-8, last component of the target
        QByteArray folded; // folded name; shares `name`'s data when folding changes nothing
        qint32 folderIndex = 0;
        QueuePriority priority = QueuePriority::normal;
    };
    struct FolderDefinition {
        QString id;
        qint32 parentIndex = -1; // -1: a root
        QString name;
        QString path;
        QByteArray pathUtf8;
        QByteArray foldedPath;
    };
    struct Build;
    struct KeyedRow {
        std::uint64_t key;
        Row row;
    };
    struct PendingUpdate {
        Row row;
        QueuePriority priority;
        qint64 downloaded;
    };

    Result<EngineSummary, QueueSnapshotError> importSnapshot(const QUrl &location, bool rejectSymlinks,
                                                             std::optional<qint64> coreRevision,
                                                             const QueueCancelToken &cancel);
    Result<EngineSummary, QueueCoreDeltaError> rebuild(const QList<QueueCoreRecord> &records,
                                                       std::optional<qint64> coreRevision, bool validating,
                                                       std::chrono::steady_clock::time_point started,
                                                       const QueueCancelToken &cancel);
    std::optional<QueueCoreDeltaError> ensureFolder(Build &b, QByteArrayView path, qint32 &index) const;
    std::optional<QueueCoreDeltaError> addToTotals(Build &b, Row row, qint32 folder, qint64 size) const;
    void commit(Build &&b);
    void buildTree();

    std::optional<qint64> removeInPlace(const QList<QueueCoreChange> &changes, const QueueCancelToken &cancel,
                                        std::optional<QueueCoreDeltaError> &error);
    Result<qint64, QueueCoreDeltaError> applyStructuralChanges(const QList<QueueCoreChange> &changes,
                                                               const QueueCancelToken &cancel);
    void applyMappingRules(bool priorityChanged, bool downloadedChanged);

    std::vector<Row> rowsUnder(const QString &folderID) const;
    bool isCurrent(const QuerySnapshot &snapshot) const;
    QuerySnapshot activateSnapshot(std::chrono::steady_clock::time_point since);
    std::vector<Row> filtered(std::vector<Row> candidates, const QueueQuery &query) const;
    std::vector<Row> sorted(std::vector<Row> rows, QueueSort sort, bool ascending) const;
    void sortKeyed(std::vector<KeyedRow> &keyed, const std::function<bool(Row, Row)> &tieLess) const;
    void ensureNameRanks() const;
    static std::size_t targetHash(qint32 folder, QByteArrayView name);
    std::optional<Row> findTarget(QByteArrayView utf8) const;
    QByteArray targetBytes(Row row) const;
    QueueRow rowAt(Row row) const;
    QString fullTarget(Row row) const;

    std::vector<Entry> m_entries;
    std::vector<FolderDefinition> m_definitions;
    std::vector<QueueFolder> m_folderValues;
    std::vector<std::vector<Row>> m_folderRows; // parallel to the definitions: rows directly inside
    std::vector<std::vector<qint32>> m_folderChildren;
    QHash<QString, qint32> m_folderIndexByID;
    qint64 m_totalKnownBytes = 0;
    qint64 m_revision = 0;
    qint64 m_demoCursor = 0;
    std::optional<QUuid> m_snapshotID;
    qint64 m_snapshotRevision = -1;
    std::vector<Row> m_snapshotIndices;
    std::optional<QueueQuery> m_preparedQuery;
    bool m_mappingValid = false;
    QHash<QueueQuery, std::vector<Row>> m_folderFilePages;
    std::vector<Row> m_spareRows;               // reused by the next prepare
    mutable std::vector<KeyedRow> m_sortKeys;    // reused by every sort
    mutable std::vector<KeyedRow> m_sortScratch; // reused by every parallel sort
    // Every entry's place in the byte order of the folded names (equal names share a place),
    // built by the first sort after a rebuild.
    mutable std::vector<std::uint32_t> m_nameRanks;
    mutable bool m_nameRanksValid = false;
    qint64 m_folderFilePagesRevision = -1;
    bool m_readOnly = false;
    // Targets, byte-exact UTF-8: folder path -> folder, (folder, name) -> row, id -> row.
    QHash<QByteArray, qint32> m_folderByPath;
    QueueTargetIndex m_targets;
    QHash<qint64, Row> m_rowsByID;
    qint64 m_nextStableID = 0;
    std::vector<bool> m_dead;
    qint64 m_deadCount = 0;
    std::optional<qint64> m_coreRevision;
    qint64 m_maximumEntries;
    Limits m_limits;
    int m_cores;
};
