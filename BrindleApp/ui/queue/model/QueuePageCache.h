#pragma once
// The rows of the queue list, fetched a page of 256 at a time from one query snapshot. At most
// eight pages are kept (the oldest arrival goes first) and at most eight loads run at once; a
// row whose page is missing asks for it and reads as not loaded until the page arrives. A new
// generation drops every load in flight; pages of unchanged contents stay shown meanwhile.
#include "BrindleApp/queue/DownloadQueueRowModel.h"
#include "QueueCore/QuerySnapshot.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QueuePageCache : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 pageSize = 256;
    static constexpr int maximumLoads = 8;
    static constexpr int maximumPages = 8;

    // Up to 256 rows of `snapshot` from `offset`; empty when the snapshot is no longer current.
    using Loader = std::function<QCoro::Task<QList<DownloadQueueRowModel>>(qint64 offset, QuerySnapshot snapshot)>;

    explicit QueuePageCache(Loader loader, QObject *parent = nullptr);
    ~QueuePageCache() override;

    // A new list state. Running loads are dropped; `contentsChanged` also forgets the pages.
    void reset(std::optional<QuerySnapshot> snapshot, bool contentsChanged);
    const std::optional<QuerySnapshot> &snapshot() const { return m_snapshot; }
    qint64 count() const { return m_snapshot ? m_snapshot->count : 0; }

    // The row at a list position, or nothing (its page is then asked for).
    const DownloadQueueRowModel *item(qint64 position);
    const DownloadQueueRowModel *cached(qint64 position) const;
    void requestPage(qint64 page);

    int loadsRunning() const { return int(m_tasks.size()); }
    bool isLoading(qint64 page) const { return m_tasks.contains(page); }
    // Cached page numbers in order of arrival, the newest last.
    const QList<qint64> &order() const { return m_order; }

signals:
    // `count` rows of `page` arrived.
    void pageArrived(qint64 page, qint64 count);

private:
    static QCoro::Task<> load(QPointer<QueuePageCache> self, qint64 page, quint64 generation,
                              QuerySnapshot snapshot, std::shared_ptr<bool> cancelled);

    Loader m_loader;
    std::optional<QuerySnapshot> m_snapshot;
    quint64 m_generation = 0;
    QHash<qint64, std::shared_ptr<bool>> m_tasks;
    QHash<qint64, QList<DownloadQueueRowModel>> m_cache;
    QList<qint64> m_order;
};
