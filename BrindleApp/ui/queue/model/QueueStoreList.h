#pragma once
// The queue list as the downloads section pages it: the section's query (search, folder, order)
// prepared on the store's queue engine, a new snapshot after every change the store announces,
// and the rows of a page joined with their queue entries.
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/ui/queue/model/QueuePageCache.h"
#include "QueueCore/QueueQuery.h"

#include <QObject>
#include <QPointer>

class QueueStoreList : public QObject {
    Q_OBJECT
public:
    explicit QueueStoreList(DownloadQueueStore &store, QObject *parent = nullptr);

    DownloadQueueStore &store() const { return m_store; }
    const QueueQuery &query() const { return m_query; }
    // Changes the query, tells the store (so its own projection follows) and prepares anew.
    void setQuery(QueueQuery query);
    // Prepares a snapshot of the current query now (coalesced with one already asked for).
    void refresh();

    // The loader a QueuePageCache pages with.
    QueuePageCache::Loader loader();
    // One row of a page with what the queue knows of its job: status, people, TTH, errors.
    static DownloadQueueRowModel rowModel(const DownloadQueueStore &store, const QueueRow &row);
    // The queued job of a listed file, found by its target path.
    static std::optional<QUuid> jobOf(const DownloadQueueStore &store, const QString &folderPath, const QString &name);

signals:
    // A new snapshot of the list; `contentsChanged` when it is a new listing, not a new count.
    void snapshotReady(QuerySnapshot snapshot, bool contentsChanged);

private:
    static QCoro::Task<> prepare(QPointer<QueueStoreList> self);
    static QCoro::Task<QList<DownloadQueueRowModel>> rows(QPointer<QueueStoreList> self, qint64 offset,
                                                          QuerySnapshot snapshot);

    DownloadQueueStore &m_store;
    QueueQuery m_query;
    bool m_queryChanged = true;
    bool m_preparing = false;
    bool m_again = false;
};
