/*
 * Adapts the search responder to the feed the sharing views read, copying its log and counters at
 * each call and storing neither. The responder is not owned and may be destroyed first.
 */
#include "BrindleApp/ui/sharing/model/ResponderSearchFeed.h"

#include "BrindleApp/uploads/search/ShareSearchResponder.h"

ResponderSearchFeed::ResponderSearchFeed(ShareSearchResponder &responder, QObject *parent)
    : SearchSpyFeed(parent)
    , m_responder(&responder)
{
    connect(&responder, &ShareSearchResponder::changed, this, &SearchSpyFeed::changed);
    // A responder that goes first leaves an empty log behind, and the views must hear of it.
    connect(&responder, &QObject::destroyed, this, &SearchSpyFeed::changed);
}

QList<SeenSearch> ResponderSearchFeed::seen() const
{
    QList<SeenSearch> out;
    // Qt clears the QPointer before destroyed() is emitted, so a view that reads the log in answer
    // to that signal already gets an empty list.
    if (!m_responder)
        return out;
    out.reserve(qsizetype(m_responder->seen().size()));
    for (const ShareSearchResponder::Seen &s : m_responder->seen())
        out.append({int(s.id), s.at, s.hub, s.nickname, s.terms, s.tth, s.isPassive, s.answers});
    return out;
}

SearchCounters ResponderSearchFeed::counters() const
{
    if (!m_responder)
        return {};
    // The order must match the fields of SearchCounters: all are qint64, so a swap would compile
    // unnoticed.
    return {m_responder->received(), m_responder->answered(), m_responder->receivedByRoot(),
            m_responder->answeredByRoot(), m_responder->refused()};
}

void ResponderSearchFeed::clearSeen()
{
    if (m_responder)
        m_responder->clearSeen();
}
