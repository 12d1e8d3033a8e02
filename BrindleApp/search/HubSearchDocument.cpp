/*
 * Moves one hub search through its states and emits changed so that views can follow. A search can
 * go from queued to submitting, searching and complete: queue and begin note the request through
 * record, accept takes the first snapshot together with its connection, and install takes later
 * ones. Earlier answers stay in m_result until a new snapshot replaces them. end interrupts only a
 * search under way, while fail applies in any state.
 */
#include "BrindleApp/search/HubSearchDocument.h"

HubSearchDocument::HubSearchDocument(QUuid id, HubSearchDraft draft, QObject *parent)
    : QObject(parent), m_id(id), m_draft(std::move(draft))
{
}

void HubSearchDocument::setDraft(const HubSearchDraft &draft)
{
    m_draft = draft;
    emit changed();
}

void HubSearchDocument::setShowsInspector(bool shows)
{
    m_showsInspector = shows;
    emit changed();
}

// Does not emit changed itself: queue and begin do so once the state is set too, so listeners do
// not see a half-updated search.
void HubSearchDocument::record(const HubSearchRequest &request, const HubFavorite &source, const QUuid &connectionID)
{
    m_submittedQuery = request.query;
    // Older answers still on screen keep the connection they came from until new ones arrive.
    if (!m_result) {
        m_source = source;
        m_connectionID = connectionID;
    }
    m_error.reset();
}

void HubSearchDocument::queue(const HubSearchRequest &request, const HubFavorite &source, const QUuid &connectionID,
                              const QDateTime &until)
{
    record(request, source, connectionID);
    m_queuedUntil = until;
    m_state = State::queued;
    emit changed();
}

void HubSearchDocument::reschedule(const QDateTime &until)
{
    // An estimate that arrives after the search has left the queue is ignored.
    if (m_state != State::queued || m_queuedUntil == until)
        return;
    m_queuedUntil = until;
    emit changed();
}

void HubSearchDocument::begin(const HubSearchRequest &request, const HubFavorite &source, const QUuid &connectionID)
{
    record(request, source, connectionID);
    m_queuedUntil.reset();
    m_state = State::submitting;
    emit changed();
}

void HubSearchDocument::accept(const HubSearchSnapshot &search, const HubFavorite &source, const QUuid &connectionID)
{
    // Set without the check in record, because the answers shown from here on come from this
    // connection.
    m_source = source;
    m_connectionID = connectionID;
    m_result = search;
    m_submittedQuery = search.request.query;
    m_error.reset();
    m_state = search.phase == HubSearchSnapshot::Phase::complete ? State::complete : State::searching;
    emit changed();
}

void HubSearchDocument::install(const HubSearchSnapshot &search)
{
    bool touched = false;
    if (m_result != search) {
        m_result = search;
        touched = true;
    }
    // While submitting, the snapshot still belongs to the previous search: keep its answers
    // current but do not let it move the state of the search being sent.
    if (m_state != State::submitting) {
        const State next = search.phase == HubSearchSnapshot::Phase::complete ? State::complete : State::searching;
        if (next != m_state) {
            m_state = next;
            touched = true;
        }
    }
    if (touched)
        emit changed();
}

void HubSearchDocument::end(const std::optional<QString> &reason)
{
    // A completed or failed search keeps its state and error when the connection ends later.
    if (m_state != State::queued && m_state != State::submitting && m_state != State::searching)
        return;
    m_error = reason;
    m_queuedUntil.reset();
    m_state = State::interrupted;
    emit changed();
}

void HubSearchDocument::fail(const QString &reason)
{
    m_error = reason;
    m_queuedUntil.reset();
    m_state = State::failed;
    emit changed();
}
