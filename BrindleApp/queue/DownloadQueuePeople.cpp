// The people side of the download queue: routes and their schedule counters, nicknames awaited
// without a hub, the operations that change who serves an entry, and the same-file lookups.
#include "BrindleApp/queue/DownloadQueue.h"

#include "BrindleApp/foundation/TextPool.h"

#include <algorithm>

using Kind = SingleDownloadState::Kind;

namespace {

// A null entry gives an empty set, so route can compare the people of an added or removed entry
// without a special case. Repeated people collapse into one.
QSet<DownloadPerson> personSet(const DownloadQueueEntry *entry)
{
    QSet<DownloadPerson> set;
    if (entry)
        for (const auto &p : DownloadQueue::people(*entry))
            set.insert(p);
    return set;
}

// True exactly when waitingFor would return at least one name, but found without building the
// list. A null entry waits for nobody, which lets noteAwaiting pass a missing side straight in.
bool waits(const DownloadQueueEntry *e)
{
    if (!e)
        return false;
    const auto &current = e->job.selection.source;
    if (current.address.isEmpty() && !current.nickname.isEmpty())
        return true;
    return std::any_of(e->sources.begin(), e->sources.end(), [](const DownloadSource &s) { return !s.hasHub(); });
}

// Canonical form to spelling, for comparing name sets by canonical equivalence.
QHash<QString, QString> keyed(const QStringList &names)
{
    // When two spellings share a key, the later one replaces the earlier. waitingFor puts the
    // nickname of the current selection last, so that spelling wins over the one in the source
    // list.
    QHash<QString, QString> map;
    for (const QString &n : names)
        map.insert(DownloadPerson::key(n), n);
    return map;
}

} // namespace

// Keeps the order of the sources and skips those without a hub, since a person here is a hub
// address plus a nickname. Nothing is deduplicated; callers that need that use a set.
std::vector<DownloadPerson> DownloadQueue::people(const DownloadQueueEntry &entry)
{
    std::vector<DownloadPerson> result;
    for (const auto &s : entry.sources)
        if (s.hasHub())
            result.push_back(DownloadPerson{s.hubAddress, s.nickname});
    return result;
}

// Collects names from two places: sources without a hub, and the current selection when it has a
// nickname but no address. The same name can therefore appear twice; keyed folds such repeats
// before noteAwaiting or meet compares them.
QStringList DownloadQueue::waitingFor(const DownloadQueueEntry &entry)
{
    QStringList names;
    for (const auto &s : entry.sources)
        if (!s.hasHub())
            names.append(s.nickname);
    const auto &current = entry.job.selection.source;
    if (current.address.isEmpty() && !current.nickname.isEmpty())
        names.append(current.nickname);
    return names;
}

// ---------------------------------------------------------------------------------------------
// Routes

void DownloadQueue::bump(const DownloadPerson &person)
{
    // A new counter starts at m_retiredVersion and is raised at once, so its first value lies
    // above every retired one, short of a wrap. If a counter was dropped at 7, the next new
    // counter reads 8, and a person who comes back does not repeat an old version.
    auto it = m_routeScheduleVersions.find(person);
    if (it == m_routeScheduleVersions.end())
        it = m_routeScheduleVersions.insert(person, m_retiredVersion);
    *it += 1; // unsigned: wraps at 2^64
}

void DownloadQueue::addRoute(const DownloadPerson &person, const QUuid &id) { m_routes[person].insert(id); }

void DownloadQueue::dropRoute(const DownloadPerson &person, const QUuid &id)
{
    auto it = m_routes.find(person);
    if (it == m_routes.end())
        return;
    // The person's record survives while another entry still routes to them; the cleanup below
    // runs only when the last id leaves.
    it->remove(id);
    if (!it->isEmpty())
        return;
    m_routes.erase(it);
    // A person nobody routes to any more takes no room: their counter goes too, and the next
    // counter of anyone new starts above it (see m_retiredVersion).
    const auto counter = m_routeScheduleVersions.constFind(person);
    if (counter != m_routeScheduleVersions.constEnd()) {
        // The maximum keeps the mark from moving back: after a counter is retired at 7, retiring
        // another at 3 leaves 7.
        m_retiredVersion = std::max(m_retiredVersion, *counter);
        m_routeScheduleVersions.erase(counter);
    }
}

