#include "BrindleApp/app/shell/FinishedDownloads.h"

#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"

#include <QDateTime>
#include <QFileInfo>

FinishedDownloads::FinishedDownloads(DownloadQueueStore &queue, DownloadQueueScheduler &scheduler,
                                     TransferHistoryStore &history, QObject *parent)
    : QObject(parent), m_queue(&queue), m_history(&history)
{
    connect(&queue, &DownloadQueueStore::willChange, this, &FinishedDownloads::note);
    connect(&scheduler, &DownloadQueueScheduler::downloadEnded, this, &FinishedDownloads::ended);
}

void FinishedDownloads::note()
{
    if (!m_queue)
        return;
    for (const QUuid &id : m_queue->running()) {
        if (const std::optional<DownloadQueueEntry> entry = m_queue->queue().entry(id))
            m_elapsed.insert(id, entry->elapsed);
    }
}

void FinishedDownloads::ended(const QUuid &id, const SingleDownloadJob &job, const QList<DownloadSource> &servedBy)
{
    const double elapsed = m_elapsed.take(id);
    if (!m_history || job.state.kind() != SingleDownloadState::Kind::completed || !job.destination)
        return;
    const QString file = job.destination->path();
    // Everyone whose bytes are in the file; the chosen person when the run cannot tell.
    QList<FinishedTransfer::User> users;
    for (const DownloadSource &served : servedBy)
        users.append({served.nickname, served.hubAddress});
    const RemoteFileListSource &source = job.selection.source;
    if (users.isEmpty() && !source.nickname.isEmpty())
        users.append({source.nickname, source.address});
    m_history->recordDownload(QFileInfo(file).fileName(), file, job.selection.size, users, elapsed, job.selection.tth.base32(),
                              double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
}
