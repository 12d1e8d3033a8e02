#pragma once
// The queue list and the folder outline: the queue engine's mirror kept in step with the queue,
// the visible page, its rows and the selection carried across passes, and the tree of folders as
// the engine last gave it. A part of the queue store: it reads the store's queue and hands its
// changes to the store's engine. Its passes are coroutines that hold the store weakly, so a
// store deleted while one waits on the engine is noticed and nothing of it is touched.
#include "BrindleApp/queue/DownloadQueueRowModel.h"
#include "QueueCore/QueueCoreChange.h"
#include "QueueCore/QueueCoreRecord.h"
#include "QueueCore/QueueFolder.h"
#include "QueueCore/QueueRow.h"
#include "QueueCore/QueueSort.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>

class DownloadQueueStore;

class DownloadQueueStoreProjection {
public:
    explicit DownloadQueueStoreProjection(DownloadQueueStore &store) : m_store(store) {}
    DownloadQueueStoreProjection(const DownloadQueueStoreProjection &) = delete;
    DownloadQueueStoreProjection &operator=(const DownloadQueueStoreProjection &) = delete;

    // --- the list
    const QList<DownloadQueueRowModel> &rows() const { return m_rows; }
    const QList<QueueRow> &page() const { return m_page; }
    // The job of each row of the page, by row id.
    const QHash<qint64, QUuid> &rowJobs() const { return m_rowJobs; }
    qint64 totalCount() const { return m_totalCount; }
    int revision() const { return m_revision; }
    qint64 engineRevision() const { return m_engineRevision; }
    const QSet<qint64> &selectedRowIDs() const { return m_selectedRowIDs; }
    void setSelectedRowIDs(QSet<qint64> ids);
    // Drops the page's selection without announcing it (the caller has).
    void clearSelectedRowIDs() { m_selectedRowIDs.clear(); }
    // After removing these jobs, the row at `index` of the page is selected unless one of them
    // is still shown.
    void focusAfterRemoval(qsizetype index, QSet<QUuid> jobs) { m_pendingFocus = std::make_pair(index, std::move(jobs)); }
    bool isProjecting() const { return m_projecting; }
    qint64 pageIndex() const { return m_pageIndex; }
    const QString &search() const { return m_search; }
    const std::optional<QString> &folderFilter() const { return m_folderFilter; }
    QueueSort sort() const { return m_sort; }
    bool ascending() const { return m_ascending; }

    void setListWatchers(int count);
    void setSearch(const QString &text);
    void setFolderFilter(const std::optional<QString> &folder);
    void setSort(QueueSort sort, bool ascending);
    void setPageIndex(qint64 index);
    void project(bool forceQuery);
    // Opening a folder: the list shows only it, from its first page.
    void showFolder(const std::optional<QString> &folder);
    // Resolves once no projection pass is running or requested.
    QCoro::Task<> projectionSettled();

    // --- the folder outline
    void setFolderWatchers(int count);
    // The top folders, and the folders below each folder, as the engine last gave them.
    const QList<QueueFolder> &folderRoots() const { return m_folderRoots; }
    QList<QueueFolder> folderChildren(const QString &folder) const { return m_folderContents.value(folder); }
    qint64 folderTreeVersion() const { return m_folderTreeVersion; }
    bool foldersStale() const { return m_foldersStale; }
    // One page of the files lying directly in a folder.
    QCoro::Task<QList<QueueRow>> outlineFiles(QString folder, QueueSort sort, bool ascending, qint64 offset);

private:
    // The continuous list and its selection read the list's query and page and ask for passes.
    friend class DownloadQueueStoreSelection;

    static QCoro::Task<> projectionLoop(QPointer<DownloadQueueStore> self);
    QCoro::Task<> applyProjection(bool forceQuery);
    // Both take their arguments by reference: the pass awaits them at once, and keeps the only
    // copies so that it can free them away from the main thread.
    QCoro::Task<QList<QueueCoreChange>> changeList(const QSet<QString> &touched, const QSet<QString> &gone);
    QCoro::Task<> remember(const QList<QueueCoreChange> &changes);
    QList<DownloadQueueRowModel> models() const;
    void refreshFolders();
    static QCoro::Task<> folderLoop(QPointer<DownloadQueueStore> self);
    void failedChangeSet(const QSet<QString> &touched, const QSet<QString> &gone, const QString &text);

    DownloadQueueStore &m_store;

    // Projection state.
    qint64 m_engineRevision = 0;
    QHash<QString, QueueCoreRecord> m_lastRecordByTarget;
    // Paths taken out of the engine with one set to come back with the next (held again by a file
    // of another size).
    QSet<QString> m_heldBack;
    QList<QueueRow> m_page;
    QHash<qint64, QUuid> m_rowJobs;
    QList<DownloadQueueRowModel> m_rows;
    QSet<qint64> m_selectedRowIDs;
    qint64 m_totalCount = 0;
    int m_revision = 0;
    bool m_projecting = false;
    bool m_projectionDirty = false;
    bool m_projectionForceQuery = false;
    int m_listWatchers = 0;
    QString m_search;
    std::optional<QString> m_folderFilter;
    QueueSort m_sort = QueueSort::name;
    bool m_ascending = true;
    qint64 m_pageIndex = 0;
    std::optional<std::pair<qsizetype, QSet<QUuid>>> m_pendingFocus;

    // Folder outline state.
    int m_folderWatchers = 0;
    bool m_foldersStale = true;
    bool m_folderTask = false;
    qint64 m_folderTreeVersion = 0;
    QList<QueueFolder> m_folderRoots;
    QHash<QString, QList<QueueFolder>> m_folderContents;
};
