/*
 * Keeps the queue's entries in packed slots and updates the indexes around them in step. Changes
 * to an entry unpack a copy, alter it and write it back through store, which also adjusts the
 * counters, the routes and the unsaved marks; the caller then looks after the target index and the
 * touched paths. Slot numbers shift on removal, so the other indexes hold ids and reach a slot
 * through m_slotOf. Queue order lives apart in m_sequence, where removed ids linger until a
 * compaction, so its readers pass over ids that have no slot.
 */
#include "BrindleApp/queue/DownloadQueue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using Kind = SingleDownloadState::Kind;

LocalizedMessage QueueSourceError::message() const
{
    return std::visit(
        [](const auto &e) -> LocalizedMessage {
            using T = std::decay_t<decltype(e)>;
            // A DownloadQueueError gets its text from the free function userText; the other two
            // error types bring their own message().
            if constexpr (std::is_same_v<T, DownloadQueueError>)
                return userText(e);
            else
                return e.message();
        },
        error);
}

DownloadQueue::FileKey::FileKey(const TigerTreeRoot &tth, qint64 fileSize) : size(fileSize)
{
    const auto bytes = PackedQueueEntries::rootBytes(tth);
    // Copies the leading eight bytes in the machine's own byte order, so the key is fit for
    // lookups in memory but not for storing.
    std::memcpy(&root, bytes.data(), sizeof root);
}

// ---------------------------------------------------------------------------------------------
// Readers

std::optional<DownloadQueueEntry> DownloadQueue::entry(const QUuid &id) const
{
    const auto slot = m_slotOf.constFind(id);
    if (slot == m_slotOf.constEnd())
        return std::nullopt;
    return m_store.entry(*slot);
}

std::optional<QueueSchedulePick> DownloadQueue::schedulePick(const QUuid &id) const
{
    // An unknown id and an entry that may not start now give the same empty result.
    const auto slot = m_slotOf.constFind(id);
    if (slot == m_slotOf.constEnd() || !m_store.isEligible(*slot))
        return std::nullopt;
    return QueueSchedulePick{rawValue(m_store.priority(*slot)), m_store.order(*slot), id};
}

std::vector<DownloadQueueEntry> DownloadQueue::entries() const
{
    std::vector<DownloadQueueEntry> result;
    result.reserve(size_t(m_store.size()));
    for (qsizetype i = 0; i < m_store.size(); ++i)
        result.push_back(m_store.entry(i));
    return result;
}

// ---------------------------------------------------------------------------------------------
// Target index

namespace {
// The fixed seed makes filing, lookup and removal agree on the hash of a path.
quint64 pathHash(const QString &path) { return quint64(qHash(path, size_t(0x9e3779b97f4a7c15ULL))); }
}

std::optional<QUuid> DownloadQueue::targetHolder(const QString &path) const
{
    // The overflow map goes first: a path kept there shares its hash with another path, so the
    // hash table could only name the wrong entry.
    const auto overflow = m_targetOverflow.constFind(path);
    if (overflow != m_targetOverflow.constEnd())
        return *overflow;
    const auto found = m_targetByHash.constFind(pathHash(path));
    if (found == m_targetByHash.constEnd())
        return std::nullopt;
    // Every mapping names an entry that holds the path it is filed under, so a different path
    // found here is a hash collision, not a holder.
    const auto slot = m_slotOf.constFind(*found);
    if (slot == m_slotOf.constEnd() || m_store.target(*slot) != path)
        return std::nullopt;
    return *found;
}

void DownloadQueue::mapTarget(const QString &path, const QUuid &id)
{
    // A path already in overflow stays there even if the colliding path has since left, so it is
    // never filed in both maps.
    if (m_targetOverflow.contains(path)) {
        m_targetOverflow.insert(path, id);
        return;
    }
    const quint64 h = pathHash(path);
    const auto found = m_targetByHash.constFind(h);
    if (found != m_targetByHash.constEnd() && *found != id) {
        const auto slot = m_slotOf.constFind(*found);
        // Only a live holder of a different path sends this one to overflow. A holder of the same
        // path, or an id without a slot, is simply replaced below.
        if (slot != m_slotOf.constEnd() && m_store.target(*slot) != path) {
            m_targetOverflow.insert(path, id);
            return;
        }
    }
    m_targetByHash.insert(h, id);
}

