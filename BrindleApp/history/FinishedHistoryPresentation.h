#pragma once
// Keeps the finished list responsive while its pages are built: at most one build runs in the
// background, only the newest request waits, and a page is shown only when it answers the
// query asked for last. The page on show stays while a new one is built.
#include "BrindleApp/history/FinishedHistoryPage.h"

#include <QObject>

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
    void stop();

    const FinishedHistoryPage &page() const { return m_page; }
    bool isUpdating() const { return m_isUpdating; }

signals:
    void pageChanged();
    void isUpdatingChanged();

private:
    struct Request {
        std::function<FinishedTransfers()> entries;
        FinishedHistoryQuery query;
    };
    struct Build {
        FinishedTransfers entries;
        FinishedHistoryQuery query;
    };
    void startNext();
    void setUpdating(bool updating);

    FinishedHistoryPage m_page;
    bool m_isUpdating = false;
    bool m_startQueued = false;
    std::optional<FinishedHistoryQuery> m_latest;
    std::optional<Request> m_pending;
    std::shared_ptr<std::atomic<bool>> m_worker; // the running build's cancel flag
    quint64 m_generation = 0;
};
