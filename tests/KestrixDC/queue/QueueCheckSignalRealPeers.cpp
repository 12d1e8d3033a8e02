// The application as the executable builds it, against uhub and ncdc on 127.0.0.1: a tree-hash
// helper ended by a signal in the middle of a download's whole-file check, as a stray SIGTERM or
// the OOM killer's SIGKILL would end it. Every helper that takes up the check is struck while it
// hashes. The partial file keeps every byte, the entry is neither cancelled nor failed but paused
// with the check's failure as its problem, and the next start on the same settings, once the hub
// is connected, checks it again and puts the very same file in place without fetching it again.
// In one case the helpers are struck again at that next start, while the resumed blocks are
// checked against the stored tree: the entry pauses the same way, and the start after lands it.
// A quit from the menu while the resumed blocks of a large file are checked ends within seconds
// though the check alone would last minutes, keeps the entry paused with every byte, and the
// next start lands the file. A partial file another program cuts short while its whole-file check
// runs pauses the entry with the problem shown and only what the file still holds kept; the next
// start fetches the rest and lands the file whole, nothing left behind.
#include "QueueLiveApp.h"

#include "BrindleApp/ui/shell/ApplicationMenus.h"

#include "support/HelperStriker.h"
#include "support/HelperThrottle.h"

#include <QAction>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace queuelive;

const QString ownNick = QStringLiteral("kxstrike");
const QString ncdcNick = QStringLiteral("ncstrike");
constexpr qint64 fileSize = qint64(512) << 20;
const QString checkFailed = QStringLiteral(
    "Не удалось проверить файл: компонент проверки TTH недоступен или завершился с ошибкой. Частичный файл сохранён.");

quint64 inode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

// uhub and ncdc sharing a file of random bytes, and the application on a settings folder that
// outlives it, downloading the file from the toolbar's search into a folder of its own.
struct Downloading {
    hubtest::UhubProcess hub;
    interop::NcdcPeer ncdc;
    QString url;
    QString downloads;
    QByteArray digest;
    std::unique_ptr<App> app;
    DownloadQueueStore *queue = nullptr;
    QUuid job;

    // After `cannotRunLive`. Fails the test (check with HasFatalFailure) when any of it could not
    // be had.
    void start(const QString &home, const QString &name, qint64 size)
    {
        ASSERT_TRUE(hub.start({}));
        url = shelllive::hubAddress(hub);
        QDir(home).removeRecursively();
        digest = writeRandom(home + QStringLiteral("/ncdc/share/") + name, size);
        ASSERT_FALSE(digest.isEmpty());
        ASSERT_TRUE(ncdcShares(ncdc, home, ncdcNick, {name}, url)) << ncdc.screen().toStdString();
        downloads = home + QStringLiteral("/our-downloads");
        ASSERT_TRUE(QDir().mkpath(downloads));
        app = startOn(home);
        ASSERT_TRUE(app);
        app->root->downloadQueue().setDownloadRoot(downloads);
        ASSERT_TRUE(connectToHub(*app, url, false, ncdc, ownNick, ncdcNick)) << hub.log();
        queue = &app->root->downloadQueue();
        ASSERT_TRUE(findAndDownload(*app, name.chopped(4), name));
        ASSERT_TRUE(waitUntil([&] { return entryNamed(*queue, name).has_value(); }, 5000))
            << app->root->downloads().message().value_or(QString()).toStdString();
        job = entryNamed(*queue, name)->id();
    }
};

} // namespace

// The signal, and whether the helpers are struck again while the resumed blocks are checked at
// the next start.
struct Strike {
    int signal;
    bool atResume;
};

class QueueCheckSignal : public ::testing::TestWithParam<Strike> {};