// Brings the route index in line with a change of one entry: a null was means the entry is new, a
// null now means it is gone, and at least one of them must be given. Counters rise for the people
// now on the entry; a removal raises none and just drops routes.
void DownloadQueue::route(const DownloadQueueEntry *now, const DownloadQueueEntry *was)
{
    if (now && was) {
        // Source equality ignores remote paths, so a change of path alone counts as the same list.
        // The order of the sources does count, so a mere reordering bumps their people.
        const bool sameSources = now->sources == was->sources;
        if (!sameSources || now->priority != was->priority || now->order != was->order ||
            (now->isEligible() && !was->isEligible())) {
            // A person listed more than once gets a single bump for one change.
            QSet<DownloadPerson> seen;
            for (const auto &person : people(*now))
                if (!seen.contains(person)) {
                    seen.insert(person);
                    bump(person);
                }
        }
        // With the same sources the set of routes cannot differ, so a change of priority, order or
        // eligibility ends here after the bumps.
        if (sameSources)
            return;
    }
    if (!was) {
        for (const auto &person : people(*now)) {
            addRoute(person, now->id());
            bump(person);
        }
        return;
    }
    const QUuid id = now ? now->id() : was->id();
    // Only people missing from the new set are dropped, so a counter bumped above is not retired
    // by this step. Adding the rest again is harmless, because a route holds its ids as a set.
    const QSet<DownloadPerson> fresh = personSet(now);
    for (const auto &person : personSet(was))
        if (!fresh.contains(person))
            dropRoute(person, id);
    for (const auto &person : fresh)
        addRoute(person, id);
}

// ---------------------------------------------------------------------------------------------
// Awaited nicknames

void DownloadQueue::dropAwaiting(const QString &key, const QUuid &id)
{
    // An unknown key is ignored. Removing the last id erases the whole record along with its
    // stored spelling, so the next entry to await this name sets the spelling anew.
    auto it = m_awaiting.find(key);
    if (it == m_awaiting.end())
        return;
    it->ids.remove(id);
    if (it->ids.isEmpty())
        m_awaiting.erase(it);
}

