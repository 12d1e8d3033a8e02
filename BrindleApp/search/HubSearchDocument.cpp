#include "BrindleApp/search/HubSearchDocument.h"

HubSearchDocument::HubSearchDocument(QUuid id, QObject *parent) : QObject(parent), m_id(id) {}

void HubSearchDocument::record(const HubSearchRequest &request, const HubFavorite &source, const QUuid &connectionID)
{
    m_submitted = request;
    m_result.reset();
    m_generation.reset();
    m_error.reset();
    m_source = source;
    m_connectionID = connectionID;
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

void HubSearchDocument::fail(const QString &message)
{
    m_error = message;
    m_queuedUntil.reset();
    m_state = State::failed;
    emit changed();
}

void HubSearchDocument::interrupt(const QString &message)
{
    m_error = message;
    m_queuedUntil.reset();
    m_state = State::interrupted;
    emit changed();
}

void HubSearchDocument::bind(qint64 generation)
{
    m_generation = generation;
    m_state = State::searching;
    emit changed();
}

void HubSearchDocument::unbind()
{
    m_generation.reset();
    emit changed();
}

void HubSearchDocument::install(const HubSearchSnapshot &search)
{
    m_result = search;
    m_state = search.phase == HubSearchSnapshot::Phase::complete ? State::complete : State::searching;
    emit changed();
}
