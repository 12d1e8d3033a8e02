// What a folder download does on disk before queueing (empty files), taking over another
// client's begun download, and pruning the folders a move leaves empty.
#include "StoreFixtures.h"

#include "BrindleApp/downloads/SingleDownloadDestinationCheck.h"

#include <cerrno>
#include <sys/stat.h>

using namespace opsfixtures;

namespace {
using Empty = std::vector<std::pair<QString, SingleDownloadDestination>>;

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

TEST(QueueStoreFiles, EmptyFilesAreMadeOnceAndNeverOverwrite)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("a"));
    const QString locked = dir.filePath(QStringLiteral("locked"));
    QDir().mkpath(locked);
    ::chmod(QFile::encodeName(locked).constData(), 0555);
    QDir().mkpath(folder);
    storefixtures::put(folder + QStringLiteral("/there.txt"), "kept");
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    storefixtures::put(blocked, "a file where a folder should be");

    auto upper = job(folder, 1);
    upper.destination->fileName = QStringLiteral("B.txt");
    const Empty empty{{QStringLiteral("new"), {folder, QStringLiteral("new.txt")}},
                      {QStringLiteral("again"), {folder, QStringLiteral("new.txt")}},
                      {QStringLiteral("there"), {folder, QStringLiteral("there.txt")}},
                      {QStringLiteral("clash"), {folder, QStringLiteral("b.txt")}},
                      {QStringLiteral("noFolder"), {blocked + QStringLiteral("/sub"), QStringLiteral("x")}},
                      {QStringLiteral("readOnly"), {locked, QStringLiteral("x")}}};
    const auto batch = DownloadQueueStore::prepare({{QStringLiteral("B"), upper}}, empty);
    // A privileged user writes into any folder.
    const bool privileged = ::geteuid() == 0;
    EXPECT_EQ(batch.createdEmpty, (privileged ? QStringList{QStringLiteral("new"), QStringLiteral("readOnly")}
                                              : QStringList{QStringLiteral("new")}));
    EXPECT_EQ(batch.existing, (QStringList{QStringLiteral("again"), QStringLiteral("there")}));
    EXPECT_EQ(batch.conflicting, QStringList{QStringLiteral("clash")});
    // Not made: said apart from the refused files, each with why.
    using Refusal = DownloadQueueStore::EmptyFileRefusal;
    EXPECT_TRUE(batch.refused.isEmpty());
    EXPECT_EQ(batch.notMade, (privileged ? QList<Refusal>{{QStringLiteral("noFolder"), 0}}
                                         : QList<Refusal>{{QStringLiteral("noFolder"), 0}, {QStringLiteral("readOnly"), EACCES}}));
    EXPECT_EQ(contents(folder + QStringLiteral("/there.txt")), "kept");
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/new.txt")).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/b.txt")));
    ::chmod(QFile::encodeName(locked).constData(), 0755);

    // No plans at all touch nothing.
    const auto none = DownloadQueueStore::prepare({}, {});
    EXPECT_TRUE(none.jobs.empty() && none.refused.isEmpty() && none.createdEmpty.isEmpty());
}

TEST(QueueStoreFiles, NothingIsMadeThroughALinkBelowTheDownloadRoot)
{
    // The download root holds a link to a folder elsewhere: a folder download into the link's
    // folders makes nothing there, neither its folders nor its empty files; a real folder beside
    // it is made as ever.
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Downloads"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(root) && QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, root + QStringLiteral("/Films")));
    const QStringList roots = SingleDownloadDestinationCheck::downloadRoots();
    SingleDownloadDestinationCheck::setDownloadRoots({root});

    const QString season = root + QStringLiteral("/Films/Season 1");
    const QString music = root + QStringLiteral("/Music/Album");
    const Empty empty{{QStringLiteral("linked"), {root + QStringLiteral("/Films"), QStringLiteral("cover.txt")}},
                      {QStringLiteral("below"), {season, QStringLiteral("notes.txt")}},
                      {QStringLiteral("real"), {music, QStringLiteral("notes.txt")}}};
    const auto batch = DownloadQueueStore::prepare({{QStringLiteral("episode"), job(season, 1)},
                                                    {QStringLiteral("song"), job(music, 2)}},
                                                   empty);
    SingleDownloadDestinationCheck::setDownloadRoots(roots);

    EXPECT_TRUE(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        << QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u',').toStdString();
    EXPECT_EQ(batch.createdEmpty, QStringList{QStringLiteral("real")});
    EXPECT_EQ(batch.notMade, (QList<DownloadQueueStore::EmptyFileRefusal>{{QStringLiteral("linked"), 0},
                                                                           {QStringLiteral("below"), 0}}));
    EXPECT_TRUE(batch.unusable.contains(season));
    EXPECT_FALSE(batch.unusable.contains(music));
    EXPECT_EQ(QFileInfo(music + QStringLiteral("/notes.txt")).size(), 0);
}

