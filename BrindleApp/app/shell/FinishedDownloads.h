#pragma once
// Enters every download the scheduler completes into the transfer history (which then tells and
// logs it). The time spent is the queue entry's own count, read while the download runs, since
// a completed entry leaves the queue before the scheduler reports its end.
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>

class DownloadQueueScheduler;
class DownloadQueueStore;
class TransferHistoryStore;
struct SingleDownloadJob;
struct DownloadSource;

class FinishedDownloads : public QObject {
    Q_OBJECT
public:
    FinishedDownloads(DownloadQueueStore &queue, DownloadQueueScheduler &scheduler, TransferHistoryStore &history,
                      QObject *parent = nullptr);

    void ended(const QUuid &id, const SingleDownloadJob &job, const QList<DownloadSource> &servedBy);

private:
    void note();

    QPointer<DownloadQueueStore> m_queue;
    QPointer<TransferHistoryStore> m_history;
    QHash<QUuid, double> m_elapsed;
};
