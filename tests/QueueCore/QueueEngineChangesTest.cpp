/*
 * Exercises applyCoreChanges directly on a QueueMirror: which revision pairs it accepts, which
 * failure a list reports, when removals leave dead slots behind and when the rows are rebuilt, and
 * what becomes of a prepared order. Most tests start from Loaded, which fills a mirror through
 * numbered() at core revision 1, and address entries through target(), whose paths must match
 * those numbered() made. A list meant to succeed has to name the core revision the mirror holds at
 * that moment, so the calls within a test depend on their order.
 */
#include "AppLocalization/L10n.h"
#include "QueueEngineTestSupport.h"

using namespace queuetest;

namespace {

using Kind = QueueCoreDeltaError::Kind;
using Change = QueueCoreChange;

// The index alone fixes an entry's values: 1,000 bytes, i % 1000 of them downloaded, priority i %
// 6. Entry 35 is /q/d3/f35 with 35 bytes done and priority 5. The modulo keeps downloaded below
// the size in large mirrors too, where entry 1000 starts again at 0.
QList<QueueCoreRecord> numbered(int count, int filesPerFolder = 10)
{
    QList<QueueCoreRecord> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i)
        out << rec(QStringLiteral("/q/d%1/f%2").arg(i / filesPerFolder).arg(i), 1000, i % 1000,
                   QueuePriority(i % 6));
    return out;
}

// Needs the filesPerFolder the mirror was loaded with: entry 150 is /q/d15/f150 by default but
// /q/d1/f150 with 100 files a folder, and the wrong one is simply an unknown target.
QString target(int i, int filesPerFolder = 10) { return QStringLiteral("/q/d%1/f%2").arg(i / filesPerFolder).arg(i); }

// The limit of a million entries lies far above the counts used here, so capacity never decides
// these tests. The check is an EXPECT because a fatal gtest assertion cannot be used in a
// constructor.
struct Loaded {
    QueueMirror m{1'000'000};
    explicit Loaded(int count, int filesPerFolder = 10)
    {
        EXPECT_TRUE(m.loadCoreRecords(numbered(count, filesPerFolder), 1).ok());
    }
};

TEST(QueueEngineChanges, RevisionRules)
{
    Loaded l(10);
    QueueMirror &m = l.m;
    const QuerySnapshot s = m.prepare(query());
    // revision() is the mirror's own counter, which snapshots are checked against; coreRevision()
    // is the number handed in by the caller. The two move separately.
    const qint64 revision = m.revision();

    // An empty list is accepted only if it leaves the revision where it is, and a list with
    // changes only if it raises it: 1 to 1 passes when empty, 1 to 2 does not, and the reverse
    // holds for one change. Steps may skip numbers, as 1 to 5 does below.
    EXPECT_EQ(m.applyCoreChanges({}, 1, 1).value(), 0);
    EXPECT_EQ(m.revision(), revision);
    EXPECT_EQ(m.page(s, 0, 1).size(), 1) << "an empty list keeps the snapshot current";
    EXPECT_EQ(errorOf(m.applyCoreChanges({}, 1, 2)).kind(), Kind::invalidRevision);
    EXPECT_EQ(errorOf(m.applyCoreChanges({Change(target(0), QueuePriority::high, 0)}, 1, 1)).kind(),
              Kind::invalidRevision);
    EXPECT_EQ(errorOf(m.applyCoreChanges({Change(target(0), QueuePriority::high, 0)}, 1, 0)).kind(),
              Kind::invalidRevision);
    ASSERT_TRUE(m.applyCoreChanges({Change(target(0), QueuePriority::high, 0)}, 1, 5).ok());
    // An empty list from 4 to 4 would be well formed, so the refusal comes from the base alone:
    // the mirror is at 5.
    EXPECT_EQ(errorOf(m.applyCoreChanges({}, 4, 4)), QueueCoreDeltaError::staleRevision(5, 4));
    EXPECT_EQ(m.coreRevision(), 5);

    QueueMirror demo(10);
    demo.loadDemo(3);
    // Neither demo contents nor a mirror that was never loaded has a core revision to build on, so
    // even a list without changes is refused.
    EXPECT_EQ(errorOf(demo.applyCoreChanges({}, 0, 0)).kind(), Kind::notCoreMirror);
    QueueMirror fresh(10);
    EXPECT_EQ(errorOf(fresh.applyCoreChanges({}, 0, 0)).kind(), Kind::notCoreMirror);
}