TEST(QueueStoreFiles, ABegunDownloadIsCopiedWithItsRangesCut)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    const QString temporary = dir.filePath(QStringLiteral("other/partial.dat"));
    QDir().mkpath(dir.filePath(QStringLiteral("other")));
    storefixtures::put(temporary, QByteArray(200, 'z'));
    const auto deep = job(root + QStringLiteral("/Music/a/b"), 1, 300);
    LegacyProfile::BegunDownload begun{QString(), temporary, 300, deep.selection.tth.base32(), {{0, 100}, {50, 300}}};

    const auto adopted = DownloadQueueStore::adopt(begun, deep, *deep.destination, root);
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->bytes, 200);
    ASSERT_EQ(adopted->done.ranges().size(), 1u);
    EXPECT_EQ(adopted->done.ranges()[0], (ByteRanges::Range{0, 200}));
    const QString place = root + QStringLiteral("/Incomplete/") + deep.destination->partialFileName(deep.id);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(place).constData(), &st), 0);
    EXPECT_EQ(quint64(st.st_ino), adopted->identity.inode);
    EXPECT_EQ(contents(temporary), QByteArray(200, 'z')); // the other client's file is only read

    // Outside the root the copy lies beside the destination; a file already there is left alone.
    const auto outside = job(dir.filePath(QStringLiteral("elsewhere")), 2, 300);
    const QString beside = outside.destination->legacyPartialPath(outside.id);
    QDir().mkpath(outside.destination->directory);
    storefixtures::put(beside, "mine");
    EXPECT_FALSE(DownloadQueueStore::adopt(begun, outside, *outside.destination, root));
    EXPECT_EQ(contents(beside), "mine");
    QFile::remove(beside);
    ASSERT_TRUE(DownloadQueueStore::adopt(begun, outside, *outside.destination, root));
    EXPECT_TRUE(QFileInfo::exists(beside));

    struct Case {
        const char *what;
        QString temporary;
        std::vector<LegacyProfile::ByteRange> ranges;
    };
    const Case refusals[] = {{"missing file", dir.filePath(QStringLiteral("nothing")), {{0, 10}}},
                             {"ranges past the end", temporary, {{200, 300}, {250, 260}}},
                             {"a folder", dir.filePath(QStringLiteral("other")), {{0, 10}}}};
    qint64 n = 10;
    for (const Case &c : refusals) {
        const auto j = job(root + QStringLiteral("/x"), ++n, 300);
        EXPECT_FALSE(DownloadQueueStore::adopt(LegacyProfile::BegunDownload{QString(), c.temporary, 300, QString(), c.ranges}, j, *j.destination, root))
            << c.what;
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Incomplete/") + j.destination->partialFileName(j.id)))
            << c.what;
    }
}

TEST(QueueStoreFiles, PruningRemovesOnlyFoldersThatHoldNothing)
{
    QTemporaryDir dir;
    const QString x = dir.filePath(QStringLiteral("x"));
    QDir().mkpath(x + QStringLiteral("/a/b"));
    QDir().mkpath(x + QStringLiteral("/c"));
    storefixtures::put(x + QStringLiteral("/c/f"), "f");
    QDir().mkpath(x + QStringLiteral("/h"));
    storefixtures::put(x + QStringLiteral("/h/.hidden"), "");
    DownloadQueueStore::pruneEmptyFolders(x);
    EXPECT_FALSE(QFileInfo::exists(x + QStringLiteral("/a")));
    EXPECT_TRUE(QFileInfo::exists(x + QStringLiteral("/c/f")));
    EXPECT_TRUE(QFileInfo::exists(x + QStringLiteral("/h/.hidden")));

    const QString empty = dir.filePath(QStringLiteral("e"));
    QDir().mkpath(empty + QStringLiteral("/1/2/3"));
    DownloadQueueStore::pruneEmptyFolders(empty);
    EXPECT_FALSE(QFileInfo::exists(empty));
    DownloadQueueStore::pruneEmptyFolders(dir.filePath(QStringLiteral("missing")));
}
