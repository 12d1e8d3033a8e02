// More sources for queued files: received file lists, search answers, and people who were
// awaited by nickname (or by another client's identifier) turning up on a hub.
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"

#include "BrindleApp/filelists/SourceChecks.h"
#include "BrindleApp/foundation/NextTurnYield.h"
#include "BrindleApp/foundation/RemotePath.h"
#include "BrindleApp/foundation/TextPool.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/search/center/SearchDocument.h"

#include <QCoro/QCoroTimer>

using namespace std::chrono_literals;

// --- merging

std::optional<DownloadSource> DownloadQueueScheduler::replacementSource(const DownloadQueueEntry &entry,
                                                                        const DownloadSource &fresh)
{
    // Picks the source that may give up its place to the fresh one, or nothing when none
    // qualifies. The queue gets this through chooser() when sources are added.
    const auto &sources = entry.sources;
    // True when nobody among the entry's sources is the person behind the fresh one. That widens
    // the choice: a newcomer may displace a surplus source of somebody else, while a known person
    // may displace only one of their own.
    const bool newPerson = std::none_of(sources.begin(), sources.end(),
                                        [&](const DownloadSource &s) { return m_store->isSamePerson(s, fresh); });
    const Instant at = now();
    const DownloadSource own = selectionSource(entry.job);
    const auto active = m_active.value(entry.id());
    const auto health = m_health.value(entry.id());
    std::optional<DownloadSource> choice;
    qsizetype choiceCount = 0;
    // The walk runs backwards and the comparison below is strict, so the latest source of the
    // person with the most sources wins. With sources A, A, B, B from a newcomer's view, the last
    // B is taken with a count of 2, and A's equal count does not replace it.
    for (auto it = sources.rbegin(); it != sources.rend(); ++it) {
        const DownloadSource &s = *it;
        // The source selected for the job and those active for it stay, since replacing one would
        // pull it from under a transfer.
        if (s == own || active.contains(s))
            continue;
        const qsizetype count = std::count_if(sources.begin(), sources.end(),
                                              [&](const DownloadSource &o) { return m_store->isSamePerson(o, s); });
        // A person's last remaining source is not given up, so a replacement cannot remove
        // somebody from the entry altogether.
        if (count < 2)
            continue;
        bool eligible = newPerson;
        // Fresh comes from a person already listed. Their old source yields only if it cannot
        // serve now: it is resting, its person is resting, or it cannot be reached. A working
        // source is kept.
        if (!eligible && m_store->isSamePerson(s, fresh)) {
            const auto h = health.constFind(s);
            bool resting = h != health.constEnd() && h->retryAt && *h->retryAt > at;
            if (!resting) {
                const auto rest = m_rest.constFind(DownloadPerson{s.hubAddress, s.nickname});
                resting = rest != m_rest.constEnd() && rest->retryAt && *rest->retryAt > at;
            }
            // The random identifier serves this check alone; the live form is used just to ask
            // whether it is connected.
            const auto live = s.live(QUuid::createUuid());
            const bool unusable = !live || !m_store->isConnected(live.value()) || !m_store->isReachable(s);
            eligible = resting || unusable;
        }
        if (eligible && (!choice || count > choiceCount)) {
            choice = s;
            choiceCount = count;
        }
    }
    return choice;
}

std::function<std::optional<DownloadSource>(const DownloadQueueEntry &, const DownloadSource &)>
DownloadQueueScheduler::chooser()
{
    // The callable holds a plain pointer to the scheduler, so it must not be kept beyond the
    // scheduler's life. Here it is passed straight into the queue's addSources.
    return [this](const DownloadQueueEntry &entry, const DownloadSource &fresh) {
        return replacementSource(entry, fresh);
    };
}

