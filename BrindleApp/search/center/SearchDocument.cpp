/*
 * Merges the answers of several per-hub searches and works out whether more are to be expected.
 * start() clears the previous run, sets the answer window and watches the legs; a leg's change
 * goes through scheduleRefresh() to refresh(), which feeds unread answers to handle(), reports new
 * sources and ends in updatePhase(). m_taken holds how far each leg has been read, so repeated
 * refreshes do not count an answer twice. updatePhase() sets a timer that leads back to refresh(),
 * because a phase can end without any leg changing.
 */
#include "BrindleApp/search/center/SearchDocument.h"

#include "AppLocalization/L10n.h"

namespace {
// Added to each phase timer so that it wakes just past the boundary; waking a moment early would
// find the old phase still in force.
constexpr qint64 timerSlackMs = 20;
}

SearchDocument::SearchDocument(QUuid id, HubSearchDraft draft, SearchScope scope, Timing timing,
                               std::shared_ptr<SearchClock> clock, QObject *parent)
    : QObject(parent), m_id(id), m_draft(std::move(draft)), m_scope(std::move(scope)), m_timing(timing),
      m_clock(std::move(clock))
{
}

SearchDocument::~SearchDocument()
{
    stopObserving();
}

void SearchDocument::setDraft(const HubSearchDraft &draft)
{
    m_draft = draft;
    emit changed();
}

void SearchDocument::setScope(const SearchScope &scope)
{
    m_scope = scope;
    emit changed();
}

void SearchDocument::setSelection(const QSet<QString> &selection)
{
    m_selection = selection;
    emit changed();
}

void SearchDocument::setSortOrder(const std::vector<SortComparator> &order)
{
    m_sortOrder = order;
    emit changed();
}

void SearchDocument::setShowsInspector(bool shows)
{
    m_showsInspector = shows;
    emit changed();
}

void SearchDocument::setMagnet(std::optional<MagnetLink> magnet)
{
    m_magnet = std::move(magnet);
    emit changed();
}

void SearchDocument::raiseRevision()
{
    ++m_revision;
    emit changed();
}

std::vector<SearchDocument::Leg> SearchDocument::takeLegs()
{
    // A moved-from vector has no guaranteed content, so it is cleared explicitly before listeners
    // look at the legs.
    std::vector<Leg> legs = std::move(m_legs);
    m_legs.clear();
    emit changed();
    return legs;
}

QString SearchDocument::title() const
{
    // The magnet's file name comes first, then the query last sent, not the draft being edited.
    if (m_magnet) {
        if (const auto name = m_magnet->fileName())
            return *name;
    }
    if (m_request)
        return m_request->query;
    return L10n::tr(ru("Новый поиск"));
}

void SearchDocument::start(const HubSearchRequest &request, std::vector<Leg> legs)
{
    stopObserving();
    m_request = request;
    m_legs = std::move(legs);
    // The revision rises only if groups really disappear; a first run has nothing for the views to
    // rebuild.
    const bool hadGroups = !m_results.groups.empty();
    m_results = SearchResultGroups();
    if (hadGroups)
        ++m_revision;
    // Reading positions, answering hubs and selection belong to the old run's answers. The source
    // target stays, and handle() applies it only if the new query is the same root.
    m_taken.clear();
    m_answeringHubs.clear();
    m_selection.clear();
    m_scrollMemory = std::make_shared<ScrollMemory>();
    m_lastAnswer.reset();

    const QDateTime now = m_clock->wallNow();
    m_startedAt = now;
    // The window opens when the last hub queue lets the search go.
    QDateTime latest = now;
    for (const Leg &leg : m_legs) {
        if (const auto &until = leg.document->queuedUntil(); until && *until > latest)
            latest = *until;
    }
    // With the default 20 s for answers and the slowest queue releasing in 5 s, the window is 5000
    // + 20000 = 25000 ms. The shown end uses the wall clock, the phase uses the monotonic one, so
    // a clock change cannot stretch the window.
    const qint64 windowMs = std::max<qint64>(0, now.msecsTo(latest)) + qint64(m_timing.answers.count());
    m_estimatedEnd = now.addMSecs(windowMs);
    m_endInstant = m_clock->monotonicMs() + windowMs;

    if (m_legs.empty()) {
        m_error = L10n::tr(ru("Нет подключённых хабов, куда можно отправить запрос."));
    } else {
        m_error.reset();
        for (const Leg &leg : m_legs) {
            m_legChanges.insert(leg.id(), connect(leg.document.get(), &HubSearchDocument::changed, this,
                                                  &SearchDocument::scheduleRefresh));
        }
    }
    emit changed();
    // Legs may have moved on or gathered answers before they were connected, so they are read once
    // now; this also sets the first phase.
    refresh();
}