// Writing back the values an entry already holds counts as no change. The result is 0 and
// revision() stays, which is why the snapshot prepared beforehand still pages all ten rows, while
// the core revision advances to 2.
TEST(QueueEngineChanges, UnchangedUpdateMovesOnlyTheCoreRevision)
{
    Loaded l(10);
    QueueMirror &m = l.m;
    const QuerySnapshot s = m.prepare(query());
    const qint64 revision = m.revision();
    // Entry 3 holds priority 3 (normal) and 3 bytes.
    EXPECT_EQ(m.applyCoreChanges({Change(target(3), QueuePriority::normal, 3)}, 1, 2).value(), 0);
    EXPECT_EQ(m.revision(), revision);
    EXPECT_EQ(m.coreRevision(), 2);
    EXPECT_EQ(m.page(s, 0, 256).size(), 10);
}

// A prepared order is kept when the changed field plays no part in its sort or filter. Each case
// loads a new mirror, because the first change would already have altered entry 3 for the next
// one.
TEST(QueueEngineChanges, InPlaceUpdatesKeepOrClearThePreparedOrder)
{
    struct Case {
        QueueQuery prepared;
        Change change;
        bool stillValid;
    };
    const QueueQuery byName = query(QueueSort::name);
    const QueueQuery byPriority = query(QueueSort::priority);
    // Sorted by name but filtered on priority, so a priority change invalidates this order
    // although a plain name sort survives the same change.
    const QueueQuery filtered = query(QueueSort::name, true, {}, std::nullopt, false, QueuePriority::low);
    const QueueQuery byProgress = query(QueueSort::progress);
    const Change priority(target(3), QueuePriority::highest, 3);
    // Repeats entry 3's own priority (3 % 6, normal), so that downloaded, going from 3 to 700, is
    // the only field that differs.
    const Change downloaded(target(3), QueuePriority::normal, 700);
    const std::vector<Case> cases{{byName, priority, true},       {byPriority, priority, false},
                                  {filtered, priority, false},    {byProgress, priority, true},
                                  {byName, downloaded, true},     {byPriority, downloaded, true},
                                  {byProgress, downloaded, false}};
    for (const Case &c : cases) {
        Loaded l(10);
        QueueMirror &m = l.m;
        const QuerySnapshot before = m.prepare(c.prepared);
        const auto indices = m.snapshotIndices();
        ASSERT_EQ(m.applyCoreChanges({c.change}, 1, 2).value(), 1);
        EXPECT_EQ(m.mappingValid(), c.stillValid) << rawValue(c.prepared.sort).toStdString();
        // An invalid order is only marked as such: the indices stay until the next prepare, even
        // in the cases where mappingValid() turns false.
        EXPECT_EQ(m.snapshotIndices(), indices);
        EXPECT_TRUE(m.page(before, 0, 10).isEmpty()) << "the held snapshot is stale after a change";
        const QuerySnapshot after = m.prepare(c.prepared);
        EXPECT_EQ(after.revision, m.revision());
        // An empty page is acceptable only for a listing that counts no rows.
        EXPECT_FALSE(m.page(after, 0, 10).isEmpty() && after.count > 0);
    }
}