void DownloadQueueScheduler::inheritPeerRest(const DownloadSource &source)
{
    // Rest is stored per hub and nickname. This copies a longer rest from the same person's record
    // on another hub, so that meeting them elsewhere does not cut the wait short.
    const DownloadPerson person{source.hubAddress, source.nickname};
    const Instant at = now();
    const auto current = m_rest.constFind(person);
    std::optional<SourceHealth> candidate;
    if (current != m_rest.constEnd())
        candidate = *current;
    for (auto it = m_rest.constBegin(); it != m_rest.constEnd(); ++it) {
        const SourceHealth &h = it.value();
        if (it.key().nickname != source.nickname || !h.acrossHubs || !h.retryAt || *h.retryAt <= at)
            continue;
        // The bar rises with each accepted record, so the latest retry time wins. If this person
        // rests for 30 more seconds, a record with 20 left is skipped and one with 60 left is
        // taken.
        const Instant floor = candidate && candidate->retryAt ? *candidate->retryAt : at;
        if (*h.retryAt <= floor)
            continue;
        // An equal nickname is not proof of identity, so the store decides. It is asked last,
        // after the cheaper tests have ruled most records out.
        if (m_store->isSamePerson(source, pooled(it.key().hub, it.key().nickname)))
            candidate = h;
    }
    // Writing waits until the loop is over, because inserting into the container could invalidate
    // the iterators in use. An unchanged record is not written again.
    if (candidate && (current == m_rest.constEnd() || !(*current == *candidate)))
        m_rest.insert(person, *candidate);
}

bool DownloadQueueScheduler::restoreUnavailableSources(const std::vector<DownloadSource> &sources, const QUuid &job)
{
    // Without this test the subscript below would create an empty health record for the job.
    if (!m_health.contains(job))
        return false;
    bool lifted = false;
    auto &health = m_health[job];
    for (auto it = health.begin(); it != health.end(); ++it) {
        if (!it->unavailable)
            continue;
        if (std::find(sources.begin(), sources.end(), it.key()) == sources.end())
            continue;
        it->unavailable = false;
        // A source that is also marked bad keeps its problem, which still applies; only the
        // unavailable mark is lifted.
        if (!it->bad)
            it->problem.reset();
        lifted = true;
    }
    return lifted;
}

int DownloadQueueScheduler::addSources(const std::vector<DownloadSource> &sources, const QUuid &job)
{
    if (!m_store)
        return 0;
    // Rests are copied before anything is added, since replacementSource reads them while the
    // queue is merging and the scheduler may be woken afterwards.
    for (const DownloadSource &s : sources)
        inheritPeerRest(s);
    int added = 0;
    if (m_store->queue().contains(job)) {
        added = m_store->m_queue->addSources(sources, job, chooser());
        if (added > 0)
            m_store->changed();
    }
    const bool lifted = restoreUnavailableSources(sources, job);
    // A source that was already queued adds nothing but may have become available again, and that
    // alone is reason to save and reschedule. The return value still counts additions only, so it
    // is 0 in that case.
    if (added == 0 && !lifted)
        return 0;
    m_store->persist();
    m_store->project(false);
    scheduleSoon(true);
    wakeRunners({job});
    return added;
}

// --- received file lists

