#pragma once
// One search on one hub connection: the form it came from, where it stands and the hub's answers
// so far. The user's selection among the answers belongs to the search document that shows them
// (SearchDocument). It only records what the hub's store and workspace tell it. Main thread
// only; `changed` follows every change of what it shows.
#include "BrindleApp/hublink/HubFavorite.h"
#include "BrindleApp/hublink/HubSearchRequest.h"
#include "BrindleApp/hublink/HubSearchSnapshot.h"
#include "BrindleApp/search/HubSearchDraft.h"

#include <QDateTime>
#include <QObject>
#include <QUuid>

#include <optional>

class HubSearchDocument : public QObject {
    Q_OBJECT
public:
    enum class State { idle, queued, submitting, searching, complete, interrupted, failed };

    explicit HubSearchDocument(QUuid id = QUuid::createUuid(), HubSearchDraft draft = {}, QObject *parent = nullptr);

    QUuid id() const { return m_id; }
    const HubSearchDraft &draft() const { return m_draft; }
    void setDraft(const HubSearchDraft &draft);
    bool showsInspector() const { return m_showsInspector; }
    void setShowsInspector(bool shows);
    State state() const { return m_state; }
    const std::optional<QDateTime> &queuedUntil() const { return m_queuedUntil; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &submittedQuery() const { return m_submittedQuery; }
    const std::optional<HubFavorite> &source() const { return m_source; }
    const std::optional<QUuid> &connectionID() const { return m_connectionID; }
    const std::optional<HubSearchSnapshot> &result() const { return m_result; }

    // Waiting in the hub's search queue, expected to be sent at `until`.
    void queue(const HubSearchRequest &request, const HubFavorite &source, const QUuid &connectionID,
               const QDateTime &until);
    // A new estimate while still queued.
    void reschedule(const QDateTime &until);
    // The search command goes out now.
    void begin(const HubSearchRequest &request, const HubFavorite &source, const QUuid &connectionID);
    // The helper's first snapshot of the new search (from the workspace only).
    void accept(const HubSearchSnapshot &search, const HubFavorite &source, const QUuid &connectionID);
    // A later snapshot of the same search (from the workspace only).
    void install(const HubSearchSnapshot &search);
    // The connection ended or another search took over; only a running search is interrupted.
    void end(const std::optional<QString> &reason);
    void fail(const QString &reason);

signals:
    void changed();

private:
    void record(const HubSearchRequest &request, const HubFavorite &source, const QUuid &connectionID);

    QUuid m_id;
    HubSearchDraft m_draft;
    bool m_showsInspector = false;
    std::optional<HubSearchSnapshot> m_result;
    State m_state = State::idle;
    std::optional<QString> m_error;
    std::optional<HubFavorite> m_source;
    std::optional<QUuid> m_connectionID;
    std::optional<QDateTime> m_queuedUntil;
    std::optional<QString> m_submittedQuery;
};
