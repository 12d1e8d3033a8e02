/*
 * Builds and looks up the in-memory index of the download queue. Loads from a record list or a
 * snapshot file meet in rebuild(), which checks the records, resolves folders, assigns ids and
 * sums sizes in a separate Build. Only a complete Build reaches commit(), which replaces the live
 * tables and drops the prepared listing, so a failed or cancelled load changes nothing. A target
 * is stored as a folder index plus a name, and findTarget() and targetBytes() convert between that
 * pair and the full path.
 */
#include "QueueCore/QueueMirror.h"

#include "AppLocalization/L10n.h"
#include "QueueCore/QueueMirrorBuild.h"
#include "QueueCore/QueueParallel.h"
#include "QueueCore/QueueSnapshotXML.h"
#include "QueueCore/QueueTextFolding.h"

#include <algorithm>
#include <limits>

using Clock = std::chrono::steady_clock;

namespace {

double millisecondsSince(Clock::time_point started)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// The limit text is localized here, with the number formatted for the current locale, because
// limitExceeded() takes finished text.
QueueCoreDeltaError tooManyEntries(qint64 maximum)
{
    return QueueCoreDeltaError::limitExceeded(L10n::tr(ru("больше {0} загрузок", L10n::locale().toString(maximum))));
}

}

QueueMirror::QueueMirror(qint64 maximumEntries) : QueueMirror(maximumEntries, Limits{}) {}

// The clamp keeps at least one entry and makes each row number fit in Row, so the casts to Row in
// rebuild() cannot lose bits.
QueueMirror::QueueMirror(qint64 maximumEntries, Limits limits)
    : m_maximumEntries(std::clamp<qint64>(maximumEntries, 1, std::numeric_limits<Row>::max() - 1)), m_limits(limits),
      m_cores(QueueParallel::activeCores())
{
}

// Scans the UTF-8 bytes once, counting components and dots. Length is checked first, so an
// overlong target reports limitExceeded even if it is also malformed. The shortest valid target is
// a slash and one byte, such as "/a".
std::optional<QueueCoreDeltaError> QueueMirror::validateInsertedTarget(const QString &target, const QByteArray &utf8)
{
    const qsizetype n = utf8.size();
    if (n > maximumTargetBytes)
        return QueueCoreDeltaError::limitExceeded(L10n::tr(ru("размер пути Target")));
    if (n < 2 || utf8[0] != '/')
        return QueueCoreDeltaError::invalidTarget(target);
    bool invalid = false;
    qint64 components = 0;
    qsizetype componentBytes = 0;
    qsizetype dots = 0;
    auto closeComponent = [&] {
        ++components;
        // Rejects empty components, "." and "..". In "/a//b" the second slash closes a component
        // of 0 bytes, which is invalid. "..." passes because it has three dots, and ".a" passes
        // because only one of its two bytes is a dot.
        if (componentBytes == 0 || (componentBytes == dots && dots <= 2))
            invalid = true;
        componentBytes = 0;
        dots = 0;
    };
    for (qsizetype i = 1; i < n; ++i) {
        const char c = utf8[i];
        if (c == '\0') {
            invalid = true;
            break;
        }
        if (c == '/') {
            closeComponent();
            continue;
        }
        ++componentBytes;
        if (c == '.')
            ++dots;
    }
    if (!invalid)
        closeComponent(); // the last component; empty after a trailing slash
    // Tested before `invalid`, so a target that is both too deep and malformed reports the depth
    // limit.
    if (components > maximumTargetDepth)
        return QueueCoreDeltaError::limitExceeded(L10n::tr(ru("глубина пути Target")));
    if (invalid)
        return QueueCoreDeltaError::invalidTarget(target);
    return std::nullopt;
}

// One chunk per full 1000 records, at most one per core and at least one: with 8 cores, 500
// records give 1 chunk, 3500 give 3 and 50000 give 8.
int QueueMirror::loadChunkCount(qint64 n, int cores)
{
    return int(std::max<qint64>(1, std::min<qint64>(n / 1000, cores)));
}

