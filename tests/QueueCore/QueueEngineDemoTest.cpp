/*
 * Checks the generated demo contents of a QueueMirror: the exact values of entries and folders,
 * the stepwise progress made by advanceDemo, and the priority edits that core contents refuse.
 * Rows are read back through rowWithId, which prepares a listing of its own and so replaces the
 * one a test had prepared. For that reason the tests look at mappingValid() before they read any
 * row.
 */
#include "QueueEngineTestSupport.h"

using namespace queuetest;

namespace {

// Finds the row's position in a full listing and reads a page of one there. An id that is not
// listed fails the check and gives a default row, since front() must not be called on an empty
// list.
QueueRow rowWithId(QueueMirror &m, qint64 id)
{
    const QuerySnapshot s = m.prepare(query());
    const QList<qint64> at = m.indexes(s, {id});
    EXPECT_EQ(at.size(), 1);
    return at.isEmpty() ? QueueRow() : m.page(s, at.front(), 1).front();
}

TEST(QueueEngineDemo, EmptyDemo)
{
    // A negative count acts like zero. The folders do not depend on the count: three at the top
    // and 1,000 below them exist even without entries.
    for (qint64 count : {0LL, -4LL}) {
        QueueMirror m(10);
        const EngineSummary s = m.loadDemo(count);
        EXPECT_EQ(s.count, 0);
        EXPECT_EQ(s.folderCount, 1003);
        EXPECT_EQ(s.totalBytes, 0);
        EXPECT_EQ(m.nextStableID(), 0);
        EXPECT_EQ(m.folders().size(), 1003);
        for (const QueueFolder &f : m.folders())
            EXPECT_EQ(f.count, 0);
        const qint64 revision = m.revision();
        EXPECT_EQ(m.advanceDemo(), 0);
        EXPECT_EQ(m.revision(), revision);
    }
}

TEST(QueueEngineDemo, GeneratedEntries)
{
    QueueMirror m(10);
    m.loadDemo(1);
    EXPECT_FALSE(m.isReadOnly());
    EXPECT_FALSE(m.coreRevision());
    const QueueRow first = rowWithId(m, 0);
    EXPECT_EQ(first, QueueRow(0, QStringLiteral("Закат_0000001.jpg"), "folder-0", QStringLiteral("Медиа/Коллекция 1"),
                              1024, 0, QueuePriority::paused));
    const QList<QueueFolder> folders = m.folders();
    EXPECT_EQ(folders[0], QueueFolder("root-0", std::nullopt, QStringLiteral("Медиа"), 1, 1024));
    EXPECT_EQ(folders[1].count, 0);
    EXPECT_EQ(folders[2].count, 0);
    EXPECT_EQ(folders[3], QueueFolder("folder-0", QString("root-0"), QStringLiteral("Коллекция 1"), 1, 1024));
    EXPECT_EQ(m.advanceDemo(), 0) << "the only entry is paused";

    // The demo is not held to the mirror's limit of 10 entries.
    m.loadDemo(1001);
    EXPECT_EQ(rowWithId(m, 1), QueueRow(1, QStringLiteral("Отпуск_0000002.mp4"), "folder-1",
                                        QStringLiteral("Фото/Коллекция 2"), 8'110'080, 2'351'923, QueuePriority::lowest));
    const QueueRow r100 = rowWithId(m, 100);
    EXPECT_EQ(r100.folderID, "folder-100");
    EXPECT_EQ(r100.folderPath, QStringLiteral("Медиа/Коллекция 1/Папка 101"));
    // Folders repeat after 1,000 entries, so entry 1000 is back in folder-0, and 1000 % 6 = 4
    // gives it high priority.
    const QueueRow r1000 = rowWithId(m, 1000);
    EXPECT_EQ(r1000.folderID, "folder-0");
    EXPECT_EQ(r1000.size, 8'109'057'024);
    EXPECT_EQ(r1000.downloaded, 1'054'177'413);
    EXPECT_EQ(r1000.priority, QueuePriority::high);
    EXPECT_EQ(m.targets({1}, std::nullopt), QStringList{QStringLiteral("Фото/Коллекция 2/Отпуск_0000002.mp4")});
    // targets() builds a path for demo entries, but idsForTargets does not resolve it back.
    EXPECT_TRUE(m.idsForTargets({QStringLiteral("Фото/Коллекция 2/Отпуск_0000002.mp4")}).isEmpty());
    // The folded names drop the accents, so a search finds Résumé by plain letters.
    EXPECT_EQ(m.prepare(query(QueueSort::name, true, "resume_0000005")).count, 1);
}

TEST(QueueEngineDemo, AdvanceWalksRoundTheQueue)
{
    QueueMirror m(10);
    m.loadDemo(1000);
    m.prepare(query(QueueSort::name));
    ASSERT_TRUE(m.mappingValid());
    // Rows 0..k: paused (j mod 6 == 0) and complete ones are skipped.
    EXPECT_EQ(m.advanceDemo(), 128);
    EXPECT_TRUE(m.mappingValid()) << "a name sort does not depend on progress";
    const qint64 cursor = m.demoCursor();
    // One call advances at most 128 entries, yet the cursor also passes the skipped ones, so it
    // ends beyond 128.
    EXPECT_GT(cursor, 128);
    m.prepare(query(QueueSort::progress));
    EXPECT_EQ(m.advanceDemo(), 128);
    EXPECT_FALSE(m.mappingValid());
    EXPECT_GT(m.demoCursor(), cursor);

    m.loadDemo(3);
    // Entry 1 is 8,110,080 bytes with 2,351,923 done; a step is size / 128 = 63,360.
    EXPECT_EQ(m.advanceDemo(), 2);
    EXPECT_EQ(rowWithId(m, 1).downloaded, 2'351'923 + 63'360);
    // Entry 0 is paused, so entries 1 and 2 advance and the cursor wraps to the start.
    EXPECT_EQ(m.demoCursor(), 0);
    // Entry 1 lacks 5,758,157 bytes before its first step, which takes 91 steps of 63,360, the
    // last one cut short. 200 calls are more than enough.
    for (int i = 0; i < 200; ++i)
        m.advanceDemo();
    EXPECT_EQ(rowWithId(m, 1).downloaded, 8'110'080) << "never past the size";
    EXPECT_EQ(m.advanceDemo(), 0);
}

TEST(QueueEngineDemo, PriorityChangesOnlyOnDemoContents)
{
    QueueMirror m(10);
    m.loadDemo(12);
    m.prepare(query(QueueSort::name));
    // Ids 99 and -1 do not exist and are passed over, so only entry 0 counts.
    EXPECT_EQ(m.setPriority(QueuePriority::highest, QueueTarget::ids({0, 5, 99, -1})), 1) << "5 already is highest";
    EXPECT_TRUE(m.mappingValid());
    m.prepare(query(QueueSort::priority));
    EXPECT_EQ(m.setPriority(QueuePriority::low, QueueTarget::folder("root-0")), 4); // entries 0, 3, 6 and 9
    EXPECT_FALSE(m.mappingValid());
    ASSERT_TRUE(m.loadCoreRecords({rec("/a")}, 1).ok());
    EXPECT_EQ(m.advanceDemo(), 0);
    EXPECT_EQ(m.setPriority(QueuePriority::low, QueueTarget::ids({0})), 0);
}

}
