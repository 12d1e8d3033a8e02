// Matching other users' file lists against the queue: the pending requests, the one task that
// fetches and matches them one at a time, and the two memories that keep a person's list from
// being fetched again too soon (per hub and nickname, and per person across hubs).
#include "BrindleApp/autosource/AlternateSourceSearch.h"

#include "BrindleApp/filelists/ReceivedFileLists.h"
#include "BrindleApp/foundation/TextPool.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"

#include <algorithm>

using namespace std::chrono_literals;

namespace {

using LoadResult = Result<DCFileList, FileListFailure>;

// Wraps a list already in memory in a task, so an opened list passes through the same Load
// interface as one that must be fetched.
QCoro::Task<LoadResult> handBack(DCFileList list) { co_return list; }

// Runs on its own beside the waiting loadCatalogue. The parameters are taken by value so that the
// coroutine keeps the load action, task, box and latch alive even after the waiter has given up.
QCoro::Task<> driveLoad(AlternateSourceSearch::Load load, std::shared_ptr<SourcingTask> task,
                        std::shared_ptr<std::optional<LoadResult>> box, std::shared_ptr<SourcingLatch> latch)
{
    auto loading = load(task->stopToken());
    auto result = co_await loading;
    // The box is filled before the latch is set, so a waiter woken by the latch finds the result
    // there.
    box->emplace(std::move(result));
    latch->set();
}

} // namespace

QString AlternateSourceSearch::listKey(const RemoteFileListSource &source)
{
    // The null character keeps the two parts apart: address "ab" with nickname "c" and address "a"
    // with nickname "bc" would otherwise give the same key.
    return source.address + QChar(u'\0') + source.nickname;
}

DownloadSource AlternateSourceSearch::person(const RemoteFileListSource &source) const
{
    return DownloadSource{TextPool::hubs().shared(source.address), TextPool::names().shared(source.nickname), QString()};
}

bool AlternateSourceSearch::samePerson(const RemoteFileListSource &a, const RemoteFileListSource &b) const
{
    return m_queue.isSamePerson(person(a), person(b));
}

// Walks the whole memory instead of looking up a key, because the queue's notion of the same
// person can join entries with different hubs and a plain lookup would miss them. Expired entries
// are passed over here and removed when the next person is remembered.
bool AlternateSourceSearch::recentlyMatched(const RemoteFileListSource &source) const
{
    const QDateTime now = QDateTime::currentDateTime();
    const DownloadSource who = person(source);
    for (auto it = m_matchedPeople.cbegin(); it != m_matchedPeople.cend(); ++it)
        if (it.value() > now && m_queue.isSamePerson(it.key(), who))
            return true;
    return false;
}

std::vector<std::pair<RemoteFileListSource, bool>> AlternateSourceSearch::pendingRequests() const
{
    std::vector<std::pair<RemoteFileListSource, bool>> out;
    for (const ListMatchRequest &r : m_listMatches)
        out.emplace_back(r.source, r.isRetry);
    return out;
}

void AlternateSourceSearch::matchOpenedList(const DCFileList &list, const RemoteFileListSource &source)
{
    if (!m_isOn)
        return;
    // A waiting request for this list and its hold are both dropped first; either one would make
    // considerList turn the opened list away.
    std::erase_if(m_listMatches, [&](const ListMatchRequest &r) {
        return r.source.address == source.address && r.source.nickname == source.nickname;
    });
    m_listMatchAfter.remove(listKey(source));
    considerList(source, true, [list](std::stop_token) { return handBack(list); });
}

