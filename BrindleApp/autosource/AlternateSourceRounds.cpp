// One search round: which queued file to search, the search by its TTH on every connected hub,
// reading the answers for a bounded time, and handing the answering people to the queue as
// sources and to list matching.
#include "BrindleApp/autosource/AlternateSourceSearch.h"

#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"
#include "BrindleApp/search/HubSearchDraft.h"

#include <QCoro/QCoroTimer>
#include <QRandomGenerator>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

QString fileOf(const DownloadQueueEntry &entry)
{
    return entry.job.destination ? entry.job.destination->fileName : entry.job.selection.remoteName;
}

bool done(HubSearchDocument::State state)
{
    using S = HubSearchDocument::State;
    return state == S::complete || state == S::failed || state == S::interrupted;
}

} // namespace

// Tells whether a search may be spent on this entry now. Besides finished, held and troubled
// entries it leaves out recently searched targets; roundBody empties that memory when it leaves
// nothing to pick.
bool AlternateSourceSearch::eligible(const DownloadQueueEntry &entry) const
{
    const auto kind = entry.job.state.kind();
    using K = SingleDownloadState::Kind;
    return kind != K::failed && kind != K::completed && kind != K::cancelled && !entry.held && !entry.restartHold
           && !entry.problem && !m_recent.contains(entry.target);
}

bool AlternateSourceSearch::downloading(const QUuid &job) const
{
    // The store publishes what runs; the scheduler's own record covers a store not told yet.
    if (!m_queue.activeSources().value(job).isEmpty())
        return true;
    return m_scheduler && !m_scheduler->activeSources().value(job).isEmpty();
}

// Walks the queue once around from the random offset and picks by need. An entry that is not
// downloading and has no people wins at once; next comes the first one not downloading that has
// some people, and last a downloading one with fewer than the policy's number of sources.
QCoro::Task<std::optional<DownloadQueueEntry>> AlternateSourceSearch::candidate(std::shared_ptr<SourcingTask> task)
{
    QPointer<AlternateSourceSearch> self(this);
    const qsizetype n = qsizetype(m_queue.queue().sequence().size());
    if (n == 0)
        co_return std::nullopt;
    const qsizetype start = m_scanOffset % n;
    std::optional<QUuid> idle, busy;
    for (qsizetype step = 0; step < n; ++step) {
        // Hands the main thread back at regular steps so that a long queue does not block it. This
        // object may be gone afterwards, so self is tested before any member is touched.
        if (step % scanStep == 0) {
            co_await QCoro::sleepFor(0ms);
            if (!self || (task && task->isCancelled()))
                co_return std::nullopt;
        }
        // The queue may have shrunk while the main thread was given away.
        const auto &sequence = m_queue.queue().sequence();
        if (sequence.empty())
            break;
        // The second remainder guards against a queue that shrank during a pause. With n at 10,
        // start 8 and step 5 the position is 3; if only 3 entries remain, it becomes 0 instead of
        // running past the end.
        const QUuid id = sequence[size_t((start + step) % n % qsizetype(sequence.size()))];
        const auto entry = m_queue.queue().entry(id);
        if (!entry || !eligible(*entry))
            continue;
        const qint64 count = people(*entry);
        if (downloading(id)) {
            if (count < m_policy.sources && !busy)
                busy = id;
        } else if (count == 0) {
            co_return entry;
        } else if (!idle) {
            idle = id;
        }
        // After the first stretch, an idle entry with some people is good enough. Until then the
        // walk goes on past it, in case an entry with no people turns up.
        if (step >= scanStep - 1 && idle && step + 1 < n)
            break;
    }
    for (const auto &slot : {idle, busy}) {
        if (!slot)
            continue;
        // The choice was noted before later pauses, so the entry is read again: it may have left
        // the queue, become ineligible, or started downloading with enough sources.
        const auto entry = m_queue.queue().entry(*slot);
        if (!entry || !eligible(*entry))
            continue;
        if (downloading(*slot) && people(*entry) >= m_policy.sources)
            continue;
        co_return entry;
    }
    co_return std::nullopt;
}