void SearchDocument::stopObserving()
{
    for (const auto &connection : std::as_const(m_legChanges))
        disconnect(connection);
    m_legChanges.clear();
    m_phaseTimer.reset();
}

void SearchDocument::scheduleRefresh()
{
    // A burst of leg changes shares one refresh: the first change sets the delay and later ones do
    // not extend it.
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    const QPointer<SearchDocument> self(this);
    m_refreshTask = m_clock->schedule(m_timing.refresh.count(), [self] {
        if (!self)
            return;
        self->m_refreshPending = false;
        self->refresh();
    });
}

// Narrows a root search to one file size once an answer matches a queued file. Groups are rebuilt
// from the sources with that root and size, and selected rows that no longer exist are dropped.
// m_taken is untouched, so discarded answers are not read again.
void SearchDocument::lockOn(const HubSearchResult &result)
{
    const QString &root = m_request->query;
    m_sourceTarget = SourceTarget{root, result.size};
    std::vector<SearchSource> kept;
    for (const SearchGroup &group : m_results.groups) {
        for (const SearchSource &s : group.sources) {
            if (s.result.tth == root && s.result.size == result.size && !s.result.isDirectory)
                kept.push_back(s);
        }
    }
    m_results = SearchResultGroups();
    m_answeringHubs.clear();
    for (const SearchSource &s : kept) {
        m_answeringHubs.insert(s.hub.connectionID);
        m_results.add(s.result, s.hub, s.userShare);
    }
    QSet<QString> selection;
    for (const QString &row : std::as_const(m_selection)) {
        if (m_results.source(row))
            selection.insert(row);
    }
    m_selection = selection;
}

void SearchDocument::handle(const HubSearchResult &r, const Leg &leg, bool &changed, std::vector<SearchSource> &fresh)
{
    if (m_request && m_request->filter.type == HubSearchFileType::tth) {
        if (r.isDirectory || !r.tth || *r.tth != m_request->query)
            return;
        // A target kept from another root does not count, so the first matching answer for this
        // root fixes the size.
        if ((!m_sourceTarget || m_sourceTarget->root != m_request->query) && matchesQueuedFile &&
            matchesQueuedFile(r)) {
            lockOn(r);
            changed = true;
        }
    }
    if (m_sourceTarget && m_request && m_request->query == m_sourceTarget->root) {
        if (r.isDirectory || !r.tth || *r.tth != m_sourceTarget->root || r.size != m_sourceTarget->size)
            return;
    }
    std::optional<qint64> share;
    if (leg.store) {
        const auto &users = leg.store->users().directory().users;
        if (const auto user = users.constFind(r.nick); user != users.constEnd())
            share = user->share;
    }
    // An answer the groups do not accept counts for nothing: no answering hub, no new revision, no
    // source offered.
    if (!m_results.add(r, leg.hub, share))
        return;
    m_answeringHubs.insert(leg.hub.connectionID);
    changed = true;
    // The user's own answers are shown but never offered as download sources.
    if (leg.store && r.nick == leg.store->activeNickname())
        return;
    fresh.push_back({SearchSource::identity(leg.hub, r), r, leg.hub, std::nullopt, std::nullopt});
}