Result<EngineSummary, QueueCoreDeltaError> QueueMirror::loadCoreRecords(const QList<QueueCoreRecord> &records,
                                                                        qint64 revision, const QueueCancelToken &cancel)
{
    if (revision < 1)
        return Result<EngineSummary, QueueCoreDeltaError>::failure(QueueCoreDeltaError::invalidRevision());
    return rebuild(records, revision, true, Clock::now(), cancel);
}

// Needs a mirror that already holds a core revision, and `from` must equal it. `to` may equal
// `from`, which replaces the contents under the same revision.
Result<EngineSummary, QueueCoreDeltaError> QueueMirror::replaceCoreSnapshot(const QList<QueueCoreRecord> &records,
                                                                            qint64 from, qint64 to,
                                                                            const QueueCancelToken &cancel)
{
    using R = Result<EngineSummary, QueueCoreDeltaError>;
    if (!m_coreRevision)
        return R::failure(QueueCoreDeltaError::notCoreMirror());
    if (from != *m_coreRevision)
        return R::failure(QueueCoreDeltaError::staleRevision(*m_coreRevision, from));
    if (to < from)
        return R::failure(QueueCoreDeltaError::invalidRevision());
    return rebuild(records, to, true, Clock::now(), cancel);
}

Result<EngineSummary, QueueSnapshotError> QueueMirror::loadSnapshot(const QUrl &location, const QueueCancelToken &cancel)
{
    return importSnapshot(location, false, std::nullopt, cancel);
}

Result<EngineSummary, QueueCoreSnapshotFailure> QueueMirror::loadCoreSnapshot(const QUrl &location, qint64 revision,
                                                                              const QueueCancelToken &cancel)
{
    using R = Result<EngineSummary, QueueCoreSnapshotFailure>;
    if (revision < 1)
        return R::failure(QueueCoreDeltaError::invalidRevision());
    auto r = importSnapshot(location, true, revision, cancel);
    if (!r.ok())
        return R::failure(r.error());
    return *r;
}

// Shared by both file loads. Without a coreRevision the mirror stops being a core mirror, and
// replaceCoreSnapshot() then refuses with notCoreMirror.
Result<EngineSummary, QueueSnapshotError> QueueMirror::importSnapshot(const QUrl &location, bool rejectSymlinks,
                                                                      std::optional<qint64> coreRevision,
                                                                      const QueueCancelToken &cancel)
{
    using R = Result<EngineSummary, QueueSnapshotError>;
    const auto started = Clock::now(); // the reported time includes reading the file
    auto read = QueueSnapshotXML::read(location, rejectSymlinks, cancel);
    if (!read.ok())
        return R::failure(read.error());
    QList<QueueCoreRecord> records;
    records.reserve(read->size());
    for (const QueueSnapshotRecord &s : *read)
        records.append(QueueCoreRecord(s.target, s.size, s.priority, s.downloaded));
    // Releases the parsed records before the index is built, so that both lists are not held
    // through the rebuild.
    read = Result<QList<QueueSnapshotRecord>, QueueSnapshotError>(QList<QueueSnapshotRecord>());
    // The reader has checked targets, sizes and duplicates; only the mirror's own limits and
    // cancellation can fail here, and they are reported in the reader's terms.
    auto r = rebuild(records, coreRevision, false, started, cancel);
    if (r.ok())
        return *r;
    if (r.error().kind() == QueueCoreDeltaError::Kind::cancelled)
        return R::failure(QueueSnapshotError::cancelled());
    return R::failure(QueueSnapshotError::limitExceeded(r.error().text()));
}

