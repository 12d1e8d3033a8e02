// The read side of the mirror: prepared listings, pages, folder pages and the mappings that
// carry a selection from one listing to the next.
#include "QueueCore/QueueMirror.h"
#include "QueueCore/QueueParallel.h"
#include "QueueCore/QueueTextFolding.h"

#include <algorithm>
#include <cstring>
#include <functional>

using Clock = std::chrono::steady_clock;

namespace {

// Smallest share of rows given to a chunk of its own. A list needs at least 100'000 rows before it
// is split in two; 99'999 / 50'000 is 1 and stays on the calling thread.
constexpr qint64 sortChunkRows = 50'000;
// Upper bound on the sorted folder listings that folderFilePage() holds at one time for the
// current revision.
constexpr qsizetype folderPageCacheSize = 8;

// Orders by unsigned byte value, and when one view is a prefix of the other the shorter comes
// first. Callers may rely on the sign of the result but not on its size.
int compareBytes(QByteArrayView a, QByteArrayView b)
{
    // With an empty view n is 0 and memcmp is skipped, so a null data pointer is not handed to it.
    const qsizetype n = std::min(a.size(), b.size());
    if (n > 0)
        if (const int c = std::memcmp(a.data(), b.data(), size_t(n)))
            return c;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool containsBytes(QByteArrayView haystack, QByteArrayView needle)
{
    if (needle.size() > haystack.size())
        return false;
    return memmem(haystack.data(), size_t(haystack.size()), needle.data(), size_t(needle.size())) != nullptr;
}

// A size of zero or less gives 0.0 instead of a division by zero. The result can pass 1: 150 bytes
// downloaded of 100 give 1.5.
double progressOf(qint64 downloaded, qint64 size) { return size > 0 ? double(downloaded) / double(size) : 0.0; }

}

// Gives one chunk per full 50'000 rows, limited by the cores: with 8 cores, 120'000 rows give 2
// and 1'000'000 give 8. Below 50'000 rows the result is 0, so callers treat anything under 2 as
// serial work.
int QueueMirror::sortChunkCount(qint64 n, int cores)
{
    return int(std::min<qint64>(n / sortChunkRows, std::max(cores, 1)));
}

// A snapshot is a handle to the single listing in m_snapshotIndices. It holds while that listing
// has not been activated again under a new id and no change has raised m_revision since; otherwise
// the readers below return empty results rather than rows from another listing.
bool QueueMirror::isCurrent(const QuerySnapshot &s) const
{
    return m_snapshotID && s.id == *m_snapshotID && s.revision == m_revision && s.revision == m_snapshotRevision;
}

// Stamps the rows now in m_snapshotIndices with a new id, also when prepare() reuses them
// unchanged, so a handle given out earlier stops being current. The caller passes its own start
// time so that elapsedMilliseconds covers the whole preparation.
QuerySnapshot QueueMirror::activateSnapshot(Clock::time_point since)
{
    m_snapshotID = QUuid::createUuid();
    m_snapshotRevision = m_revision;
    QuerySnapshot s;
    s.id = *m_snapshotID;
    s.count = qint64(m_snapshotIndices.size());
    s.elapsedMilliseconds = std::chrono::duration<double, std::milli>(Clock::now() - since).count();
    s.revision = m_revision;
    return s;
}

// Collects the rows of a folder and its subfolders with an explicit stack instead of recursion.
// Rows come out grouped by folder in visiting order, so a caller that needs an order must sort
// them. An unknown folder gives an empty result. No visited folders are recorded: the walk relies
// on m_folderChildren forming a tree.
std::vector<QueueMirror::Row> QueueMirror::rowsUnder(const QString &folderID) const
{
    std::vector<Row> out;
    auto it = m_folderIndexByID.constFind(folderID);
    if (it == m_folderIndexByID.constEnd())
        return out;
    std::vector<qint32> stack{*it};
    while (!stack.empty()) {
        const qint32 f = stack.back();
        stack.pop_back();
        const std::vector<Row> &rows = m_folderRows[size_t(f)];
        out.insert(out.end(), rows.begin(), rows.end());
        const std::vector<qint32> &children = m_folderChildren[size_t(f)];
        stack.insert(stack.end(), children.begin(), children.end());
    }
    return out;
}

// Keeps the candidates in their given order on both the serial and the parallel path. Without a
// priority and a search text the vector is handed straight back.
std::vector<QueueMirror::Row> QueueMirror::filtered(std::vector<Row> candidates, const QueueQuery &query) const
{
    // Trimming happens here and not in the query, so "abc" and "abc " select the same rows
    // although they differ as query keys. A search of spaces alone becomes empty and filters
    // nothing.
    const QByteArray needle = QueueTextFolding::fold(query.search.trimmed()).toUtf8();
    if (!query.priority && needle.isEmpty())
        return candidates;
    // A file matches through its own name or through its folder's path; each folder is
    // tested once.
    std::vector<char> folderMatches;
    if (!needle.isEmpty()) {
        folderMatches.resize(m_definitions.size());
        for (size_t f = 0; f < m_definitions.size(); ++f)
            folderMatches[f] = containsBytes(m_definitions[f].foldedPath, needle);
    }
    // Runs on several threads at once and therefore just reads shared data. The cheap tests come
    // first; the byte search through the name is reached when neither the priority nor the folder
    // has settled the matter.
    auto keep = [&](Row r) {
        const Entry &e = m_entries[r];
        if (query.priority && e.priority != *query.priority)
            return false;
        return needle.isEmpty() || folderMatches[size_t(e.folderIndex)] || containsBytes(e.folded, needle);
    };
    const qint64 n = qint64(candidates.size());
    const int chunks = sortChunkCount(n, m_cores);
    if (chunks < 2) {
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(), [&](Row r) { return !keep(r); }),
                         candidates.end());
        return candidates;
    }
    // Each chunk appends to its own vector, so no lock is needed, and joining the vectors in chunk
    // order restores the candidates' order.
    std::vector<std::vector<Row>> parts(static_cast<size_t>(chunks));
    QueueParallel::run(chunks, [&](int k) {
        // Neighbouring chunks compute their common limit with the same formula, so no row is lost
        // or taken twice: 100'001 rows in 2 chunks split into 0 to 50'000 and 50'000 to 100'001,
        // ends excluded.
        const qint64 begin = k * n / chunks;
        const qint64 end = (k + 1) * n / chunks;
        for (qint64 i = begin; i < end; ++i)
            if (keep(candidates[size_t(i)]))
                parts[size_t(k)].push_back(candidates[size_t(i)]);
    });
    candidates.clear(); // keeps its capacity, which the kept rows cannot exceed
    for (const auto &p : parts)
        candidates.insert(candidates.end(), p.begin(), p.end());
    return candidates;
}