// Moves one entry's id between the awaited names as the entry changes from was to now; either may
// be null. If it waited for Anna and Boris and now waits for Boris, the id leaves Anna's record
// and stays in Boris's.
void DownloadQueue::noteAwaiting(const DownloadQueueEntry *now, const DownloadQueueEntry *was)
{
    if (!now && !was)
        return;
    if (!waits(now) && !waits(was))
        return;
    const QUuid id = now ? now->id() : was->id();
    const auto fresh = keyed(now ? waitingFor(*now) : QStringList());
    const auto old = keyed(was ? waitingFor(*was) : QStringList());
    for (auto it = old.constBegin(); it != old.constEnd(); ++it)
        if (!fresh.contains(it.key()))
            dropAwaiting(it.key(), id);
    for (auto it = fresh.constBegin(); it != fresh.constEnd(); ++it) {
        auto slot = m_awaiting.find(it.key());
        // The first spelling noted stays with the record; later entries awaiting an equivalent
        // spelling add just their id.
        if (slot == m_awaiting.end())
            slot = m_awaiting.insert(it.key(), Awaiting{it.value(), {}});
        slot->ids.insert(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Rebinding and the person operations

Result<SingleDownloadJob, SingleDownloadError> DownloadQueue::rebind(const SingleDownloadJob &job,
                                                                     const RemoteFileListSource &live,
                                                                     const QString &remotePath)
{
    using R = Result<SingleDownloadJob, SingleDownloadError>;
    // The source of a job may change only while it is paused or authorized. The check comes first,
    // so a job in another state is refused whatever the new source is.
    if (job.state.kind() != Kind::paused && job.state.kind() != Kind::authorized)
        return R::failure(SingleDownloadError::invalidTransition(job.state.name(), QStringLiteral("resume")));
    auto selection = job.selection.switching(live, remotePath);
    if (!selection)
        return R::failure(selection.error());
    // The result is a copy with a new selection and the old state. The queue is untouched until
    // the caller stores it, and the caller must also recompute the entry's target.
    SingleDownloadJob next = job;
    next.selection = std::move(*selection);
    return next;
}

// Turns an awaited nickname into a real source once that person is found on a hub, for each entry
// still waiting for it. Returns the ids of the entries it processed, in the order it handled them.
std::vector<QUuid> DownloadQueue::meet(const QString &awaited, const QString &hub, const std::optional<QString> &name,
                                       const QUuid &connectionID)
{
    std::vector<QUuid> result;
    // With an empty hub the new source would itself be one without a hub, which is just another
    // awaited name.
    if (hub.isEmpty())
        return result;
    const QString key = DownloadPerson::key(awaited);
    const auto listed = m_awaiting.constFind(key);
    if (listed == m_awaiting.constEnd())
        return result;
    // The name given for the hub takes precedence over the awaited spelling. The remote path
    // starts empty.
    const DownloadSource fresh{TextPool::hubs().shared(hub), TextPool::names().shared(name.value_or(awaited)), {}};
    // The ids are copied before the loop because dropAwaiting and noteAwaiting change m_awaiting
    // and may erase the very record they came from. Sorting by text gives a repeatable order,
    // which a hash set does not.
    QList<QUuid> ids = listed->ids.values();
    std::sort(ids.begin(), ids.end(), [](const QUuid &a, const QUuid &b) {
        return a.toString(QUuid::WithoutBraces).toUpper() < b.toString(QUuid::WithoutBraces).toUpper();
    });
    for (const QUuid &id : ids) {
        const auto current = find(id);
        if (!current)
            continue;
        // The index can name an entry that no longer waits for this nickname. Such an id is
        // dropped and the entry is left as it is.
        if (!keyed(waitingFor(*current)).contains(key)) {
            dropAwaiting(key, id);
            continue;
        }
        const DownloadQueueEntry before = *current;
        DownloadQueueEntry e = before;
        // The placeholders go before the size check, so a full list that held one has room for the
        // person it stood for.
        std::erase_if(e.sources, [&](const DownloadSource &s) {
            return !s.hasHub() && DownloadPerson::sameText(s.nickname, awaited);
        });
        if (!e.containsSource(fresh) && e.sources.size() <= size_t(DownloadQueueEntry::sourceLimit - 1))
            e.sources.push_back(fresh);
        // Read before the store, and acted on after it: switchSource looks the entry up again and
        // refuses a source that the stored entry does not list.
        const bool unbound = e.job.selection.source.address.isEmpty();
        store(id, e);
        // A refusal is tolerated: the entry keeps its stored sources and its unbound selection,
        // and noteAwaiting below keeps it registered under the name.
        if (unbound)
            (void)switchSource(id, fresh, connectionID);
        // Read again because switchSource may have stored a newer selection; the awaited names
        // must be compared against that final state.
        const auto now = find(id);
        noteAwaiting(&*now, &before);
        note(id);
        result.push_back(id);
    }
    return result;
}

// Points an entry at a source it already lists. The checks, the live binding and the rebind all
// come before the store, so a failure leaves the entry unchanged. The remote path is taken from
// the argument, not from the listed source, which may hold a different one.
Result<Unit, QueueSourceError> DownloadQueue::switchSource(const QUuid &id, const DownloadSource &source,
                                                           const QUuid &connectionID)
{
    using R = Result<Unit, QueueSourceError>;
    const auto current = find(id);
    if (!current || !current->containsSource(source))
        return R::failure({DownloadQueueError::unknownEntry});
    auto live = source.live(connectionID);
    if (!live)
        return R::failure({live.error()});
    auto job = rebind(current->job, *live, source.remotePath);
    if (!job)
        return R::failure({job.error()});
    DownloadQueueEntry e = *current;
    // The target is derived from the job, so both are replaced together.
    e.target = DownloadQueueEntry::targetOf(*job);
    e.job = std::move(*job);
    store(id, e);
    return Unit{};
}

// Returns how many offers were taken, counting replacements. With one free place and three new
// offers, the result is 1 without a chooser, and 3 if the chooser each time names a listed source
// that is not in use.
int DownloadQueue::addSources(const std::vector<DownloadSource> &offered, const QUuid &id, const Chooser &chooser)
{
    const auto current = find(id);
    if (!current)
        return 0;
    const DownloadQueueEntry before = *current;
    DownloadQueueEntry e = before;
    // Kept in step with e.sources, so a repeat within the offers is skipped too. A known person
    // offered with another remote path is also skipped, and the listed path stays.
    QSet<DownloadSource> known(e.sources.begin(), e.sources.end());
    int added = 0;
    for (const DownloadSource &source : offered) {
        if (source.nickname.isEmpty() || known.contains(source))
            continue;
        if (e.sources.size() < size_t(DownloadQueueEntry::sourceLimit)) {
            e.sources.push_back(source);
            known.insert(source);
            ++added;
            continue;
        }
        if (!chooser)
            continue;
        // The list is full here. The chooser sees the entry as changed by earlier offers and names
        // a source to give up; with no answer this offer is passed over.
        const auto chosen = chooser(e, source);
        if (!chosen)
            continue;
        const auto &inUse = e.job.selection.source;
        if (chosen->hubAddress == inUse.address && chosen->nickname == inUse.nickname)
            continue; // the source in use is never given up
        // The chooser's answer may not be in the list, in which case nothing is replaced.
        const auto at = std::find(e.sources.begin(), e.sources.end(), *chosen);
        if (at == e.sources.end())
            continue;
        known.remove(*at);
        e.sources.erase(at);
        e.sources.push_back(source);
        known.insert(source);
        ++added;
    }
    // An entry whose job still lacks a source is bound to the first one listed. If either step
    // fails, the job stays as it was and the new sources are still stored.
    if (e.job.selection.source.isAwaitingSource() && !e.sources.empty()) {
        const DownloadSource &first = e.sources.front();
        auto live = RemoteFileListSource::stored(first.hubAddress, first.nickname, QUuid::createUuid());
        if (live) {
            if (auto job = rebind(e.job, *live, first.remotePath)) {
                e.target = DownloadQueueEntry::targetOf(*job);
                e.job = std::move(*job);
            }
        }
    }
    store(id, e);
    noteAwaiting(&e, &before);
    return added;
}

// Takes a nickname out of the queue on whatever hub it is listed. Each entry that lists it ends in
// one of three results: activeNow when keeping holds on to a source, onlySource when no usable
// replacement is found, or removedFrom when it was changed. The first two leave the entry as it
// was.
QueuePersonRemoval DownloadQueue::removePerson(const QString &nickname, const Keeping &keeping)
{
    QueuePersonRemoval result;
    const auto named = [&](const DownloadSource &s) { return DownloadPerson::sameText(s.nickname, nickname); };
    for (qsizetype slot = 0; slot < m_store.size(); ++slot) {
        // The nicknames are compared first, so the full entry is fetched only for slots that list
        // this person.
        const QStringList nicknames = m_store.sourceNicknames(slot);
        if (std::none_of(nicknames.begin(), nicknames.end(),
                         [&](const QString &n) { return DownloadPerson::sameText(n, nickname); }))
            continue;
        const DownloadQueueEntry current = m_store.entry(slot);
        const QUuid id = current.id();
        // One source held by keeping leaves the whole entry alone, even if the same nickname is
        // also listed on another hub. An empty keeping holds nothing.
        if (std::any_of(current.sources.begin(), current.sources.end(),
                        [&](const DownloadSource &s) { return named(s) && keeping && keeping(current, s); })) {
            result.activeNow.insert(id);
            continue;
        }
        std::vector<DownloadSource> remaining;
        std::copy_if(current.sources.begin(), current.sources.end(), std::back_inserter(remaining),
                     [&](const DownloadSource &s) { return !named(s); });
        if (remaining.empty()) {
            result.onlySource.insert(id);
            continue;
        }
        DownloadQueueEntry e = current;
        // The job itself uses the person being removed, so it needs another source first. One with
        // a hub is preferred; otherwise the job goes back to awaiting a nickname.
        if (DownloadPerson::sameText(e.job.selection.source.nickname, nickname)) {
            const auto withHub = std::find_if(remaining.begin(), remaining.end(),
                                              [](const DownloadSource &s) { return s.hasHub(); });
            const DownloadSource &replacement = withHub != remaining.end() ? *withHub : remaining.front();
            auto live = replacement.hasHub() ? replacement.live(QUuid::createUuid())
                                             : RemoteFileListSource::person(replacement.nickname);
            if (!live) {
                result.onlySource.insert(id);
                continue;
            }
            auto job = rebind(e.job, *live, replacement.remotePath);
            if (!job) {
                // rebind refuses jobs that are neither paused nor authorized, so such an entry
                // lands here even though other sources remain.
                result.onlySource.insert(id);
                continue;
            }
            e.target = DownloadQueueEntry::targetOf(*job);
            e.job = std::move(*job);
        }
        e.sources = std::move(remaining);
        store(id, e);
        // Drops the removed nickname from the awaited index, and adds the replacement's if the job
        // now waits for it.
        noteAwaiting(&e, &current);
        result.removedFrom.push_back(id);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Same-file lookups

std::vector<DownloadQueueEntry> DownloadQueue::matching(const TigerTreeRoot &tth, qint64 size) const
{
    std::vector<DownloadQueueEntry> result;
    const auto file = m_files.constFind(FileKey{tth, size});
    if (file == m_files.constEnd())
        return result;
    // The key holds just part of the root, so a record found by it can include another file. The
    // whole root and the size are therefore checked on the entry itself.
    const auto take = [&](const QUuid &id) {
        const auto e = find(id);
        if (e && e->job.selection.tth == tth && e->job.selection.size == size)
            result.push_back(*e);
    };
    if (const auto *one = std::get_if<QUuid>(&*file))
        take(*one);
    else
        for (const QUuid &id : std::get<QList<QUuid>>(*file))
            take(id);
    // A record keeps its ids in no promised queue order, so the result is sorted by order; ties
    // stay as they were found.
    std::stable_sort(result.begin(), result.end(),
                     [](const DownloadQueueEntry &a, const DownloadQueueEntry &b) { return a.order < b.order; });
    return result;
}

std::vector<DownloadQueueEntry> DownloadQueue::withRoot(const TigerTreeRoot &tth) const
{
    // The size is a placeholder, as only the shortened root is read from this key. Since sizes are
    // unknown here, the records are scanned instead of looked up.
    const quint64 root = FileKey(tth, 0).root;
    std::vector<QUuid> ids;
    for (auto file = m_files.cbegin(); file != m_files.cend(); ++file) {
        if (file.key().root != root)
            continue;
        if (const auto *one = std::get_if<QUuid>(&*file))
            ids.push_back(*one);
        else
            for (const QUuid &id : std::get<QList<QUuid>>(*file))
                ids.push_back(id);
    }
    // Several files of one root (sizes differ) are rare; only then is the sequence walked for
    // their order, reading ids alone.
    if (ids.size() > 1) {
        const QSet<QUuid> wanted(ids.begin(), ids.end());
        ids.clear();
        for (const QUuid &id : m_sequence)
            if (wanted.contains(id))
                ids.push_back(id);
    }
    std::vector<DownloadQueueEntry> result;
    // The scan matched a shortened root, so the whole one is compared before an entry is returned.
    for (const QUuid &id : ids)
        if (auto e = find(id); e && e->job.selection.tth == tth)
            result.push_back(std::move(*e));
    return result;
}

std::vector<DownloadQueueEntry> DownloadQueue::unfinished(const TigerTreeRoot &tth, qint64 size) const
{
    auto result = matching(tth, size);
    std::erase_if(result, [](const DownloadQueueEntry &e) { return !e.job.state.isUnfinished(); });
    return result;
}

// Looks up the entry by destination path, not by content. An entry that holds the path for a
// different root or size, or that has finished, gives no result, as does a job without a
// destination.
std::optional<DownloadQueueEntry> DownloadQueue::unfinished(const SingleDownloadJob &like) const
{
    if (!like.destination)
        return std::nullopt;
    const auto holder = targetHolder(like.destination->path());
    if (!holder)
        return std::nullopt;
    const auto e = find(*holder);
    if (!e || !e->job.state.isUnfinished() || e->job.selection.tth != like.selection.tth ||
        e->job.selection.size != like.selection.size)
        return std::nullopt;
    return *e;
}

// Lists unfinished entries that fetch the same file. A record of three ids with one finished gives
// a group of two if the others share the whole root, and no group if they do not.
std::vector<std::vector<QUuid>> DownloadQueue::duplicateGroups() const
{
    std::vector<std::vector<QUuid>> groups;
    for (const SameFile &file : m_files) {
        const auto *many = std::get_if<QList<QUuid>>(&file);
        if (!many)
            continue;
        // One record may in principle hold files whose roots share their first 64 bits: group
        // by the whole root.
        std::vector<std::pair<TigerTreeRoot, std::vector<QUuid>>> byRoot;
        for (const QUuid &id : *many) {
            const auto e = find(id);
            if (!e || !e->job.state.isUnfinished())
                continue;
            auto at = std::find_if(byRoot.begin(), byRoot.end(),
                                   [&](const auto &g) { return g.first == e->job.selection.tth; });
            if (at == byRoot.end())
                byRoot.emplace_back(e->job.selection.tth, std::vector<QUuid>{id});
            else
                at->second.push_back(id);
        }
        for (auto &[root, group] : byRoot)
            if (group.size() >= 2)
                groups.push_back(std::move(group));
    }
    return groups;
}