void SearchDocument::refresh()
{
    // The callbacks below may change m_legs; the copy keeps the loop valid and its shared pointers
    // keep the per-hub searches alive.
    const std::vector<Leg> legs = m_legs;
    Progress next;
    next.total = int(legs.size());
    bool changedGroups = false;
    std::vector<SearchSource> fresh;
    for (const Leg &leg : legs) {
        const HubSearchDocument &d = *leg.document;
        switch (d.state()) {
        case HubSearchDocument::State::idle:
        case HubSearchDocument::State::queued:
        case HubSearchDocument::State::submitting: ++next.waiting; break;
        case HubSearchDocument::State::searching:
        case HubSearchDocument::State::complete: ++next.sent; break;
        case HubSearchDocument::State::interrupted:
        // A leg that ended badly still counts as sent if it has a result, and as lost only without
        // one.
        case HubSearchDocument::State::failed: ++(d.result() ? next.sent : next.lost); break;
        }
        if (!d.result())
            continue;
        const HubSearchResults &answers = d.result()->results;
        // With 40 answers read and 55 present, only indexes 40 to 54 are handled.
        const qsizetype from = m_taken.value(d.id(), 0);
        if (from >= answers.size())
            continue;
        for (qsizetype i = from; i < answers.size(); ++i)
            handle(answers.at(i), leg, changedGroups, fresh);
        m_taken.insert(d.id(), answers.size());
    }
    // Receivers get the new sources of all legs in one batch, after the groups already contain
    // them.
    if (!fresh.empty()) {
        if (onQueueSources)
            onQueueSources(fresh);
        if (onSources)
            onSources(fresh);
    }
    bool announce = false;
    if (changedGroups) {
        m_lastAnswer = m_clock->monotonicMs();
        ++m_revision;
        announce = true;
    }
    // Counts hubs, not answers: a hub that sent fifty answers adds one.
    next.answered = int(m_answeringHubs.size());
    if (next != m_progress) {
        m_progress = next;
        announce = true;
    }
    if (announce)
        emit changed();
    updatePhase();
}

void SearchDocument::updatePhase()
{
    const qint64 now = m_clock->monotonicMs();
    std::optional<qint64> wake;
    Phase next;
    if (!m_request) {
        next = Phase::idle;
    } else if (m_legs.empty()) {
        // An open window does not matter without legs, as nobody is left to answer.
        next = Phase::failed;
    } else if (m_progress.waiting > 0 || (m_endInstant && now < *m_endInstant)) {
        // A leg still waiting holds this phase even past the window; no wake-up is set then,
        // because that leg's own change brings the next refresh.
        next = Phase::searching;
        if (m_endInstant && now < *m_endInstant)
            wake = *m_endInstant;
    } else if (!m_lastAnswer) {
        next = Phase::finished;
    } else if (now - *m_lastAnswer < qint64(m_timing.quiet.count())) {
        next = Phase::arriving;
        // With the default 30 s of quiet, an answer read at 100000 ms and a check at 110000 ms
        // give a wake-up at 130000 ms, so the timer runs for 20020 ms. Each later answer moves it
        // on.
        wake = *m_lastAnswer + qint64(m_timing.quiet.count());
    } else {
        next = Phase::finished;
    }
    if (next != m_phase) {
        m_phase = next;
        emit changed();
    }
    // The old timer goes on every pass, so at most one is pending, even when this runs from that
    // timer's own callback.
    m_phaseTimer.reset();
    if (wake && next != Phase::finished && next != Phase::failed) {
        const QPointer<SearchDocument> self(this);
        m_phaseTimer = m_clock->schedule(*wake + timerSlackMs - now, [self] {
            if (self)
                self->refresh();
        });
    }
}