TEST(QueueEngineChanges, ListErrorsInListOrder)
{
    struct Case {
        QList<Change> changes;
        QueueCoreDeltaError error;
    };
    // A target may occur once in a list, even as a removal followed by an insert. Size -1 stands
    // for unknown and allows no downloaded bytes, -2 is not a size, and 1,001 is the first value
    // too large for a 1,000-byte entry. The last list holds two bad changes; the unknown target
    // wins because it comes before the malformed one.
    const std::vector<Case> cases{
        {{Change::remove(target(1)), Change::insert(target(1), 5, QueuePriority::low, 0)},
         QueueCoreDeltaError::duplicateTarget(target(1))},
        {{Change(target(1), QueuePriority::low, 0), Change(target(1), QueuePriority::high, 0)},
         QueueCoreDeltaError::duplicateTarget(target(1))},
        {{Change::remove("/nope")}, QueueCoreDeltaError::unknownTarget("/nope")},
        {{Change("/nope", QueuePriority::low, 0)}, QueueCoreDeltaError::unknownTarget("/nope")},
        {{Change::insert(target(2), 5, QueuePriority::low, 0)}, QueueCoreDeltaError::existingTarget(target(2))},
        {{Change::insert("/new//x", 5, QueuePriority::low, 0)}, QueueCoreDeltaError::invalidTarget("/new//x")},
        {{Change::insert("/new/x", -2, QueuePriority::low, 0)}, QueueCoreDeltaError::invalidSize(-2)},
        {{Change::insert("/new/x", -1, QueuePriority::low, 5)}, QueueCoreDeltaError::invalidDownloaded("/new/x", 5, -1)},
        {{Change(target(4), QueuePriority::low, 1001)}, QueueCoreDeltaError::invalidDownloaded(target(4), 1001, 1000)},
        {{Change::remove(target(4)), Change(target(5), QueuePriority::low, -1)},
         QueueCoreDeltaError::invalidDownloaded(target(5), -1, 1000)},
        {{Change::insert("/n/a", 1, QueuePriority::low, 0), Change::remove("/zzz"), Change::insert("bad", 1, QueuePriority::low, 0)},
         QueueCoreDeltaError::unknownTarget("/zzz")},
    };
    for (const Case &c : cases) {
        Loaded l(20);
        QueueMirror &m = l.m;
        // Prepared before the failing list, so that paging it afterwards shows revision() did not
        // move either. In the case that begins with a good removal, this also shows that nothing
        // was applied before the error was found.
        const QuerySnapshot s = m.prepare(query());
        const auto summary = m.currentSummary();
        EXPECT_EQ(errorOf(m.applyCoreChanges(c.changes, 1, 2)), c.error) << c.error.text().toStdString();
        EXPECT_EQ(m.coreRevision(), 1);
        EXPECT_EQ(m.currentSummary(), summary);
        EXPECT_EQ(m.page(s, 0, 256).size(), 20) << "a failed list changes nothing";
    }
}