void DownloadQueue::unmapTarget(const QString &path, const QUuid &id)
{
    const auto overflow = m_targetOverflow.constFind(path);
    if (overflow != m_targetOverflow.constEnd()) {
        // The id is compared because a newer entry may have taken the path over. If finished A and
        // later B both used "/d/x", removing A must leave B's mapping in place.
        if (*overflow == id)
            m_targetOverflow.erase(overflow);
        return;
    }
    const auto found = m_targetByHash.constFind(pathHash(path));
    if (found != m_targetByHash.constEnd() && *found == id)
        m_targetByHash.erase(found);
}

QHash<QString, QUuid> DownloadQueue::targets() const
{
    QHash<QString, QUuid> map = m_targetOverflow;
    for (const QUuid &id : m_targetByHash) {
        const auto slot = m_slotOf.constFind(id);
        if (slot != m_slotOf.constEnd())
            map.insert(m_store.target(*slot), id);
    }
    return map;
}

std::vector<DownloadQueueEntry> DownloadQueue::ordered() const
{
    std::vector<DownloadQueueEntry> result;
    result.reserve(size_t(m_store.size()));
    // Removed ids can still stand in the sequence until it is compacted; the slot lookup filters
    // them out.
    for (const QUuid &id : m_sequence)
        if (const auto slot = m_slotOf.constFind(id); slot != m_slotOf.constEnd())
            result.push_back(m_store.entry(*slot));
    return result;
}

std::optional<QueueCoreRecord> DownloadQueue::record(const QUuid &id) const
{
    const auto slot = m_slotOf.constFind(id);
    if (slot == m_slotOf.constEnd())
        return std::nullopt;
    return m_store.record(*slot);
}

std::vector<QueueCoreRecord> DownloadQueue::records() const
{
    std::vector<QueueCoreRecord> result;
    result.reserve(size_t(m_store.size()));
    for (const QUuid &id : m_sequence)
        if (const auto slot = m_slotOf.constFind(id); slot != m_slotOf.constEnd())
            result.push_back(m_store.record(*slot));
    return result;
}

// ---------------------------------------------------------------------------------------------
// Change marks

std::pair<QSet<QUuid>, QSet<QUuid>> DownloadQueue::takeUnsaved()
{
    return {std::exchange(m_unsaved, {}), std::exchange(m_unsavedRemovals, {})};
}

std::pair<QSet<QString>, QSet<QString>> DownloadQueue::takeTouched()
{
    return {std::exchange(m_touched, {}), std::exchange(m_gone, {})};
}

void DownloadQueue::clearChangeMarks()
{
    m_unsaved.clear();
    m_unsavedRemovals.clear();
    m_touched.clear();
    m_gone.clear();
}

void DownloadQueue::markSaved(const QUuid &id)
{
    if (!m_recordsChanges)
        return;
    // An id removed and inserted again before the writer's take must end up as a write, not as a
    // removal, so the pending removal is withdrawn.
    m_unsaved.insert(id);
    m_unsavedRemovals.remove(id);
}

void DownloadQueue::note(const QUuid &id)
{
    if (!m_recordsChanges)
        return;
    if (const auto slot = m_slotOf.constFind(id); slot != m_slotOf.constEnd())
        m_touched.insert(m_store.target(*slot));
}

// ---------------------------------------------------------------------------------------------
// Entry setter and removal

void DownloadQueue::countIn(const DownloadQueueEntry &entry, int sign)
{
    // A problem hides a restart hold: the entry counts once, as a problem.
    if (entry.problem)
        m_problemCount += sign;
    else if (entry.restartHold)
        m_restartHeldCount += sign;
}

