// The application as the executable builds it, its downloads folder on a disk whose folder
// flushes fail for a while (the fault test's file-call layer, preloaded into this test run again
// as a process of its own; the profile's disk keeps working): a queue folder moved into another
// folder, and a begun download removed. The disk refuses the move of a file of the folder that no
// row names, and the deletion of the removed download's partial file; the downloads section's
// footer says so; another queue folder moved meanwhile is refused, said. Once the disk works again, without a restart, the refused steps are done by
// themselves: the file is in the new folder, the old folder gone, the partial file gone, the
// queue database holds no removal mark and the move's note is forgotten, and the footer's text
// goes. A start after that finds everything as it was left, and says nothing.
#include "QueueLiveApp.h"

#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/downloads/SingleDownloadDestination.h"
#include "BrindleApp/queue/DownloadQueueDatabase.h"
#include "BrindleApp/queue/DownloadQueueJournal.h"
#include "support/FileDigests.h"

#include <QLabel>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using namespace queuelive;
using StateKind = DownloadQueueJournal::StateKind;

const QString layerLibrary = QStringLiteral(KX_BIN_DIR "/libkx_disk_fault_layer.so");
constexpr const char *innerHome = "KX_REFUSED_HOME";

QString env(const char *name)
{
    return QString::fromUtf8(qgetenv(name));
}

// The downloads section's footer line of messages: its text while shown, else empty.
QString footerMessage(App &app)
{
    app.root->tabs().navigate(WorkspaceSection::downloads);
    for (auto *view : app.window()->findChildren<DownloadQueueView *>())
        if (view->isVisible())
            for (QLabel *label : view->footer()->findChildren<QLabel *>(QStringLiteral("downloads.footer.message")))
                if (label->isVisibleTo(view) && !label->text().isEmpty())
                    return label->text();
    return {};
}

SingleDownloadPartialFile::Identity identityOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {qint64(st.st_dev), quint64(st.st_ino)};
}

// A row of a download from a peer that is never reached, in `directory`.
DownloadQueueJournal::Entry row(const QString &directory, const QString &name, const QString &tth, qint64 order)
{
    DownloadQueueJournal::Entry r;
    r.jobID = QUuid::createUuid();
    r.fileName = name;
    r.remoteName = name;
    r.remotePath = QStringLiteral("/share/") + name;
    r.sources = {DownloadSource{QStringLiteral("adc://127.0.0.1:1511"), QStringLiteral("gone-peer"), r.remotePath}};
    r.tth = tth;
    r.size = 4096;
    r.directory = directory;
    r.state = StateKind::queued;
    r.order = order;
    r.updatedAt = QDateTime::currentDateTimeUtc();
    return r;
}