// Admits a list to the pending requests or drops it silently. The per-hub hold comes first, then
// the per-person memory, which an opened list skips because it costs no fetch, then duplicates,
// then room. Calling it repeatedly for the same source is therefore harmless, as happens when one
// person answers several times.
void AlternateSourceSearch::considerList(const RemoteFileListSource &source, bool alreadyLoaded, Load load)
{
    if (!m_isOn)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const QString key = listKey(source);
    if (const auto after = m_listMatchAfter.constFind(key); after != m_listMatchAfter.cend() && *after > now)
        return;
    if (!alreadyLoaded && recentlyMatched(source))
        return;
    const auto sameList = [&](const ListMatchRequest &r) {
        return r.source.address == source.address && r.source.nickname == source.nickname;
    };
    if (std::any_of(m_listMatches.begin(), m_listMatches.end(), sameList))
        return;
    if (qsizetype(m_listMatches.size()) >= pendingLimit) {
        // Room is made first from a put-back request, then from a second request of one person.
        const auto retry = std::find_if(m_listMatches.begin(), m_listMatches.end(),
                                        [](const ListMatchRequest &r) { return r.isRetry; });
        // The put-back request loses its place, but the hold set by listFailed stays, so its list
        // is not asked for again until that runs out.
        if (retry != m_listMatches.end()) {
            m_listMatches.erase(retry);
        } else {
            // With no put-back request to drop, a newcomer whose person already waits through some
            // hub is not worth evicting another request for.
            if (std::any_of(m_listMatches.begin(), m_listMatches.end(),
                            [&](const ListMatchRequest &r) { return samePerson(r.source, source); }))
                return;
            bool evicted = false;
            // Looks from the newest request back for one whose person also has an earlier request,
            // and drops the later one. With people A, B, A waiting, index 2 matches index 0 and is
            // removed, so A keeps the older place. If everyone waiting is a different person, the
            // newcomer is refused.
            for (qsizetype i = qsizetype(m_listMatches.size()) - 1; i >= 1 && !evicted; --i)
                for (qsizetype j = 0; j < i; ++j)
                    if (samePerson(m_listMatches[size_t(j)].source, m_listMatches[size_t(i)].source)) {
                        // The evicted request was never tried, so its hold goes too and a later
                        // answer may bring it back.
                        m_listMatchAfter.remove(listKey(m_listMatches[size_t(i)].source));
                        m_listMatches.erase(m_listMatches.begin() + i);
                        evicted = true;
                        break;
                    }
            if (!evicted)
                return;
        }
    }
    // Expired holds are cleared only once the memory has outgrown its limit. If too many are still
    // running after that, the new list is refused rather than a live hold forgotten.
    if (m_listMatchAfter.size() > memoryLimit) {
        m_listMatchAfter.removeIf([&](const auto &entry) { return entry.value() <= now; });
        if (m_listMatchAfter.size() > memoryLimit)
            return;
    }
    // The hold starts at admission, so further answers from this source are ignored while it
    // waits. The end of the attempt replaces it: a full hold after a match, the failure hold after
    // an error.
    m_listMatchAfter.insert(key, now.addSecs(listKeyHold.count()));
    m_listMatches.push_back(ListMatchRequest{source, std::move(load), alreadyLoaded, Clock::now(), false, 0});
    startListMatches();
}

void AlternateSourceSearch::startListMatches()
{
    if (m_listMatchTask)
        return;
    // The stored task is what keeps a second loop from starting, and the loop compares itself with
    // it at its end, so it has to be set before the loop is called.
    m_listMatchTask = std::make_shared<SourcingTask>();
    listMatchLoop(QPointer<AlternateSourceSearch>(this), m_listMatchTask);
}