// Writes an entry to its slot, or to a new last slot for an unknown id. The target, same-file and
// awaiting indexes and the sequence are left to the caller.
void DownloadQueue::store(const QUuid &id, const DownloadQueueEntry &entry)
{
    const auto slot = m_slotOf.constFind(id);
    if (slot != m_slotOf.constEnd()) {
        // The old state is unpacked before it is overwritten: the counters must be taken back, and
        // the routes compared, by what the entry was.
        const DownloadQueueEntry old = m_store.entry(*slot);
        countIn(old, -1);
        m_store.replace(*slot, entry);
        countIn(entry, +1);
        route(&entry, &old);
    } else {
        // The size before the append is the new entry's slot, so this line has to come first.
        m_slotOf.insert(id, qint32(m_store.size()));
        m_store.append(entry);
        countIn(entry, +1);
        route(&entry, nullptr);
    }
    markSaved(id);
}

std::optional<DownloadQueueEntry> DownloadQueue::removeEntry(const QUuid &id)
{
    const auto slot = m_slotOf.constFind(id);
    if (slot == m_slotOf.constEnd())
        return std::nullopt;
    // The slot number is copied because erasing ends the iterator.
    const qsizetype index = *slot;
    m_slotOf.erase(slot);
    DownloadQueueEntry removed = m_store.entry(index);
    countIn(removed, -1);
    route(nullptr, &removed);
    if (m_recordsChanges) {
        // A removed entry must not stay listed for writing; the id moves from one set to the
        // other.
        m_unsaved.remove(id);
        m_unsavedRemovals.insert(id);
    }
    // The last entry fills the hole, so its slot number has to follow. With five entries, removing
    // slot 1 moves the entry of slot 4 there; removing slot 4 itself moves nothing.
    const qsizetype last = m_store.size() - 1;
    const QUuid moved = m_store.id(last);
    m_store.removeSwappingLast(index);
    if (index != last)
        m_slotOf[moved] = qint32(index);
    return removed;
}

void DownloadQueue::compactSequence()
{
    if (m_removedFromSequence.isEmpty())
        return;
    // One pass drops all the waiting ids and keeps the others in order, which is cheaper than a
    // search of the vector for each removal.
    std::erase_if(m_sequence, [&](const QUuid &id) { return m_removedFromSequence.contains(id); });
    m_removedFromSequence.clear();
}

// ---------------------------------------------------------------------------------------------
// Container operations

Result<Unit, DownloadQueueError> DownloadQueue::insert(DownloadQueueEntry entry)
{
    using R = Result<Unit, DownloadQueueError>;
    if (count() >= m_capacity)
        return R::failure(DownloadQueueError::queueFull);
    const QUuid id = entry.id();
    if (m_slotOf.contains(id))
        return R::failure(DownloadQueueError::duplicateDestination);
    // Only an unfinished holder blocks the path. A finished one stays in the queue, and mapTarget
    // below hands its path to the new entry.
    if (const auto holder = targetHolder(entry.target)) {
        const auto slot = m_slotOf.constFind(*holder);
        if (slot != m_slotOf.constEnd() && m_store.state(*slot).isUnfinished())
            return R::failure(DownloadQueueError::duplicateDestination);
    }
    // The old occurrence of a returning id must go before the id is appended again. Otherwise
    // ordered() would list the entry twice, and the next compaction would drop both places.
    if (m_removedFromSequence.contains(id))
        compactSequence();
    // Keeps the counter above every order inserted: order 10 raises it to at least 11, while a
    // lower order never pulls it back.
    m_nextOrder = std::max(m_nextOrder, entry.order + 1);
    const QString target = entry.target;
    const FileKey key{entry.job.selection.tth, entry.job.selection.size};
    store(id, entry);
    mapTarget(target, id);
    auto file = m_files.find(key);
    if (file == m_files.end()) {
        m_files.emplace(key, std::in_place_type<QUuid>, id);
    } else if (auto *one = std::get_if<QUuid>(&*file)) {
        // The id is copied out because emplace destroys the value that `one` points to.
        const QUuid first = *one;
        file->emplace<QList<QUuid>>({first, id});
    } else {
        std::get<QList<QUuid>>(*file).append(id);
    }
    noteAwaiting(&entry, nullptr);
    m_sequence.push_back(id);
    if (m_recordsChanges)
        m_touched.insert(target);
    return Unit{};
}