TEST_P(QueueCheckSignal, AHelperEndedByASignalDuringTheWholeFileCheckLosesNothing)
{
    if (const auto why = cannotRunLive({"ncdc", "tmux"}))
        GTEST_SKIP() << *why;
    const int signal = GetParam().signal;
    const bool atResume = GetParam().atResume;
    const QString name = (signal == SIGTERM ? QStringLiteral("kestrel-sigterm") : QStringLiteral("kestrel-sigkill"))
                         + (atResume ? QStringLiteral("-resume.bin") : QStringLiteral(".bin"));

    // First start: the file downloaded; every helper that checks the whole of it is struck.
    const QString home = kxtest::testHome() + QStringLiteral("/queue-check-signal");
    Downloading first;
    first.start(home, name, fileSize);
    if (HasFatalFailure())
        return;
    auto &hub = first.hub;
    auto &ncdc = first.ncdc;
    const QString &url = first.url;
    const QString &downloads = first.downloads;
    const QByteArray &digest = first.digest;
    auto &app = first.app;
    DownloadQueueStore *queue = first.queue;
    const QUuid job = first.job;

    kxtest::HelperStriker striker(signal, fileSize);
    bool checking = false;
    const auto armOnCheck = [&] {
        const auto entry = queue->queue().entry(job);
        if (!checking && entry && entry->job.state.kind() == SingleDownloadState::Kind::verifying) {
            // Announced from inside the download's step, before the check is asked for.
            checking = true;
            striker.arm();
        }
    };
    const auto pausedWithProblem = [&] {
        const auto entry = queue->queue().entry(job);
        return entry && entry->job.state.kind() == SingleDownloadState::Kind::paused && entry->problem;
    };
    {
        QObject watching; // ends before what the watch captures
        QObject::connect(queue, &DownloadQueueStore::willChange, &watching, armOnCheck);
        ASSERT_TRUE(waitUntil([&] { return checking; }, 150000)) << queueLines(*queue).toStdString();
        // Three tries, each asked of a running helper and once more of a new one.
        ASSERT_TRUE(waitUntil([&] {
            const auto entry = queue->queue().entry(job);
            return !entry || entry->job.state.kind() != SingleDownloadState::Kind::verifying;
        }, 120000)) << queueLines(*queue).toStdString();
    }
    striker.disarm();
    EXPECT_EQ(striker.missed(), 0) << "a check ended before its helper could be struck";
    EXPECT_EQ(striker.startedUnpinned(), 0) << "a helper started free to hash on every core";
    EXPECT_GE(striker.struck(), 3);

    // Nothing is lost: the partial file holds every byte, and the entry waits, paused, with why.
    const auto entry = queue->queue().entry(job);
    ASSERT_TRUE(entry) << queueLines(*queue).toStdString();
    ASSERT_TRUE(pausedWithProblem()) << queueLines(*queue).toStdString();
    EXPECT_EQ(entry->problem.value_or(QString()), checkFailed);
    EXPECT_EQ(entry->doneRanges(), ByteRanges({{0, fileSize}}));
    const QStringList kept = filesNamed(downloads, name);
    ASSERT_EQ(kept.size(), 1) << kept.join(u'\n').toStdString();
    const QString partial = kept.front();
    ASSERT_NE(QFileInfo(partial).fileName(), name);
    EXPECT_EQ(QFileInfo(partial).size(), fileSize);
    EXPECT_EQ(sha256(partial), digest);
    const quint64 partialInode = inode(partial);
    // The user sees it in the queue.
    app->root->tabs().navigate(WorkspaceSection::downloads);
    queue->showFolder(QFileInfo(entry->target).path());
    const auto shownStatus = [&] { return shownCell(*app, name, QStringLiteral("status")); };
    EXPECT_TRUE(waitUntil([&] { return shownStatus() == QStringLiteral("Требует внимания: ") + checkFailed; }, 10000))
        << shownStatus().toStdString();
    ASSERT_TRUE(app->quit());
    app->close();
    app.reset();
    EXPECT_EQ(filesNamed(downloads, name), kept);

    if (atResume) {
        // Second start: once the hub is connected the resumed blocks are checked against the
        // stored tree, and every helper that takes that check up is struck while it reads.
        app = startOn(home);
        ASSERT_TRUE(app);
        queue = &app->root->downloadQueue();
        ASSERT_TRUE(waitUntil([&] { return !queue->restoring() && entryNamed(*queue, name); }, 20000))
            << queueLines(*queue).toStdString();
        kxtest::HelperStriker again(signal, fileSize);
        again.arm();
        ASSERT_TRUE(connectToHub(*app, url, false, ncdc, ownNick, ncdcNick)) << hub.log();
        const auto resumedEntry = [&] { return entryNamed(*queue, name); };
        ASSERT_TRUE(waitUntil([&] {
            const auto now = resumedEntry();
            return now && now->job.state.kind() == SingleDownloadState::Kind::paused && now->problem;
        }, 120000)) << queueLines(*queue).toStdString();
        again.disarm();
        EXPECT_EQ(again.missed(), 0) << "a check ended before its helper could be struck";
        EXPECT_EQ(again.startedUnpinned(), 0) << "a helper started free to hash on every core";
        EXPECT_GE(again.struck(), 3);
        const auto paused = resumedEntry();
        ASSERT_TRUE(paused);
        EXPECT_EQ(paused->problem.value_or(QString()), checkFailed);
        EXPECT_EQ(paused->doneRanges(), ByteRanges({{0, fileSize}}));
        EXPECT_EQ(filesNamed(downloads, name), kept);
        EXPECT_EQ(sha256(partial), digest);
        EXPECT_EQ(inode(partial), partialInode);
        ASSERT_TRUE(app->quit());
        app->close();
        app.reset();
        EXPECT_EQ(filesNamed(downloads, name), kept);
    }

    // The next start on the same settings: once the hub is connected the file is checked again
    // and lands from the bytes on disk.
    app = startOn(home);
    ASSERT_TRUE(app);
    queue = &app->root->downloadQueue();
    ASSERT_TRUE(waitUntil([&] { return !queue->restoring() && entryNamed(*queue, name); }, 20000))
        << queueLines(*queue).toStdString();
    EXPECT_FALSE(entryNamed(*queue, name)->problem) << queueLines(*queue).toStdString();
    ASSERT_TRUE(connectToHub(*app, url, false, ncdc, ownNick, ncdcNick)) << hub.log();
    QString landed;
    ASSERT_TRUE(waitUntil([&] {
        const QStringList files = filesNamed(downloads, name);
        landed = files.size() == 1 && QFileInfo(files.front()).fileName() == name ? files.front() : QString();
        return !landed.isEmpty() && !entryNamed(*queue, name);
    }, 120000)) << queueLines(*queue).toStdString() << "\n" << filesNamed(downloads, name).join(u'\n').toStdString();
    EXPECT_EQ(sha256(landed), digest);
    EXPECT_EQ(inode(landed), partialInode) << "the file was fetched again";

    ASSERT_TRUE(app->quit());
    app->close();
    ncdc.stop();
    hub.stop();
}