QCoro::Task<> AlternateSourceSearch::listMatchLoop(QPointer<AlternateSourceSearch> self, std::shared_ptr<SourcingTask> task)
{
    // Begins on a later turn of the event loop, like a task that was only scheduled here.
    auto begin = sourcingWait(task, 0ms);
    co_await begin;
    while (self && self->m_isOn && !task->isCancelled() && !self->m_listMatches.empty()) {
        auto &pending = self->m_listMatches;
        const Instant now = Clock::now();
        // These indexes stay valid because nothing is awaited between collecting them and removing
        // the chosen request.
        std::vector<qsizetype> ready;
        for (qsizetype i = 0; i < qsizetype(pending.size()); ++i)
            if (pending[size_t(i)].readyAt <= now)
                ready.push_back(i);
        if (ready.empty()) {
            Instant earliest = pending.front().readyAt;
            for (const ListMatchRequest &r : pending)
                earliest = std::min(earliest, r.readyAt);
            // The sleep is capped at one second because a new request does not wake it. If the
            // only request is a retry due in 30 seconds, a fresh one added now is still noticed
            // within about a second. Rounding up keeps the loop from waking just before the due
            // time and finding nothing ready.
            auto waiting = sourcingWait(task, std::min<Duration>(std::chrono::ceil<Duration>(earliest - now), 1000ms));
            co_await waiting;
            continue;
        }
        std::vector<qsizetype> candidates;
        for (qsizetype i : ready)
            if (!pending[size_t(i)].isRetry)
                candidates.push_back(i);
        // Put-back requests get a turn only when no fresh one is ready.
        if (candidates.empty())
            candidates = ready;
        // Takes the oldest candidate from someone other than the last person handled, so that one
        // person with several hubs is not asked twice in a row. If the candidates are all that
        // same person, the first one stands.
        qsizetype chosen = candidates.front();
        if (self->m_lastListPerson)
            for (qsizetype i : candidates)
                if (!self->m_queue.isSamePerson(self->person(pending[size_t(i)].source), *self->m_lastListPerson)) {
                    chosen = i;
                    break;
                }
        // Taken out before the waits below, during which considerList may add to or evict from the
        // pending requests and shift their positions.
        ListMatchRequest request = std::move(pending[size_t(chosen)]);
        pending.erase(pending.begin() + chosen);
        // Checked again because the same person may have been matched through another hub while
        // this request waited.
        if (!request.alreadyLoaded && self->recentlyMatched(request.source))
            continue;
        self->m_lastListPerson = self->person(request.source);
        qCInfo(lcAlternateSources, "list=start retry=%s pending=%ld", request.isRetry ? "true" : "false",
               long(self->m_listMatches.size()));

        // The loader gets its own copy of the request; this one is kept so that listFailed can put
        // it back.
        auto loading = loadCatalogue(request, self->m_policy, task);
        auto loaded = co_await loading;
        if (!self)
            co_return;
        if (!loaded) {
            self->listFailed(std::move(request), loaded.error(), task->isCancelled());
            continue;
        }
        if (task->isCancelled()) {
            self->listFailed(std::move(request), FileListFailure::cancelled(), true);
            continue;
        }
        if (!self->m_isOn)
            break;
        if (!self->m_scheduler)
            break; // the queue's scheduler is gone: the application is ending
        // The reference points into the result held by this coroutine, so the list stays alive
        // throughout the matching.
        const DCFileList &list = loaded.value();
        auto matching = self->m_scheduler->match(list, request.source, false);
        const QueueListMatch match = co_await matching;
        if (!self)
            co_return;
        if (task->isCancelled()) {
            self->listFailed(std::move(request), FileListFailure::cancelled(), true);
            continue;
        }
        const QDateTime at = QDateTime::currentDateTime();
        // Renews the hold from the moment of the match, since waiting and fetching may have used
        // up much of the one set at admission.
        self->m_listMatchAfter.insert(listKey(request.source), at.addSecs(listKeyHold.count()));
        // Only a whole share that held a queued file tells that this person has been looked at
        // everywhere; a part of a share, or a list that matched nothing, leaves other hubs open.
        if (!match.matched.isEmpty() && ReceivedFileLists::isComplete(list)) {
            self->m_matchedPeople.removeIf([&](const auto &entry) { return entry.value() <= at; });
            // When the memory is full of unexpired people, this one is not remembered, and the
            // only cost is that the list may be fetched again through another hub.
            if (self->m_matchedPeople.size() < memoryLimit)
                self->m_matchedPeople.insert(self->person(request.source), at.addSecs(listKeyHold.count()));
        }
        qCInfo(lcAlternateSources, "list=matched nodes=%ld matches=%ld added=%ld full=%ld", long(list.nodeCount()),
               long(match.matched.size()), long(match.added.size()), long(match.full));
    }
    if (!self)
        co_return;
    // Only the loop's own task is cleared; a newer one stored in its place must stay, or a second
    // loop could start beside it. The check below then picks up requests left behind, for instance
    // by a cancelled loop.
    if (self->m_listMatchTask == task)
        self->m_listMatchTask.reset();
    if (self->m_isOn && !self->m_listMatches.empty())
        self->startListMatches();
}

