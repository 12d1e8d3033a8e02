/*
 * Writes a completed download into the transfer history and answers whether the record is on disk.
 * The recorder holds the history weakly and credits the users who served the bytes.
 */
#include "BrindleApp/app/shell/FinishedDownloads.h"

#include "BrindleApp/history/TransferHistoryStore.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>

DownloadQueueStore::FinishedRecorder FinishedDownloads::recorder(TransferHistoryStore &history)
{
    return [store = QPointer<TransferHistoryStore>(&history)](const DownloadQueueStore::FinishedDownload &finished) {
        const SingleDownloadJob &job = finished.job;
        if (!store)
            return false;
        // Nothing to record counts as done, so this answers true; false comes from a history that
        // is gone or a failed flush.
        if (job.state.kind() != SingleDownloadState::Kind::completed || !job.destination)
            return true;
        const QString file = job.destination->path();
        // Everyone whose bytes are in the file; the chosen person when the run cannot tell.
        QList<FinishedTransfer::User> users;
        for (const DownloadSource &served : finished.servedBy)
            users.append({served.nickname, served.hubAddress});
        const RemoteFileListSource &source = job.selection.source;
        if (users.isEmpty() && !source.nickname.isEmpty())
            users.append({source.nickname, source.address});
        // The time goes in as seconds with a fraction: 1,500 ms becomes 1.5.
        store->recordDownload(QFileInfo(file).fileName(), file, job.selection.size, users, finished.elapsed,
                              job.selection.tth.base32(), double(QDateTime::currentMSecsSinceEpoch()) / 1000.0, job.id);
        return store->flush();
    };
}
