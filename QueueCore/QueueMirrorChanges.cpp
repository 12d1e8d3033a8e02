// Revisioned change sets: in place for updates and small removals, otherwise a rebuild from
// the surviving entries plus the inserted ones.
#include "AppLocalization/L10n.h"
#include "QueueCore/QueueMirror.h"
#include "QueueCore/QueueMirrorBuild.h"
#include "QueueCore/QueueTextFolding.h"

#include <QSet>

#include <algorithm>
#include <limits>

namespace {

// Bytes downloaded must be 0 or more, exactly 0 while the size is unknown, and within a known size.
std::optional<QueueCoreDeltaError> checkDownloaded(const QString &target, qint64 downloaded, qint64 size)
{
    // With a known size of 100, 100 passes and 101 fails; with a size of 0 only 0 passes. None of
    // the three tests catches a size below -1, so a caller taking a size from outside must reject
    // that first.
    if (downloaded < 0 || (size == -1 && downloaded != 0) || (size >= 0 && downloaded > size))
        return QueueCoreDeltaError::invalidDownloaded(target, downloaded, size);
    return std::nullopt;
}

// A longer list of removals takes the structural way, which also drops the dead slots left by
// earlier lists.
constexpr qint64 inPlaceRemovalsPerList = 10'000;
// Below this many slots a fixed allowance of dead slots applies, from here on one eighth of the
// slots. The two rules meet at 8,192, where an eighth is exactly 1,024.
constexpr qint64 smallMirrorSlots = 8'192;
constexpr qint64 smallMirrorDeadSlots = 1'024;

}

// Checks the revisions first, then takes one of three ways: updates only, removals in place, or a
// structural rebuild. Each way finishes its checks before it changes the mirror, and the core
// revision moves only on success. The result counts the entries inserted, removed or really
// altered, so it can be smaller than the list.
Result<qint64, QueueCoreDeltaError> QueueMirror::applyCoreChanges(const QList<QueueCoreChange> &changes, qint64 from,
                                                                  qint64 to, const QueueCancelToken &cancel)
{
    using R = Result<qint64, QueueCoreDeltaError>;
    if (!m_coreRevision)
        return R::failure(QueueCoreDeltaError::notCoreMirror());
    if (from != *m_coreRevision)
        return R::failure(QueueCoreDeltaError::staleRevision(*m_coreRevision, from));
    // An empty list must stay at its revision, and a filled one must move forward: at revision 7,
    // an empty list is accepted only with `to` 7, a filled one only with 8 or more.
    if (changes.isEmpty() ? to != from : !(from < to))
        return R::failure(QueueCoreDeltaError::invalidRevision());

    // An empty list counts as updates only, so it ends below with 0 and never reaches the
    // structural code.
    const bool onlyUpdates = std::all_of(changes.begin(), changes.end(),
                                         [](const QueueCoreChange &c) { return !c.isStructural(); });
    if (onlyUpdates) {
        QSet<QByteArray> seen;
        seen.reserve(changes.size());
        std::vector<PendingUpdate> pending;
        bool priorityChanged = false;
        bool downloadedChanged = false;
        for (qsizetype i = 0; i < changes.size(); ++i) {
            if (i % cancelStride == 0 && cancel.isCancelled())
                return R::failure(QueueCoreDeltaError::cancelled());
            const QueueCoreChange &c = changes[i];
            const QByteArray key = c.target().toUtf8();
            const qsizetype before = seen.size();
            seen.insert(key);
            // An insert that leaves the set's size unchanged means the same UTF-8 target came
            // earlier in the list. Refusing it keeps the result independent of the order of the
            // changes.
            if (seen.size() == before)
                return R::failure(QueueCoreDeltaError::duplicateTarget(c.target()));
            const std::optional<Row> it = findTarget(key);
            if (!it)
                return R::failure(QueueCoreDeltaError::unknownTarget(c.target()));
            const Entry &e = m_entries[*it];
            if (auto err = checkDownloaded(c.target(), c.downloaded(), e.size))
                return R::failure(std::move(*err));
            // An update that repeats the current values is still validated, but it is not counted
            // and cannot invalidate the prepared listing.
            if (e.priority == c.priority() && e.downloaded == c.downloaded())
                continue;
            priorityChanged |= e.priority != c.priority();
            downloadedChanged |= e.downloaded != c.downloaded();
            pending.push_back({*it, c.priority(), c.downloaded()});
        }
        // Last way out: so far only local state has been filled, and nothing after this point
        // returns a failure, so the updates go in all together or not at all.
        if (cancel.isCancelled())
            return R::failure(QueueCoreDeltaError::cancelled());
        // The core revision advances even when no value differs. `m_revision` then stays, because
        // the mirror's contents are the same.
        m_coreRevision = to;
        if (pending.empty())
            return qint64(0);
        for (const PendingUpdate &u : pending) {
            m_entries[u.row].priority = u.priority;
            m_entries[u.row].downloaded = u.downloaded;
        }
        ++m_revision;
        applyMappingRules(priorityChanged, downloadedChanged);
        return qint64(pending.size());
    }

    std::optional<QueueCoreDeltaError> error;
    // An empty result has two meanings: with `error` set the list is invalid, without it the list
    // merely does not qualify for in-place work. The error must therefore be tested before falling
    // through to the structural way.
    if (std::optional<qint64> count = removeInPlace(changes, cancel, error)) {
        m_coreRevision = to;
        return *count;
    }
    if (error)
        return R::failure(std::move(*error));
    Result<qint64, QueueCoreDeltaError> r = applyStructuralChanges(changes, cancel);
    if (r.ok())
        m_coreRevision = to;
    return r;
}

