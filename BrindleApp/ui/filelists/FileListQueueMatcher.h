#pragma once
// The file-list browser's "compare with the queue": the shown list goes to the download
// scheduler, which makes the list's owner a source of every queued file the list holds. Progress
// and the final summary go to the list's status line; a comparison that cannot finish (the
// scheduler went away, or this matcher did) ends with the stopped text, never left running.
#include "BrindleApp/remotelists/SavedFileListStore.h"

#include <QPointer>

#include <memory>

class DownloadQueueScheduler;

class FileListQueueMatcher : public QueueMatcher {
public:
    explicit FileListQueueMatcher(DownloadQueueScheduler *scheduler);
    ~FileListQueueMatcher() override;

    void matchQueue(const DCFileList &list, const RemoteFileListSource &owner,
                    std::function<void(const QString &status, bool finished)> report) override;

    // "Сравниваем с очередью: 40% · Совпадений: 3"
    static QString progress(qint64 examined, qint64 total, qint64 matched);

private:
    struct Running;
    QPointer<DownloadQueueScheduler> m_scheduler;
    std::shared_ptr<Running> m_running;
};