// Finds the folder for `path` or creates it, with missing ancestors first, so a parent's index is
// always lower than its child's. On an empty build, "/a/b" creates "/" as 0, "/a" as 1 and "/a/b"
// as 2, and sets `index` to 2. A failure may leave new ancestors in `b`, so the caller must
// discard the build.
std::optional<QueueCoreDeltaError> QueueMirror::ensureFolder(Build &b, QByteArrayView path, qint32 &index) const
{
    // Wraps the caller's bytes without copying, which is enough for a lookup. The key that is
    // stored must be the deep copy `owned`, since the caller's buffer does not outlive the call.
    const QByteArray key = QByteArray::fromRawData(path.data(), path.size());
    if (auto it = b.folderByPath.constFind(key); it != b.folderByPath.constEnd()) {
        index = *it;
        return std::nullopt;
    }
    if (qint64(b.definitions.size()) >= m_limits.folders)
        return QueueCoreDeltaError::limitExceeded(L10n::tr(ru("более 250 000 папок")));
    qint32 parent = -1;
    const bool root = path.size() == 1 && path[0] == '/';
    if (!root) {
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArrayView parentPath = slash <= 0 ? QByteArrayView("/") : path.first(slash);
        if (auto e = ensureFolder(b, parentPath, parent))
            return e;
        // Checked again because creating the ancestors may have used up the remaining room.
        if (qint64(b.definitions.size()) >= m_limits.folders)
            return QueueCoreDeltaError::limitExceeded(L10n::tr(ru("более 250 000 папок")));
    }
    index = qint32(b.definitions.size());
    const QByteArray owned = path.toByteArray();
    b.folderByPath.insert(owned, index);
    FolderDefinition d;
    d.path = QString::fromUtf8(owned);
    d.pathUtf8 = owned;
    d.id = d.path;
    d.parentIndex = parent;
    d.name = root ? d.path : QString::fromUtf8(path.sliced(path.lastIndexOf('/') + 1));
    d.foldedPath = QueueTextFolding::foldUtf8(owned);
    // definitions, counts, bytes and folderRows share one index and must grow together.
    b.definitions.push_back(std::move(d));
    b.counts.push_back(0);
    b.bytes.push_back(0);
    b.folderRows.emplace_back();
    return std::nullopt;
}

// Adds one record to the grand total and to each folder from its own up to the root. folderRows
// lists the row only under its direct folder, while counts and bytes cover the subtree.
std::optional<QueueCoreDeltaError> QueueMirror::addToTotals(Build &b, Row row, qint32 folder, qint64 size) const
{
    // An unknown size (-1) counts as 0 bytes, though the record still counts as a file.
    const qint64 known = size >= 0 ? size : 0;
    if (__builtin_add_overflow(b.total, known, &b.total))
        return QueueCoreDeltaError::limitExceeded(L10n::tr(ru("суммарный размер не помещается в Int64")));
    b.folderRows[size_t(folder)].push_back(row);
    // A file in "/a/b" costs three updates: "/a/b", "/a" and "/". The limit bounds this work over
    // the whole load. The byte sums need no overflow check of their own, since no folder can
    // exceed b.total, checked above.
    for (qint32 f = folder; f >= 0; f = b.definitions[size_t(f)].parentIndex) {
        if (++b.folderUpdates > m_limits.folderUpdates)
            return QueueCoreDeltaError::limitExceeded(L10n::tr(ru("индекс вложенных папок слишком большой")));
        b.counts[size_t(f)] += 1;
        b.bytes[size_t(f)] += known;
    }
    return std::nullopt;
}

