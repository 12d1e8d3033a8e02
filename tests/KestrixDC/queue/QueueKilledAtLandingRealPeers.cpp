// The application as the executable builds it, downloading one file from ncdc through uhub on
// 127.0.0.1, killed with SIGKILL the moment the verified file appears at its destination; then
// started twice with its default settings, each time connecting and quitting as the user does.
// After the starts the queue database (read with SQLite) holds no row, the history holds one row
// for the file, the file is whole, and no partial file or tree file is left.
#include "QueueLiveApp.h"
#include "SpawnedApp.h"

#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/history/TransferHistoryDatabase.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/import/flow/LegacyImportCommand.h"
#include "BrindleApp/platform/XdgPaths.h"
#include "BrindleApp/queue/DownloadQueueJournal.h"
#include "BrindleApp/uploads/TransferLimits.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace {

using namespace queuelive;

const QString ownNick = QStringLiteral("kxlanding");
const QString ncdcNick = QStringLiteral("ncpeer");
const QString fileName = QStringLiteral("kestrel-landing.bin");
constexpr qint64 fileSize = 100 << 20;

bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Waits until `path` exists, watching every folder from `root` down to the file's own with
// inotify as each appears, so a rename into place wakes the wait at once. False when
// `running` turns false or `ms` pass first.
bool waitForFile(const QString &root, const QString &path, const std::function<bool()> &running, int ms)
{
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return false;
    QStringList chain;
    for (QString dir = QFileInfo(path).absolutePath(); dir.startsWith(root); dir = QFileInfo(dir).absolutePath()) {
        chain.prepend(dir);
        if (dir == root)
            break;
    }
    QSet<QString> watched;
    QElapsedTimer clock;
    clock.start();
    bool found = false;
    char events[4096];
    while (clock.elapsed() < ms && running()) {
        for (const QString &dir : chain)
            if (!watched.contains(dir) && QFileInfo(dir).isDir()
                && ::inotify_add_watch(fd, QFile::encodeName(dir).constData(), IN_CREATE | IN_MOVED_TO) >= 0)
                watched.insert(dir);
        // Looked at after the watches are in place, so nothing falls between the two.
        if (exists(path)) {
            found = true;
            break;
        }
        pollfd wake{fd, POLLIN, 0};
        ::poll(&wake, 1, 10);
        while (::read(fd, events, sizeof events) > 0) {
        }
    }
    ::close(fd);
    return found;
}

// The application holds its connections at launch while EiskaltDC++ runs for the same user (the
// hubs would see a clone), and other programs on this machine may run one: the executable is
// started once none runs. False when one kept running.
bool noEiskaltRunning()
{
    return waitUntil([] { return !LegacyImportCommand::legacyIsRunning(); }, 300000);
}
const char *const eiskaltHolds = "EiskaltDC++ kept running for this user, so the application held its hubs at launch";

QByteArray lastBytes(const QString &path, qint64 count)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().right(count) : QByteArray();
}

// Every file below `folder`, hidden ones too.
QStringList everyFile(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(it.next());
    out.sort();
    return out;
}

} // namespace