// Marks the prepared order stale only if a changed field takes part in it. Priority matters both
// as the sort key and as a condition of the query, downloaded bytes only when sorting by progress.
// It never makes a stale mapping valid again.
void QueueMirror::applyMappingRules(bool priorityChanged, bool downloadedChanged)
{
    if (!m_preparedQuery)
        return;
    if (priorityChanged && (m_preparedQuery->sort == QueueSort::priority || m_preparedQuery->priority))
        m_mappingValid = false;
    if (downloadedChanged && m_preparedQuery->sort == QueueSort::progress)
        m_mappingValid = false;
}

// Handles lists of removals and updates without moving any entry. A removed entry keeps its slot
// and is marked dead, so the row numbers held by the indexes, folder lists and the prepared
// listing stay correct for all the others.
std::optional<qint64> QueueMirror::removeInPlace(const QList<QueueCoreChange> &changes, const QueueCancelToken &cancel,
                                                 std::optional<QueueCoreDeltaError> &error)
{
    // Applicability is decided before any check: a list that cannot go in place is checked by
    // the structural way instead.
    qint64 removes = 0;
    for (const QueueCoreChange &c : changes) {
        if (c.kind() == QueueCoreChange::Kind::insert)
            return std::nullopt;
        if (c.kind() == QueueCoreChange::Kind::remove)
            ++removes;
    }
    if (removes > inPlaceRemovalsPerList)
        return std::nullopt;
    const qint64 slotCount = qint64(m_entries.size());
    const qint64 deadAfter = m_deadCount + removes;
    // With 80,000 slots the limit is 10,000 dead: 9,000 already dead plus 1,500 removals gives
    // 10,500, so the list goes to the rebuild, which compacts the slots.
    if (slotCount < smallMirrorSlots ? deadAfter > smallMirrorDeadSlots : deadAfter > slotCount / 8)
        return std::nullopt;

    QSet<QByteArray> seen;
    seen.reserve(changes.size());
    std::vector<PendingUpdate> pending;
    std::vector<Row> removals;
    removals.reserve(size_t(removes));
    bool priorityChanged = false;
    bool downloadedChanged = false;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        if (i % cancelStride == 0 && cancel.isCancelled()) {
            error = QueueCoreDeltaError::cancelled();
            return std::nullopt;
        }
        const QueueCoreChange &c = changes[i];
        const QByteArray key = c.target().toUtf8();
        const qsizetype before = seen.size();
        seen.insert(key);
        if (seen.size() == before) {
            error = QueueCoreDeltaError::duplicateTarget(c.target());
            return std::nullopt;
        }
        const std::optional<Row> it = findTarget(key);
        if (!it) {
            error = QueueCoreDeltaError::unknownTarget(c.target());
            return std::nullopt;
        }
        const Entry &e = m_entries[*it];
        if (c.kind() == QueueCoreChange::Kind::remove) {
            removals.push_back(*it);
            continue;
        }
        if (auto err = checkDownloaded(c.target(), c.downloaded(), e.size)) {
            error = std::move(err);
            return std::nullopt;
        }
        if (e.priority == c.priority() && e.downloaded == c.downloaded())
            continue;
        priorityChanged |= e.priority != c.priority();
        downloadedChanged |= e.downloaded != c.downloaded();
        pending.push_back({*it, c.priority(), c.downloaded()});
    }
    // Everything above only reads the mirror. From here on there is no failure exit, because the
    // steps below change several structures that must agree with each other.
    if (cancel.isCancelled()) {
        error = QueueCoreDeltaError::cancelled();
        return std::nullopt;
    }

    // The marks are allocated by the first removal that needs them. If the size already matches,
    // they hold earlier removals and must be kept.
    if (m_dead.size() != m_entries.size())
        m_dead.assign(m_entries.size(), false);
    std::vector<qint32> touchedFolders;
    for (Row row : removals) {
        const Entry &e = m_entries[row];
        m_dead[row] = true;
        touchedFolders.push_back(e.folderIndex);
        // Different targets can share a hash, so the predicate picks out this very row; erasing by
        // hash alone could drop another file.
        m_targets.erase(targetHash(e.folderIndex, e.name), [row](Row r) { return r == row; });
        m_rowsByID.remove(e.id);
        // An unknown size is stored as -1 and adds nothing to the totals, so nothing may be
        // subtracted for it.
        const qint64 known = e.size >= 0 ? e.size : 0;
        m_totalKnownBytes -= known;
        // Each folder's totals cover its whole subtree, so the walk goes up to the root. Removing
        // a 500-byte file three folders deep takes 1 and 500 off all three.
        for (qint32 f = e.folderIndex; f >= 0; f = m_definitions[size_t(f)].parentIndex) {
            m_folderValues[size_t(f)].count -= 1;
            m_folderValues[size_t(f)].totalBytes -= known;
        }
    }
    m_deadCount += removes;
    // Without repeats each folder's row list is scanned once, even if thousands of the removed
    // files were in the same folder.
    std::sort(touchedFolders.begin(), touchedFolders.end());
    touchedFolders.erase(std::unique(touchedFolders.begin(), touchedFolders.end()), touchedFolders.end());
    // Earlier dead slots are already gone from every list, so the dead marks pick out exactly
    // the rows removed now.
    auto isDead = [this](Row r) { return bool(m_dead[r]); };
    for (qint32 f : touchedFolders) {
        std::vector<Row> &rows = m_folderRows[size_t(f)];
        rows.erase(std::remove_if(rows.begin(), rows.end(), isDead), rows.end());
    }
    for (const PendingUpdate &u : pending) {
        m_entries[u.row].priority = u.priority;
        m_entries[u.row].downloaded = u.downloaded;
    }
    // `remove_if` keeps the remaining rows in their relative order, so a sorted listing stays
    // sorted and needs no new prepare for the removals.
    if (removes > 0 && !m_snapshotIndices.empty())
        m_snapshotIndices.erase(std::remove_if(m_snapshotIndices.begin(), m_snapshotIndices.end(), isDead),
                                m_snapshotIndices.end());
    applyMappingRules(priorityChanged, downloadedChanged);
    ++m_revision;
    return qint64(pending.size()) + removes;
}