QCoro::Task<QueueListMatch> DownloadQueueScheduler::match(DCFileList list, RemoteFileListSource owner,
                                                          bool retryKnownSources, MatchProgress progress)
{
    // The coroutine can outlive the scheduler while it is suspended, so the pointer is tested
    // after a suspension before any member is touched.
    QPointer<DownloadQueueScheduler> self(this);
    QueueListMatch result;
    const QString hubAddress = TextPool::hubs().shared(owner.address);
    const QString nick = TextPool::names().shared(owner.nickname);
    const DownloadSource ownerSource{hubAddress, nick, {}};
    // A list whose origin hub is unknown names nobody: binding it would give every entry a
    // source that waits for a person on any hub.
    if (hubAddress.isEmpty() || nick.isEmpty())
        co_return result;
    inheritPeerRest(ownerSource);
    // Starting at the present moment lets the first chunk report at once; later reports are at
    // least 500 ms apart.
    Instant nextReport = now();
    const qint64 total = list.nodeCount();
    qint64 position = 0;
    while (position < total) {
        if (!self || !m_store)
            co_return result;
        const qint64 end = std::min(total, position + matchChunk);
        for (qint64 node = position; node < end; ++node) {
            if (list.isDirectory(node) || list.isIncomplete(node) || list.size(node) < 1)
                continue;
            const auto text = list.tth(node);
            if (!text)
                continue;
            const auto root = TigerTreeRoot::validating(*text);
            if (!root)
                continue;
            for (const DownloadQueueEntry &entry : m_store->queue().unfinished(*root, list.size(node))) {
                // A list may hold the same file under several paths. The first path found settles
                // the entry, and later copies are passed over.
                if (result.matched.contains(entry.id())) {
                    continue;
                }
                result.matched.insert(entry.id());
                // Any path from this owner counts, so an entry that already knows them is matched
                // but gains no second source.
                const bool has = std::any_of(entry.sources.begin(), entry.sources.end(), [&](const DownloadSource &s) {
                    return s.hubAddress == hubAddress && s.nickname == nick;
                });
                if (has)
                    continue;
                const int added =
                    m_store->m_queue->addSources({DownloadSource{hubAddress, nick, list.path(node)}}, entry.id(), chooser());
                // Nothing added means the queue found no room and no source to replace, which is
                // counted apart from the additions.
                if (added > 0)
                    result.added.append(entry.id());
                else
                    ++result.full;
            }
        }
        m_store->changed();
        if (progress && now() >= nextReport) {
            progress(end, total, result.matched.size());
            nextReport = now() + 500ms;
        }
        position = end;
        // Control is given back between chunks to keep a large list from blocking the thread.
        // After the last chunk there is nothing left to yield for.
        if (position < total) {
            co_await nextTurn();
        }
    }
    if (!self || !m_store)
        co_return result;

    QSet<QUuid> changed(result.added.begin(), result.added.end());
    QSet<QUuid> retried;
    bool knownOwner = false;
    qsizetype count = 0;
    const QSet<QUuid> matched = result.matched;
    for (const QUuid &job : matched) {
        // Yields before the first job and then once per chunk. If matchChunk were 100, that would
        // be before jobs 0, 100 and 200.
        if (count++ % matchChunk == 0) {
            co_await nextTurn();
            if (!self || !m_store)
                co_return result;
        }
        if (restoreUnavailableSources({ownerSource}, job))
            changed.insert(job);
        if (!retryKnownSources)
            continue;
        // The entry is looked up again by identifier because the queue may have changed during the
        // yields.
        const auto entry = m_store->queue().entry(job);
        if (!entry || !entry->isEligible())
            continue;
        // The subscript may create an empty record, which is removed again after the loop over the
        // sources.
        auto &health = m_health[job];
        bool known = false;
        for (const DownloadSource &s : entry->sources) {
            if (s.hubAddress != hubAddress || s.nickname != nick)
                continue;
            const auto h = health.find(s);
            // A bad source is not retried even on request. If the owner has no other source here,
            // the job does not count as retried.
            if (h != health.end() && h->bad)
                continue;
            known = true;
            if (h != health.end() && h->retryAt) {
                h->retryAt.reset();
                h->retryDate.reset();
                h->problem.reset();
            }
        }
        if (health.isEmpty())
            m_health.remove(job);
        if (known) {
            retried.insert(job);
            knownOwner = true;
        }
    }
    // The person's own rest has to go as well, or it would still hold back the sources whose waits
    // were just cleared.
    if (knownOwner)
        m_rest.remove(DownloadPerson{hubAddress, nick});
    // Cleared waits alone do not cause a save; additions and lifted sources do.
    if (!changed.isEmpty())
        m_store->persist();
    if (!changed.isEmpty() || !retried.isEmpty()) {
        m_store->project(false);
        scheduleSoon(true);
        wakeRunners(changed.unite(retried));
    }
    // The closing report ignores the 500 ms spacing, so the caller sees the final numbers. An
    // empty list reports zeros.
    if (progress)
        progress(position, total, result.matched.size());
    co_return result;
}

// --- search answers

DownloadSource DownloadQueueScheduler::searchSource(const SearchSource &answer)
{
    return DownloadSource{TextPool::hubs().shared(answer.hub.address), TextPool::names().shared(answer.result.nick),
                          RemotePath::slashed(answer.result.path, RemotePath::Dots::kept)};
}

