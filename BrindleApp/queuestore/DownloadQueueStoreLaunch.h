#pragma once
// The store's life around its queue: the download left behind by the older single-download
// journal, the meet of awaited people that follows hub and pool changes, dropping a person as a
// source, and the transfer history's index of files downloaded before. A part of the queue
// store: it edits the queue through the store, so every change is journalled and shown as any
// other edit is.
#include "BrindleApp/downloads/SingleDownloadJob.h"
#include "BrindleApp/downloads/SingleDownloadJournal.h"
#include "BrindleApp/history/CompletedDownloadIndex.h"
#include "BrindleApp/queue/DownloadQueue.h"
#include "BrindleApp/queue/DownloadSource.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DownloadQueueStore;

class DownloadQueueStoreLaunch {
public:
    using SourceAdder = std::function<int(const std::vector<DownloadSource> &, const QUuid &)>;

    // The meet timer is set up here, as the store is built, and runs the meet on the store's thread.
    DownloadQueueStoreLaunch(DownloadQueueStore &store, std::optional<SingleDownloadJournal> legacy,
                             std::function<void()> meetAwaitedPeople, std::chrono::milliseconds meetDelay);
    DownloadQueueStoreLaunch(const DownloadQueueStoreLaunch &) = delete;
    DownloadQueueStoreLaunch &operator=(const DownloadQueueStoreLaunch &) = delete;

    void sourcesMayHaveChanged();
    QueuePersonRemoval removeEverywhere(const QString &nickname);
    void removePerson(const std::vector<DownloadSource> &sources, const QUuid &job);
    bool meetPending() const { return m_meetPending; }
    void attachHistory(std::shared_ptr<CompletedDownloadIndex> completed);
    void adoptLegacy();
    // Deletes the old journal once the row of the download it became is written.
    QCoro::Task<> clearOnceSaved(SingleDownloadJournal legacy, QUuid id);
    // Nothing when the file may be added; the refusal when it was downloaded before or the
    // history cannot tell.
    std::optional<DownloadQueueError> downloadedBefore(const SingleDownloadJob &job) const;
    // The files among `asked` that were downloaded before, found in one read of the history;
    // nothing when it cannot tell, and each file is then asked about alone.
    std::optional<QSet<CompletedDownloadIndex::Identity>>
    downloadedAmong(const QSet<CompletedDownloadIndex::Identity> &asked) const;
    // The scheduler's way of adding sources while it is attached, else nothing.
    const SourceAdder &sourceAdder() const { return m_sourceAdder; }

private:
    void meet();

    DownloadQueueStore &m_store;
    std::optional<SingleDownloadJournal> m_legacy;
    std::function<void()> m_meetAwaitedPeople;
    QTimer m_meetTimer;
    bool m_meetPending = false;
    bool m_hasHistory = false;
    std::shared_ptr<CompletedDownloadIndex> m_completed;

    // The scheduler's way of adding sources, installed while it is attached.
    SourceAdder m_sourceAdder;

    // The download scheduler installs its source adder and, when none was given, the meet of
    // awaited people.
    friend class DownloadQueueScheduler;
};