// Replaces the job and just those optional parts that are given. The same-file index is not
// refiled here, so the job must keep the root and size it was inserted with.
void DownloadQueue::update(const SingleDownloadJob &job, std::optional<SingleDownloadPartialFile::Identity> partial,
                           std::optional<PartialLayout> layout, std::optional<ByteRanges> done,
                           std::optional<double> elapsed)
{
    auto current = find(job.id);
    if (!current)
        return;
    DownloadQueueEntry e = std::move(*current);
    const QString oldTarget = e.target;
    e.job = job;
    e.target = DownloadQueueEntry::targetOf(job);
    if (partial)
        e.partial = partial;
    if (layout)
        e.layout = *layout;
    if (done)
        e.done = std::move(*done);
    // NaN and negative times become 0.
    if (elapsed)
        e.elapsed = (std::isnan(*elapsed) || *elapsed < 0) ? 0 : *elapsed;
    const QString newTarget = e.target;
    store(job.id, e);
    retarget(job.id, oldTarget, newTarget);
}

// Refiles a changed path and reports the old row as gone and the new one as touched. With an
// unchanged path only the touched mark is set.
void DownloadQueue::retarget(const QUuid &id, const QString &oldTarget, const QString &newTarget)
{
    if (newTarget != oldTarget) {
        unmapTarget(oldTarget, id);
        mapTarget(newTarget, id);
        if (m_recordsChanges) {
            m_touched.remove(oldTarget);
            m_gone.insert(oldTarget);
        }
    }
    if (m_recordsChanges)
        m_touched.insert(newTarget);
}

void DownloadQueue::rewrite(DownloadQueueEntry entry)
{
    const auto current = find(entry.id());
    if (!current)
        return;
    const QUuid id = entry.id();
    const QString oldTarget = current->target;
    // The target is derived again from the job, so a value the caller put in entry.target has no
    // effect.
    entry.target = DownloadQueueEntry::targetOf(entry.job);
    const QString newTarget = entry.target;
    store(id, entry);
    retarget(id, oldTarget, newTarget);
}

void DownloadQueue::forgetBytes(const QUuid &id)
{
    const auto current = find(id);
    if (!current)
        return;
    DownloadQueueEntry e = *current;
    e.partial.reset();
    e.layout = PartialLayout::prefix;
    e.done = ByteRanges();
    store(id, e);
    // The job and target stay as they were, so marking the row is enough and no retarget is
    // needed.
    note(id);
}

Result<std::vector<DownloadQueueEntry>, DownloadQueueError> DownloadQueue::remove(const QSet<QUuid> &ids,
                                                                                  const QSet<QUuid> &running)
{
    using R = Result<std::vector<DownloadQueueEntry>, DownloadQueueError>;
    // All ids are checked before the first removal, so a refusal leaves the queue unchanged.
    for (const QUuid &id : ids)
        if (running.contains(id))
            return R::failure(DownloadQueueError::notRemovableWhileRunning);
    std::vector<DownloadQueueEntry> removed;
    for (const QUuid &id : ids) {
        auto gone = removeEntry(id);
        if (!gone)
            continue;
        unmapTarget(gone->target, id);
        if (m_recordsChanges) {
            m_touched.remove(gone->target);
            m_gone.insert(gone->target);
        }
        const FileKey key{gone->job.selection.tth, gone->job.selection.size};
        auto file = m_files.find(key);
        if (file != m_files.end()) {
            if (const auto *one = std::get_if<QUuid>(&*file)) {
                if (*one == id)
                    m_files.erase(file);
            } else {
                auto &many = std::get<QList<QUuid>>(*file);
                many.removeAll(id);
                if (many.isEmpty())
                    m_files.erase(file);
                else if (many.size() == 1) {
                    // `many` lives inside the variant, so the remaining id is copied before
                    // emplace replaces the list with a single id.
                    const QUuid last = many.front();
                    file->emplace<QUuid>(last);
                }
            }
        }
        noteAwaiting(nullptr, &*gone);
        removed.push_back(std::move(*gone));
    }
    for (const auto &e : removed)
        m_removedFromSequence.insert(e.id());
    const qsizetype length = qsizetype(m_sequence.size());
    const qsizetype waiting = m_removedFromSequence.size();
    // Compaction costs a pass over the whole sequence, so removals are gathered first. A sequence
    // of 5,000 ids waits for 1,024 removals, one of 80,000 for 10,000; an emptied queue compacts
    // at once.
    if (m_store.size() == 0 || (length < compactBelow && waiting >= compactCount) ||
        (length >= compactBelow && waiting >= 1 && waiting >= length / 8))
        compactSequence();
    return removed;
}