void DownloadQueueScheduler::takeSearchSources(const std::vector<SearchSource> &answers)
{
    if (!m_store)
        return;
    QSet<QUuid> changed;
    for (const SearchSource &answer : answers) {
        // Files are matched by content hash and size, so a directory or an answer without a hash
        // has nothing to compare.
        if (answer.result.isDirectory || !answer.result.tth)
            continue;
        const auto root = TigerTreeRoot::validating(*answer.result.tth);
        if (!root)
            continue;
        const DownloadSource source = searchSource(answer);
        inheritPeerRest(source);
        bool useful = false;
        for (const DownloadQueueEntry &entry : m_store->queue().unfinished(*root, answer.result.size)) {
            // Both steps run for each entry: a known source may become available again even when
            // the queue adds nothing.
            const bool lifted = restoreUnavailableSources({source}, entry.id());
            const int added = m_store->m_queue->addSources({source}, entry.id(), chooser());
            if (added > 0)
                m_store->changed();
            if (added > 0 || lifted) {
                changed.insert(entry.id());
                useful = true;
            }
        }
        // Reported once per useful answer, however many entries it served.
        if (useful && onDiscoveredSearchSource)
            onDiscoveredSearchSource(answer);
    }
    if (changed.isEmpty())
        return;
    // Saving and waking happen once for the whole batch, not per answer.
    m_store->persist();
    m_store->project(false);
    scheduleSoon(true);
    wakeRunners(changed);
}

void DownloadQueueScheduler::observeSearches(SearchCenter &center)
{
    // The search center stores these callbacks and may call them after the scheduler is gone,
    // hence the weak pointer.
    QPointer<DownloadQueueScheduler> weak(this);
    center.matchesQueuedFile = [weak](const HubSearchResult &result) {
        if (!weak || !weak->m_store || result.isDirectory || !result.tth)
            return false;
        const auto root = TigerTreeRoot::validating(*result.tth);
        return root && !weak->m_store->queue().unfinished(*root, result.size).empty();
    };
    center.onQueueSources = [weak](const std::vector<SearchSource> &answers) {
        if (weak)
            weak->takeSearchSources(answers);
    };
}

void DownloadQueueScheduler::followSources(SearchDocument &document, const QUuid &job)
{
    if (m_store)
        if (const auto entry = m_store->queue().entry(job))
            document.setSourceTarget(
                SearchDocument::SourceTarget{entry->job.selection.tth.base32(), entry->job.selection.size});
    QPointer<DownloadQueueScheduler> weak(this);
    // The callback keeps the job's identifier, not the entry, and looks it up for each batch.
    // Answers that arrive after the job was finished or removed are ignored.
    document.onSources = [weak, job](const std::vector<SearchSource> &answers) {
        if (!weak || !weak->m_store)
            return;
        const auto entry = weak->m_store->queue().entry(job);
        if (!entry || !entry->job.state.isUnfinished())
            return;
        const QString tth = entry->job.selection.tth.base32();
        std::vector<DownloadSource> sources;
        // Hash and size must both agree. An answer without a hash compares unequal to the text and
        // drops out.
        for (const SearchSource &answer : answers)
            if (!answer.result.isDirectory && answer.result.tth == tth && answer.result.size == entry->job.selection.size)
                sources.push_back(searchSource(answer));
        if (!sources.empty())
            weak->addSources(sources, job);
    };
}

// --- awaited people

void DownloadQueueScheduler::wakeRunners(const QSet<QUuid> &jobs)
{
    for (const QUuid &job : jobs)
        if (const auto run = m_runs.constFind(job); run != m_runs.constEnd())
            run->download->wake();
}

void DownloadQueueScheduler::sourcesMayHaveChanged()
{
    // The store wakes every running download (a returning person may serve it) and gathers a
    // burst of changes into one meet, which runs ours.
    if (m_store && m_ownsMeet) {
        m_store->sourcesMayHaveChanged();
        return;
    }
    for (const Run &run : std::as_const(m_runs))
        run.download->wake();
    meetSoon();
}

void DownloadQueueScheduler::meetSoon()
{
    // Calls made while a meet is pending are absorbed: three within one meetDelay lead to a single
    // meet.
    if (m_meetPending)
        return;
    m_meetPending = true;
    QPointer<DownloadQueueScheduler> weak(this);
    QTimer::singleShot(meetDelay, this, [weak] {
        if (!weak)
            return;
        // Cleared before the meet, because meetAwaitedPeople can end by asking for another one.
        // With the flag still set that request would be dropped.
        weak->m_meetPending = false;
        weak->meetAwaitedPeople();
        weak->scheduleSoon(false);
    });
}

