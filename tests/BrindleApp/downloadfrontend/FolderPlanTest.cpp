// Folder plans: what a picked folder becomes, what is left out and why, and the limits.
#include "BrindleApp/downloads/frontend/FolderPlanBatch.h"
#include "BrindleApp/foundation/FileSize.h"
#include "FrontEndFixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace frontend;
using Reason = FolderDownloadPlan::SkipReason;

namespace {

// Small file lists are composed from nested byte strings, one node is picked by name or id, and
// the plan built from it is compared file by file, skip by skip or by its error. Building asks
// about existing files through a callback, so the planning cases can say what is on disk without
// creating it. The last test goes one step further: it hands a built plan to the batch step, which
// creates the empty files in a temporary folder and returns jobs for the rest.
const FolderDownloadPlan::Exists nothingThere = [](const QString &) { return false; };
const FolderDownloadPlan::Cancelled never = [] { return false; };

// The default limit is far above what these lists hold, so it matters only to tests that pass
// their own. Build receives the receiving folder separately, and the callback is asked about paths
// relative to it.
Result<FolderDownloadPlan, FolderDownloadPlanError> plan(const DCFileList &l, qint64 root, bool includingRoot = true,
                                                         qint64 limit = 200'000,
                                                         const FolderDownloadPlan::Exists &exists = nothingThere)
{
    return FolderDownloadPlan::build(l, root, QStringLiteral("/srv/in"), includingRoot, exists, never, limit);
}

// Order is kept, so comparing the result also checks the order in which the folder was walked.
QStringList relative(const std::vector<FolderDownloadPlan::File> &files)
{
    QStringList out;
    for (const auto &f : files)
        out << f.relativePath;
    return out;
}

// `depth` nested folders (the picked one counts as the first) with one file in the deepest.
QByteArray nested(int depth)
{
    QByteArray body = file(QStringLiteral("deep.bin"), 5, 1);
    // Wraps from the inside out, so d1 ends up outermost: a depth of 2 gives d1/d2/deep.bin. That
    // is why the tests pick d1.
    for (int i = depth; i >= 1; --i)
        body = folder(QStringLiteral("d%1").arg(i), body);
    return body;
}

} // namespace

TEST(FolderPlan, DepthSixtyFourIsTheLastAcceptedAndSixtyFiveFailsTheWholeBuild)
{
    const auto ok = list(nested(64));
    const auto deepest = plan(ok, node(ok, QStringLiteral("d1")));
    ASSERT_TRUE(deepest.ok());
    EXPECT_EQ(deepest->files.size(), 1u);

    // One level more must fail the build outright; a plan that quietly left out the deepest folder
    // would look complete to the user.
    const auto tooDeep = list(nested(65));
    const auto refused = plan(tooDeep, node(tooDeep, QStringLiteral("d1")));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), FolderDownloadPlanError::Kind::tooDeep);
}

TEST(FolderPlan, TheFileLimitCountsEmptyFilesAndFailsOneFileBeyondIt)
{
    QByteArray body;
    for (int i = 0; i < 9; ++i)
        body += file(QStringLiteral("f%1").arg(i), 10, quint64(i));
    // Nine files of 10 bytes and this empty one make ten. A limit of 10 is met exactly, although
    // the two kinds land in separate lists, and a limit of 9 is exceeded by one.
    body += file(QStringLiteral("empty"), 0, 99);
    const auto l = list(folder(QStringLiteral("Album"), body));
    const qint64 root = node(l, QStringLiteral("Album"));

    const auto exact = plan(l, root, true, 10);
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(exact->files.size(), 9u);
    EXPECT_EQ(exact->emptyFiles.size(), 1u);

    const auto over = plan(l, root, true, 9);
    ASSERT_FALSE(over.ok());
    // The error carries the limit, 9, not the number of files found, and its text shows the same
    // figure.
    EXPECT_EQ(over.error(), FolderDownloadPlanError(FolderDownloadPlanError::Kind::tooManyFiles, 9));
    EXPECT_TRUE(over.error().errorDescription().contains(QStringLiteral("9")));
}

