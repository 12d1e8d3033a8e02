// A long, seeded sequence of random change sets must leave the engine listing exactly what a
// fresh full load of the resulting records lists: in place or rebuilt, with prepared orders
// reused or not.
#include "QueueEngineTestSupport.h"

#include <QProcessEnvironment>

#include <map>
#include <random>

using namespace queuetest;

namespace {

using Change = QueueCoreChange;

struct ModelEntry {
    QString target;
    qint64 size;
    qint64 downloaded;
    QueuePriority priority;
};

// The expected state, kept by the simplest means. It has to hand out ids in the same order as the
// engine, starting from 0, because the ids themselves are compared at the end of
// expectSameAsFullLoad.
class Model {
public:
    std::map<qint64, ModelEntry> byID; // in id order, as the engine hands ids out
    // Only ever grows. Removing an entry does not free its id, just as the engine gives a
    // returning target a new one.
    qint64 nextID = 0;

    // The records carry no ids, so a mirror loaded from them numbers its entries from 0 again;
    // after removals its ids differ from the engine's.
    QList<QueueCoreRecord> records() const
    {
        QList<QueueCoreRecord> out;
        for (const auto &[id, e] : byID)
            out << QueueCoreRecord(e.target, e.size, e.priority, e.downloaded);
        return out;
    }
    // QString's == compares code units, so composed and decomposed spellings count as different
    // targets, as they do in the engine.
    std::optional<qint64> find(const QString &target) const
    {
        for (const auto &[id, e] : byID)
            if (e.target == target)
                return id;
        return std::nullopt;
    }
};

// Holds nested folders, the root itself, and a path whose middle folder /q/a/deep contains no
// files of its own, so that folder totals have to be carried upwards.
const QStringList folderPool{"/q", "/q/a", "/q/a/deep/er", "/q/b", "/Müsik", "/M\u00fcsik/x", "/Mu\u0308sik", "/"};
const QStringList namePool{"alpha", "Beta", "r\u00e9sum\u00e9", "re\u0301sume\u0301", "Straße", "ZETA", "zeta", "a", "ab"};

// Can return the same target twice, so callers check for duplicates before using the result.
QString randomTarget(std::mt19937 &rng)
{
    const QString folder = folderPool[int(rng() % folderPool.size())];
    const QString name = namePool[int(rng() % namePool.size())] + QString::number(rng() % 400) +
                         (rng() % 2 ? QStringLiteral(".mkv") : QStringLiteral(".txt"));
    // The root already ends in the separator; joining it like the others would give //name, which
    // the engine refuses as an invalid target.
    return folder == QLatin1String("/") ? QLatin1Char('/') + name : folder + QLatin1Char('/') + name;
}

// One draw in six gives the unknown size -1 and one in six gives 0; the rest fall between 0 and
// 4,999.
qint64 randomSize(std::mt19937 &rng)
{
    switch (rng() % 6) {
    case 0: return -1;
    case 1: return 0;
    default: return qint64(rng() % 5000);
    }
}

// The + 1 makes a finished download possible: a size of 5 yields 0 to 5. Unknown and zero sizes
// return early with 0, the one downloaded value that is valid for them.
qint64 randomDownloaded(std::mt19937 &rng, qint64 size) { return size <= 0 ? 0 : qint64(rng() % (size + 1)); }

// The test picks the query it keeps prepared by position in this list, so over 100 steps the sorts
// in both directions and the mixed filters all take their turn.
std::vector<QueueQuery> queries()
{
    std::vector<QueueQuery> out;
    for (QueueSort sort : allQueueSorts)
        for (bool ascending : {true, false})
            out.push_back(query(sort, ascending));
    out.push_back(query(QueueSort::name, true, "E"));
    out.push_back(query(QueueSort::progress, false, "mkv", QString("/q"), true));
    out.push_back(query(QueueSort::size, true, {}, QString("/q/a"), false, QueuePriority::high));
    out.push_back(query(QueueSort::priority, true, "musik"));
    return out;
}

// Calls prepare, so it replaces the listing the mirror held unless that one can be reused. The ids
// are left out of the lines because the two mirrors being compared number their entries
// differently.
QStringList listing(QueueMirror &m, const QueueQuery &q)
{
    const QuerySnapshot s = m.prepare(q);
    QList<qint64> all;
    for (qint64 i = 0; i < s.count; ++i)
        all << i;
    // targets() returns in index order, which is the listing order.
    QStringList out;
    for (const QueueRow &r : allRows(m, s))
        out << QStringLiteral("%1|%2|%3|%4|%5").arg(r.folderPath, r.name).arg(r.size).arg(r.downloaded).arg(rawValue(r.priority));
    EXPECT_EQ(m.targets(s, all).size(), s.count);
    return out;
}

QStringList folderLines(const QueueMirror &m)
{
    QStringList out;
    for (const QueueFolder &f : m.folders())
        out << QStringLiteral("%1|%2|%3|%4").arg(f.id, f.parentID.value_or("-")).arg(f.count).arg(f.totalBytes);
    // Sorting leaves the order in which each mirror lists its folders out of the comparison.
    out.sort();
    return out;
}

// A failed ASSERT returns from this function only; the caller's loop goes on to its next step.
void expectSameAsFullLoad(QueueMirror &engine, const Model &model, const std::vector<QueueQuery> &qs, int step)
{
    QueueMirror fresh(1'000'000);
    ASSERT_TRUE(fresh.loadCoreRecords(model.records(), 1).ok());
    ASSERT_EQ(engine.currentSummary().count, fresh.currentSummary().count) << "step " << step;
    ASSERT_EQ(engine.currentSummary().totalBytes, fresh.currentSummary().totalBytes) << "step " << step;
    ASSERT_EQ(engine.currentSummary().folderCount, fresh.currentSummary().folderCount) << "step " << step;
    ASSERT_EQ(folderLines(engine), folderLines(fresh)) << "step " << step;
    for (const QueueQuery &q : qs)
        ASSERT_EQ(listing(engine, q), listing(fresh, q)) << "step " << step << " sort " << rawValue(q.sort).toStdString()
                                                         << " search " << q.search.toStdString();
    // The ids are checked against the model, not against the fresh mirror, whose numbering starts
    // over. This shows that entries keep their ids through rebuilds.
    QStringList targets;
    QSet<qint64> ids;
    for (const auto &[id, e] : model.byID) {
        targets << e.target;
        ids.insert(id);
    }
    ASSERT_EQ(engine.idsForTargets(targets), ids) << "step " << step;
}

TEST(QueueEngineConsistency, RandomChangeSetsMatchAFullReload)
{
    // The fixed seed makes runs repeatable, and the environment variable replaces it to try or
    // replay another sequence. The trace below adds the seed to any failure message.
    unsigned seed = 20261214;
    const QString fromEnv = QProcessEnvironment::systemEnvironment().value("KX_QUEUE_SEED");
    if (!fromEnv.isEmpty())
        seed = fromEnv.toUInt();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);

