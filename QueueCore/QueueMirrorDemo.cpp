// The synthetic demonstration queue: deterministic contents of any size, for exercising and
// measuring the engine and a queue list without the application's queue.
#include "QueueCore/QueueMirror.h"
#include "QueueCore/QueueTextFolding.h"

#include <algorithm>
#include <array>
#include <limits>

using Clock = std::chrono::steady_clock;

namespace {

constexpr int demoCollections = 100;
// Includes the collections: the first 100 are collections below the roots, the other 900 are
// folders below the collections.
constexpr int demoFolders = 1000;

struct DemoKind {
    const char *base;
    const char *extension;
};
// Rows choose a kind by `j % 8`, so a different number of kinds also requires changing that
// literal and the two arrays of bases in `loadDemo`.
constexpr std::array<DemoKind, 8> demoKinds{{{"Закат", "jpg"},
                                             {"Отпуск", "mp4"},
                                             {"Camera", "heic"},
                                             {"Nature", "mkv"},
                                             {"Résumé", "png"},
                                             {"Портрет", "mov"},
                                             {"Family", "webp"},
                                             {"Архив", "zip"}}};

// Numbers start at 1 and are padded to seven digits, so 0 gives "0000001". Up to 9,999,999 byte
// order equals numeric order; longer numbers are left unpadded.
QByteArray demoNumber(qint64 j)
{
    QByteArray digits = QByteArray::number(j + 1);
    if (digits.size() < 7)
        digits.prepend(QByteArray(7 - digits.size(), '0'));
    return digits;
}

}

