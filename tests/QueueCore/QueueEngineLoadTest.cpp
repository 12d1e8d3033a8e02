/*
 * Checks how a QueueMirror is filled: from core records, as a replacement for an earlier core
 * revision, and from a snapshot file. The tests pin down the rules for targets, sizes and
 * revisions, the entry, folder and byte limits, and the ids entries keep from one load to the
 * next. A load either takes effect as a whole or leaves the mirror as it was, so many tests make a
 * good load first, then a failing one, and look at the first again.
 */
#include "QueueCore/AddressSanitizer.h"
#include "AppLocalization/L10n.h"
#include "QueueEngineTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <limits>

using namespace queuetest;

namespace {

using Kind = QueueCoreDeltaError::Kind;

// Expected limit texts go through the same translation as the error's own text, so the comparison
// does not depend on the language of the run.
QString limitText(const LocalizedMessage &fragment) { return L10n::tr(fragment); }

TEST(QueueEngineLoad, EmptyLoadMakesAnEmptyCoreMirror)
{
    QueueMirror m(10);
    EXPECT_FALSE(m.isReadOnly());
    EXPECT_FALSE(m.coreRevision());
    const auto r = m.loadCoreRecords({}, 1);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->count, 0);
    // The root folder exists only once there is an entry below it, so an empty mirror has no
    // folders at all.
    EXPECT_EQ(r->folderCount, 0);
    EXPECT_EQ(r->totalBytes, 0);
    EXPECT_GE(r->elapsedMilliseconds, 0);
    EXPECT_TRUE(m.folders().isEmpty());
    EXPECT_EQ(m.coreRevision(), 1);
    EXPECT_EQ(m.revision(), 1);
    EXPECT_TRUE(m.isReadOnly());
}

TEST(QueueEngineLoad, RevisionBelowOneIsRefused)
{
    QueueMirror m(10);
    // The record itself is valid, so the revision alone causes the refusal, and the mirror's own
    // counter stays at 0.
    for (qint64 revision : {0LL, -5LL})
        EXPECT_EQ(errorOf(m.loadCoreRecords({rec("/a")}, revision)).kind(), Kind::invalidRevision);
    EXPECT_EQ(m.revision(), 0);
}

TEST(QueueEngineLoad, EntryLimitIsInclusiveAndAFailureChangesNothing)
{
    QueueMirror m(3);
    ASSERT_TRUE(m.loadCoreRecords({rec("/a/1"), rec("/a/2"), rec("/a/3")}, 1).ok());
    const qint64 revision = m.revision();
    const auto e = errorOf(m.loadCoreRecords({rec("/b/1"), rec("/b/2"), rec("/b/3"), rec("/b/4")}, 2));
    EXPECT_EQ(e.kind(), Kind::limitExceeded);
    EXPECT_EQ(e.text(), limitText(ru("больше {0} загрузок", L10n::locale().toString(qint64(3)))));
    EXPECT_EQ(m.revision(), revision);
    EXPECT_EQ(m.coreRevision(), 1);
    EXPECT_EQ(m.currentSummary().count, 3);
    // Id 1 was given to the second record of the first load; finding it shows that the old lookup
    // tables are still in use, not only the old count.
    EXPECT_EQ(m.idOfRow(*m.rowOfTarget("/a/2")), 1);

    // A limit below one is raised to 1, so such a mirror still takes a single entry and refuses
    // the second.
    for (qint64 maximum : {0LL, -7LL}) {
        QueueMirror one(maximum);
        EXPECT_EQ(one.maximumEntries(), 1);
        EXPECT_TRUE(one.loadCoreRecords({rec("/x")}, 1).ok());
        EXPECT_FALSE(one.loadCoreRecords({rec("/x"), rec("/y")}, 2).ok());
    }
}

// Ids follow the target, not its position. The first load gives /a, /b and /c the ids 0, 1 and 2,
// and the second keeps 1 and 2 although the order is swapped. /a was missing there, so on its
// return it gets 3, and 4 is next.
TEST(QueueEngineLoad, IdsSurviveReloadsAndAreNeverReused)
{
    QueueMirror m(10);
    ASSERT_TRUE(m.loadCoreRecords({rec("/a"), rec("/b"), rec("/c")}, 1).ok());
    const qint64 idB = *m.idOfRow(*m.rowOfTarget("/b"));
    ASSERT_TRUE(m.loadCoreRecords({rec("/c"), rec("/b")}, 2).ok());
    EXPECT_EQ(*m.idOfRow(*m.rowOfTarget("/b")), idB);
    EXPECT_EQ(*m.idOfRow(*m.rowOfTarget("/c")), 2);
    ASSERT_TRUE(m.loadCoreRecords({rec("/a"), rec("/b")}, 3).ok());
    EXPECT_EQ(*m.idOfRow(*m.rowOfTarget("/a")), 3) << "a dropped target comes back with a new id";
    EXPECT_EQ(m.nextStableID(), 4);
}

