/*
 * Prepares snapshots of the queue listing and turns their pages into row models. Store changes and
 * setQuery() both end in refresh(), which starts prepare() or makes the running one go round
 * again; the finished snapshot leaves through snapshotReady(). Pages take a separate path:
 * loader() hands out a function that runs rows(), and rowModel() joins a fetched row with its
 * queue entry.
 */
#include "BrindleApp/ui/queue/model/QueueStoreList.h"

#include <QCoro/QCoroFuture>
#include <QTimer>

QueueStoreList::QueueStoreList(DownloadQueueStore &store, QObject *parent) : QObject(parent), m_store(store)
{
    // The store announces a change before making it: the listing is prepared once it is made.
    connect(&store, &DownloadQueueStore::willChange, this, [this] { QTimer::singleShot(0, this, [this] { refresh(); }); });
    connect(&store, &DownloadQueueStore::restoreFinished, this, &QueueStoreList::refresh);
}

void QueueStoreList::setQuery(QueueQuery query)
{
    if (query == m_query)
        return;
    // m_query still holds the old query here, so the store hears just about the parts that differ;
    // it is replaced after the comparisons.
    if (query.search != m_query.search)
        m_store.setSearch(query.search);
    if (query.folderID != m_query.folderID)
        m_store.showFolder(query.folderID);
    if (query.sort != m_query.sort || query.ascending != m_query.ascending)
        m_store.setSort(query.sort, query.ascending);
    m_query = std::move(query);
    m_queryChanged = true;
    refresh();
}

void QueueStoreList::refresh()
{
    if (m_preparing) {
        m_again = true;
        return;
    }
    prepare(this);
}

QCoro::Task<> QueueStoreList::prepare(QPointer<QueueStoreList> self)
{
    self->m_preparing = true;
    bool changed = false;
    for (;;) {
        // Cleared before the await, so that a refresh() arriving during it is noticed afterwards.
        self->m_again = false;
        // Accumulates over the rounds: if the round that took a new query is overtaken, the
        // snapshot of the next round still reports changed contents.
        changed = std::exchange(self->m_queryChanged, false) || changed;
        const QuerySnapshot snapshot = co_await self->m_store.engine().prepare(self->m_query);
        if (!self)
            co_return;
        if (self->m_again)
            continue;
        // Cleared before the signal, so a receiver that calls refresh() starts a new preparation
        // instead of setting m_again when no loop is left to read it.
        self->m_preparing = false;
        emit self->snapshotReady(snapshot, changed);
        co_return;
    }
}

QueuePageCache::Loader QueueStoreList::loader()
{
    // Not a coroutine itself: a lambda's captures die with the function object, which may go
    // while a page is still on its way.
    return [self = QPointer<QueueStoreList>(this)](qint64 offset, QuerySnapshot snapshot) {
        return rows(self, offset, snapshot);
    };
}

QCoro::Task<QList<DownloadQueueRowModel>> QueueStoreList::rows(QPointer<QueueStoreList> self, qint64 offset,
                                                               QuerySnapshot snapshot)
{
    QList<DownloadQueueRowModel> models;
    if (!self)
        co_return models;
    const QList<QueueRow> page = co_await self->m_store.engine().page(snapshot, offset, QueuePageCache::pageSize);
    // The list may be destroyed during the await, and the store is reached through it.
    if (!self)
        co_return models;
    models.reserve(page.size());
    for (const QueueRow &row : page)
        models.append(rowModel(self->m_store, row));
    co_return models;
}

DownloadQueueRowModel QueueStoreList::rowModel(const DownloadQueueStore &store, const QueueRow &row)
{
    DownloadQueueRowModel model;
    model.id = row.id;
    model.name = row.name;
    model.folderPath = row.folderPath;
    model.size = row.size;
    model.progress = row.progress();
    model.priority = row.priority;
    model.downloaded = row.downloaded;
    const auto job = jobOf(store, row.folderPath, row.name);
    // Without a job or an entry the model keeps the values of the listing row; with an entry, its
    // priority replaces the listed one.
    if (!job)
        return model;
    model.jobID = *job;
    const auto entry = store.queue().entry(*job);
    if (!entry)
        return model;
    model.state = DownloadQueueStore::rowState(entry, store.running().contains(*job));
    model.priority = entry->priority;
    model.status = entry->statusText();
    const auto users = DownloadQueueRowModel::usersOf(entry->sources);
    model.users = users.text;
    model.usersHelp = users.help;
    model.tth = entry->job.selection.tth.base32();
    if (entry->problem)
        model.errors = *entry->problem;
    return model;
}

std::optional<QUuid> QueueStoreList::jobOf(const DownloadQueueStore &store, const QString &folderPath, const QString &name)
{
    // Folders "/a" and "/a/" with the name "b" both give "/a/b", so the lookup does not depend on
    // a trailing slash.
    return store.queue().targetHolder(folderPath.endsWith(QLatin1Char('/')) ? folderPath + name
                                                                             : folderPath + QLatin1Char('/') + name);
}