// Validates the whole list against the current mirror, then builds the new state in `b`: survivors
// in their old order, followed by the inserts in list order. Only `commit` touches the mirror, so
// every earlier return leaves it intact. Advancing the core revision is left to the caller.
Result<qint64, QueueCoreDeltaError> QueueMirror::applyStructuralChanges(const QList<QueueCoreChange> &changes,
                                                                        const QueueCancelToken &cancel)
{
    using R = Result<qint64, QueueCoreDeltaError>;
    QSet<QByteArray> seen;
    seen.reserve(changes.size());
    // Removals are noted here and not in `m_dead`, since a later change in the list may still
    // fail.
    std::vector<char> removed(m_entries.size(), 0);
    qint64 removedCount = 0;
    QHash<Row, PendingUpdate> pending;
    struct Insert {
        QByteArray target;
        qsizetype change;
    };
    std::vector<Insert> inserts;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        if (i % cancelStride == 0 && cancel.isCancelled())
            return R::failure(QueueCoreDeltaError::cancelled());
        const QueueCoreChange &c = changes[i];
        QByteArray key = c.target().toUtf8();
        const qsizetype before = seen.size();
        seen.insert(key);
        if (seen.size() == before)
            return R::failure(QueueCoreDeltaError::duplicateTarget(c.target()));
        // The lookup sees the mirror as it was before the list. As repeated targets are refused
        // above, one list cannot remove a target and insert it again.
        const std::optional<Row> it = findTarget(key);
        switch (c.kind()) {
        case QueueCoreChange::Kind::remove:
            if (!it)
                return R::failure(QueueCoreDeltaError::unknownTarget(c.target()));
            removed[*it] = 1;
            ++removedCount;
            break;
        case QueueCoreChange::Kind::update: {
            if (!it)
                return R::failure(QueueCoreDeltaError::unknownTarget(c.target()));
            const Entry &e = m_entries[*it];
            if (auto err = checkDownloaded(c.target(), c.downloaded(), e.size))
                return R::failure(std::move(*err));
            if (e.priority != c.priority() || e.downloaded != c.downloaded())
                pending.insert(*it, {*it, c.priority(), c.downloaded()});
            break;
        }
        case QueueCoreChange::Kind::insert:
            if (it)
                return R::failure(QueueCoreDeltaError::existingTarget(c.target()));
            if (auto err = validateInsertedTarget(c.target(), key))
                return R::failure(std::move(*err));
            // -1 stands for an unknown size and is allowed; anything lower is refused here because
            // `checkDownloaded` would let it through.
            if (c.size() < -1)
                return R::failure(QueueCoreDeltaError::invalidSize(c.size()));
            if (auto err = checkDownloaded(c.target(), c.downloaded(), c.size()))
                return R::failure(std::move(*err));
            inserts.push_back({std::move(key), i});
            break;
        }
    }

    // With 1,000 slots, 40 dead, 10 removed and 25 inserted, 950 survive and 975 result. The limit
    // applies to that result, so a full mirror still accepts a list that removes as many as it
    // inserts.
    const qint64 survivors = qint64(m_entries.size()) - m_deadCount - removedCount;
    const qint64 finalCount = survivors + qint64(inserts.size());
    if (finalCount > m_maximumEntries)
        return R::failure(QueueCoreDeltaError::limitExceeded(
            L10n::tr(ru("больше {0} загрузок", L10n::locale().toString(m_maximumEntries)))));

    Build b;
    // Numbering continues from the mirror's counter, so an insert does not take over the id of a
    // removed entry. The counter advances in `b`, so a failed list uses up no ids.
    b.nextStableID = m_nextStableID;
    b.entries.reserve(size_t(finalCount));
    b.targets.reserve(finalCount);
    b.rowsByID.reserve(finalCount);
    // Maps old folder indexes to new ones, -1 meaning not created yet. A folder is requested only
    // once an entry lying directly in it is carried over, and its path is looked up only for the
    // first such entry.
    std::vector<qint32> newFolderOf(m_definitions.size(), -1);
    for (size_t old = 0; old < m_entries.size(); ++old) {
        if (old % cancelStride == 0 && cancel.isCancelled())
            return R::failure(QueueCoreDeltaError::cancelled());
        if (removed[old] || (!m_dead.empty() && m_dead[old]))
            continue;
        // A copy, not a move: a failure or cancellation further down must find the old entries
        // unharmed.
        Entry e = m_entries[old];
        qint32 &folder = newFolderOf[size_t(e.folderIndex)];
        if (folder < 0) {
            if (auto err = ensureFolder(b, m_definitions[size_t(e.folderIndex)].pathUtf8, folder))
                return R::failure(std::move(*err));
        }
        e.folderIndex = folder;
        if (auto it = pending.constFind(Row(old)); it != pending.constEnd()) {
            e.priority = it->priority;
            e.downloaded = it->downloaded;
        }
        // The new row is the next free position, which closes the gaps: if slots 1 and 3 of 0 to 4
        // are gone, old rows 0, 2 and 4 become 0, 1 and 2. Pending updates are therefore looked up
        // by the old row.
        const Row row = Row(b.entries.size());
        b.targets.insert(targetHash(folder, e.name), row);
        b.rowsByID.insert(e.id, row);
        const qint64 size = e.size;
        b.entries.push_back(std::move(e));
        if (auto err = addToTotals(b, row, folder, size))
            return R::failure(std::move(*err));
    }
    for (size_t k = 0; k < inserts.size(); ++k) {
        if (k % cancelStride == 0 && cancel.isCancelled())
            return R::failure(QueueCoreDeltaError::cancelled());
        const QueueCoreChange &c = changes[inserts[k].change];
        const QByteArray &target = inserts[k].target;
        if (b.nextStableID == std::numeric_limits<qint64>::max())
            return R::failure(QueueCoreDeltaError::limitExceeded(L10n::tr(ru("пространство идентификаторов"))));
        Entry e;
        e.id = b.nextStableID++;
        const qsizetype slash = target.lastIndexOf('/');
        // "/dir/a.bin" splits into "/dir" and "a.bin". For "/a.bin" the slash is at 0 and the part
        // before it would be empty, so the root "/" is named explicitly.
        const QByteArrayView folderPath = slash == 0 ? QByteArrayView("/") : QByteArrayView(target).first(slash);
        if (auto err = ensureFolder(b, folderPath, e.folderIndex))
            return R::failure(std::move(*err));
        e.name = target.sliced(slash + 1);
        e.folded = QueueTextFolding::foldUtf8(e.name);
        e.size = c.size();
        e.downloaded = c.downloaded();
        e.priority = c.priority();
        const Row row = Row(b.entries.size());
        b.targets.insert(targetHash(e.folderIndex, e.name), row);
        b.rowsByID.insert(e.id, row);
        const qint32 folder = e.folderIndex;
        const qint64 size = e.size;
        b.entries.push_back(std::move(e));
        if (auto err = addToTotals(b, row, folder, size))
            return R::failure(std::move(*err));
    }
    // The last poll; once the commit starts, the change set can no longer be cancelled.
    if (cancel.isCancelled())
        return R::failure(QueueCoreDeltaError::cancelled());

    const bool readOnly = m_readOnly;
    const qint64 demoCursor = m_demoCursor;
    commit(std::move(b));
    m_readOnly = readOnly;
    m_demoCursor = demoCursor;
    return removedCount + qint64(inserts.size()) + qint64(pending.size());
}