// Sorts in place: pieces are sorted concurrently, then merged pairwise until one is left. tieLess
// is called from several threads. std::sort may reorder elements that compare equal, so the result
// is independent of the split only if tieLess leaves no ties that matter to the caller. The
// scratch buffer belongs to the mirror, so two sorts must not overlap on one mirror.
void QueueMirror::sortKeyed(std::vector<KeyedRow> &keyed, const std::function<bool(Row, Row)> &tieLess) const
{
    // Equal keys fall back to the full comparison; a key never contradicts it.
    auto keyedLess = [&tieLess](const KeyedRow &a, const KeyedRow &b) {
        if (a.key != b.key)
            return a.key < b.key;
        return tieLess(a.row, b.row);
    };
    const qint64 n = qint64(keyed.size());
    const int chunks = sortChunkCount(n, m_cores);
    if (chunks < 2) {
        std::sort(keyed.begin(), keyed.end(), keyedLess);
        return;
    }
    // Piece k spans bounds[k] up to, but not including, bounds[k + 1]; 150'000 rows in 3 chunks
    // give 0, 50'000, 100'000, 150'000.
    std::vector<size_t> bounds(static_cast<size_t>(chunks) + 1);
    for (int k = 0; k <= chunks; ++k)
        bounds[size_t(k)] = size_t(k * n / chunks);
    QueueParallel::run(chunks, [&](int k) {
        std::sort(keyed.begin() + qint64(bounds[size_t(k)]), keyed.begin() + qint64(bounds[size_t(k) + 1]),
                  keyedLess);
    });
    // Pairwise merge passes; each merge takes the right side's element only when it is
    // strictly less, so equal elements keep their order. A merge is cut into segments at
    // output positions (each segment's inputs found by binary search), so that the last
    // passes, which have fewer pairs than cores, still use every core; the segments together
    // give exactly the merge of the whole pair. The buffer is kept between sorts: fresh memory
    // costs more to touch than to reuse.
    std::vector<KeyedRow> &scratch = m_sortScratch;
    scratch.resize(size_t(n));
    const int cores = std::max(m_cores, 1);
    // Two bounds mean a single sorted piece. With the three pieces above, the first pass leaves 0,
    // 100'000, 150'000 and the second leaves 0, 150'000.
    while (bounds.size() > 2) {
        const size_t pieces = bounds.size() - 1;
        const size_t pairs = pieces / 2;
        // Shares the cores among the pairs: 8 cores and 4 pairs give 2 segments each, and the
        // final single pair gets all 8.
        const size_t segments = std::max<size_t>(1, size_t(cores) / pairs);
        QueueParallel::run(int(pairs * segments), [&](int task) {
            // Task numbers run through the segments of one pair before the next: with 2 segments
            // per pair, task 5 is segment 1 of pair 2.
            const size_t pair = size_t(task) / segments;
            const size_t segment = size_t(task) % segments;
            const KeyedRow *a = keyed.data() + bounds[2 * pair];
            const KeyedRow *b = keyed.data() + bounds[2 * pair + 1];
            const size_t na = bounds[2 * pair + 1] - bounds[2 * pair];
            const size_t nb = bounds[2 * pair + 2] - bounds[2 * pair + 1];
            // How many of the first k merged elements come from the left piece.
            auto leftShare = [&](size_t k) {
                // The right piece can supply at most nb elements, so the left must supply at least
                // k - nb, and no more than it holds.
                size_t lo = k > nb ? k - nb : 0;
                size_t hi = std::min(k, na);
                while (lo < hi) {
                    const size_t i = lo + (hi - lo) / 2;
                    const size_t j = k - i;
                    // If b[j - 1] is not less than a[i], a[i] belongs before it and the left share
                    // must grow; on equality this favours the left, as std::merge does. For a =
                    // {1, 3}, b = {2, 4} and k = 2, i = 1 compares 2 with 3 and lowers hi to 1,
                    // then i = 0 compares 4 with 1 and raises lo to 1: one element from each side.
                    if (j > 0 && i < na && !keyedLess(b[j - 1], a[i]))
                        lo = i + 1;
                    else
                        hi = i;
                }
                return lo;
            };
            const size_t total = na + nb;
            // The end of one segment is the start of the next, so the outputs neither overlap nor
            // leave gaps: 10 elements in 4 segments are cut at 0, 2, 5, 7 and 10.
            const size_t k0 = segment * total / segments;
            const size_t k1 = (segment + 1) * total / segments;
            const size_t i0 = leftShare(k0);
            const size_t i1 = leftShare(k1);
            std::merge(a + i0, a + i1, b + (k0 - i0), b + (k1 - i1), scratch.begin() + qint64(bounds[2 * pair] + k0),
                       keyedLess);
        });
        // An unpaired last piece starts here. It was not written to scratch and already lies in
        // its place in keyed, so copying back must stop before it.
        const size_t mergedEnd = bounds[2 * pairs];
        // One copying task per full 50'000 merged rows, at least one and at most one per core:
        // 120'000 rows use 2.
        const int copies = int(std::min<size_t>(size_t(cores), std::max<size_t>(1, mergedEnd / 50'000)));
        QueueParallel::run(copies, [&](int c) {
            const size_t from = size_t(c) * mergedEnd / size_t(copies);
            const size_t to = size_t(c + 1) * mergedEnd / size_t(copies);
            std::copy(scratch.begin() + qint64(from), scratch.begin() + qint64(to), keyed.begin() + qint64(from));
        });
        std::vector<size_t> next;
        // Dropping every second bound joins each merged pair into one piece.
        for (size_t i = 0; i <= pairs; ++i)
            next.push_back(bounds[2 * i]);
        // The leftover piece keeps its own end bound and takes part in the next pass.
        if (pieces % 2 == 1)
            next.push_back(bounds.back());
        bounds = std::move(next);
    }
}

// Fills m_nameRanks, indexed by row, when it is not valid. Rows with equal folded names share a
// rank, so a rank comparison says the same as comparing the names themselves.
void QueueMirror::ensureNameRanks() const
{
    if (m_nameRanksValid)
        return;
    // Names compare as raw folded UTF-8 bytes. Ranking every name once turns every later name
    // comparison (the name sort and the name tie-break of the other sorts) into an integer
    // comparison; names never change in place, so the ranks last until the next rebuild.
    const Entry *entries = m_entries.data();
    auto nameLess = [entries](Row a, Row b) { return compareBytes(entries[a].folded, entries[b].folded) < 0; };
    std::vector<KeyedRow> &keyed = m_sortKeys;
    keyed.clear();
    for (size_t r = 0; r < m_entries.size(); ++r) {
        if (m_deadCount > 0 && m_dead[r])
            continue;
        // Big-endian, zero-padded: a name that is a prefix of another never gets the larger key.
        const QByteArray &f = entries[r].folded;
        const qsizetype len = std::min<qsizetype>(f.size(), 8);
        std::uint64_t key = 0;
        // Packs the first eight bytes, so "ab" becomes 0x6162000000000000 and "abc"
        // 0x6162630000000000. The cast to an unsigned byte keeps values from 0x80 up from being
        // sign-extended over the earlier bytes. Names that agree in all eight bytes are settled by
        // nameLess.
        for (qsizetype b = 0; b < 8; ++b)
            key = (key << 8) | (b < len ? std::uint8_t(f[b]) : 0u);
        keyed.push_back(KeyedRow{key, Row(r)});
    }
    // nameLess may leave equal names in either order, which does no harm because they receive the
    // same rank below.
    sortKeyed(keyed, nameLess);
    // Rows skipped as dead keep rank 0.
    m_nameRanks.assign(m_entries.size(), 0);
    std::uint32_t rank = 0;
    for (size_t i = 0; i < keyed.size(); ++i) {
        // The rank grows only where the name changes: sorted names a, b, b, c get 0, 1, 1, 2.
        if (i > 0 && compareBytes(entries[keyed[i - 1].row].folded, entries[keyed[i].row].folded) != 0)
            ++rank;
        m_nameRanks[keyed[i].row] = rank;
    }
    m_nameRanksValid = true;
}

// Turns the sort column into an unsigned key, sorts the key and row pairs, then writes the rows
// back into the vector it was given.
std::vector<QueueMirror::Row> QueueMirror::sorted(std::vector<Row> rows, QueueSort sort, bool ascending) const
{
    // Must come first: it uses m_sortKeys for its own sort, which would overwrite keys filled
    // earlier, and it may reallocate m_nameRanks, whose data pointer is taken below.
    ensureNameRanks();
    const Entry *entries = m_entries.data();
    const std::uint32_t *ranks = m_nameRanks.data();
    // Ties go to the folded name, then to the id, both ascending whatever the direction, so the
    // order is total and does not depend on how the work was split.
    auto tieLess = [entries, ranks](Row a, Row b) {
        if (ranks[a] != ranks[b])
            return ranks[a] < ranks[b];
        return entries[a].id < entries[b].id;
    };
    // Each row is sorted together with a 64-bit key that orders it by the sort column, so most
    // comparisons read only the array being sorted.
    const qint64 n = qint64(rows.size());
    std::vector<KeyedRow> &keyed = m_sortKeys;
    keyed.resize(size_t(n));
    // Filling the keys and reading the rows back are split like the sort itself.
    const int chunks = std::max(1, sortChunkCount(n, m_cores));
    QueueParallel::run(chunks, [&](int k) {
        for (qint64 i = k * n / chunks, end = (k + 1) * n / chunks; i < end; ++i) {
            const Row r = rows[size_t(i)];
            const Entry &e = entries[r];
            std::uint64_t key = 0;
            switch (sort) {
            case QueueSort::name: key = ranks[r]; break;
            // Flipping the sign bit makes unsigned order match signed order: -1 becomes
            // 0x7FFFFFFFFFFFFFFF and 0 becomes 0x8000000000000000.
            case QueueSort::size: key = std::uint64_t(e.size) ^ (std::uint64_t(1) << 63); break;
            case QueueSort::priority: key = std::uint64_t(rawValue(e.priority)); break;
            case QueueSort::progress: {
                const double p = progressOf(e.downloaded, e.size); // never negative, so its bits order it
                // Copies the bit pattern, not the number: 0.5 gives 0x3FE0000000000000 and 1.0
                // gives 0x3FF0000000000000, which compare the same way as integers.
                std::memcpy(&key, &p, sizeof key);
                break;
            }
            }
            // Inverting the bits reverses the column alone and leaves the tie-break ascending.
            // Keys 1 and 2 become values ending in FE and FD, so 2 sorts first.
            keyed[size_t(i)] = KeyedRow{ascending ? key : ~key, r};
        }
    });
    sortKeyed(keyed, tieLess);
    QueueParallel::run(chunks, [&](int k) {
        for (qint64 i = k * n / chunks, end = (k + 1) * n / chunks; i < end; ++i)
            rows[size_t(i)] = keyed[size_t(i)].row;
    });
    return rows;
}

// Collects candidates, filters and sorts them, and installs the result as the one active listing.
// Cancellation is looked at on entry and after the sort; in both cases the previous listing, its
// query and its id stay as they were.
QuerySnapshot QueueMirror::prepare(const QueueQuery &query, const QueueCancelToken &cancel)
{
    const auto started = Clock::now();
    // This id is not stored in m_snapshotID, so isCurrent() rejects the snapshot and reading
    // through it gives nothing.
    auto cancelledSnapshot = [&] {
        QuerySnapshot s;
        s.id = QUuid::createUuid();
        s.count = 0;
        s.elapsedMilliseconds = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        s.revision = m_revision;
        return s;
    };
    if (cancel.isCancelled())
        return cancelledSnapshot();
    // Asking again for the query already prepared costs no sorting while its mapping is valid, but
    // still yields a new id.
    if (m_mappingValid && m_preparedQuery && *m_preparedQuery == query)
        return activateSnapshot(started);

    // The rows of the previous listing lend their buffer to this one.
    std::vector<Row> candidates = std::move(m_spareRows);
    candidates.clear();
    if (query.folderID && query.includesDescendants) {
        candidates = rowsUnder(*query.folderID);
    } else if (query.folderID) {
        // A folder id that is not found leaves the candidates empty; the outcome is a current
        // snapshot with count 0.
        if (auto it = m_folderIndexByID.constFind(*query.folderID); it != m_folderIndexByID.constEnd())
            candidates.assign(m_folderRows[size_t(*it)].begin(), m_folderRows[size_t(*it)].end());
    } else {
        candidates.reserve(m_entries.size() - size_t(m_deadCount));
        for (size_t r = 0; r < m_entries.size(); ++r)
            if (m_deadCount == 0 || !m_dead[r])
                candidates.push_back(Row(r));
    }
    std::vector<Row> rows = sorted(filtered(std::move(candidates), query), query.sort, query.ascending);
    if (cancel.isCancelled()) {
        m_spareRows = std::move(rows);
        return cancelledSnapshot();
    }
    // The old listing has to move to the spare buffer before the new rows take its place.
    m_spareRows = std::move(m_snapshotIndices);
    m_snapshotIndices = std::move(rows);
    m_preparedQuery = query;
    m_mappingValid = true;
    return activateSnapshot(started);
}

QueueRow QueueMirror::rowAt(Row row) const
{
    const Entry &e = m_entries[row];
    const FolderDefinition &d = m_definitions[size_t(e.folderIndex)];
    return QueueRow(e.id, QString::fromUtf8(e.name), d.id, d.path, e.size, e.downloaded, e.priority);
}

// The root path already ends in a slash: "/" and "a.bin" give "/a.bin", while "/x" gives
// "/x/a.bin".
QString QueueMirror::fullTarget(Row row) const
{
    const Entry &e = m_entries[row];
    const QString &path = m_definitions[size_t(e.folderIndex)].path;
    const QString name = QString::fromUtf8(e.name);
    if (path == QLatin1String("/"))
        return QLatin1Char('/') + name;
    return path + QLatin1Char('/') + name;
}

// A stale snapshot, a negative offset, a limit below 1 or an offset past the end gives an empty
// list.
QList<QueueRow> QueueMirror::page(const QuerySnapshot &snapshot, qint64 offset, qint64 limit) const
{
    QList<QueueRow> out;
    const qint64 count = qint64(m_snapshotIndices.size());
    if (!isCurrent(snapshot) || offset < 0 || limit < 1 || offset >= count)
        return out;
    // The last page is shortened to what remains, and pageLimit caps whatever the caller asks for.
    const qint64 n = std::min({limit, count - offset, pageLimit});
    out.reserve(n);
    for (qint64 i = offset; i < offset + n; ++i)
        out.append(rowAt(m_snapshotIndices[size_t(i)]));
    return out;
}

// Pages through the files directly inside one folder without touching the active listing or its
// id. The sorted rows are cached per query, so later pages of the same query skip the sort.
QList<QueueRow> QueueMirror::folderFilePage(const QueueQuery &query, qint64 offset, qint64 limit,
                                            const QueueCancelToken &cancel)
{
    QList<QueueRow> out;
    if (!query.folderID || offset < 0 || limit < 1 || cancel.isCancelled())
        return out;
    // An unknown folder counts as having no files, so the offset test returns before the end
    // iterator could be dereferenced.
    auto folder = m_folderIndexByID.constFind(*query.folderID);
    const qint64 fileCount = folder == m_folderIndexByID.constEnd() ? 0 : qint64(m_folderRows[size_t(*folder)].size());
    if (offset >= fileCount)
        return out;
    // Cached rows belong to one revision; any change to it discards them all.
    if (m_folderFilePagesRevision != m_revision) {
        m_folderFilePages.clear();
        m_folderFilePagesRevision = m_revision;
    }
    auto cached = m_folderFilePages.constFind(query);
    if (cached == m_folderFilePages.constEnd()) {
        std::vector<Row> rows = m_folderRows[size_t(*folder)];
        const QueueSort sort = query.sort;
        const bool ascending = query.ascending;
        std::sort(rows.begin(), rows.end(), [&](Row a, Row b) {
            const Entry &x = m_entries[a];
            const Entry &y = m_entries[b];
            // Under a size sort, equal sizes go by ascending name in both directions. Equal names
            // go by ascending id.
            if (sort == QueueSort::size && x.size != y.size)
                return ascending ? x.size < y.size : x.size > y.size;
            const int c = compareBytes(x.folded, y.folded);
            if (c == 0)
                return x.id < y.id;
            return (sort == QueueSort::name && !ascending) ? c > 0 : c < 0;
        });
        // Makes room before inserting, so the iterator returned by the insertion is not disturbed.
        // The container's first entry goes; use is not tracked.
        if (m_folderFilePages.size() >= folderPageCacheSize)
            m_folderFilePages.erase(m_folderFilePages.begin());
        cached = m_folderFilePages.insert(query, std::move(rows));
    }
    const std::vector<Row> &rows = *cached;
    const qint64 n = std::min({limit, pageLimit, qint64(rows.size()) - offset});
    out.reserve(n);
    for (qint64 i = offset; i < offset + n; ++i)
        out.append(rowAt(rows[size_t(i)]));
    return out;
}

QList<QString> QueueMirror::targets(const QuerySnapshot &snapshot, const QList<qint64> &indices) const
{
    QList<QString> out;
    if (!isCurrent(snapshot))
        return out;
    // Sorting and removing duplicates makes the result follow listing order with each position
    // once: {5, 2, 5} yields positions 2 and 5. Positions outside the listing are skipped.
    std::vector<qint64> sortedIndices(indices.begin(), indices.end());
    std::sort(sortedIndices.begin(), sortedIndices.end());
    sortedIndices.erase(std::unique(sortedIndices.begin(), sortedIndices.end()), sortedIndices.end());
    for (qint64 i : sortedIndices)
        if (i >= 0 && i < qint64(m_snapshotIndices.size()))
            out.append(fullTarget(m_snapshotIndices[size_t(i)]));
    return out;
}

// Targets that are not found are left out, so the set can be smaller than the list.
QSet<qint64> QueueMirror::idsForTargets(const QList<QString> &targets) const
{
    QSet<qint64> out;
    for (const QString &t : targets)
        if (const std::optional<Row> row = findTarget(t.toUtf8()))
            out.insert(m_entries[*row].id);
    return out;
}

// Together with indexes() this carries a selection across listings. Call it before prepare()
// replaces the listing, since afterwards the old snapshot is no longer current and the set comes
// back empty.
QSet<qint64> QueueMirror::ids(const QuerySnapshot &snapshot, const QList<qint64> &indices) const
{
    QSet<qint64> out;
    if (!isCurrent(snapshot))
        return out;
    for (qint64 i : indices)
        if (i >= 0 && i < qint64(m_snapshotIndices.size()))
            out.insert(m_entries[m_snapshotIndices[size_t(i)]].id);
    return out;
}

// Scans the whole listing once, so positions come out ascending; ids that the listing does not
// contain drop out.
QList<qint64> QueueMirror::indexes(const QuerySnapshot &snapshot, const QSet<qint64> &ids) const
{
    QList<qint64> out;
    if (!isCurrent(snapshot) || ids.isEmpty())
        return out;
    for (size_t i = 0; i < m_snapshotIndices.size(); ++i)
        if (ids.contains(m_entries[m_snapshotIndices[i]].id))
            out.append(qint64(i));
    return out;
}

// A given folderID takes precedence and ids is then ignored.
QList<QString> QueueMirror::targets(const QSet<qint64> &ids, const std::optional<QString> &folderID) const
{
    QList<QString> out;
    std::vector<qint64> wanted;
    if (folderID) {
        for (Row r : rowsUnder(*folderID))
            wanted.push_back(m_entries[r].id);
    } else {
        wanted.assign(ids.begin(), ids.end());
    }
    if (wanted.empty())
        return out;
    // Here ids are looked up in m_rowsByID and the targets sorted by their bytes. In the other
    // mode an id is itself the row position, which is why the code below checks it against the
    // size of m_entries.
    if (m_readOnly) {
        std::vector<QByteArray> found;
        for (qint64 id : wanted)
            if (auto it = m_rowsByID.constFind(id); it != m_rowsByID.constEnd())
                found.push_back(targetBytes(*it));
        std::sort(found.begin(), found.end(),
                  [](const QByteArray &a, const QByteArray &b) { return compareBytes(a, b) < 0; });
        out.reserve(qsizetype(found.size()));
        for (const QByteArray &t : found)
            out.append(QString::fromUtf8(t));
        return out;
    }
    std::sort(wanted.begin(), wanted.end());
    for (qint64 p : wanted)
        if (p >= 0 && p < qint64(m_entries.size()))
            out.append(fullTarget(Row(p)));
    return out;
}

// Ids are used directly as row positions; a folder target covers its subfolders too. Returns the
// number of rows whose priority really changed, and 0 in read-only mode.
qint64 QueueMirror::setPriority(QueuePriority priority, const QueueTarget &target)
{
    if (m_readOnly)
        return 0;
    std::vector<qint64> positions;
    if (target.kind() == QueueTarget::Kind::folder) {
        for (Row r : rowsUnder(target.folderID()))
            positions.push_back(r);
    } else {
        positions.assign(target.idSet().begin(), target.idSet().end());
    }
    qint64 changed = 0;
    for (qint64 p : positions) {
        // Rows that already have the priority are passed over, so a position given twice counts
        // once.
        if (p < 0 || p >= qint64(m_entries.size()) || m_entries[size_t(p)].priority == priority)
            continue;
        m_entries[size_t(p)].priority = priority;
        ++changed;
    }
    if (changed > 0) {
        // Raising the revision makes snapshots handed out before stale and discards the cached
        // folder pages; a call that changes nothing leaves both usable.
        ++m_revision;
        applyMappingRules(true, false);
    }
    return changed;
}