// Works in two passes. The first runs in parallel and checks, splits and folds each record; the
// second is serial, because folder indexes, duplicates and new ids depend on earlier records. A
// bad size anywhere in the list is therefore reported before a duplicate, even one at a lower
// position. `validating` is false when the records come from the snapshot reader.
Result<EngineSummary, QueueCoreDeltaError> QueueMirror::rebuild(const QList<QueueCoreRecord> &records,
                                                                std::optional<qint64> coreRevision, bool validating,
                                                                Clock::time_point started,
                                                                const QueueCancelToken &cancel)
{
    using R = Result<EngineSummary, QueueCoreDeltaError>;
    if (cancel.isCancelled())
        return R::failure(QueueCoreDeltaError::cancelled());
    const qint64 n = records.size();
    if (n > m_maximumEntries)
        return R::failure(tooManyEntries(m_maximumEntries));

    Build b;
    // Ids are drawn from this copy, and commit() writes it back, so a failed load uses none up.
    b.nextStableID = m_nextStableID;
    b.entries.resize(static_cast<size_t>(n));
    std::vector<qint32> slashes(static_cast<size_t>(n)); // of the last '/', in UTF-16 units
    // Must not become vector<bool>: that packs neighbouring flags into shared words, and chunks
    // writing side by side would race.
    std::vector<char> known(static_cast<size_t>(n), 0);

    // Per-record split and checks, in concurrent chunks that write only their own slots. Each
    // chunk keeps its first failure; the chunks are in position order, so the first chunk that
    // failed holds the failure of the lowest position.
    const int chunks = loadChunkCount(n, m_cores);
    std::vector<std::optional<QueueCoreDeltaError>> chunkFailure(static_cast<size_t>(chunks));
    QueueParallel::run(chunks, [&](int a) {
        // The ranges join without gaps or overlap: 10 records in 3 chunks give 0-3, 3-6 and 6-10,
        // end excluded.
        const qint64 begin = a * n / chunks;
        const qint64 end = (a + 1) * n / chunks;
        for (qint64 i = begin; i < end; ++i) {
            const QueueCoreRecord &r = records[i];
            QByteArray utf8 = r.target.toUtf8();
            if (validating) {
                std::optional<QueueCoreDeltaError> e = validateInsertedTarget(r.target, utf8);
                if (!e && r.size < -1)
                    e = QueueCoreDeltaError::invalidSize(r.size);
                // With size 100, downloaded may be 0 to 100; with an unknown size it must be 0.
                if (!e && (r.downloaded < 0 || (r.size == -1 && r.downloaded != 0) || (r.size >= 0 && r.downloaded > r.size)))
                    e = QueueCoreDeltaError::invalidDownloaded(r.target, r.downloaded, r.size);
                if (e) {
                    chunkFailure[size_t(a)] = std::move(e);
                    return;
                }
            }
            const qsizetype slash = utf8.lastIndexOf('/');
            Entry &e = b.entries[size_t(i)];
            // The folder is resolved later from the record's own text, so the UTF-8 form of
            // the whole target lives only for this iteration.
            // A target already mirrored keeps its id and takes over its stored name texts.
            if (const std::optional<Row> old = findTarget(utf8)) {
                // Chunks may read the live tables at the same time because nothing writes to them
                // before commit().
                const Entry &o = m_entries[*old];
                e.id = o.id;
                e.name = o.name;
                e.folded = o.folded;
                known[size_t(i)] = 1;
            } else {
                e.name = utf8.sliced(slash + 1);
                e.folded = QueueTextFolding::foldUtf8(e.name);
            }
            e.size = r.size;
            e.downloaded = r.downloaded;
            e.priority = r.priority;
            // Kept apart from the byte offset above, because the two differ after non-ASCII text:
            // in "/é/f" the last slash is byte 3 but UTF-16 unit 2.
            slashes[size_t(i)] = qint32(r.target.lastIndexOf(QLatin1Char('/')));
        }
    });
    for (auto &f : chunkFailure)
        if (f)
            return R::failure(std::move(*f));

    b.targets.reserve(n);
    b.rowsByID.reserve(n);
    // Neighbouring records mostly share their folder: it is converted and looked up only when
    // it changes.
    QStringView lastFolder;
    qint32 lastFolderIndex = -1;
    for (qint64 i = 0; i < n; ++i) {
        if (i % cancelStride == 0 && cancel.isCancelled())
            return R::failure(QueueCoreDeltaError::cancelled());
        const qint32 slash = slashes[size_t(i)];
        const QStringView folder =
            slash <= 0 ? QStringView(u"/") : QStringView(records[i].target).first(slash);
        // A target seen before in this list has created its folder already, so resolving the
        // folder first cannot hide a duplicate behind a folder limit.
        if (lastFolderIndex < 0 || folder != lastFolder) {
            if (auto e = ensureFolder(b, folder.toUtf8(), lastFolderIndex))
                return R::failure(std::move(*e));
            // A view into the record's own text, valid because `records` does not change during
            // the loop.
            lastFolder = folder;
        }
        Entry &e = b.entries[size_t(i)];
        e.folderIndex = lastFolderIndex;
        // Equal folder paths share one index within a build, so folder index plus name identifies
        // the target without keeping its full path.
        const std::size_t hash = targetHash(e.folderIndex, e.name);
        if (validating) {
            const Entry *built = b.entries.data();
            const auto same = [&](Row r) { return built[r].folderIndex == e.folderIndex && built[r].name == e.name; };
            // Only earlier rows are in the table yet, so the error names the second occurrence.
            if (b.targets.find(hash, same))
                return R::failure(QueueCoreDeltaError::duplicateTarget(records[i].target));
        }
        b.targets.insert(hash, Row(i));
        if (!known[size_t(i)]) {
            // Stops before the highest value is handed out, so the increment below cannot
            // overflow.
            if (b.nextStableID == std::numeric_limits<qint64>::max())
                return R::failure(QueueCoreDeltaError::limitExceeded(L10n::tr(ru("пространство идентификаторов"))));
            e.id = b.nextStableID++;
        }
        b.rowsByID.insert(e.id, Row(i));
        if (auto err = addToTotals(b, Row(i), lastFolderIndex, e.size))
            return R::failure(std::move(*err));
    }
    if (cancel.isCancelled())
        return R::failure(QueueCoreDeltaError::cancelled());

    commit(std::move(b));
    // Set only after the commit, so a failed load keeps the old revision.
    m_coreRevision = coreRevision;
    m_demoCursor = 0;
    m_readOnly = true;
    EngineSummary s;
    s.count = qint64(m_entries.size());
    s.folderCount = qint64(m_definitions.size());
    s.totalBytes = m_totalKnownBytes;
    s.elapsedMilliseconds = millisecondsSince(started);
    return s;
}