// Unlike the change sets, this overwrites the mirror directly, with no cancellation. Every value
// derives from the row number, so the same count gives the same contents.
EngineSummary QueueMirror::loadDemo(qint64 count)
{
    const auto started = Clock::now();
    // Rows are 32-bit positions; a demonstration larger than that could not be addressed.
    const qint64 n = std::clamp<qint64>(count, 0, std::numeric_limits<Row>::max() - 1);
    m_entries.clear();
    // Asks for the old buffer to be released before the new one is reserved, so that two large
    // entry lists need not exist at once.
    m_entries.shrink_to_fit();
    m_entries.reserve(size_t(n));
    m_dead.clear();
    m_deadCount = 0;
    m_definitions.clear();
    m_folderValues.clear();
    m_folderRows.clear();
    m_snapshotIndices.clear();
    m_folderByPath.clear();
    m_targets.clear();
    m_rowsByID.clear();
    m_snapshotID.reset();
    m_preparedQuery.reset();
    // Without a core revision, `applyCoreChanges` refuses to work on the demonstration.
    m_coreRevision.reset();
    m_mappingValid = false;
    m_nameRanksValid = false;
    m_demoCursor = 0;
    m_readOnly = false;
    // Rows use their position as id, 0 to n - 1, so n is the first free one.
    m_nextStableID = n;
    ++m_revision;

    const std::array<QString, 3> roots{QStringLiteral("Медиа"), QStringLiteral("Фото"), QStringLiteral("Архив")};
    for (int i = 0; i < 3; ++i) {
        FolderDefinition d;
        d.id = QStringLiteral("root-") + QString::number(i);
        d.name = roots[size_t(i)];
        d.path = roots[size_t(i)];
        d.pathUtf8 = d.path.toUtf8();
        d.foldedPath = QueueTextFolding::fold(d.path).toUtf8();
        m_definitions.push_back(std::move(d));
    }
    for (int j = 0; j < demoFolders; ++j) {
        FolderDefinition d;
        d.id = QStringLiteral("folder-") + QString::number(j);
        if (j < demoCollections) {
            d.name = QStringLiteral("Коллекция ") + QString::number(j + 1);
            d.parentIndex = j % 3;
        } else {
            d.name = QStringLiteral("Папка ") + QString::number(j + 1);
            // Definitions 0 to 2 are roots and 3 to 102 collections. Folder 257 gets parent 3 + 57
            // = 60. Parents always precede their children, so the parent's path is ready when it
            // is read below.
            d.parentIndex = 3 + (j % demoCollections);
        }
        d.path = m_definitions[size_t(d.parentIndex)].path + QLatin1Char('/') + d.name;
        d.pathUtf8 = d.path.toUtf8();
        d.foldedPath = QueueTextFolding::fold(d.path).toUtf8();
        m_definitions.push_back(std::move(d));
    }
    // Each chain lists a folder and its ancestors, at most three in all, so the row loop can add
    // to the totals without following parent links.
    std::vector<std::vector<qint32>> chains(m_definitions.size());
    for (size_t f = 0; f < m_definitions.size(); ++f)
        for (qint32 a = qint32(f); a >= 0; a = m_definitions[size_t(a)].parentIndex)
            chains[f].push_back(a);
    buildTree();
    m_folderRows.assign(m_definitions.size(), {});

    std::array<QByteArray, 8> bases;
    std::array<QByteArray, 8> foldedBases;
    for (size_t k = 0; k < demoKinds.size(); ++k) {
        bases[k] = QByteArray(demoKinds[k].base);
        // Folding once per base spares the row loop a fold per file; it only appends the shared
        // tail.
        foldedBases[k] = QueueTextFolding::fold(QString::fromUtf8(bases[k])).toUtf8();
    }
    std::vector<qint64> counts(m_definitions.size(), 0);
    std::vector<qint64> bytes(m_definitions.size(), 0);
    qint64 total = 0;
    for (qint64 j = 0; j < n; ++j) {
        const size_t kind = size_t(j % 8);
        const QByteArray tail = '_' + demoNumber(j) + '.' + demoKinds[kind].extension;
        Entry e;
        e.id = j;
        e.name = bases[kind] + tail;
        e.folded = foldedBases[kind] + tail;
        e.folderIndex = qint32(3 + (j % demoFolders));
        // Sizes are multiples of 1,024 from 1,024 up to 8,192,000,000. Row 1 gets 7,919 * 1,024 +
        // 1,024 = 8,110,080.
        e.size = ((j * 7919) % 8'000'000) * 1024 + 1024;
        // The remainder is a percentage from 0 to 100, so the result never exceeds the size. Row 1
        // has 29 percent, rounded down to 2,351,923 bytes.
        e.downloaded = e.size * ((j * 29) % 101) / 100;
        e.priority = QueuePriority(j % 6);
        total += e.size;
        m_folderRows[size_t(e.folderIndex)].push_back(Row(j));
        for (qint32 f : chains[size_t(e.folderIndex)]) {
            counts[size_t(f)] += 1;
            bytes[size_t(f)] += e.size;
        }
        m_entries.push_back(std::move(e));
    }
    // The folder values take their totals as constructor arguments, so they are created after the
    // row loop, in the order of the definitions.
    for (size_t f = 0; f < m_definitions.size(); ++f) {
        const FolderDefinition &d = m_definitions[f];
        std::optional<QString> parent;
        if (d.parentIndex >= 0)
            parent = m_definitions[size_t(d.parentIndex)].id;
        m_folderValues.emplace_back(d.id, std::move(parent), d.name, counts[f], bytes[f]);
    }
    m_totalKnownBytes = total;

    EngineSummary s;
    s.count = n;
    s.folderCount = qint64(m_definitions.size());
    s.totalBytes = total;
    s.elapsedMilliseconds = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    return s;
}

qint64 QueueMirror::advanceDemo()
{
    if (m_readOnly || m_entries.empty())
        return 0;
    const qint64 n = qint64(m_entries.size());
    qint64 advanced = 0;
    // Ends after 128 advanced files or one full lap, whichever comes first; the lap limit stops
    // the loop when everything is paused or complete. The cursor persists, so the next call
    // continues where this one stopped.
    for (qint64 visits = 0; visits < n && advanced < 128; ++visits) {
        Entry &e = m_entries[size_t(m_demoCursor)];
        m_demoCursor = (m_demoCursor + 1) % n;
        if (e.priority == QueuePriority::paused || e.downloaded >= e.size)
            continue;
        const qint64 missing = e.size - e.downloaded;
        // A step is 1/128 of the size, but at least one byte, as the division would give 0 for
        // sizes up to 127 and such files would never finish. `min` keeps the last step within the
        // size.
        const qint64 step = e.size <= 127 ? 1 : e.size / 128;
        e.downloaded += std::min(step, missing);
        ++advanced;
    }
    // A lap without progress leaves the revision alone, since nothing changed.
    if (advanced == 0)
        return 0;
    ++m_revision;
    applyMappingRules(false, true);
    return advanced;
}
