#pragma once
// Keeps the finished list responsive while its pages are built: at most one build runs in the
// background, only the newest request waits, and a page is shown only when it answers the
// query asked for last. The page on show stays while a new one is built.
#include "BrindleApp/history/FinishedHistoryPage.h"
#include "BrindleApp/history/TransferHistoryStore.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class FinishedHistoryPresentation : public QObject {
    Q_OBJECT
public:
    explicit FinishedHistoryPresentation(QObject *parent = nullptr) : QObject(parent) {}
    ~FinishedHistoryPresentation() override;

    void request(FinishedTransfers entries, FinishedHistoryQuery query);
    // The same, with the entries read only as their build starts: requests that wait behind a
    // running build copy nothing, and only the newest one is ever read.
    void requestReading(std::function<FinishedTransfers()> entries, FinishedHistoryQuery query);
    // The same for the store's history, which the builds keep a copy of: each build takes only
    // the changes made since the one before (see TransferHistoryStore::changesSince), so a
    // download's end costs the main thread its one record, not a copy of the whole history.
    void requestFollowing(TransferHistoryStore *history, FinishedHistoryQuery query);
    void stop();

    const FinishedHistoryPage &page() const { return m_page; }
    bool isUpdating() const { return m_isUpdating; }
    // How many records the last build that followed a store took from it: the whole history for
    // its first build (or after a load), the changes since the build before for the others.
    qsizetype recordsTaken() const { return m_recordsTaken; }

signals:
    void pageChanged();
    void isUpdatingChanged();

private:
    struct Request {
        std::function<FinishedTransfers()> entries;
        QPointer<TransferHistoryStore> following; // instead of `entries`
        FinishedHistoryQuery query;
    };
    struct Build {
        // The entries built from; the builds' own copy of a followed store's history, which only
        // the one running build touches, and `changes` are applied to it first, on the worker.
        std::shared_ptr<FinishedTransfers> entries;
        std::vector<TransferHistoryStore::EntriesChange> changes;
        FinishedHistoryQuery query;
    };
    void queueStart();
    void startNext();
    void setUpdating(bool updating);

    FinishedHistoryPage m_page;
    bool m_isUpdating = false;
    bool m_startQueued = false;
    std::optional<FinishedHistoryQuery> m_latest;
    std::optional<Request> m_pending;
    std::shared_ptr<std::atomic<bool>> m_worker; // the running build's cancel flag
    quint64 m_generation = 0;
    // The copy of the followed store's history as of m_followedRevision, once the running build
    // (if any) has applied its changes; none before the first build or after a stop.
    std::shared_ptr<FinishedTransfers> m_followed;
    QPointer<const TransferHistoryStore> m_followedStore;
    quint64 m_followedRevision = 0;
    qsizetype m_recordsTaken = 0;
};