// Moves the target to the newest end and forgets the oldest beyond the limit, which is never more
// than the queue's length, or one for an empty queue. With a memory of 100 and 3 queued files,
// only the last 3 targets are kept.
void AlternateSourceSearch::remember(const QString &target)
{
    m_recent.removeAll(target);
    m_recent.append(target);
    const qsizetype limit = std::min<qint64>(m_policy.memory, std::max<qint64>(1, m_queue.queue().count()));
    while (m_recent.size() > limit)
        m_recent.removeFirst();
}

// Lets one round run at a time and gives nothing if sourcing is off or a round is already running.
// The flag is cleared here rather than in roundBody, so that each of the body's early returns is
// covered.
QCoro::Task<std::optional<AlternateSourceSearch::Outcome>> AlternateSourceSearch::round(std::shared_ptr<SourcingTask> task)
{
    if (!m_isOn || m_roundRunning)
        co_return std::nullopt;
    QPointer<AlternateSourceSearch> self(this);
    m_roundRunning = true;
    auto body = roundBody(task);
    auto outcome = co_await body;
    if (self)
        m_roundRunning = false;
    co_return outcome;
}

QCoro::Task<std::optional<AlternateSourceSearch::Outcome>> AlternateSourceSearch::roundBody(std::shared_ptr<SourcingTask> task)
{
    QPointer<AlternateSourceSearch> self(this);
    const auto cancelled = [&] { return !self || (task && task->isCancelled()); };

    // A random start spreads the rounds over the queue instead of favouring the entries at its
    // front.
    if (const qsizetype n = qsizetype(m_queue.queue().sequence().size()); n > 0)
        m_scanOffset = qsizetype(QRandomGenerator::system()->bounded(quint64(n)));
    auto first = candidate(task);
    auto picked = co_await first;
    if (cancelled() || !m_isOn)
        co_return std::nullopt;
    if (!picked) {
        // Nothing was found, perhaps only because the recent targets were left out, so they are
        // forgotten and the walk is made once more. With a single queued file this is what lets it
        // be searched round after round.
        m_recent.clear();
        auto second = candidate(task);
        picked = co_await second;
        if (cancelled() || !m_isOn || !picked)
            co_return std::nullopt;
    }
    // A copy, because the queue may change or lose this entry during the waits below.
    const DownloadQueueEntry entry = *picked;
    remember(entry.target);
    setSearching(entry.job.id);

    HubSearchDraft draft;
    draft.query = entry.job.selection.tth.base32();
    draft.type = HubSearchFileType::tth;
    const auto request = draft.request();
    if (!request) {
        setSearching(std::nullopt);
        co_return std::nullopt;
    }

    std::vector<Search> searches;
    for (const auto &hub : m_hubs->connectedStores()) {
        const auto address = hub->address();
        if (!hub->isConnected() || !address)
            continue;
        auto document = hub->openSearch(draft);
        if (!document)
            continue;
        if (!hub->queueSearch(*request, document.value()->id())) {
            // Closed at once, because finish closes only the documents that made it into the
            // searches, and an abandoned one would keep its place in the hub's limited workspace.
            hub->closeSearch(document.value()->id());
            continue;
        }
        searches.push_back(Search{hub, document.value(), *address});
    }

    RoundState state;
    state.tth = draft.query;
    state.size = entry.job.selection.size;
    state.job = entry.job.id;
    if (searches.empty()) {
        // With no hub to ask, the round still publishes an outcome with zero counts, and the
        // target stays remembered as searched.
        m_last = Outcome{QDateTime::currentDateTime(), fileOf(entry), 0, 0, 0};
        emit lastChanged();
        setSearching(std::nullopt);
        co_return std::optional<Outcome>(m_last); // a copy: returning a member would move it away
    }
    qCInfo(lcAlternateSources, "search=start hubs=%ld pendingLists=%ld", long(searches.size()), long(m_listMatches.size()));

    // Answers are awaited until the latest estimated start of a search still waiting in its hub's
    // queue, plus the collecting time and the patience for slow hubs.
    QDateTime latest;
    for (const Search &s : searches)
        if (const auto &until = s.document->queuedUntil(); until && (!latest.isValid() || *until > latest))
            latest = *until;
    const qint64 wait = latest.isValid() ? std::max<qint64>(0, QDateTime::currentDateTime().msecsTo(latest)) : 0;
    // Fixed once for the whole round. If the latest queued search starts in 12 seconds, collecting
    // takes 5 and patience is 3, reading stops after 20 seconds; with nothing waiting in a hub
    // queue it stops after 8.
    const Instant deadline = Clock::now() + Duration(wait) + m_policy.collect + m_policy.patience;

    while (true) {
        // Reading comes before the end test, so answers that arrived during the last pause are
        // still counted before finish closes the documents.
        for (const Search &s : searches)
            readAnswers(s, state);
        const bool allDone = std::all_of(searches.begin(), searches.end(),
                                         [](const Search &s) { return done(s.document->state()); });
        if (allDone || Clock::now() >= deadline)
            break;
        auto pause = sourcingWait(task, poll);
        co_await pause;
        if (!self)
            co_return std::nullopt;
        // A cancelled round leaves the loop instead of returning, so finish still closes its
        // searches and the answers read so far are reported.
        if (task && task->isCancelled())
            break;
    }
    m_last = finish(searches, fileOf(entry), state);
    emit lastChanged();
    setSearching(std::nullopt);
    co_return std::optional<Outcome>(m_last);
}

