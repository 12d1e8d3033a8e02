// Steps the disk refused, tried again while the store runs: the downloads' folder on a disk whose
// folder flushes fail (the fault test's file-call layer, preloaded into this program run again as
// a process of its own; the queue's database on a disk that works), made to work again without a
// restart. What the database and the folders hold is read from the disk.
#include "StoreFixtures.h"

#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/downloads/SingleDownloadPartialFile.h"
#include "BrindleApp/queue/DownloadQueueDatabase.h"

#include <QProcess>

#include <dlfcn.h>
#include <sys/stat.h>

using namespace opsfixtures;

namespace {

using StateKind = DownloadQueueJournal::StateKind;

const QString layerLibrary = QStringLiteral(KX_BIN_DIR "/libkx_disk_fault_layer.so");
constexpr const char *innerBase = "KX_REFUSED_BASE";

void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

qint64 marks(const QString &queueFolder)
{
    storefixtures::Raw raw(DownloadQueueJournal(queueFolder).databasePath());
    return raw.number(QStringLiteral("SELECT COUNT(*) FROM removals"));
}

} // namespace

// A start that finds a folder move's note it cannot finish (the disk refuses the move of a file
// no row names) keeps the note and says so; once the disk works, the running store finishes the
// move as that start would have: the file in the new folder, the emptied old one gone, the note
// forgotten, the text gone. A removal whose partial file's deletion the disk would not keep is
// said, and settled (its mark too) once the disk works. A folder move made while the note is
// kept is refused. A move whose rename was put back keeps its note, said, until the disk holds
// both folders' names.
TEST(QueueStoreRefused, DISABLED_UnderAFailingDisk)
{
    const QString base = QString::fromUtf8(qgetenv(innerBase));
    if (base.isEmpty())
        GTEST_SKIP() << "run by ARefusedStepIsDoneWhileTheStoreRunsOnceTheDiskWorks";
    const auto arm = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "kx_disk_fault_arm"));
    const auto disarm = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "kx_disk_fault_disarm"));
    ASSERT_TRUE(arm && disarm) << "not under the file-call layer";
    LanguageSelection::shared().select(AppLanguage::russian);
    const QString downloads = base + QStringLiteral("/Downloads");
    const QString queueFolder = base + QStringLiteral("/SingleDownload");
    UserDefaults defaults(base + QStringLiteral("/settings"));
    const auto options = [&] {
        DownloadQueueStore::Options o;
        o.hubs = std::make_shared<FakeHubs>();
        o.journal = DownloadQueueJournal(queueFolder);
        o.pool = std::make_shared<FakePool>();
        o.defaults = &defaults;
        o.projectsWhileHidden = true;
        o.resumesAtLaunch = false;
        return o;
    };

    // What a move ended after its rows were written leaves: the note, and the user's own file
    // still in the old folder. A begun download beside it, to be removed.
    const QString album = downloads + QStringLiteral("/Album");
    const QString target = downloads + QStringLiteral("/Moved/Album");
    write(album + QStringLiteral("/cover.jpg"), "the user's own file");
    ASSERT_TRUE(QDir().mkpath(target));
    const DownloadQueueJournal journal(queueFolder);
    ASSERT_TRUE(journal.noteMoves({{QUuid(), album + QStringLiteral("/cover.jpg"), target + QStringLiteral("/cover.jpg"), true},
                                   {QUuid(), album, target}}));
    auto begun = storefixtures::record(1, downloads);
    begun.state = StateKind::paused;
    begun.size = 13;
    const QString partial = SingleDownloadDestination{downloads, begun.fileName}.partialPath(begun.jobID);
    write(partial, "partial bytes");
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(partial).constData(), &st), 0);
    begun.partial = {qint64(st.st_dev), quint64(st.st_ino)};
    begun.layout = PartialLayout::ranges;
    begun.done = ByteRanges({{0, 7}});
    // And in a folder of its own, a begun download whose partial file moves with its folder.
    const QString single = downloads + QStringLiteral("/Single");
    auto moving = storefixtures::record(2, single);
    moving.state = StateKind::paused;
    moving.size = 13;
    const QString movingPartial = SingleDownloadDestination{single, moving.fileName}.partialPath(moving.jobID);
    write(movingPartial, "partial bytes");
    ASSERT_EQ(::lstat(QFile::encodeName(movingPartial).constData(), &st), 0);
    moving.partial = {qint64(st.st_dev), quint64(st.st_ino)};
    moving.layout = PartialLayout::ranges;
    moving.done = ByteRanges({{0, 7}});
    ASSERT_TRUE(QDir().mkpath(downloads + QStringLiteral("/Moved/Single")));
    ASSERT_TRUE(journal.write({begun, moving}, {}, 5));
    DownloadQueueDatabase::forget(journal.databasePath());
    ::sync();

    // From here the downloads' disk flushes no folder.
    arm();
    auto store = std::make_unique<DownloadQueueStore>(options());
    ASSERT_TRUE(until([&] { return !store->restoring(); }, 20000));
    ASSERT_TRUE(store->queue().entry(begun.jobID));
    const QString note = queueFolder + QStringLiteral("/moving-partials");
    EXPECT_TRUE(QFileInfo::exists(note));
    EXPECT_TRUE(QFileInfo::exists(album + QStringLiteral("/cover.jpg")));
    EXPECT_TRUE(store->message().value_or(QString()).contains(QStringLiteral("cover.jpg")))
        << store->message().value_or(QString()).toStdString();

    // Another folder moved while that note is kept: refused, its files and rows where they were.
    // A note of its own in the kept one's place would leave the user's file in the old folder for
    // good once the disk works.
    auto early = store->moveFolder(single, downloads + QStringLiteral("/Moved"));
    const auto refused = syncwait::wait(std::move(early));
    EXPECT_FALSE(refused.ok()) << "moved while an earlier move's note was kept";
    if (!refused.ok()) {
        EXPECT_EQ(DownloadQueueStore::errorDescription(refused.error()),
                  DownloadQueueStore::QueueMoveRefusal{DownloadQueueStore::QueueMoveRefusal::Kind::unfinished}
                      .errorDescription());
    }
    EXPECT_TRUE(QFileInfo::exists(movingPartial));
    EXPECT_EQ(store->queue().entry(moving.jobID)->job.destination->directory, single);

    store->remove({begun.jobID});
    ASSERT_TRUE(until([&] { return store->message().value_or(QString()).contains(begun.fileName); }, 20000))
        << store->message().value_or(QString()).toStdString();
    EXPECT_EQ(marks(queueFolder), 1);
    // Still refused a while later, still said.
    until([] { return false; }, 2500);
    EXPECT_TRUE(store->message().value_or(QString()).contains(begun.fileName));

    // The disk works again: both are done, without a restart, and nothing is said any more.
    disarm();
    EXPECT_TRUE(until([&] { return !store->message(); }, 60000)) << store->message().value_or(QString()).toStdString();
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/cover.jpg")));
    EXPECT_FALSE(QFileInfo::exists(album)) << "the old folder stayed";
    EXPECT_FALSE(QFileInfo::exists(note)) << "the move's note stayed";
    EXPECT_FALSE(QFileInfo::exists(partial));
    EXPECT_EQ(marks(queueFolder), 0);

    // Failing again: the folder with the begun download moved. Its partial file's rename is put
    // back, its row names it where it is, and nothing is left to do but for the disk to hold both
    // folders' names: until it does, the note stays, said.
    arm();
    const QString again = QStringLiteral("попытка будет повторена");
    auto movingSingle = store->moveFolder(single, downloads + QStringLiteral("/Moved"));
    const auto result = syncwait::wait(std::move(movingSingle));
    ASSERT_TRUE(result.ok()) << DownloadQueueStore::errorDescription(result.error()).toStdString();
    EXPECT_EQ(result->moved, 0);
    EXPECT_EQ(result->left, QStringList{moving.fileName});
    EXPECT_TRUE(QFileInfo::exists(movingPartial));
    ASSERT_TRUE(store->queue().entry(moving.jobID));
    EXPECT_EQ(store->queue().entry(moving.jobID)->job.destination->directory, single);
    until([] { return false; }, 3500);
    EXPECT_TRUE(QFileInfo::exists(note)) << "the note went while the disk still refused its folders";
    // The row moved and put back within one pass of the queue list is one change to the list,
    // never a refused update in the message line.
    EXPECT_TRUE(store->message().value_or(QString()).contains(again)) << store->message().value_or(QString()).toStdString();
    disarm();
    EXPECT_TRUE(until([&] { return !QFileInfo::exists(note) && !store->message().value_or(QString()).contains(again); }, 60000))
        << store->message().value_or(QString()).toStdString();
    EXPECT_TRUE(QFileInfo::exists(movingPartial));
    EXPECT_EQ(store->queue().entry(moving.jobID)->job.destination->directory, single);
    stop(*store);
}

TEST(QueueStoreRefused, ARefusedStepIsDoneWhileTheStoreRunsOnceTheDiskWorks)
{
    ASSERT_TRUE(QFileInfo(layerLibrary).isFile()) << layerLibrary.toStdString() << " is not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString downloads = dir.filePath(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(downloads));
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), layerLibrary);
    env.insert(QStringLiteral("KX_FAULT_ROOT"), downloads);
    env.insert(QStringLiteral("KX_FAULT_JOURNAL"), dir.filePath(QStringLiteral("fault-journal")));
    env.insert(QStringLiteral("KX_DISK_FAULT"), QStringLiteral("dirflush"));
    env.insert(QString::fromLatin1(innerBase), dir.path());
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::ForwardedChannels);
    inner.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=QueueStoreRefused.DISABLED_UnderAFailingDisk"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(inner.waitForFinished(180'000));
    EXPECT_EQ(inner.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(inner.exitCode(), 0);
}
