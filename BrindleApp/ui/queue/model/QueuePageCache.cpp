/*
 * Serves list rows by position out of a hash of pages and turns a miss into an asynchronous load.
 * item() looks through cached() and otherwise calls requestPage(), which queues load() on the
 * event loop; load() stores the rows and emits pageArrived(). The generation number and a cancel
 * flag shared with the running load tie that load to the snapshot it was started for, so reset()
 * can disown it without waiting.
 */
#include "BrindleApp/ui/queue/model/QueuePageCache.h"

#include <QPointer>

QueuePageCache::QueuePageCache(Loader loader, QObject *parent) : QObject(parent), m_loader(std::move(loader)) {}

QueuePageCache::~QueuePageCache()
{
    for (const auto &flag : std::as_const(m_tasks))
        *flag = true;
}

void QueuePageCache::reset(std::optional<QuerySnapshot> snapshot, bool contentsChanged)
{
    ++m_generation;
    for (const auto &flag : std::as_const(m_tasks))
        *flag = true;
    m_tasks.clear();
    m_snapshot = std::move(snapshot);
    if (contentsChanged) {
        m_cache.clear();
        m_order.clear();
    }
}

const DownloadQueueRowModel *QueuePageCache::cached(qint64 position) const
{
    if (position < 0)
        return nullptr;
    // Position 700 is row 188 of page 2. A page shorter than pageSize fails the size check instead
    // of being read past its end.
    const auto page = m_cache.constFind(position / pageSize);
    if (page == m_cache.constEnd() || page->size() <= position % pageSize)
        return nullptr;
    return &(*page)[qsizetype(position % pageSize)];
}

const DownloadQueueRowModel *QueuePageCache::item(qint64 position)
{
    if (const auto *row = cached(position))
        return row;
    if (position >= 0)
        requestPage(position / pageSize);
    return nullptr;
}

void QueuePageCache::requestPage(qint64 page)
{
    // At the load limit a request is dropped, not queued, so the row has to be asked for again
    // later.
    if (page < 0 || m_tasks.contains(page) || m_tasks.size() >= maximumLoads || !m_snapshot)
        return;
    auto cancelled = std::make_shared<bool>(false);
    m_tasks.insert(page, cancelled);
    // Rows are asked for while a view paints: the load starts from the event loop, so a page
    // that happens to be ready at once never arrives in the middle of the view's own work.
    QMetaObject::invokeMethod(
        this,
        [this, page, generation = m_generation, snapshot = *m_snapshot, cancelled = std::move(cancelled)]() mutable {
            if (!*cancelled)
                load(this, page, generation, snapshot, std::move(cancelled));
        },
        Qt::QueuedConnection);
}

QCoro::Task<> QueuePageCache::load(QPointer<QueuePageCache> self, qint64 page, quint64 generation,
                                   QuerySnapshot snapshot, std::shared_ptr<bool> cancelled)
{
    const QList<DownloadQueueRowModel> rows = co_await self->m_loader(page * pageSize, snapshot);
    // After a reset() the same page may be loading again, so a stale load leaves m_tasks alone:
    // the entry there can belong to its successor.
    if (!self || *cancelled || self->m_generation != generation)
        co_return;
    self->m_tasks.remove(page);
    if (rows.isEmpty())
        co_return;
    self->m_cache.insert(page, rows);
    // A page that arrives again counts as the newest.
    self->m_order.removeAll(page);
    self->m_order.append(page);
    while (self->m_order.size() > maximumPages)
        self->m_cache.remove(self->m_order.takeFirst());
    emit self->pageArrived(page, rows.size());
}