// Swaps in a finished build. It reports no failure, so all checks must come before it.
// m_definitions has to be in place first, since the folder values and buildTree() read it.
void QueueMirror::commit(Build &&b)
{
    m_entries = std::move(b.entries);
    m_definitions = std::move(b.definitions);
    m_folderValues.clear();
    m_folderValues.reserve(m_definitions.size());
    for (size_t i = 0; i < m_definitions.size(); ++i) {
        const FolderDefinition &d = m_definitions[i];
        std::optional<QString> parent;
        if (d.parentIndex >= 0)
            parent = m_definitions[size_t(d.parentIndex)].id;
        m_folderValues.emplace_back(d.id, std::move(parent), d.name, b.counts[i], b.bytes[i]);
    }
    m_folderRows = std::move(b.folderRows);
    m_folderByPath = std::move(b.folderByPath);
    m_targets = std::move(b.targets);
    m_rowsByID = std::move(b.rowsByID);
    m_totalKnownBytes = b.total;
    m_nextStableID = b.nextStableID;
    // An empty m_dead means that no row is removed, which is why idOfRow() tests for empty before
    // indexing.
    m_dead.clear();
    m_deadCount = 0;
    buildTree();
    // Rows were renumbered, so the prepared listing and the cached mappings and name ranks no
    // longer match and are dropped.
    m_snapshotID.reset();
    m_preparedQuery.reset();
    m_snapshotIndices.clear();
    m_snapshotIndices.shrink_to_fit();
    m_mappingValid = false;
    m_nameRanksValid = false;
    ++m_revision;
}