// This test program again under the layer, running only the test below on `home`: its exit
// status.
int runUnderTheLayer(const QString &home, const QString &downloads)
{
    const pid_t pid = startThisProgram("QueueRefusedStepsApp.DISABLED_UnderAFailingDisk",
                                       {QStringLiteral("LD_PRELOAD=") + layerLibrary,
                                        QStringLiteral("KX_FAULT_ROOT=") + downloads,
                                        QStringLiteral("KX_FAULT_JOURNAL=") + home + QStringLiteral("/fault-journal"),
                                        QStringLiteral("KX_DISK_FAULT=dirflush"),
                                        QString::fromLatin1(innerHome) + u'=' + home});
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST(QueueRefusedStepsApp, DISABLED_UnderAFailingDisk)
{
    if (env(innerHome).isEmpty())
        GTEST_SKIP() << "run by StepsTheDiskRefusedAreDoneOnceItWorksAgain";
    kxtest::enterHome(env(innerHome));
    const auto arm = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "kx_disk_fault_arm"));
    const auto disarm = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "kx_disk_fault_disarm"));
    ASSERT_TRUE(arm && disarm) << "not under the file-call layer";
    LanguageSelection::shared().select(AppLanguage::russian);
    const QString home = env(innerHome);
    const QString downloads = SingleDownloadDestination::downloadsRoot();
    ASSERT_EQ(downloads, env("KX_FAULT_ROOT"));

    // A first start makes the profile's folders; it is quit at once.
    auto app = startOn(home);
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->quit());
    app->close();
    app.reset();

    // The queue folder Album holds a download with nothing on disk yet and the user's own file,
    // which no row names; beside it a begun download with its partial file.
    const QString album = downloads + QStringLiteral("/Album");
    const QString moved = downloads + QStringLiteral("/Moved");
    const QString cover = QStringLiteral("kestrel-refused-cover.jpg");
    ASSERT_FALSE(kxtest::writeRandomFile(album + u'/' + cover, 2000).isEmpty());
    // The new folder is there already, its name on the disk: the move itself makes no folder.
    ASSERT_TRUE(QDir().mkpath(moved + QStringLiteral("/Album")));
    const QString tth = kxtest::writeRandomFile(home + QStringLiteral("/scratch.bin"), 4096);
    ASSERT_FALSE(tth.isEmpty());
    const auto waiting = row(album, QStringLiteral("kestrel-refused-waiting.bin"), tth, 1);
    auto begun = row(downloads, QStringLiteral("kestrel-refused-begun.bin"), tth, 2);
    const QString partial = SingleDownloadDestination{downloads, begun.fileName}.partialPath(begun.jobID);
    ASSERT_FALSE(kxtest::writeRandomFile(partial, 1000).isEmpty());
    begun.state = StateKind::paused;
    begun.layout = PartialLayout::ranges;
    begun.done = ByteRanges({{0, 1000}});
    begun.partial = identityOf(partial);
    const QString folder = KestrixDCApp::singleDownloadFolder();
    const DownloadQueueJournal journal(folder);
    // And in a queue folder of its own, a download not begun yet.
    const QString other = downloads + QStringLiteral("/Other");
    const auto elsewhere = row(other, QStringLiteral("kestrel-refused-elsewhere.bin"), tth, 3);
    ASSERT_TRUE(journal.write({waiting, begun, elsewhere}, {}, 10));
    DownloadQueueDatabase::forget(journal.databasePath());
    ::sync();

    app = startOn(home);
    ASSERT_TRUE(app);
    DownloadQueueStore &queue = app->root->downloadQueue();
    ASSERT_TRUE(waitUntil([&] { return !queue.restoring() && queue.queue().count() == 3; }, 20000))
        << queueLines(queue).toStdString();
    EXPECT_TRUE(footerMessage(*app).isEmpty()) << footerMessage(*app).toStdString();

    // From here the downloads' disk flushes no folder.
    arm();
    // The folder moved as the queue's folder menu moves it: the download goes with its row, the
    // user's file stays where it was, and the move says why.
    auto moving = queue.moveFolder(album, moved);
    const auto result = syncwait::wait(std::move(moving));
    ASSERT_TRUE(result.ok()) << DownloadQueueStore::errorDescription(result.error()).toStdString();
    EXPECT_EQ(result->moved, 1);
    ASSERT_EQ(result->problems.size(), 1) << result->problems.join(u'\n').toStdString();
    EXPECT_TRUE(result->problems.front().contains(cover)) << result->problems.front().toStdString();
    EXPECT_TRUE(QFileInfo::exists(album + u'/' + cover));
    EXPECT_TRUE(waitUntil([&] { return footerMessage(*app).contains(QStringLiteral("Перенос папки очереди")); }, 10000))
        << footerMessage(*app).toStdString();
    // Another queue folder moved while that move's note is kept (the user's file still to move):
    // refused, said, its download where it was.
    auto second = queue.moveFolder(other, moved);
    const auto refused = syncwait::wait(std::move(second));
    EXPECT_FALSE(refused.ok()) << "moved while an earlier move's note was kept";
    if (!refused.ok()) {
        EXPECT_EQ(DownloadQueueStore::errorDescription(refused.error()).toStdString(),
                  "Предыдущий перенос папки очереди ещё не закончен; перенесите папку после него.");
    }
    ASSERT_TRUE(queue.queue().entry(elsewhere.jobID));
    EXPECT_EQ(queue.queue().entry(elsewhere.jobID)->target, other + u'/' + elsewhere.fileName);
    // The begun download removed: its partial file's deletion does not hold on the disk.
    queue.remove({begun.jobID});
    EXPECT_TRUE(waitUntil([&] { return footerMessage(*app).contains(begun.fileName); }, 20000))
        << footerMessage(*app).toStdString();
    const QString queueDatabase = journal.databasePath();
    EXPECT_EQ(sqliteNumber(queueDatabase, QStringLiteral("SELECT COUNT(*) FROM removals")), 1);
    const QString note = folder + QStringLiteral("/moving-partials");
    EXPECT_TRUE(QFileInfo::exists(note));
    // A while later, still refused, the footer still says so.
    QTest::qWait(3000);
    EXPECT_TRUE(footerMessage(*app).contains(begun.fileName)) << footerMessage(*app).toStdString();

    // The disk works again: what it refused is done by itself, without a restart.
    disarm();
    QElapsedTimer healed;
    healed.start();
    EXPECT_TRUE(waitUntil([&] { return footerMessage(*app).isEmpty(); }, 60000)) << footerMessage(*app).toStdString();
    std::printf("the refused steps done %.1f s after the disk worked again\n", double(healed.elapsed()) / 1000.0);
    std::fflush(stdout);
    EXPECT_FALSE(queue.message()) << queue.message().value_or(QString()).toStdString();
    EXPECT_EQ(filesBelow(moved).join(u'|').toStdString(), (QStringLiteral("Album/") + cover).toStdString());
    EXPECT_FALSE(QFileInfo::exists(album)) << "the old folder stayed";
    EXPECT_FALSE(QFileInfo::exists(partial)) << "the removed download's partial file stayed";
    EXPECT_FALSE(QFileInfo::exists(note)) << "the move's note stayed";
    EXPECT_EQ(sqliteNumber(queueDatabase, QStringLiteral("SELECT COUNT(*) FROM removals")), 0);
    ASSERT_TRUE(queue.queue().entry(waiting.jobID));
    EXPECT_EQ(queue.queue().entry(waiting.jobID)->target, moved + QStringLiteral("/Album/") + waiting.fileName);
    ASSERT_TRUE(app->quit());
    app->close();
    app.reset();

    // A start finds it as it was left, and has nothing to say.
    app = startOn(home);
    ASSERT_TRUE(app);
    DownloadQueueStore &again = app->root->downloadQueue();
    ASSERT_TRUE(waitUntil([&] { return !again.restoring(); }, 20000));
    EXPECT_EQ(again.queue().count(), 2) << queueLines(again).toStdString();
    EXPECT_FALSE(again.message()) << again.message().value_or(QString()).toStdString();
    EXPECT_EQ(filesBelow(moved).join(u'|').toStdString(), (QStringLiteral("Album/") + cover).toStdString());
    ASSERT_TRUE(app->quit());
    app->close();
    app.reset();
}

TEST(QueueRefusedStepsApp, StepsTheDiskRefusedAreDoneOnceItWorksAgain)
{
    ASSERT_TRUE(QFileInfo(layerLibrary).isFile()) << layerLibrary.toStdString() << " is not built";
    const QString home = kxtest::testHome() + QStringLiteral("/queue-refused");
    QDir(home).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(home));
    // The downloads root the application takes in that home.
    const QString downloads = home + QStringLiteral("/Downloads/DC++");
    ASSERT_TRUE(QDir().mkpath(downloads));
    EXPECT_EQ(runUnderTheLayer(home, downloads), 0);
}