qint64 DownloadQueueScheduler::meetAwaitedPeople()
{
    if (!m_store)
        return 0;
    // keys() gives a separate list, so meet can alter the awaiting table while the loop runs.
    const QStringList keys = m_store->queue().awaiting().keys();
    qint64 total = 0;
    std::vector<LegacySource> byCID;
    for (const QString &key : keys) {
        if (key.startsWith(QStringLiteral("CID:"))) {
            const auto legacy = LegacySource::fromKey(key);
            if (legacy) {
                const QString hub = legacy->hub.value_or(QString());
                // A key bound to an ADC hub is left alone: it goes neither to the hash lookup nor
                // to the nickname lookup below.
                if (hub.startsWith(QStringLiteral("adc://")) || hub.startsWith(QStringLiteral("adcs://")))
                    continue;
                byCID.push_back(*legacy);
                continue;
            }
        }
        if (const auto hub = m_store->seenPerson(key))
            total += qint64(m_store->m_queue->meet(key, *hub, std::nullopt, m_options.connectionID()).size());
    }
    if (!byCID.empty())
        total += meetKnownByCID(byCID);
    else if (!m_legacyMatcher.hashed.isEmpty())
        m_legacyMatcher.clear();
    if (total > 0) {
        m_store->changed();
        m_store->persist();
        m_store->project(false);
        scheduleSoon(true);
    }
    return total;
}

qint64 DownloadQueueScheduler::meetKnownByCID(const std::vector<LegacySource> &sources)
{
    const auto people = m_store->hubPeople();
    if (people.isEmpty())
        return 0;
    // Remembers each hub's canonical address for this call, failures included, so a hub named by
    // many sources is checked once.
    QHash<QString, std::optional<QString>> canonical;
    auto candidates = [&](const LegacySource &s) {
        QStringList hubs;
        if (s.hub) {
            auto known = canonical.constFind(*s.hub);
            if (known == canonical.constEnd()) {
                const auto checked = SourceChecks::shared().canonical(*s.hub);
                known = canonical.insert(*s.hub, checked ? std::optional<QString>(checked.value()) : std::nullopt);
            }
            if (*known)
                hubs << **known;
        } else {
            hubs = people.keys();
        }
        return hubs;
    };
    // Identifiers are looked up by the exact spelling of the hub address. A source that names its
    // hub uses that text as it stands; otherwise the address is tried with and without its final
    // slash, so "host/" gives "host/" and "host".
    auto spellings = [](const LegacySource &s, const QString &hub) {
        if (s.hub)
            return QStringList{*s.hub};
        const QString bare = hub.endsWith(u'/') ? hub.chopped(1) : hub;
        return QStringList{bare + u'/', bare};
    };
    std::vector<std::pair<QString, QString>> work;
    for (const LegacySource &s : sources)
        for (const QString &hub : candidates(s))
            if (people.contains(hub))
                for (const QString &spelling : spellings(s, hub))
                    if (std::none_of(work.begin(), work.end(), [&](const auto &w) { return w.second == spelling; }))
                        work.emplace_back(hub, spelling);
    // One budget is handed to all the lookups in turn, to bound the hashing done in a single meet.
    qint64 budget = hashBudget;
    bool complete = true;
    for (const auto &[hub, spelling] : work) {
        const auto &listed = people.value(hub);
        if (!m_legacyMatcher.look(spelling, listed.revision, listed.users.keys(), budget))
            complete = false;
    }
    qint64 total = 0;
    for (const LegacySource &s : sources) {
        bool met = false;
        for (const QString &hub : candidates(s)) {
            // The first hub where the person is found settles the source; the remaining hubs are
            // skipped.
            if (met || !people.contains(hub))
                continue;
            for (const QString &spelling : spellings(s, hub)) {
                const QString nick = m_legacyMatcher.found.value(spelling).value(s.cid);
                // The matcher's result may name somebody who is no longer listed, so the nickname
                // must be on the hub now.
                if (nick.isEmpty() || !people.value(hub).users.contains(nick))
                    continue;
                total += qint64(m_store->m_queue->meet(s.key(), hub, nick, m_options.connectionID()).size());
                met = true;
                break;
            }
        }
    }
    // The lookups did not get through everything, so another meet is scheduled to carry on after
    // the delay.
    if (!complete)
        meetSoon();
    return total;
}
