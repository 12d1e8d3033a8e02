#pragma once
// The continuous queue list: its pages, its selection held as jobs (so it survives every new
// snapshot), revealing one job, and the folder rows shown above the files. A part of the queue
// store: it pages the store's engine and follows each pass of the list projection, which carries
// the selection over. Its coroutines hold the store weakly, so a store deleted while one waits on
// the engine is noticed and nothing of it is touched.
#include "BrindleApp/queue/DownloadQueueRowModel.h"
#include "QueueCore/QuerySnapshot.h"
#include "QueueCore/QueueFolder.h"
#include "QueueCore/QueueRow.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <optional>

class DownloadQueueStore;

class DownloadQueueStoreSelection {
public:
    explicit DownloadQueueStoreSelection(DownloadQueueStore &store) : m_store(store) {}
    DownloadQueueStoreSelection(const DownloadQueueStoreSelection &) = delete;
    DownloadQueueStoreSelection &operator=(const DownloadQueueStoreSelection &) = delete;

    bool preparingList() const { return m_preparingList; }
    bool listUpdating() const { return m_listUpdating; }
    bool resolvingSelection() const { return m_resolvingSelection; }
    qint64 listGeneration() const { return m_listGeneration; }
    // Positions, in the current snapshot, of the rows selected in the continuous table (ascending).
    const QList<qint64> &listSelection() const { return m_listSelection; }
    const QSet<QUuid> &continuousJobs() const { return m_continuousJobs; }
    bool continuousList() const { return m_continuousList; }
    // The queue table exists: from now on the list is the continuous one.
    void useContinuousList();
    const std::optional<QuerySnapshot> &listSnapshot() const { return m_listSnapshot; }
    qint64 listRevealVersion() const { return m_listRevealVersion; }
    std::optional<qint64> listRevealIndex() const { return m_listRevealIndex; }
    // One page of the continuous list; empty for a snapshot no longer shown, or while a new one
    // is on its way.
    QCoro::Task<QList<DownloadQueueRowModel>> listRows(qint64 offset, QuerySnapshot snapshot);
    void selectListRows(QList<qint64> positions);
    void selectLoadedListRows(QList<qint64> positions, const QList<DownloadQueueRowModel> &rows);
    void selectOutlineFiles(const QSet<QUuid> &jobs);
    void reveal(const QUuid &job);
    // The folder rows shown above the files of the list.
    QList<QueueFolder> childFolders() const;
    // The download a listed file row stands for, if it is still queued.
    std::optional<QUuid> jobOf(const QueueRow &row) const;

private:
    // Each pass of the list marks the list as updating, carries the selection over and follows
    // the new snapshot here.
    friend class DownloadQueueStoreProjection;

    static QCoro::Task<> resolveSelection(QPointer<DownloadQueueStore> self, QuerySnapshot snapshot,
                                          QList<qint64> positions, QUuid token);
    QCoro::Task<> refreshContinuousList(QuerySnapshot snapshot);
    QUuid newSelectionRequest();
    QHash<qint64, QUuid> jobsOfRows(const QList<QueueRow> &rows) const;

    DownloadQueueStore &m_store;
    bool m_preparingList = false;
    bool m_listUpdating = false;
    bool m_resolvingSelection = false;
    bool m_selectionTaskRunning = false;
    bool m_continuousList = false;
    bool m_selectionFromOutline = false;
    bool m_revealRequested = false;
    qint64 m_listGeneration = 0;
    qint64 m_listRevealVersion = 0;
    std::optional<qint64> m_listRevealIndex;
    QList<qint64> m_listSelection;
    QSet<QUuid> m_continuousJobs;
    QUuid m_selectionRequest = QUuid::createUuid();
    std::optional<QuerySnapshot> m_listSnapshot;
};