TEST(FolderPlan, NamesThatMeetLocallyKeepTheFirstInWalkOrder)
{
    // A colon is replaced by an underscore locally, so "a:b.txt" and "a_b.txt" both want a_b.txt.
    // The cover files differ only in case, which also counts as the same name. The later of each
    // pair is skipped and reported under its remote path.
    const auto l = list(folder(QStringLiteral("Album"),
                               file(QStringLiteral("a:b.txt"), 1, 1) + file(QStringLiteral("a_b.txt"), 2, 2)
                                   + file(QStringLiteral("Cover.JPG"), 3, 3) + file(QStringLiteral("cover.jpg"), 4, 4)));
    const auto p = plan(l, node(l, QStringLiteral("Album")));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(relative(p->files),
              (QStringList{QStringLiteral("Album/a_b.txt"), QStringLiteral("Album/Cover.JPG")}));
    ASSERT_EQ(p->skipped.size(), 2u);
    EXPECT_EQ(p->skipped[0], (FolderDownloadPlan::Skipped{QStringLiteral("/Album/a_b.txt"), Reason::duplicateLocalPath}));
    EXPECT_EQ(p->skipped[1], (FolderDownloadPlan::Skipped{QStringLiteral("/Album/cover.jpg"), Reason::duplicateLocalPath}));
    // The sizes tell which files were kept: 1 byte for "a:b.txt" and 3 for "Cover.JPG" make 4.
    // Keeping the second of either pair would change the total.
    EXPECT_EQ(p->summary(), L10n::tr(ru("Файлов: {0}, {1}", QStringLiteral("2"), FileSize::text(4))) + QStringLiteral("; ")
                                + L10n::tr(ru("совпадающих имён: {0}", QStringLiteral("2"))));
}

TEST(FolderPlan, FilesAlreadyOnDiskAreLeftOutAndDoNotTakeTheirName)
{
    const auto l = list(folder(QStringLiteral("Album"), file(QStringLiteral("a.txt"), 1, 1) + file(QStringLiteral("A.TXT"), 2, 2)
                                                             + file(QStringLiteral("b.txt"), 3, 3)));
    QStringList asked;
    const auto p = plan(l, node(l, QStringLiteral("Album")), true, 100, [&](const QString &rel) {
        asked << rel;
        // Matches both spellings, as a disk that ignores case would.
        return rel.toLower() == QStringLiteral("album/a.txt");
    });
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(relative(p->files), QStringList{QStringLiteral("Album/b.txt")});
    ASSERT_EQ(p->skipped.size(), 2u);
    EXPECT_EQ(p->skipped[0].reason, Reason::existsLocally);
    // If the skipped "a.txt" had claimed its name, "A.TXT" would be reported as a duplicate
    // instead. Its reason shows that it was checked against the disk in its own right.
    EXPECT_EQ(p->skipped[1].reason, Reason::existsLocally);
}