TEST(QueueKilledAtLandingRealPeers, KilledAsTheFileLandsTwoStartsLeaveNoRowAndOneHistoryRow)
{
    if (const auto why = cannotRunLive({"ncdc", "tmux"}))
        GTEST_SKIP() << *why;
    ASSERT_TRUE(QFileInfo(kxtest::binDir() + QStringLiteral("/KestrixDC")).isExecutable()) << "KestrixDC is not built";

    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);
    const QString home = kxtest::testHome() + QStringLiteral("/queue-killed-at-landing");
    QDir(home).removeRecursively();
    const QByteArray digest = writeRandom(home + QStringLiteral("/ncdc/share/") + fileName, fileSize);
    ASSERT_FALSE(digest.isEmpty());
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(ncdcShares(ncdc, home, ncdcNick, {fileName}, url)) << ncdc.screen().toStdString();
    const QString downloads = home + QStringLiteral("/downloads");
    ASSERT_TRUE(QDir().mkpath(downloads));

    // In this process, on the very settings and data folders the executable uses: the downloads
    // folder, the hub kept as a favourite connected at launch, and the file queued from the
    // search. A limit held while it is queued keeps it from finishing here; it is lifted again.
    QString target;
    QUuid job;
    {
        auto app = std::make_unique<App>(XdgPaths::appConfigDir());
        ASSERT_TRUE(app->window() && QTest::qWaitForWindowExposed(app->window()));
        app->root->downloadQueue().setDownloadRoot(downloads);
        const TransferLimits::Settings chosen = app->root->limits().settings();
        TransferLimits::Settings slow = chosen;
        slow.download = {true, 16};
        app->root->limits().update(slow);
        HubBrowserStore *store = connectToHub(*app, url, true, ncdc, ownNick, ncdcNick);
        ASSERT_TRUE(store) << hub.log();
        ASSERT_TRUE(app->root->hubs().favorites().setAutoConnect(true, {store->activeAddress()->canonicalURL()}).ok());
        app->root->hubs().setAutoConnect(true);
        ASSERT_TRUE(findAndDownload(*app, QStringLiteral("kestrel-landing"), fileName));
        DownloadQueueStore &queue = app->root->downloadQueue();
        ASSERT_TRUE(waitUntil([&] { return entryNamed(queue, fileName).has_value(); }, 10000));
        target = entryNamed(queue, fileName)->target;
        job = entryNamed(queue, fileName)->id();
        app->root->limits().update(chosen);
        ASSERT_TRUE(app->quit());
        app->close();
    }
    ASSERT_TRUE(target.startsWith(downloads + u'/')) << target.toStdString();
    ASSERT_FALSE(exists(target));

    const QString folder = KestrixDCApp::singleDownloadFolder();
    const QString queueDatabase = DownloadQueueJournal(folder).databasePath();
    const QString historyDatabase = TransferHistoryJournal{folder}.databasePath();
    const QString historyPaths = QStringLiteral("SELECT json_extract(CAST(payload AS TEXT), '$.path') FROM history");
    const QString queueRows = QStringLiteral("SELECT COUNT(*) FROM entries");

    // The executable resumes the download at launch and is killed as the file lands.
    {
        if (!noEiskaltRunning())
            GTEST_SKIP() << eiskaltHolds;
        Executable exe;
        const QString messages = home + QStringLiteral("/kestrixdc-messages.txt");
        ASSERT_TRUE(exe.start(messages));
        const bool landed = waitForFile(downloads, target, [&] { return exe.running(); }, 240000);
        exe.signal(SIGKILL);
        ASSERT_TRUE(exe.waitGone(30000));
        if (!landed && LegacyImportCommand::legacyIsRunning())
            GTEST_SKIP() << eiskaltHolds;
        ASSERT_TRUE(landed) << "the file never appeared at " << target.toStdString() << "; below the downloads folder: "
                            << everyFile(downloads).join(u' ').toStdString() << "; its last messages:\n"
                            << lastBytes(messages, 6000).toStdString();
        // Where the kill fell: before the record, or after it with the row not yet gone.
        std::printf("killed %lld ms after the start, as the file landed: %lld queue row(s), %lld history row(s)\n",
                    static_cast<long long>(exe.started.elapsed()), static_cast<long long>(sqliteNumber(queueDatabase, queueRows)),
                    static_cast<long long>(sqliteColumn(historyDatabase, historyPaths).size()));
        std::fflush(stdout);
    }

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        auto app = std::make_unique<App>(XdgPaths::appConfigDir());
        ASSERT_TRUE(app->window() && QTest::qWaitForWindowExposed(app->window()));
        DownloadQueueStore &queue = app->root->downloadQueue();
        ASSERT_TRUE(waitUntil([&] { return !queue.restoring() && !app->root->history().isLoading(); }, 60000));
        // Connected at launch; while an EiskaltDC++ of this user holds that back (another program
        // may run one here), connected from the connect window instead.
        HubRegistry &hubs = app->root->hubs();
        const auto held = [&] {
            return hubs.autoConnectProgress() && hubs.autoConnectProgress()->waitingFor && LegacyImportCommand::legacyIsRunning();
        };
        ASSERT_TRUE(waitUntil([&] { return shelllive::firstHubConnected(hubs) || held(); }, 60000)) << hub.log();
        if (!shelllive::firstHubConnected(hubs)) {
            EXPECT_TRUE(connectToHub(*app, url, false, ncdc, ownNick, ncdcNick)) << hub.log();
        }
        EXPECT_FALSE(queue.queue().entry(job)) << queueLines(queue).toStdString();
        ASSERT_TRUE(app->quit());
        app->close();
        app.reset();
        EXPECT_EQ(sqliteNumber(queueDatabase, queueRows), 0);
        EXPECT_EQ(sqliteColumn(historyDatabase, historyPaths), QStringList{target});
    }
    EXPECT_EQ(sha256(target), digest);
    EXPECT_EQ(everyFile(downloads), QStringList{target}) << "a partial file is left";
    EXPECT_EQ(everyFile(QDir(folder).filePath(QStringLiteral("trees"))), QStringList()) << "a tree file is left";
}