    Model model;
    QueueMirror engine(1'000'000);
    {
        QSet<QString> seen;
        for (int i = 0; i < 700; ++i) {
            const QString t = randomTarget(rng);
            // A load refuses duplicate targets, so repeats are skipped and the mirror may start
            // with fewer than 700 entries.
            if (seen.contains(t))
                continue;
            seen.insert(t);
            const qint64 size = randomSize(rng);
            model.byID[model.nextID++] = {t, size, randomDownloaded(rng, size), QueuePriority(rng() % 6)};
        }
    }
    ASSERT_TRUE(engine.loadCoreRecords(model.records(), 1).ok());
    qint64 coreRevision = 1;
    const std::vector<QueueQuery> qs = queries();
    int inPlace = 0, rebuilt = 0, refused = 0;

    for (int step = 0; step < 100; ++step) {
        // Keep one listing prepared across the change so its reuse rules are exercised.
        const QueueQuery &kept = qs[size_t(step) % qs.size()];
        engine.prepare(kept);
        QList<Change> changes;
        QSet<QString> used;
        // The changes are tried out on a copy, which replaces the model only once the engine has
        // accepted the list. After a refusal the old model is still the right expectation.
        Model next = model;
        // Kinds 0 to 3 make updates only, 4 to 6 mix updates and removals, and 7 to 9 add inserts.
        // Kind 9 makes 300 picks, for lists far longer than the usual 1 to 12.
        const int kind = int(rng() % 10);
        const int count = kind == 9 ? 300 : int(rng() % 12) + 1;
        for (int k = 0; k < count && !next.byID.empty(); ++k) {
            auto it = next.byID.begin();
            std::advance(it, rng() % next.byID.size());
            const qint64 id = it->first;
            ModelEntry &e = it->second;
            // A target may appear once in a list. This also passes over entries inserted earlier
            // in the same list.
            if (used.contains(e.target))
                continue;
            const unsigned what = rng() % 10;
            if (kind < 4 || what < 5) {
                e.priority = QueuePriority(rng() % 6);
                e.downloaded = randomDownloaded(rng, e.size);
                used.insert(e.target);
                changes << Change(e.target, e.priority, e.downloaded);
            } else if (kind < 7 || what < 8) {
                // The target is noted and the change built before the erase, because e refers into
                // the map node that the erase destroys.
                used.insert(e.target);
                changes << Change::remove(e.target);
                next.byID.erase(id);
            } else {
                const QString t = randomTarget(rng);
                // Looking in used as well as in next rules out inserting a target removed earlier
                // in the same list, which the engine would refuse as a duplicate.
                if (used.contains(t) || next.find(t))
                    continue;
                used.insert(t);
                const qint64 size = randomSize(rng);
                const ModelEntry added{t, size, randomDownloaded(rng, size), QueuePriority(rng() % 6)};
                changes << Change::insert(added.target, added.size, added.priority, added.downloaded);
                next.byID[next.nextID++] = added;
            }
        }
        // The unknown target goes last, behind a list that is otherwise valid, so the refusal must
        // leave no trace of the changes before it.
        const bool spoil = rng() % 15 == 0 && !changes.isEmpty();
        if (spoil)
            changes << Change::remove(QStringLiteral("/not/mirrored/%1").arg(step));
        const qint64 deadBefore = engine.deadCount();
        const auto r = engine.applyCoreChanges(changes, coreRevision, coreRevision + 1);
        if (spoil) {
            ASSERT_FALSE(r.ok());
            ++refused;
        } else {
            ASSERT_TRUE(r.ok()) << "step " << step << ": " << r.error().errorDescription().toStdString();
            model = std::move(next);
            ++coreRevision;
            const bool hadStructural = std::any_of(changes.begin(), changes.end(),
                                                   [](const Change &c) { return c.isStructural(); });
            // A growing dead count means removals were made in place. A structural list without
            // that growth went through a rebuild, which leaves no dead slots.
            if (engine.deadCount() > deadBefore)
                ++inPlace;
            else if (hadStructural)
                ++rebuilt;
        }
        ASSERT_EQ(engine.coreRevision(), coreRevision);
        {
            // The listing prepared before the change first: it may be reused as it stands.
            QueueMirror fresh(1'000'000);
            ASSERT_TRUE(fresh.loadCoreRecords(model.records(), 1).ok());
            ASSERT_EQ(listing(engine, kept), listing(fresh, kept)) << "step " << step;
        }
        // The full comparison prepares many other listings, so it has to come after the check of
        // the kept one. Its cost is limited to every fifth step and to steps with a refused list.
        if (step % 5 == 0 || spoil)
            expectSameAsFullLoad(engine, model, qs, step);
    }
    expectSameAsFullLoad(engine, model, qs, -1);
    // Shows that the sequence really took each route; without these counts a run that never
    // rebuilt would pass unnoticed.
    EXPECT_GT(inPlace, 5);
    EXPECT_GT(rebuilt, 5);
    EXPECT_GT(refused, 0);
}

}