TEST(QueueEngineChanges, SmallRemovalGoesInPlace)
{
    Loaded l(100);
    QueueMirror &m = l.m;
    m.prepare(query(QueueSort::size, false));
    std::vector<QueueMirror::Row> expected = m.snapshotIndices();
    // Folder d3 holds entries 30..39: removing 30..33 and 35 keeps it; d9 loses nothing.
    QList<Change> changes;
    // The rows have to be looked up before the list is applied, since a removed target no longer
    // resolves to a row.
    QSet<QueueMirror::Row> removedRows;
    for (int i : {30, 31, 32, 33, 35}) {
        changes << Change::remove(target(i));
        removedRows.insert(*m.rowOfTarget(target(i)));
    }
    const auto row50 = m.rowOfTarget(target(50));
    ASSERT_EQ(m.applyCoreChanges(changes, 1, 2).value(), 5);
    EXPECT_EQ(m.deadCount(), 5);
    // The slots of removed entries stay allocated, so the other rows keep their numbers and
    // indices held for them remain right.
    EXPECT_EQ(m.slotCount(), 100);
    EXPECT_EQ(m.rowOfTarget(target(50)), row50);
    EXPECT_FALSE(m.rowOfTarget(target(30)));
    // Taking the removed rows out of the old order must give the new one exactly: the survivors
    // are not sorted again.
    std::erase_if(expected, [&](QueueMirror::Row r) { return removedRows.contains(r); });
    EXPECT_EQ(m.snapshotIndices(), expected);
    EXPECT_TRUE(m.mappingValid());
    EXPECT_EQ(m.currentSummary().count, 95);
    EXPECT_EQ(m.currentSummary().totalBytes, 95'000);

    // Emptying a folder in place hides it until the next rebuild.
    const qint64 foldersBefore = m.currentSummary().folderCount;
    // Ten folders d0 to d9 plus /q and the root make 12; with d9 emptied 11 are listed.
    QList<Change> emptyD9;
    for (int i = 90; i < 100; ++i)
        emptyD9 << Change::remove(target(i));
    ASSERT_EQ(m.applyCoreChanges(emptyD9, 2, 3).value(), 10);
    EXPECT_EQ(m.currentSummary().folderCount, foldersBefore - 1);
    for (const QueueFolder &f : m.folders())
        EXPECT_NE(f.id, QStringLiteral("/q/d9"));
    // The root comes first and counts everything below it: 100 - 5 - 10 = 85.
    EXPECT_EQ(m.folders().front().count, 85);
    const QuerySnapshot s = m.prepare(query(QueueSort::name, true, {}, QString("/q/d3")));
    EXPECT_EQ(names(allRows(m, s)), (QStringList{"f34", "f36", "f37", "f38", "f39"}));
}

// Dead slots add up across lists. The first leaves 1,020; four more reach 1,024 and stay in place,
// while a fifth crosses the bound and compacts the mirror to 3,975 slots. The live count comes out
// right on both routes.
TEST(QueueEngineChanges, DeadSlotBoundOnASmallMirror)
{
    for (int extra : {4, 5}) {
        Loaded l(5000);
        QueueMirror &m = l.m;
        QList<Change> first;
        for (int i = 0; i < 1020; ++i)
            first << Change::remove(target(i));
        ASSERT_EQ(m.applyCoreChanges(first, 1, 2).value(), 1020);
        ASSERT_EQ(m.deadCount(), 1020);
        // Starts at entry 4000, clear of the first 1,020, which are gone and would be refused as
        // unknown.
        QList<Change> more;
        for (int i = 0; i < extra; ++i)
            more << Change::remove(target(4000 + i));
        ASSERT_EQ(m.applyCoreChanges(more, 2, 3).value(), extra);
        if (extra == 4) {
            EXPECT_EQ(m.deadCount(), 1024);
            EXPECT_EQ(m.slotCount(), 5000);
        } else {
            EXPECT_EQ(m.deadCount(), 0) << "1,025 dead slots go the structural way";
            EXPECT_EQ(m.slotCount(), 5000 - 1025);
        }
        EXPECT_EQ(m.currentSummary().count, 5000 - 1020 - extra);
    }
}

// With 80,000 slots the bound is 10,000, an eighth of them, instead of the 1,024 of the small
// mirror.
TEST(QueueEngineChanges, DeadSlotBoundOnALargeMirror)
{
    for (int removals : {10'000, 10'001}) {
        Loaded l(80'000, 100);
        QueueMirror &m = l.m;
        QList<Change> changes;
        // Steps of 7 give distinct entries and end at 10,000 * 7 = 70,000, still inside the
        // mirror. With 100 files a folder, no folder is emptied.
        for (int i = 0; i < removals; ++i)
            changes << Change::remove(target(i * 7, 100));
        ASSERT_EQ(m.applyCoreChanges(changes, 1, 2).value(), removals);
        EXPECT_EQ(m.deadCount(), removals == 10'000 ? 10'000 : 0);
        EXPECT_EQ(m.currentSummary().count, 80'000 - removals);
    }
}

TEST(QueueEngineChanges, StructuralListCompactsAndDropsTheSnapshot)
{
    Loaded l(10);
    QueueMirror &m = l.m;
    m.applyCoreChanges({Change::remove(target(0))}, 1, 2);
    ASSERT_EQ(m.deadCount(), 1);
    const QuerySnapshot s = m.prepare(query());
    const qint64 id9 = *m.idOfRow(*m.rowOfTarget(target(9)));
    // The insert forces a rebuild, which also clears the dead slot left by entry 0: nine live
    // entries and the new one fill 10 slots. Entry 9 goes from normal to paused with its 9 bytes
    // unchanged, so both changes count.
    const auto r = m.applyCoreChanges(
        {Change::insert("/new/file", -1, QueuePriority::high, 0), Change(target(9), QueuePriority::paused, 9)}, 2, 3);
    ASSERT_EQ(r.value(), 2);
    EXPECT_EQ(m.deadCount(), 0);
    EXPECT_EQ(m.slotCount(), 10);
    // Ids 0 to 9 were handed out by the load. The id of the removed entry 0 is not used again, so
    // the new file gets 10.
    EXPECT_EQ(*m.idOfRow(*m.rowOfTarget("/new/file")), 10);
    EXPECT_EQ(*m.idOfRow(*m.rowOfTarget(target(9))), id9);
    // Compaction can move rows, so the old indices might name other entries; the order is dropped,
    // not just marked invalid.
    EXPECT_FALSE(m.mappingValid());
    EXPECT_TRUE(m.snapshotIndices().empty());
    EXPECT_TRUE(m.page(s, 0, 10).isEmpty());
    EXPECT_EQ(m.currentSummary().totalBytes, 9000) << "an unknown size adds no bytes";
    EXPECT_EQ(m.coreRevision(), 3);
    const QuerySnapshot n = m.prepare(query(QueueSort::name, true, {}, QString("/new")));
    ASSERT_EQ(n.count, 1);
    EXPECT_EQ(m.page(n, 0, 1).front().priority, QueuePriority::high);
}

// Four entries and two inserts would make six, over the limit of 5. With one removal in the list
// the result is 4 + 2 - 1 = 5, which fits.
TEST(QueueEngineChanges, CapacityAfterTheList)
{
    QueueMirror m(5);
    ASSERT_TRUE(m.loadCoreRecords({rec("/a"), rec("/b"), rec("/c"), rec("/d")}, 1).ok());
    const auto e = errorOf(m.applyCoreChanges({Change::insert("/e", 1, QueuePriority::low, 0),
                                               Change::insert("/f", 1, QueuePriority::low, 0)},
                                              1, 2));
    EXPECT_EQ(e.text(), L10n::tr(ru("больше {0} загрузок", L10n::locale().toString(qint64(5)))));
    EXPECT_EQ(m.currentSummary().count, 4);
    // The refused list left the core revision at 1, so the same pair of revisions is used again.
    EXPECT_EQ(m.applyCoreChanges({Change::insert("/e", 1, QueuePriority::low, 0), Change::remove("/a"),
                                  Change::insert("/f", 1, QueuePriority::low, 0)},
                                 1, 2)
                  .value(),
              3);
    EXPECT_EQ(m.currentSummary().count, 5);
}

TEST(QueueEngineChanges, CancelledListChangesNothing)
{
    Loaded l(100);
    QueueMirror &m = l.m;
    const auto token = QueueCancelToken::make();
    token.cancel();
    // One list each for an update, a removal and an insert, so a route that skipped the cancel
    // check would show up. They can share a mirror because none of them may change it.
    for (const QList<Change> &changes :
         {QList<Change>{Change(target(1), QueuePriority::high, 1)}, QList<Change>{Change::remove(target(1))},
          QList<Change>{Change::insert("/x", 1, QueuePriority::high, 0)}}) {
        EXPECT_EQ(errorOf(m.applyCoreChanges(changes, 1, 2, token)).kind(), Kind::cancelled);
        EXPECT_EQ(m.coreRevision(), 1);
        EXPECT_EQ(m.currentSummary().count, 100);
        EXPECT_EQ(m.deadCount(), 0);
    }
}

TEST(QueueEngineChanges, DecomposedAndPrecomposedTargetsAreDistinct)
{
    QueueMirror m(10);
    const QString pre = QStringLiteral("/m/\u00c5ngstr\u00f6m");
    const QString de = QStringLiteral("/m/A\u030angstro\u0308m");
    ASSERT_TRUE(m.loadCoreRecords({rec(pre)}, 1).ok());
    EXPECT_EQ(errorOf(m.applyCoreChanges({Change::remove(de)}, 1, 2)), QueueCoreDeltaError::unknownTarget(de));
    ASSERT_EQ(m.applyCoreChanges({Change::insert(de, 1, QueuePriority::low, 0)}, 1, 2).value(), 1);
    EXPECT_EQ(m.currentSummary().count, 2);
    ASSERT_EQ(m.applyCoreChanges({Change::remove(pre)}, 2, 3).value(), 1);
    EXPECT_TRUE(m.rowOfTarget(de));
    EXPECT_FALSE(m.rowOfTarget(pre));
}

}
