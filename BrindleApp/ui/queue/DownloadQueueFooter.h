#pragma once
// The downloads section's footer: how many files are listed and chosen, the free space of the
// downloads folder, the files a restart holds, the scheduler's storage notice, the queue's
// message and how many downloads run.
#include <QHash>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <optional>

class DownloadPreview;
class DownloadQueueScheduler;
class DownloadQueueStore;
class QLabel;

class DownloadQueueFooter : public QWidget {
public:
    explicit DownloadQueueFooter(DownloadQueueStore &store, QWidget *parent = nullptr);

    // `scheduler` and `preview` may be null: their notices are then not shown.
    void update(const QSet<QUuid> &selected, std::optional<qint64> available, DownloadQueueScheduler *scheduler,
                DownloadPreview *preview);

private:
    DownloadQueueStore &m_store;
    QHash<QString, QLabel *> m_items;
};