TEST(FolderPlan, SkipsAndFailuresOfTheBuild)
{
    // The two large sizes sit on either side of the limit: 68,719,476,736 bytes is still accepted
    // and one byte more is skipped. The false argument makes a file without a TTH, which is
    // skipped as well.
    const auto l = list(folder(QStringLiteral("Mixed"),
                               file(QStringLiteral("nohash"), 5, 1, false) + file(QStringLiteral("huge"), 68'719'476'737, 2)
                                   + file(QStringLiteral("limit"), 68'719'476'736, 3) + file(QStringLiteral("zero"), 0, 4))
                        + folder(QStringLiteral("Nothing"), file(QStringLiteral("nohash"), 5, 1, false))
                        + file(QStringLiteral("loose.txt"), 1, 7));
    const auto p = plan(l, node(l, QStringLiteral("Mixed")), false);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(relative(p->files), QStringList{QStringLiteral("limit")}); // without the root folder
    EXPECT_EQ(relative(p->emptyFiles), QStringList{QStringLiteral("zero")});
    // Leaving the root folder out of the paths does not lose its name.
    EXPECT_EQ(p->rootName, QStringLiteral("Mixed"));
    const QString summary = p->summary();
    EXPECT_TRUE(summary.contains(L10n::tr(ru("пустых: {0} (создаются сразу)", QStringLiteral("1"))))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(L10n::tr(ru("без TTH: {0}", QStringLiteral("1")))));
    EXPECT_TRUE(summary.contains(L10n::tr(ru("больше {0}: {1}", FileSize::text(68'719'476'736), QStringLiteral("1")))));

    // The folder's single file has no TTH, so nothing remains to download or create, and that is
    // an error, not an empty success.
    const auto empty = plan(l, node(l, QStringLiteral("Nothing")));
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().kind(), FolderDownloadPlanError::Kind::emptyPlan);
    // One id belongs to a file and the other to no node in this small list; both get the same
    // answer.
    for (const qint64 id : {node(l, QStringLiteral("loose.txt")), qint64(10'000)}) {
        const auto refused = plan(l, id);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().kind(), FolderDownloadPlanError::Kind::notADirectory);
    }

    // Id 0 stands for the whole list. It has no folder name of its own to use locally, so its
    // files go below "download".
    const auto whole = plan(l, 0);
    ASSERT_TRUE(whole.ok());
    EXPECT_TRUE(relative(whole->files).contains(QStringLiteral("download/loose.txt")));
}

TEST(FolderPlan, OnlyTheDeepestIncompleteFoldersAreReported)
{
    const auto l = list(folder(QStringLiteral("Outer"),
                               file(QStringLiteral("o.txt"), 1, 1)
                                   + folder(QStringLiteral("Inner"), file(QStringLiteral("i.txt"), 1, 2), true),
                               true));
    const auto p = plan(l, node(l, QStringLiteral("Outer")));
    ASSERT_TRUE(p.ok());
    // Both folders are marked incomplete, but Outer is left out because Inner, below it, is
    // reported already. Being incomplete does not keep a folder's files out of the plan.
    EXPECT_EQ(p->incompleteDirectories, QStringList{QStringLiteral("/Outer/Inner/")});
    EXPECT_EQ(p->files.size(), 2u);
}

TEST(FolderPlan, JobsStayInsideTheReceivingFolder)
{
    // Spaces around the folder name and leading dots are removed locally, so " .hidden " becomes
    // "hidden" and "..a.txt" becomes "a.txt". The remote path keeps the original spelling, since
    // that is the name the other side knows.
    const auto l = list(folder(QStringLiteral(" .hidden "), file(QStringLiteral("..a.txt"), 3, 1)));
    const auto p = FolderDownloadPlan::build(l, node(l, QStringLiteral(" .hidden ")), QStringLiteral("/srv/in"), true,
                                             nothingThere, never);
    ASSERT_TRUE(p.ok());
    const auto job = p->job(p->files.front(), source());
    ASSERT_TRUE(job.ok());
    EXPECT_EQ(job->destination->directory, QStringLiteral("/srv/in/hidden"));
    EXPECT_EQ(job->destination->fileName, QStringLiteral("a.txt"));
    EXPECT_EQ(job->selection.remotePath, QStringLiteral("/ .hidden /..a.txt"));
    EXPECT_EQ(job->state, SingleDownloadState::authorized());
}

TEST(FolderPlan, EmptyFilesAreCreatedOnceAndNeverOverwritten)
{
    QTemporaryDir dir;
    const auto l = list(folder(QStringLiteral("Album"), file(QStringLiteral("new.txt"), 0, 1) + file(QStringLiteral("kept.txt"), 0, 2)
                                                             + file(QStringLiteral("song.mp3"), 10, 3)));
    const auto built = FolderDownloadPlan::build(l, node(l, QStringLiteral("Album")), dir.path(), true, nothingThere, never);
    ASSERT_TRUE(built.ok());
    // Build was told that nothing exists, so the plan still lists this file as one to create.
    // Prepare has to discover it on disk by itself and leave its content alone.
    write(dir.filePath(QStringLiteral("Album/kept.txt")), "precious");

    const auto prepared = FolderPlanBatch::prepare({*built}, source());
    EXPECT_EQ(prepared.createdEmpty, QStringList{QStringLiteral("Album/new.txt")});
    EXPECT_EQ(prepared.existing, QStringList{QStringLiteral("Album/kept.txt")});
    // The empty files are dealt with on the spot, so only the song becomes a job.
    ASSERT_EQ(prepared.jobs.size(), 1u);
    EXPECT_EQ(prepared.jobs.front().second.destination->path(), dir.filePath(QStringLiteral("Album/song.mp3")));
    EXPECT_EQ(read(dir.filePath(QStringLiteral("Album/kept.txt"))), QByteArray("precious"));
    EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("Album/new.txt"))).size(), 0);

    // A second run finds the empty file there and leaves it alone.
    write(dir.filePath(QStringLiteral("Album/new.txt")), "written since");
    // The same plan runs again, and new.txt now has content. Creating it anew would wipe that, so
    // both empty files must come back as existing.
    const auto again = FolderPlanBatch::prepare({*built}, source());
    EXPECT_TRUE(again.createdEmpty.isEmpty());
    EXPECT_EQ(again.existing.size(), 2);
    EXPECT_EQ(read(dir.filePath(QStringLiteral("Album/new.txt"))), QByteArray("written since"));
}