INSTANTIATE_TEST_SUITE_P(Signals, QueueCheckSignal,
                         ::testing::Values(Strike{SIGTERM, false}, Strike{SIGKILL, false}, Strike{SIGKILL, true}),
                         [](const ::testing::TestParamInfo<Strike> &info) {
                             return std::string(info.param.signal == SIGTERM ? "SIGTERM" : "SIGKILL")
                                 + (info.param.atResume ? "AtResume" : "");
                         });

TEST(QueueResumeCheckQuit, AQuitFromTheMenuWhileTheResumedBlocksAreCheckedEndsSoonAndKeepsEverything)
{
    if (const auto why = cannotRunLive({"ncdc", "tmux"}))
        GTEST_SKIP() << *why;
    const QString name = QStringLiteral("kestrel-resumequit.bin");
    constexpr qint64 size = qint64(1) << 30;

    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);
    const QString home = kxtest::testHome() + QStringLiteral("/queue-resume-check-quit");
    QDir(home).removeRecursively();
    const QByteArray digest = writeRandom(home + QStringLiteral("/ncdc/share/") + name, size);
    ASSERT_FALSE(digest.isEmpty());
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(ncdcShares(ncdc, home, ncdcNick, {name}, url)) << ncdc.screen().toStdString();

    // What the menu's quit does, as the user chooses it; true once the shutdown ended within `ms`
    // and let the quit happen.
    const auto quitFromMenu = [](App &app, int ms) {
        QSignalSpy finished(&app.root->delegate().termination, &ApplicationTermination::finished);
        QAction *quit = app.shell->menus().action(QStringLiteral("quit"));
        EXPECT_TRUE(quit && quit->isEnabled());
        if (!quit)
            return false;
        quit->trigger();
        return waitUntil([&finished] { return !finished.isEmpty(); }, ms) && finished.front().front().toBool();
    };

    // First start: the file downloaded, and the quit chosen as soon as its whole-file check
    // begins, so that the next start resumes it with its tree stored.
    const QString downloads = home + QStringLiteral("/our-downloads");
    ASSERT_TRUE(QDir().mkpath(downloads));
    auto app = startOn(home);
    ASSERT_TRUE(app);
    app->root->downloadQueue().setDownloadRoot(downloads);
    ASSERT_TRUE(connectToHub(*app, url, false, ncdc, ownNick, ncdcNick)) << hub.log();
    DownloadQueueStore *queue = &app->root->downloadQueue();
    ASSERT_TRUE(findAndDownload(*app, name.chopped(4), name));
    ASSERT_TRUE(waitUntil([&] { return entryNamed(*queue, name).has_value(); }, 5000))
        << app->root->downloads().message().value_or(QString()).toStdString();
    const QUuid job = entryNamed(*queue, name)->id();
    ASSERT_TRUE(waitUntil([&] {
        const auto entry = queue->queue().entry(job);
        return !entry || entry->job.state.kind() == SingleDownloadState::Kind::verifying;
    }, 150000)) << queueLines(*queue).toStdString();
    ASSERT_TRUE(quitFromMenu(*app, 60000));
    app->close();
    app.reset();
    const QStringList kept = filesNamed(downloads, name);
    ASSERT_EQ(kept.size(), 1) << kept.join(u'\n').toStdString();
    const QString partial = kept.front();
    ASSERT_NE(QFileInfo(partial).fileName(), name) << "the whole-file check ended before the quit";
    ASSERT_EQ(sha256(partial), digest);
    const quint64 partialInode = inode(partial);

    // Second start, its helpers crawling: once the hub is connected the resumed blocks are checked
    // against the stored tree, a check that would now last many minutes. The quit is chosen while
    // a helper reads the file.
    app = startOn(home);
    ASSERT_TRUE(app);
    queue = &app->root->downloadQueue();
    ASSERT_TRUE(waitUntil([&] { return !queue->restoring() && entryNamed(*queue, name); }, 20000))
        << queueLines(*queue).toStdString();
    {
        kxtest::HelperThrottle crawling;
        crawling.arm();
        ASSERT_TRUE(connectToHub(*app, url, false, ncdc, ownNick, ncdcNick)) << hub.log();
        ASSERT_TRUE(waitUntil([] { return kxtest::HelperThrottle::mostRead() > (8 << 20); }, 60000))
            << "no helper read the file; " << queueLines(*queue).toStdString();
        ASSERT_EQ(entryNamed(*queue, name)->doneRanges(), ByteRanges({{0, size}})) << "the check ended already";
        QSignalSpy finished(&app->root->delegate().termination, &ApplicationTermination::finished);
        QElapsedTimer quitting;
        quitting.start();
        // Far less than the check lasts, and far more than ending it takes.
        const bool ended = quitFromMenu(*app, 20000);
        const qint64 took = quitting.elapsed();
        if (!ended) {
            // The check is let go on at full speed, so that the application can end.
            crawling.disarm();
            waitUntil([&finished] { return !finished.isEmpty(); }, 120000);
        }
        ASSERT_TRUE(ended) << "the quit waited for the check of the resumed blocks";
        EXPECT_LT(took, 20000);
        // The check's helper is ended, not left reading.
        EXPECT_TRUE(waitUntil([] { return kxtest::HelperStriker::helpers().empty(); }, 10000));
        // Everything is kept: the entry waits paused with the whole file as done.
        const auto entry = entryNamed(*queue, name);
        ASSERT_TRUE(entry) << queueLines(*queue).toStdString();
        EXPECT_EQ(entry->job.state.kind(), SingleDownloadState::Kind::paused) << queueLines(*queue).toStdString();
        EXPECT_FALSE(entry->problem) << queueLines(*queue).toStdString();
        EXPECT_EQ(entry->doneRanges(), ByteRanges({{0, size}}));
        app->close();
        app.reset();
    }
    EXPECT_EQ(filesNamed(downloads, name), kept);
    EXPECT_EQ(sha256(partial), digest);
    EXPECT_EQ(inode(partial), partialInode);

    // Third start: once the hub is connected the resumed blocks are checked and the file lands
    // from the bytes on disk.
    app = startOn(home);
    ASSERT_TRUE(app);
    queue = &app->root->downloadQueue();
    ASSERT_TRUE(waitUntil([&] { return !queue->restoring() && entryNamed(*queue, name); }, 20000))
        << queueLines(*queue).toStdString();
    EXPECT_EQ(entryNamed(*queue, name)->doneRanges(), ByteRanges({{0, size}}));
    ASSERT_TRUE(connectToHub(*app, url, false, ncdc, ownNick, ncdcNick)) << hub.log();
    QString landed;
    ASSERT_TRUE(waitUntil([&] {
        const QStringList files = filesNamed(downloads, name);
        landed = files.size() == 1 && QFileInfo(files.front()).fileName() == name ? files.front() : QString();
        return !landed.isEmpty() && !entryNamed(*queue, name);
    }, 120000)) << queueLines(*queue).toStdString() << "\n" << filesNamed(downloads, name).join(u'\n').toStdString();
    EXPECT_EQ(sha256(landed), digest);
    EXPECT_EQ(inode(landed), partialInode) << "the file was fetched again";

    ASSERT_TRUE(app->quit());
    app->close();
    ncdc.stop();
    hub.stop();
}

