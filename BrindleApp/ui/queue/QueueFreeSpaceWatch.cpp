/*
 * Measures the free space of the store's download folder on a timer and announces it through
 * changed(). Each reading notes the folder on the main thread, runs on a pool thread, and is
 * stored back on the main thread, so m_available needs no lock.
 */
#include "BrindleApp/ui/queue/QueueFreeSpaceWatch.h"

#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/ui/queue/model/QueueWindowTexts.h"

#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

QueueFreeSpaceWatch::QueueFreeSpaceWatch(DownloadQueueStore &store, QObject *parent)
    : QObject(parent), m_store(store), m_timer(new QTimer(this))
{
    m_timer->setInterval(30'000);
    connect(m_timer, &QTimer::timeout, this, &QueueFreeSpaceWatch::measure);
}

void QueueFreeSpaceWatch::start()
{
    m_measuredRoot.reset();
    measure();
    m_timer->start();
}

void QueueFreeSpaceWatch::stop()
{
    m_timer->stop();
}

void QueueFreeSpaceWatch::followRoot()
{
    if (m_store.downloadRoot() == m_measuredRoot)
        return;
    m_available.reset();
    measure();
}

void QueueFreeSpaceWatch::measure()
{
    const auto root = m_store.downloadRoot();
    m_measuredRoot = root;
    if (!root) {
        m_available.reset();
        emit changed();
        return;
    }
    // Reading a volume can block (a network mount): never on the main thread.
    auto *watcher = new QFutureWatcher<std::optional<qint64>>(this);
    // Connected before setFuture(), so that a reading that finishes quickly still gets its signal
    // through.
    connect(watcher, &QFutureWatcher<std::optional<qint64>>::finished, this, [this, watcher, root] {
        watcher->deleteLater();
        // A reading overtaken by a folder change is dropped; otherwise the old volume's figure
        // would stand for the new folder.
        if (m_store.downloadRoot() != root)
            return;
        m_available = watcher->result();
        emit changed();
    });
    watcher->setFuture(QtConcurrent::run([folder = *root] { return QueueWindowTexts::freeSpace(folder); }));
}