// The target and same-file indexes are not refiled here, so `change` must leave the entry's id,
// target, root and size alone.
void DownloadQueue::changeEach(const QSet<QUuid> &ids, const std::function<void(DownloadQueueEntry &)> &change)
{
    for (const QUuid &id : ids) {
        auto e = find(id);
        if (!e)
            continue;
        change(*e);
        store(id, *e);
        if (m_recordsChanges)
            m_touched.insert(e->target);
    }
}

void DownloadQueue::setPriority(QueuePriority priority, const QSet<QUuid> &ids)
{
    // Pausing holds the entry and keeps its priority for when it is released.
    changeEach(ids, [&](DownloadQueueEntry &e) {
        // `paused` is never written as a priority, and setting another priority does not release a
        // held entry.
        if (priority == QueuePriority::paused)
            e.held = true;
        else
            e.priority = priority;
    });
}

void DownloadQueue::setHeld(bool held, const QSet<QUuid> &ids)
{
    changeEach(ids, [&](DownloadQueueEntry &e) {
        e.held = held;
        // A release lifts both kinds of hold, while setting the hold leaves the restart hold as it
        // is.
        if (!held)
            e.restartHold = false;
    });
}

void DownloadQueue::holdAsAtRestart(const QSet<QUuid> &ids)
{
    changeEach(ids, [](DownloadQueueEntry &e) { e.restartHold = true; });
}

qsizetype DownloadQueue::dropFinished(std::vector<DownloadQueueEntry> *dropped)
{
    // Ids are collected before anything is removed, because each removal moves the last entry into
    // the freed slot and a loop over slots would miss it.
    QSet<QUuid> finished;
    for (qsizetype i = 0; i < m_store.size(); ++i)
        if (m_store.state(i).kind() == Kind::completed) {
            finished.insert(m_store.id(i));
            if (dropped)
                dropped->push_back(m_store.entry(i));
        }
    if (finished.isEmpty())
        return 0;
    (void)remove(finished, {});
    return finished.size();
}

void DownloadQueue::releaseRestartHolds()
{
    for (qsizetype i = 0; i < m_store.size(); ++i) {
        if (!m_store.restartHold(i))
            continue;
        DownloadQueueEntry e = m_store.entry(i);
        const bool wasEligible = e.isEligible();
        // The entry is counted out with the hold and in again without it, so m_restartHeldCount
        // falls by one. For an entry with a problem the two steps cancel out in m_problemCount.
        countIn(e, -1);
        e.restartHold = false;
        m_store.clearRestartHold(i);
        countIn(e, +1);
        if (m_recordsChanges)
            m_touched.insert(e.target);
        // The hold is never stored, so this skips the entry setter; but an entry that can run
        // now must still move its people's counters, or a shortlist built while it was held
        // stays current and never offers it.
        if (e.isEligible() && !wasEligible) {
            // people() repeats a person who appears in several sources; the set gives each one a
            // single bump per entry.
            QSet<DownloadPerson> seen;
            for (const auto &person : people(e))
                if (!seen.contains(person)) {
                    seen.insert(person);
                    bump(person);
                }
        }
    }
}

void DownloadQueue::setProblem(const std::optional<QString> &problem, const QUuid &id)
{
    const auto current = find(id);
    const std::optional<QString> present = current ? current->problem : std::nullopt;
    // An unchanged problem ends here, so repeated reports neither rewrite the entry nor mark it
    // unsaved. An unknown id counts as having no problem, and nothing is stored for it below.
    if (present == problem)
        return;
    if (current) {
        DownloadQueueEntry e = *current;
        e.problem = problem;
        store(id, e);
    }
    note(id);
}