TEST(QueueCutShort, APartialFileCutShortDuringTheWholeFileCheckEndsWhole)
{
    if (const auto why = cannotRunLive({"ncdc", "tmux"}))
        GTEST_SKIP() << *why;
    const QString name = QStringLiteral("kestrel-cutshort.bin");
    constexpr qint64 size = qint64(256) << 20;

    // First start: the file downloaded; as its whole-file check begins the helpers crawl, and
    // meanwhile another program cuts the partial file to half its length.
    const QString home = kxtest::testHome() + QStringLiteral("/queue-cut-short");
    Downloading first;
    first.start(home, name, size);
    if (HasFatalFailure())
        return;
    auto &hub = first.hub;
    auto &ncdc = first.ncdc;
    const QString &url = first.url;
    const QString &downloads = first.downloads;
    auto &app = first.app;
    DownloadQueueStore *queue = first.queue;
    const QUuid job = first.job;
    {
        kxtest::HelperThrottle crawling;
        bool checking = false;
        QObject watching; // ends before what the watch captures
        QObject::connect(queue, &DownloadQueueStore::willChange, &watching, [&] {
            const auto entry = queue->queue().entry(job);
            if (!checking && entry && entry->job.state.kind() == SingleDownloadState::Kind::verifying) {
                checking = true;
                crawling.arm();
            }
        });
        ASSERT_TRUE(waitUntil([&] { return checking; }, 150000)) << queueLines(*queue).toStdString();
        QTest::qWait(500);
        const QStringList partials = filesNamed(downloads, name);
        ASSERT_EQ(partials.size(), 1) << partials.join(u'\n').toStdString();
        ASSERT_NE(QFileInfo(partials.front()).fileName(), name) << "the check ended before the file was cut";
        ASSERT_EQ(::truncate(QFile::encodeName(partials.front()).constData(), off_t(size / 2)), 0);
        crawling.disarm();
        ASSERT_TRUE(waitUntil([&] {
            const auto entry = queue->queue().entry(job);
            return !entry || entry->job.state.kind() != SingleDownloadState::Kind::verifying;
        }, 120000)) << queueLines(*queue).toStdString();
    }
    // Paused with why, keeping only what the file still holds.
    const auto entry = queue->queue().entry(job);
    ASSERT_TRUE(entry) << queueLines(*queue).toStdString();
    ASSERT_EQ(entry->job.state.kind(), SingleDownloadState::Kind::paused) << queueLines(*queue).toStdString();
    const QStringList shorter{QStringLiteral("Файл короче ожидаемого размера."),
                              QStringLiteral("Размер файла не совпадает с ожидаемым.")};
    EXPECT_TRUE(shorter.contains(entry->problem.value_or(QString()))) << queueLines(*queue).toStdString();
    ASSERT_EQ(entry->doneRanges(), ByteRanges({{0, size / 2}}));
    ASSERT_TRUE(app->quit());
    app->close();
    app.reset();

    // The next start on the same settings, once the hub is connected: the rest is fetched again
    // and the file lands whole; no partial file, tree or entry is left.
    app = startOn(home);
    ASSERT_TRUE(app);
    queue = &app->root->downloadQueue();
    ASSERT_TRUE(waitUntil([&] { return !queue->restoring() && entryNamed(*queue, name); }, 20000))
        << queueLines(*queue).toStdString();
    ASSERT_TRUE(connectToHub(*app, url, false, ncdc, ownNick, ncdcNick)) << hub.log();
    QString landed;
    ASSERT_TRUE(waitUntil([&] {
        const QStringList files = filesNamed(downloads, name);
        landed = files.size() == 1 && QFileInfo(files.front()).fileName() == name ? files.front() : QString();
        return !landed.isEmpty() && !entryNamed(*queue, name);
    }, 120000)) << queueLines(*queue).toStdString() << "\n" << filesNamed(downloads, name).join(u'\n').toStdString();
    EXPECT_EQ(sha256(landed), first.digest);
    ASSERT_TRUE(app->quit());
    app->close();
    app.reset();
    QStringList left;
    QDirIterator it(home + QStringLiteral("/settings"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(job.toString(QUuid::WithoutBraces), Qt::CaseInsensitive))
            left.append(path);
    }
    EXPECT_TRUE(left.isEmpty()) << left.join(u'\n').toStdString();
    EXPECT_EQ(filesNamed(downloads, name), QStringList{landed});
    ncdc.stop();
    hub.stop();
}
