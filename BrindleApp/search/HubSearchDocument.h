#pragma once
// One search on one hub connection: what was asked, where it stands, and the hub's answer so far.
// Main thread only.
#include "BrindleApp/hubs/HubFavorite.h"
#include "BrindleApp/hublink/HubSearchRequest.h"
#include "BrindleApp/hublink/HubSearchSnapshot.h"

#include <QDateTime>
#include <QObject>
#include <QUuid>

#include <optional>

class HubSearchDocument : public QObject {
    Q_OBJECT
public:
    enum class State { idle, queued, submitting, searching, complete, interrupted, failed };

    explicit HubSearchDocument(QUuid id = QUuid::createUuid(), QObject *parent = nullptr);

    QUuid id() const { return m_id; }
    State state() const { return m_state; }
    const std::optional<QDateTime> &queuedUntil() const { return m_queuedUntil; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<HubSearchRequest> &submitted() const { return m_submitted; }
    const std::optional<HubFavorite> &source() const { return m_source; }
    const std::optional<QUuid> &connectionID() const { return m_connectionID; }
    const std::optional<qint64> &generation() const { return m_generation; }
    const std::optional<HubSearchSnapshot> &result() const { return m_result; }

    // Waiting in a hub's search queue, expected to start at `until`.
    void queue(const HubSearchRequest &request, const HubFavorite &source, const QUuid &connectionID,
               const QDateTime &until);
    // A new expected start while still queued.
    void reschedule(const QDateTime &until);
    // Sent to the hub; the helper's answer binds a generation next.
    void begin(const HubSearchRequest &request, const HubFavorite &source, const QUuid &connectionID);
    void fail(const QString &message);
    // The connection ended before the search did.
    void interrupt(const QString &message);
    // The hub's search generation that answers this document.
    void bind(qint64 generation);
    // Another search took the generation this document was bound to.
    void unbind();
    // The hub's current state of this document's search.
    void install(const HubSearchSnapshot &search);

signals:
    void changed();

private:
    void record(const HubSearchRequest &request, const HubFavorite &source, const QUuid &connectionID);

    QUuid m_id;
    State m_state = State::idle;
    std::optional<QDateTime> m_queuedUntil;
    std::optional<QString> m_error;
    std::optional<HubSearchRequest> m_submitted;
    std::optional<HubFavorite> m_source;
    std::optional<QUuid> m_connectionID;
    std::optional<qint64> m_generation;
    std::optional<HubSearchSnapshot> m_result;
};
