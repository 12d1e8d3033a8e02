#pragma once
// Keeps the footer's lines current without redrawing for every change: the stores' change
// announcements start at most one refresh per second, which reads the newest state one turn (or
// the rest of the second) later; a language switch re-localizes at once.
#include "BrindleApp/search/center/SearchClock.h"
#include "BrindleApp/workspace/WorkspaceActivity.h"

#include <QObject>

#include <functional>
#include <memory>

class WorkspaceActivityModel : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 refreshIntervalMs = 1000;
    using Read = std::function<WorkspaceActivity()>;

    // `startedAtMs` is the session's start on the clock's monotonic scale (the history store's
    // when there is one, so a new footer keeps counting from the same instant).
    WorkspaceActivityModel(Read read, std::shared_ptr<SearchClock> clock, std::optional<qint64> startedAtMs = {},
                           QObject *parent = nullptr);

    const WorkspaceActivityLines &lines() const { return m_lines; }
    qint64 sessionStartedAtMs() const { return m_startedAtMs; }
    // The running-time line at this moment.
    QString sessionText() const;
    bool isPending() const { return m_pending; }

    // Called for every change announcement of a watched store.
    void changing();

signals:
    void linesChanged();

private:
    void updateLines();

    Read m_read;
    std::shared_ptr<SearchClock> m_clock;
    qint64 m_startedAtMs;
    qint64 m_lastReadMs;
    bool m_pending = false;
    std::shared_ptr<void> m_timer;
    WorkspaceActivityLines m_lines;
};