// Handles only the answers added since the last call, using the count kept per document: with 40
// seen before and 55 now, it reads indexes 40 to 54.
void AlternateSourceSearch::readAnswers(const Search &search, RoundState &state)
{
    const auto &result = search.document->result();
    if (!result)
        return;
    const HubSearchResults &results = result->results;
    const qsizetype seen = state.read.value(search.document->id(), 0);
    if (results.size() <= seen)
        return;
    state.read.insert(search.document->id(), results.size());
    const QString own = search.hub->ownNickname();
    std::vector<DownloadSource> batch;
    for (qsizetype i = seen; i < results.size(); ++i) {
        const HubSearchResult &answer = results.at(i);
        // The round vouches for sources of one exact file, so an answer must carry the same TTH
        // and the same size and must not be a directory.
        if (!answer.tth || *answer.tth != state.tth || answer.size != state.size || answer.isDirectory)
            continue;
        if (answer.nick == own)
            continue;
        // Counts matching answers, not people: a second answer from the same person raises it
        // although the batch takes that source once.
        ++state.found;
        SearchSource found;
        found.result = answer;
        found.hub.address = search.address;
        const DownloadSource source = DownloadQueueScheduler::searchSource(found);
        // Removes repeats within this batch only; the same person answering on another hub or in a
        // later read comes in a separate batch.
        if (std::none_of(batch.begin(), batch.end(), [&](const DownloadSource &b) { return b == source; }))
            batch.push_back(source);
        const auto list = RemoteFileListSource::stored(search.address, answer.nick, search.hub->connectionID());
        if (!list)
            continue;
        // Done before the check that the searched entry still exists, because a person's list is
        // matched against the queue as a whole and may help other files.
        considerList(*list, false, fetchAction(*list));
    }
    // The file may have finished or been removed while answers were awaited, and then there is no
    // entry to add the sources to.
    if (batch.empty() || !m_queue.queue().entry(state.job))
        return;
    // The store hands them to its scheduler, which also takes over rests already known for those
    // people and clears their unavailable marks.
    state.added += m_queue.addSources(batch, state.job);
}

// Closes the documents of the round, so it must come after the last readAnswers, which still reads
// results from them.
AlternateSourceSearch::Outcome AlternateSourceSearch::finish(const std::vector<Search> &searches, const QString &file,
                                                             const RoundState &state)
{
    for (const Search &s : searches)
        s.hub->closeSearch(s.document->id());
    qCInfo(lcAlternateSources, "search=complete hubs=%ld answers=%ld added=%ld", long(searches.size()), long(state.found),
           long(state.added));
    return Outcome{QDateTime::currentDateTime(), file, qint64(searches.size()), state.found, state.added};
}