// Gives the list or the reason there is none. An opened list is handed over without a time limit;
// a fetch races against one that grows with the timeouts this request has already had.
QCoro::Task<Result<DCFileList, FileListFailure>> AlternateSourceSearch::loadCatalogue(ListMatchRequest request,
                                                                                     Policy policy,
                                                                                     std::shared_ptr<SourcingTask> task)
{
    if (request.alreadyLoaded) {
        auto loading = request.load(task->stopToken());
        auto loaded = co_await loading;
        co_return loaded;
    }
    auto latch = std::make_shared<SourcingLatch>();
    auto box = std::make_shared<std::optional<LoadResult>>();
    // The fetch has a stop handle of its own, so running out of time ends this one fetch without
    // cancelling the loop that goes on to the next request.
    auto fetch = std::make_shared<SourcingTask>();
    driveLoad(request.load, fetch, box, latch);
    // The limit doubles with each earlier timeout, up to four times: a listTimeout of 20 seconds
    // gives 20, 40 and then 80. The clamp keeps the shift within range.
    const Duration limit = std::max<Duration>(policy.listTimeout, 10ms) * (qint64(1) << std::clamp(request.timeouts, 0, 2));
    auto race = sourcingWait(task, limit, latch);
    co_await race;
    // The box is looked at before the cause of the wake-up, so a list that arrived just as time
    // ran out is still used.
    if (box->has_value())
        co_return std::move(**box);
    // Lost the race, or the matching task was cancelled: the fetch stops at once either way.
    fetch->cancel();
    if (task->isCancelled())
        co_return LoadResult::failure(FileListFailure::cancelled());
    co_return LoadResult::failure(PeerFileListError::Kind::timeout);
}

// Reduces a failure to one word, which goes to the log and also decides in retryable whether the
// request is put back.
QString AlternateSourceSearch::reason(const FileListFailure &failure)
{
    if (const auto *hub = failure.as<HubFileListError>()) {
        switch (hub->kind()) {
        case HubFileListError::Kind::busy: return QStringLiteral("busy");
        case HubFileListError::Kind::sourceDisconnected: return QStringLiteral("hub-disconnected");
        case HubFileListError::Kind::noOffer: return QStringLiteral("no-offer");
        case HubFileListError::Kind::refused:
        case HubFileListError::Kind::invalidOffer: return QStringLiteral("failed");
        }
    }
    if (const auto *peer = failure.as<PeerFileListError>()) {
        switch (peer->kind()) {
        case PeerFileListError::Kind::queued:
        case PeerFileListError::Kind::noSlots: return QStringLiteral("no-slot");
        case PeerFileListError::Kind::connectionFailed:
        case PeerFileListError::Kind::truncated:
        case PeerFileListError::Kind::timeout: return QStringLiteral("connection");
        default: return QStringLiteral("failed");
        }
    }
    if (failure.as<FileListCancelled>())
        return QStringLiteral("cancelled");
    return QStringLiteral("failed");
}

// Compares the exact words made by reason, so a word changed there must be changed here too. For
// example, a truncated transfer reads as "connection" and is tried again, while an invalid offer
// reads as "failed" and is not.
bool AlternateSourceSearch::retryable(const QString &reason)
{
    return reason == QStringLiteral("busy") || reason == QStringLiteral("hub-disconnected")
           || reason == QStringLiteral("no-offer") || reason == QStringLiteral("no-slot")
           || reason == QStringLiteral("connection");
}

void AlternateSourceSearch::listFailed(ListMatchRequest request, const FileListFailure &failure, bool cancelled)
{
    const QString word = reason(failure);
    qCInfo(lcAlternateSources, "list=failed reason=%s", qUtf8Printable(word));
    // The hold keeps considerList from admitting the same list while it is put back or given up.
    // The retry itself is not stopped by it, because it is appended directly below.
    m_listMatchAfter.insert(listKey(request.source), QDateTime::currentDateTime().addSecs(failedListHold.count()));
    // A retry takes only a free place and evicts nobody. Nothing is put back after a cancellation
    // or once sourcing is switched off.
    if (!m_isOn || cancelled || qsizetype(m_listMatches.size()) > pendingLimit - 1 || !retryable(word))
        return;
    request.isRetry = true;
    // Only a timeout lengthens the next attempt's limit; with the other failures, more time would
    // not have been the remedy.
    if (const auto *peer = failure.as<PeerFileListError>(); peer && peer->kind() == PeerFileListError::Kind::timeout)
        request.timeouts = std::min(request.timeouts + 1, 2);
    request.readyAt = Clock::now() + std::max<Duration>(m_policy.listRetry, 10ms);
    // No loop needs starting here, because the caller is the running loop and sees the request on
    // its next pass.
    m_listMatches.push_back(std::move(request));
    qCInfo(lcAlternateSources, "list=deferred pending=%ld", long(m_listMatches.size()));
}