TEST(QueueEngineLoad, TargetsAreByteExactIdentities)
{
    QueueMirror m(10);
    const QString precomposed = QStringLiteral("/a/r\u00e9sum\u00e9");
    const QString decomposed = QStringLiteral("/a/re\u0301sume\u0301");
    ASSERT_TRUE(m.loadCoreRecords({rec("/a/x"), rec("/a/X"), rec(precomposed), rec(decomposed)}, 1).ok());
    EXPECT_EQ(m.currentSummary().count, 4);
    EXPECT_NE(m.rowOfTarget(precomposed), m.rowOfTarget(decomposed));
    EXPECT_EQ(m.idsForTargets({precomposed}).size(), 1);
    // Looking up one spelling must not bring in the id of the other, although both look the same
    // on screen.
    EXPECT_FALSE(m.idsForTargets({precomposed}).contains(*m.idOfRow(*m.rowOfTarget(decomposed))));

    const auto e = errorOf(m.loadCoreRecords({rec("/a/x"), rec("/a/y"), rec("/a/x")}, 2));
    EXPECT_EQ(e, QueueCoreDeltaError::duplicateTarget("/a/x"));
}

TEST(QueueEngineLoad, TargetRules)
{
    // The leading slash counts towards the limit, hence the - 1. With ASCII letters only,
    // characters and bytes are the same number.
    const QString longest = QLatin1Char('/') + QString(QueueMirror::maximumTargetBytes - 1, QLatin1Char('n'));
    QString deepest;
    for (int i = 0; i < QueueMirror::maximumTargetDepth; ++i)
        deepest += QStringLiteral("/d");
    struct Case {
        QString target;
        // Empty for a target that must be accepted.
        std::optional<Kind> failure;
    };
    // Only whole components "." and ".." are refused, so "...", ".hidden" and "..b" are ordinary
    // names. The targets at a limit pass and those one byte or one component over it fail. The
    // trailing slash on the deepest path shows that the depth limit is reported before the empty
    // component.
    const std::vector<Case> cases{
        {"/", Kind::invalidTarget},
        {"", Kind::invalidTarget},
        {"a/b", Kind::invalidTarget},
        {"/a/", Kind::invalidTarget},
        {"/a//b", Kind::invalidTarget},
        {"/a/./b", Kind::invalidTarget},
        {"/a/../b", Kind::invalidTarget},
        {"/a/..", Kind::invalidTarget},
        {QStringLiteral("/a/b") + QChar(0) + QStringLiteral("c"), Kind::invalidTarget},
        {"/a/.../b", std::nullopt},
        {"/a/.hidden", std::nullopt},
        {"/a/..b", std::nullopt},
        {longest, std::nullopt},
        {longest + QLatin1Char('n'), Kind::limitExceeded},
        {deepest, std::nullopt},
        {deepest + QStringLiteral("/d"), Kind::limitExceeded},
        {deepest + QLatin1Char('/'), Kind::limitExceeded}, // the empty last component counts
    };
    for (const Case &c : cases) {
        QueueMirror m(10);
        const auto r = m.loadCoreRecords({rec(c.target)}, 1);
        if (!c.failure) {
            EXPECT_TRUE(r.ok()) << c.target.left(40).toStdString();
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.target.left(40).toStdString();
        EXPECT_EQ(r.error().kind(), *c.failure) << c.target.left(40).toStdString();
        // An invalid-target error carries the target as its text, while a limit error describes
        // the limit that was passed, as checked after the loop.
        if (*c.failure == Kind::invalidTarget) {
            EXPECT_EQ(r.error().text(), c.target);
        }
    }
    QueueMirror m(10);
    EXPECT_EQ(errorOf(m.loadCoreRecords({rec(longest + QLatin1Char('n'))}, 1)).text(),
              limitText(ru("размер пути Target")));
    EXPECT_EQ(errorOf(m.loadCoreRecords({rec(deepest + QLatin1Char('/'))}, 1)).text(),
              limitText(ru("глубина пути Target")));
}

// Downloaded may equal the size but not pass it. Size -1 means unknown and goes only with 0
// downloaded bytes; anything lower is not a size.
TEST(QueueEngineLoad, SizeAndDownloadedRules)
{
    struct Case {
        qint64 size, downloaded;
        std::optional<Kind> failure;
    };
    for (const Case &c : {Case{-1, 0, std::nullopt}, Case{-1, 1, Kind::invalidDownloaded},
                          Case{10, 11, Kind::invalidDownloaded}, Case{10, -1, Kind::invalidDownloaded},
                          Case{-2, 0, Kind::invalidSize}, Case{10, 10, std::nullopt}, Case{0, 0, std::nullopt}}) {
        QueueMirror m(10);
        const auto r = m.loadCoreRecords({rec("/f", c.size, c.downloaded)}, 1);
        EXPECT_EQ(r.ok(), !c.failure) << c.size << "/" << c.downloaded;
        if (!r.ok() && c.failure) {
            EXPECT_EQ(r.error().kind(), *c.failure);
        }
        if (r.ok()) {
            // An unknown size adds nothing to the total, so -1 counts as 0 here.
            EXPECT_EQ(r->totalBytes, std::max<qint64>(c.size, 0));
        }
    }
    QueueMirror m(10);
    EXPECT_EQ(errorOf(m.loadCoreRecords({rec("/f", 10, 11)}, 1)), QueueCoreDeltaError::invalidDownloaded("/f", 11, 10));
    EXPECT_EQ(errorOf(m.loadCoreRecords({rec("/f", -2, 0)}, 1)), QueueCoreDeltaError::invalidSize(-2));
}

TEST(QueueEngineLoad, LowestPositionFailureWinsOverDuplicates)
{
    // A duplicate at position 2, an invalid target at 5: the per-record checks run first.
    QList<QueueCoreRecord> records{rec("/a"), rec("/b"), rec("/a"), rec("/c"), rec("/d"), rec("bad")};
    QueueMirror m(10);
    EXPECT_EQ(errorOf(m.loadCoreRecords(records, 1)), QueueCoreDeltaError::invalidTarget("bad"));
    // Across concurrent chunks too: failures at 2,500 and 1,500 of 4,000 records.
    QList<QueueCoreRecord> many;
    for (int i = 0; i < 4000; ++i)
        many << rec(QStringLiteral("/m/%1").arg(i));
    // With four workers the later failure may well be found first. The result must still be the
    // one at the lower position, 1,500, whichever chunk finishes earlier.
    many[2500] = rec("/m/x", 5, 6);
    many[1500] = rec("/m//y");
    QueueMirror big(10'000);
    big.setConcurrency(4);
    EXPECT_EQ(errorOf(big.loadCoreRecords(many, 1)), QueueCoreDeltaError::invalidTarget("/m//y"));
}

TEST(QueueEngineLoad, FolderTreeAndTotals)
{
    QueueMirror m(10);
    ASSERT_TRUE(m.loadCoreRecords({rec("/f.bin", 5), rec("/a/b/c", 7), rec("/a/u", -1)}, 1).ok());
    const QList<QueueFolder> folders = m.folders();
    ASSERT_EQ(folders.size(), 3);
    // Totals include everything below a folder: the root has 5 + 7 = 12 bytes in three entries,
    // and /a has two entries but 7 bytes because the size of /a/u is unknown. Parents come before
    // their children.
    EXPECT_EQ(folders[0], QueueFolder("/", std::nullopt, "/", 3, 12));
    EXPECT_EQ(folders[1], QueueFolder("/a", QString("/"), "a", 2, 7));
    EXPECT_EQ(folders[2], QueueFolder("/a/b", QString("/a"), "b", 1, 7));
    EXPECT_EQ(m.currentSummary(), (EngineSummary{3, 3, 12, 0}));
    auto s = m.prepare(query(QueueSort::name, true, {}, QString("/a/b")));
    EXPECT_EQ(names(allRows(m, s)), QStringList{"c"});
    // A folder query without the recursive flag lists only files lying directly in the folder, so
    // the root shows f.bin and nothing from /a.
    s = m.prepare(query(QueueSort::name, true, {}, QString("/")));
    EXPECT_EQ(names(allRows(m, s)), QStringList{"f.bin"});
}

// A replacement needs a core mirror and must name its current revision as the base. Unlike a list
// of changes, it may keep the same revision even though the records differ, as 4 to 4 does here;
// only going back is refused.
TEST(QueueEngineLoad, ReplaceCoreSnapshotRevisionRules)
{
    QueueMirror m(10);
    EXPECT_EQ(errorOf(m.replaceCoreSnapshot({}, 1, 2)).kind(), Kind::notCoreMirror);
    m.loadDemo(5);
    EXPECT_EQ(errorOf(m.replaceCoreSnapshot({}, 1, 2)).kind(), Kind::notCoreMirror);
    ASSERT_TRUE(m.loadCoreRecords({rec("/a")}, 4).ok());
    EXPECT_EQ(errorOf(m.replaceCoreSnapshot({}, 3, 5)), QueueCoreDeltaError::staleRevision(4, 3));
    EXPECT_EQ(errorOf(m.replaceCoreSnapshot({}, 4, 3)).kind(), Kind::invalidRevision);
    ASSERT_TRUE(m.replaceCoreSnapshot({rec("/a"), rec("/b")}, 4, 4).ok());
    EXPECT_EQ(m.coreRevision(), 4);
    ASSERT_TRUE(m.replaceCoreSnapshot({rec("/b")}, 4, 9).ok());
    EXPECT_EQ(m.coreRevision(), 9);
    EXPECT_EQ(m.currentSummary().count, 1);
}

TEST(QueueEngineLoad, CancellationLeavesTheMirrorAsItWas)
{
    QueueMirror m(100'000);
    ASSERT_TRUE(m.loadCoreRecords({rec("/keep")}, 1).ok());
    QList<QueueCoreRecord> many;
    for (int i = 0; i < 5000; ++i)
        many << rec(QStringLiteral("/c/%1").arg(i));
    const auto token = QueueCancelToken::make();
    // Cancelled before the load begins, so the outcome does not depend on timing.
    token.cancel();
    EXPECT_EQ(errorOf(m.loadCoreRecords(many, 2, token)).kind(), Kind::cancelled);
    EXPECT_EQ(m.coreRevision(), 1);
    EXPECT_EQ(m.currentSummary().count, 1);
    EXPECT_TRUE(m.rowOfTarget("/keep"));
}

TEST(QueueEngineLoad, FolderAndUpdateAndByteLimits)
{
    // This is 2^62, so two of them make 2^63, one more than a qint64 can hold. With 2 taken off
    // the second, the sum is 2^63 - 2 and fits.
    const qint64 big = std::numeric_limits<qint64>::max() / 2 + 1;
    {
        QueueMirror m(10);
        ASSERT_TRUE(m.loadCoreRecords({rec("/a", 1)}, 1).ok());
        const auto e = errorOf(m.loadCoreRecords({rec("/x", big), rec("/y", big)}, 2));
        EXPECT_EQ(e.text(), limitText(ru("суммарный размер не помещается в Int64")));
        EXPECT_EQ(m.currentSummary().totalBytes, 1);
        EXPECT_TRUE(m.loadCoreRecords({rec("/x", big), rec("/y", big - 2)}, 2).ok());
    }
    {
        // "/", /d0 .. /d3: five folders at the bound, a sixth fails.
        QueueMirror m(100, QueueMirror::Limits{5, 1000});
        QList<QueueCoreRecord> records;
        for (int i = 0; i < 4; ++i)
            records << rec(QStringLiteral("/d%1/f").arg(i));
        ASSERT_TRUE(m.loadCoreRecords(records, 1).ok());
        EXPECT_EQ(m.definitionCount(), 5);
        records << rec("/d4/f");
        // The message text is fixed and names the regular limit, although this mirror was given a
        // limit of 5.
        EXPECT_EQ(errorOf(m.loadCoreRecords(records, 2)).text(), limitText(ru("более 250 000 папок")));
        EXPECT_EQ(m.definitionCount(), 5);
        EXPECT_EQ(m.coreRevision(), 1);
    }
    {
        // Each file in /a/b updates three folders: 3 files make 9 updates.
        QueueMirror m(100, QueueMirror::Limits{100, 9});
        QList<QueueCoreRecord> records{rec("/a/b/1"), rec("/a/b/2"), rec("/a/b/3")};
        ASSERT_TRUE(m.loadCoreRecords(records, 1).ok());
        // A fourth file would bring the updates to 12, over the 9 allowed, although it adds no
        // folder.
        records << rec("/a/b/4");
        EXPECT_EQ(errorOf(m.loadCoreRecords(records, 2)).text(),
                  limitText(ru("индекс вложенных папок слишком большой")));
    }
}


TEST(QueueEngineLoad, RealFolderLimitAtTheBound)
{
#ifdef KX_ADDRESS_SANITIZER
    GTEST_SKIP() << "a quarter of a million folders is too slow under the sanitizers; the bound itself is tested above";
#endif
    // 249,999 folders below the root make exactly 250,000; one more folder fails.
    QList<QueueCoreRecord> records;
    records.reserve(250'000);
    for (int i = 0; i < 249'999; ++i)
        records << rec(QStringLiteral("/%1/f").arg(i), 1);
    // The entry limit lies above the 250,000 records used here, so the folder limit is the one
    // that is reached.
    QueueMirror m(300'000);
    ASSERT_TRUE(m.loadCoreRecords(records, 1).ok());
    EXPECT_EQ(m.currentSummary().folderCount, 250'000);
    records << rec("/extra/f", 1);
    EXPECT_EQ(errorOf(m.loadCoreRecords(records, 2)).text(), limitText(ru("более 250 000 папок")));
    EXPECT_EQ(m.currentSummary().count, 249'999);
}

// The file is closed when f goes out of scope, so its contents are written out before the caller
// uses the URL.
QUrl writeSnapshot(const QString &folder, const QString &name, const QByteArray &body)
{
    QFile f(folder + QLatin1Char('/') + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(body);
    return QUrl::fromLocalFile(f.fileName());
}

// The second download leaves out the Downloaded attribute, which is read as nothing downloaded and
// so goes with its unknown size of -1.
const QByteArray twoDownloads = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Downloads>"
                                "<Download Target=\"/s/a.bin\" Size=\"10\" Priority=\"4\" Downloaded=\"5\"/>"
                                "<Download Target=\"/s/t/b.bin\" Size=\"-1\" Priority=\"0\"/></Downloads>\n";

TEST(QueueEngineLoad, SnapshotFileLoads)
{
    QTemporaryDir dir;
    const QUrl url = writeSnapshot(dir.path(), "queue.xml", twoDownloads);
    QueueMirror m(10);
    const auto view = m.loadSnapshot(url);
    ASSERT_TRUE(view.ok()) << view.error().errorDescription().toStdString();
    EXPECT_EQ(view->count, 2);
    EXPECT_EQ(view->totalBytes, 10);
    // A file loaded this way is read-only but has no core revision, so the list of changes below
    // has nothing to build on and is refused.
    EXPECT_TRUE(m.isReadOnly());
    EXPECT_FALSE(m.coreRevision());
    EXPECT_EQ(errorOf(m.applyCoreChanges({}, 0, 0)).kind(), Kind::notCoreMirror);
    const QuerySnapshot s = m.prepare(query(QueueSort::name, true, {}, QString("/s"), true));
    EXPECT_EQ(names(allRows(m, s)), (QStringList{"a.bin", "b.bin"}));
    EXPECT_EQ(allRows(m, s).front().priority, QueuePriority::high);

    // The same file loaded with a revision makes a core mirror, and the next list can go from 7 to
    // 8.
    const auto core = m.loadCoreSnapshot(url, 7);
    ASSERT_TRUE(core.ok());
    EXPECT_EQ(m.coreRevision(), 7);
    EXPECT_TRUE(m.applyCoreChanges({QueueCoreChange::remove("/s/a.bin")}, 7, 8).ok());

    const auto badRevision = m.loadCoreSnapshot(url, 0);
    ASSERT_FALSE(badRevision.ok());
    // This load can fail with either of two error types. std::get throws on the wrong one, so the
    // line also checks that a bad revision is reported as a delta error and not as a snapshot
    // error.
    EXPECT_EQ(std::get<QueueCoreDeltaError>(badRevision.error()).kind(), Kind::invalidRevision);

    // A symbolic link is refused only by the core-revision load; a failed read changes nothing.
    ASSERT_TRUE(QFile::link(url.toLocalFile(), dir.path() + "/link.xml"));
    const QUrl link = QUrl::fromLocalFile(dir.path() + "/link.xml");
    const auto refused = m.loadCoreSnapshot(link, 9);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(std::get<QueueSnapshotError>(refused.error()).kind(), QueueSnapshotError::Kind::unreadable);
    // Still 8, the revision reached by the removal above: the refused link changed nothing.
    EXPECT_EQ(m.coreRevision(), 8);
    EXPECT_TRUE(m.loadSnapshot(link).ok());

    // The file holds two downloads, one over this mirror's limit. The text is the one a load of
    // records gives, but here it arrives as a snapshot error.
    QueueMirror one(1);
    const auto tooMany = one.loadSnapshot(url);
    ASSERT_FALSE(tooMany.ok());
    EXPECT_EQ(tooMany.error(),
              QueueSnapshotError::limitExceeded(limitText(ru("больше {0} загрузок", L10n::locale().toString(qint64(1))))));
    const auto token = QueueCancelToken::make();
    token.cancel();
    const auto cancelled = m.loadSnapshot(url, token);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().kind(), QueueSnapshotError::Kind::cancelled);
}

}