// Rebuilds the child lists and the id lookup from the parent indexes. Children appear in index
// order, which is the order of their creation.
void QueueMirror::buildTree()
{
    m_folderChildren.assign(m_definitions.size(), {});
    m_folderIndexByID.clear();
    m_folderIndexByID.reserve(qsizetype(m_definitions.size()));
    for (size_t i = 0; i < m_definitions.size(); ++i) {
        const FolderDefinition &d = m_definitions[i];
        if (d.parentIndex >= 0)
            m_folderChildren[size_t(d.parentIndex)].push_back(qint32(i));
        m_folderIndexByID.insert(d.id, qint32(i));
    }
}

// rebuild() creates folders only on the way to a record, so none starts empty. Once rows have
// died, folders whose subtree count fell to 0 are skipped, though they keep their index.
QList<QueueFolder> QueueMirror::folders() const
{
    QList<QueueFolder> out;
    out.reserve(qsizetype(m_folderValues.size()));
    for (const QueueFolder &f : m_folderValues)
        if (m_deadCount == 0 || f.count >= 1)
            out.append(f);
    return out;
}

// Dead rows still occupy m_entries and are subtracted from the count. Folders are counted by the
// same rule as in folders().
EngineSummary QueueMirror::currentSummary() const
{
    EngineSummary s;
    s.count = qint64(m_entries.size()) - m_deadCount;
    if (m_deadCount == 0)
        s.folderCount = qint64(m_definitions.size());
    else
        s.folderCount = std::count_if(m_folderValues.begin(), m_folderValues.end(),
                                      [](const QueueFolder &f) { return f.count >= 1; });
    s.totalBytes = m_totalKnownBytes;
    return s;
}

// The folder index goes into the seed, so that equal names in different folders tend to hash
// apart. A match must still be confirmed by comparing folder and name, as findTarget() does.
std::size_t QueueMirror::targetHash(qint32 folder, QByteArrayView name)
{
    return qHashBits(name.data(), size_t(name.size()), size_t(folder) * 0x9E3779B97F4A7C15ull + 1);
}

// Splits at the last slash: "/a/b/f.bin" becomes folder "/a/b" and name "f.bin", while "/f"
// belongs to "/". An unknown folder ends the search at once. Text without a slash yields nothing.
// The comparison is on exact bytes.
std::optional<QueueMirror::Row> QueueMirror::findTarget(QByteArrayView utf8) const
{
    const qsizetype slash = utf8.lastIndexOf('/');
    if (slash < 0 || m_folderByPath.isEmpty())
        return std::nullopt;
    const QByteArrayView folderPath = slash == 0 ? QByteArrayView("/") : utf8.first(slash);
    const auto folder = m_folderByPath.constFind(QByteArray::fromRawData(folderPath.data(), folderPath.size()));
    if (folder == m_folderByPath.constEnd())
        return std::nullopt;
    const qint32 f = *folder;
    const QByteArrayView name = utf8.sliced(slash + 1);
    return m_targets.find(targetHash(f, name), [&](Row r) {
        return m_entries[r].folderIndex == f && QByteArrayView(m_entries[r].name) == name;
    });
}

// Joins folder and name again. The root is handled apart because its path already ends in a slash,
// and "/f" would otherwise come out as "//f". `row` is not checked and must be below
// m_entries.size().
QByteArray QueueMirror::targetBytes(Row row) const
{
    const Entry &e = m_entries[row];
    const QByteArray &path = m_definitions[size_t(e.folderIndex)].pathUtf8;
    if (path == "/")
        return '/' + e.name;
    return path + '/' + e.name;
}

std::optional<QueueMirror::Row> QueueMirror::rowOfTarget(const QString &target) const
{
    return findTarget(target.toUtf8());
}

// Gives nothing for a row out of range or marked dead, so callers may pass a row number that no
// longer applies.
std::optional<qint64> QueueMirror::idOfRow(Row row) const
{
    if (row >= m_entries.size() || (!m_dead.empty() && m_dead[row]))
        return std::nullopt;
    return m_entries[row].id;
}
