/*
 * Exercises the read side of QueueMirror: prepare turns a query into a QuerySnapshot, and rows,
 * targets and record ids are then looked up through that snapshot by row index. A snapshot yields
 * data only while it is the current listing, so the order of prepare, load and change calls
 * matters throughout. Records get ids from 0 in load order, which is why ids and tie orders can be
 * written out by hand. Folder pages take a separate path, where folderFilePage receives the query
 * itself and keeps its lists in a cache.
 */
#include "QueueEngineTestSupport.h"

#include <string>
#include <vector>

using namespace queuetest;

namespace {

using Change = QueueCoreChange;

// Tests that later call applyCoreChanges(..., 1, 2) rely on the 1 passed to the load here. The
// check is EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value;
// after a failed load the mirror is still returned.
QueueMirror loaded(const QList<QueueCoreRecord> &records)
{
    QueueMirror m(1'000'000);
    EXPECT_TRUE(m.loadCoreRecords(records, 1).ok());
    return m;
}

TEST(QueueEngineQuery, PageBounds)
{
    QList<QueueCoreRecord> records;
    // Padding to three digits makes name order equal numeric order, so row 299 must be the file
    // named "299".
    for (int i = 0; i < 300; ++i)
        records << rec(QStringLiteral("/p/%1").arg(i, 3, 10, QLatin1Char('0')));
    QueueMirror m = loaded(records);
    const QuerySnapshot all = m.prepare(query());
    EXPECT_EQ(all.count, 300);
    // A request for 1000 rows is cut to 256, which leaves 300 - 256 = 44 for the next page.
    EXPECT_EQ(m.page(all, 0, 1000).size(), 256);
    EXPECT_EQ(m.page(all, 256, 1000).size(), 44);
    EXPECT_EQ(m.page(all, 299, 1).front().name, QStringLiteral("299"));

    QueueMirror small = loaded({rec("/a"), rec("/b"), rec("/c")});
    const QuerySnapshot s = small.prepare(query());
    struct Case {
        qint64 offset, limit, rows;
    };
    // With three rows, offset 1 leaves two and offset 3 is already past the end. A negative offset
    // gives an empty page and is not moved up to 0.
    for (const Case &c : {Case{1, 256, 2}, Case{3, 256, 0}, Case{-1, 256, 0}, Case{0, 0, 0}, Case{0, -3, 0},
                          Case{2, 1, 1}}) {
        EXPECT_EQ(small.page(s, c.offset, c.limit).size(), c.rows) << c.offset << "," << c.limit;
    }
}

TEST(QueueEngineQuery, StaleSnapshotsGetNothing)
{
    QueueMirror m = loaded({rec("/a/x"), rec("/a/y"), rec("/b/z")});
    // Both snapshots come from an identical query, so only their ids can tell the old one from the
    // current one.
    const QuerySnapshot first = m.prepare(query());
    const QuerySnapshot second = m.prepare(query());
    EXPECT_NE(first.id, second.id);
    EXPECT_TRUE(m.page(first, 0, 10).isEmpty()) << "a newer prepare of the same query makes the old one stale";
    EXPECT_TRUE(m.targets(first, {0}).isEmpty());
    EXPECT_TRUE(m.ids(first, {0}).isEmpty());
    EXPECT_TRUE(m.indexes(first, {0, 1, 2}).isEmpty());
    EXPECT_EQ(m.page(second, 0, 10).size(), 3);

    // The listing is sorted by name and has no priority filter, so this change moves no row; the
    // snapshot must go stale all the same.
    ASSERT_TRUE(m.applyCoreChanges({Change("/a/x", QueuePriority::high, 0)}, 1, 2).ok());
    EXPECT_TRUE(m.page(second, 0, 10).isEmpty());
    EXPECT_TRUE(m.targets(second, {0}).isEmpty());
    EXPECT_TRUE(m.ids(second, {0}).isEmpty());
    EXPECT_TRUE(m.indexes(second, m.idsForTargets({"/a/x"})).isEmpty());

    // A reload clears the prepared listing entirely.
    const QuerySnapshot third = m.prepare(query());
    // /a/x survives the reload, so the empty page below comes from the dropped listing and not
    // from a missing record.
    ASSERT_TRUE(m.loadCoreRecords({rec("/a/x")}, 3).ok());
    EXPECT_TRUE(m.page(third, 0, 10).isEmpty());
    EXPECT_FALSE(m.mappingValid());
}

TEST(QueueEngineQuery, SearchFoldsCaseAndDiacritics)
{
    // The same word in two encodings: U+00E9 as one character here, a plain e followed by the
    // combining accent U+0301 below. Both must match either spelling of a search, while the
    // returned names keep their stored form.
    const QString precomposed = QStringLiteral("/docs/r\u00e9sum\u00e9.txt");
    const QString decomposed = QStringLiteral("/other/Re\u0301sume\u0301 2.txt");
    QueueMirror m = loaded({rec(precomposed), rec(decomposed), rec("/music/Stra\u00dfe.mp3"), rec("/music/zzz.ogg"),
                            rec("/Caf\u00e9 Photos/1.jpg"), rec("/Caf\u00e9 Photos/sub/2.jpg")});
    struct Case {
        QString search;
        QStringList names;
    };
    // The search runs over the folder part as well as the name: "E" finds 1.jpg through its
    // folder, and leaves out only /music/zzz.ogg, which has no e anywhere. Outer white space is
    // trimmed, so a blank search lists everything. A search must match as one run: the third case
    // misses the decomposed file because " 2" stands before ".txt".
    const std::vector<Case> cases{
        {"E", {"1.jpg", "2.jpg", "Re\u0301sume\u0301 2.txt", "r\u00e9sum\u00e9.txt", "Stra\u00dfe.mp3"}},
        {"R\u00c9SUM\u00c9", {"Re\u0301sume\u0301 2.txt", "r\u00e9sum\u00e9.txt"}},
        {"re\u0301sume\u0301.TXT", {"r\u00e9sum\u00e9.txt"}},
        {"  \n\t ", {"1.jpg", "2.jpg", "Re\u0301sume\u0301 2.txt", "r\u00e9sum\u00e9.txt", "Stra\u00dfe.mp3", "zzz.ogg"}},
        {"  zzz\n", {"zzz.ogg"}},
        {"cafe photos", {"1.jpg", "2.jpg"}}, // only the folders match
        {"MUSIC", {"Stra\u00dfe.mp3", "zzz.ogg"}},
        {"nothing here", {}},
    };
    for (const Case &c : cases) {
        const QuerySnapshot s = m.prepare(query(QueueSort::name, true, c.search));
        EXPECT_EQ(names(allRows(m, s)), c.names) << c.search.toStdString();
    }
}

TEST(QueueEngineQuery, SortOrdersAndTies)
{
    // The numbers are size, then downloaded bytes. Progress is therefore 0.5 for B.txt, 1 for
    // /y/a.txt and 0.05 for A.TXT. The rows of size -1 and 0 count as no progress, level with
    // /x/a.txt.
    QueueMirror m = loaded({rec("/x/B.txt", 10, 5), rec("/x/a.txt", 20, 0), rec("/y/a.txt", 10, 10),
                            rec("/x/a.txt.bak", -1, 0), rec("/x/zero", 0, 0), rec("/y/A.TXT", 20, 1)});
    // Equal keys fall back to name and then to id, both ascending even when the sort is
    // descending. By size, /y/a.txt (id 2) precedes /x/B.txt (id 0) in both directions, since the
    // name decides before the id. Names that differ only in case are equal, so /x/a.txt, /y/a.txt
    // and /y/A.TXT keep id order 1, 2, 5 in both name sorts.
    struct Case {
        QueueSort sort;
        bool ascending;
        QStringList targetsInOrder;
    };
    // ids: B.txt 0, /x/a.txt 1, /y/a.txt 2, a.txt.bak 3, zero 4, A.TXT 5
    const std::vector<Case> cases{
        {QueueSort::name, true, {"/x/a.txt", "/y/a.txt", "/y/A.TXT", "/x/a.txt.bak", "/x/B.txt", "/x/zero"}},
        {QueueSort::name, false, {"/x/zero", "/x/B.txt", "/x/a.txt.bak", "/x/a.txt", "/y/a.txt", "/y/A.TXT"}},
        {QueueSort::size, false, {"/x/a.txt", "/y/A.TXT", "/y/a.txt", "/x/B.txt", "/x/zero", "/x/a.txt.bak"}},
        {QueueSort::size, true, {"/x/a.txt.bak", "/x/zero", "/y/a.txt", "/x/B.txt", "/x/a.txt", "/y/A.TXT"}},
        {QueueSort::progress, true, {"/x/a.txt", "/x/a.txt.bak", "/x/zero", "/y/A.TXT", "/x/B.txt", "/y/a.txt"}},
        {QueueSort::progress, false, {"/y/a.txt", "/x/B.txt", "/y/A.TXT", "/x/a.txt", "/x/a.txt.bak", "/x/zero"}},
        {QueueSort::priority, false, {"/x/a.txt", "/y/a.txt", "/y/A.TXT", "/x/a.txt.bak", "/x/B.txt", "/x/zero"}},
    };
    for (const Case &c : cases) {
        const QuerySnapshot s = m.prepare(query(c.sort, c.ascending));
        QList<qint64> all;
        for (qint64 i = 0; i < s.count; ++i)
            all << i;
        // Rows are asked for one index at a time, so the collected order is that of the listing
        // and owes nothing to how targets orders a set of several.
        QStringList inOrder;
        for (qint64 i = 0; i < s.count; ++i)
            inOrder += m.targets(s, {i});
        EXPECT_EQ(inOrder, c.targetsInOrder) << rawValue(c.sort).toStdString() << c.ascending;
    }
}

TEST(QueueEngineQuery, ChunkCounts)
{
    struct Case {
        qint64 rows;
        int cores, chunks;
    };
    // The values fit one piece per full 50,000 rows, capped by the core count: 1,000,000 rows
    // would give 20 pieces but 8 cores allow 8, and 250,000 would give 5 but 4 cores allow 4. No
    // rows means no pieces.
    for (const Case &c : {Case{99'999, 8, 1}, Case{100'000, 8, 2}, Case{1'000'000, 8, 8}, Case{250'000, 4, 4},
                          Case{250'000, 1, 1}, Case{0, 8, 0}}) {
        EXPECT_EQ(QueueMirror::sortChunkCount(c.rows, c.cores), c.chunks) << c.rows << " on " << c.cores;
    }
    // Loading splits much earlier than sorting: 2,500 rows already make two pieces. Fewer than
    // 1,000 still make one, and the core count is again the upper limit.
    EXPECT_EQ(QueueMirror::loadChunkCount(999, 8), 1);
    EXPECT_EQ(QueueMirror::loadChunkCount(2'500, 8), 2);
    EXPECT_EQ(QueueMirror::loadChunkCount(4'000'000, 8), 8);
}

TEST(QueueEngineQuery, ParallelSortEqualsTheOneCoreSort)
{
    // Enough rows for eight pieces of 50,000, so every worker count below gets its own split.
    QueueMirror m(1);
    m.loadDemo(400'000);
    // A listing that matches nothing, prepared in between, so that no listing below is the one
    // prepared just before it (that one would be handed back unsorted).
    const QueueQuery nothing = query(QueueSort::name, true, QStringLiteral("no such name"));
    for (QueueSort sort : allQueueSorts) {
        for (bool ascending : {true, false}) {
            // Must be reset on each round, because the previous one leaves the mirror at 8 workers
            // and the reference has to come from an unsplit sort.
            m.setConcurrency(1);
            ASSERT_EQ(m.prepare(nothing).count, 0);
            const QuerySnapshot one = m.prepare(query(sort, ascending));
            ASSERT_GE(one.count, 100'000);
            // Held by value, since the prepares in the loop below replace the mirror's current
            // listing.
            const std::vector<QueueMirror::Row> single = m.snapshotIndices();
            for (int workers : {2, 3, 8}) { // three pieces: an odd piece count on the first merge pass
                SCOPED_TRACE(rawValue(sort).toStdString() + (ascending ? " ascending on " : " descending on ") +
                             std::to_string(workers));
                // Guards the test itself: if the row count fell too low for this many pieces, the
                // comparison below would prove nothing about merging.
                ASSERT_EQ(QueueMirror::sortChunkCount(one.count, workers), workers) << "the sort must be split";
                m.setConcurrency(workers);
                ASSERT_EQ(m.prepare(nothing).count, 0);
                ASSERT_EQ(m.prepare(query(sort, ascending)).count, one.count);
                // Row indices are compared, not sort keys, so rows with equal keys must also come
                // out in the same order whatever the split.
                ASSERT_TRUE(m.snapshotIndices() == single);
            }
        }
    }
}

TEST(QueueEngineQuery, FolderPages)
{
    // Only b, A and c lie directly in /f; z is one level deeper and must not appear in any page.
    QueueMirror m = loaded({rec("/f/b", 5, 0, QueuePriority::high), rec("/f/A", 5, 0, QueuePriority::low),
                            rec("/f/c", 1, 0, QueuePriority::paused), rec("/f/sub/z", 1), rec("/g/a", 1)});
    auto folderQuery = [](QueueSort sort, bool ascending, QString search = {}) {
        return query(sort, ascending, std::move(search), QString("/f"));
    };
    // The three files have different priorities, yet both directions give plain name order: folder
    // pages do not rank files by priority.
    EXPECT_EQ(names(m.folderFilePage(folderQuery(QueueSort::priority, true), 0, 256)), (QStringList{"A", "b", "c"}));
    EXPECT_EQ(names(m.folderFilePage(folderQuery(QueueSort::priority, false), 0, 256)), (QStringList{"A", "b", "c"}));
    EXPECT_EQ(names(m.folderFilePage(folderQuery(QueueSort::name, false), 0, 256)), (QStringList{"c", "b", "A"}));
    EXPECT_EQ(names(m.folderFilePage(folderQuery(QueueSort::size, false), 0, 256)), (QStringList{"A", "b", "c"}));
    // Ascending by size the list is c, A, b, with A and b tied at 5 and ordered by name. Offset 1
    // with limit 1 thus picks A.
    EXPECT_EQ(names(m.folderFilePage(folderQuery(QueueSort::size, true), 1, 1)), (QStringList{"A"}));
    // The search is ignored, but it is part of the cache key.
    EXPECT_EQ(names(m.folderFilePage(folderQuery(QueueSort::name, true, "zzz"), 0, 256)), (QStringList{"A", "b", "c"}));
    // Six distinct queries so far: priority in two directions, size in two, name descending, and
    // name ascending with a search. Direction counts as part of the key even where the rows come
    // out the same.
    EXPECT_EQ(m.cachedFolderPages(), 6);
    for (const auto &bad : {std::pair<qint64, qint64>{-1, 10}, {0, 0}, {3, 10}}) {
        EXPECT_TRUE(m.folderFilePage(folderQuery(QueueSort::name, true), bad.first, bad.second).isEmpty());
    }
    EXPECT_TRUE(m.folderFilePage(query(), 0, 10).isEmpty()) << "no folder";
    EXPECT_TRUE(m.folderFilePage(query(QueueSort::name, true, {}, QString("/missing")), 0, 10).isEmpty());
    const auto cancelled = QueueCancelToken::make();
    cancelled.cancel();
    EXPECT_TRUE(m.folderFilePage(folderQuery(QueueSort::name, true), 0, 10, cancelled).isEmpty());

    // The search text changes only to create four new keys. Added to the six lists already held,
    // they pass the limit of eight.
    for (int i = 0; i < 4; ++i)
        m.folderFilePage(folderQuery(QueueSort::name, true, QString::number(i)), 0, 1);
    EXPECT_EQ(m.cachedFolderPages(), 8) << "a ninth list drops one";

    // A change set empties the cache: the next page already contains a0, and its list is then the
    // only one held.
    ASSERT_TRUE(m.applyCoreChanges({Change::insert("/f/a0", 1, QueuePriority::low, 0)}, 1, 2).ok());
    EXPECT_EQ(names(m.folderFilePage(folderQuery(QueueSort::name, true), 0, 256)), (QStringList{"A", "a0", "b", "c"}));
    EXPECT_EQ(m.cachedFolderPages(), 1);
}

TEST(QueueEngineQuery, FolderListingsWithAndWithoutDescendants)
{
    QueueMirror m = loaded({rec("/f/1"), rec("/f/s/2"), rec("/f/s/t/3"), rec("/g/4")});
    // The last argument of query decides whether files in subfolders are included; without it only
    // direct children are listed.
    EXPECT_EQ(names(allRows(m, m.prepare(query(QueueSort::name, true, {}, QString("/f"), true)))),
              (QStringList{"1", "2", "3"}));
    EXPECT_EQ(names(allRows(m, m.prepare(query(QueueSort::name, true, {}, QString("/f"), false)))), QStringList{"1"});
    EXPECT_EQ(m.prepare(query(QueueSort::name, true, {}, QString("/nope"), true)).count, 0);
    // With no ids given, the folder alone selects the targets, and it reaches into nested folders.
    EXPECT_EQ(m.targets({}, QString("/f/s")), (QStringList{"/f/s/2", "/f/s/t/3"}));
}

TEST(QueueEngineQuery, SelectionCarriesIntoANewListing)
{
    QueueMirror m = loaded({rec("/r.bin"), rec("/d/a.mkv"), rec("/d/b.txt"), rec("/d/c.mkv")});
    const QuerySnapshot all = m.prepare(query(QueueSort::name, false));
    // Names descending put r.bin at 0, c.mkv at 1, b.txt at 2 and a.mkv at 3. Indexes 9 and -1 lie
    // outside the four rows.
    const QStringList selected = m.targets(all, {3, 0, 0, 9, -1});
    EXPECT_EQ(selected, (QStringList{"/r.bin", "/d/a.mkv"})) << "ascending index order, duplicates and strays skipped";
    // Ids are what survives a change of listing, since row indexes belong to one snapshot. A
    // target that is not in the mirror adds no id.
    const QSet<qint64> ids = m.idsForTargets(selected + QStringList{"/not/there"});
    EXPECT_EQ(ids.size(), 2);
    EXPECT_EQ(m.ids(all, {0, 3, 17}), ids);

    // This listing holds a.mkv at 0 and c.mkv at 1. Of the two selected ids only a.mkv is present,
    // hence the single index 0.
    const QuerySnapshot videos = m.prepare(query(QueueSort::name, true, "mkv"));
    EXPECT_EQ(m.indexes(videos, ids), QList<qint64>{0}) << "the excluded row is dropped";
    EXPECT_TRUE(m.indexes(videos, {}).isEmpty());
    // No snapshot is involved here, and the result does not follow the ids: a.mkv has id 1 but
    // precedes r.bin, which has id 0.
    EXPECT_EQ(m.targets(ids, std::nullopt), (QStringList{"/d/a.mkv", "/r.bin"}));
}

TEST(QueueEngineQuery, ReuseAndCancellation)
{
    QueueMirror m = loaded({rec("/a"), rec("/b"), rec("/c")});
    const QuerySnapshot s1 = m.prepare(query(QueueSort::name, false));
    const auto token = QueueCancelToken::make();
    token.cancel();
    // The token is cancelled before the call, so the outcome does not depend on timing. The
    // snapshot returned is empty and does not replace s1.
    const QuerySnapshot cancelled = m.prepare(query(QueueSort::size), token);
    EXPECT_EQ(cancelled.count, 0);
    EXPECT_TRUE(m.page(cancelled, 0, 10).isEmpty());
    EXPECT_EQ(m.page(s1, 0, 10).size(), 3) << "a cancelled prepare leaves the listing current";
    EXPECT_EQ(m.setPriority(QueuePriority::high, QueueTarget::ids({0, 1})), 0) << "real records change only by change sets";
    EXPECT_EQ(m.setPriority(QueuePriority::high, QueueTarget::folder("/")), 0);
}

}
