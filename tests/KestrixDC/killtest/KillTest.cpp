// The application as it is installed, killed with SIGKILL at random instants over and over while
// it downloads a folder of files from ncdc on a uhub on 127.0.0.1, and started again on the same
// profile each time. Some kills are aimed: within the first second after a file starts (its
// partial file appears or starts to grow) and around its final rename (its partial file full, or
// its destination just there). At the end every file is whole (equal to ncdc's), no queue row
// is left, no partial file, and every file is in the transfer history exactly once.
//
// Long (minutes), so not part of the suite: scripts/kill-test.sh builds and runs it. KX_KILLS
// sets the number of kills (40), KX_KILL_SEED the random seed (printed), KX_KILL_KIBPS the
// download limit in KiB/s the application is given (3072).
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/platform/XdgPaths.h"
#include "BrindleApp/uploads/TransferLimits.h"
#include "tests/KestrixDC/queue/QueueLiveApp.h"
#include "tests/KestrixDC/queue/SpawnedApp.h"

#include <csignal>
#include <random>

using namespace queuelive;

namespace {

const QString ownNick = QStringLiteral("kx-killed");
const QString peerNick = QStringLiteral("kx-ncdc-source");
const QString word = QStringLiteral("kxkillset");

int fromEnvironment(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

struct SourceFile {
    QString name;
    qint64 size;
    QByteArray digest;
};

// What lies below the downloads folder for one file: its finished file and its partial files.
struct OnDisk {
    std::optional<qint64> finished; // the size of the file at its own name
    QStringList partials;
    qint64 partialBytes = 0;
};

QHash<QString, OnDisk> scan(const QString &downloads, const std::vector<SourceFile> &files, QStringList *strays = nullptr)
{
    QHash<QString, OnDisk> out;
    QDirIterator it(downloads, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        bool known = false;
        for (const SourceFile &f : files) {
            if (info.fileName() == f.name) {
                out[f.name].finished = info.size();
                known = true;
            } else if (info.fileName().startsWith(f.name) && info.fileName().endsWith(QStringLiteral(".brpart"))) {
                out[f.name].partials.append(path);
                out[f.name].partialBytes = std::max(out[f.name].partialBytes, info.size());
                known = true;
            }
        }
        if (!known && strays)
            strays->append(path);
    }
    return out;
}

bool allWhole(const QHash<QString, OnDisk> &disk, const std::vector<SourceFile> &files)
{
    for (const SourceFile &f : files) {
        const OnDisk d = disk.value(f.name);
        if (d.finished != f.size || !d.partials.isEmpty())
            return false;
    }
    return true;
}

// The bytes ncdc has written (to its sockets above all) so far: its /proc/<pid>/io "wchar".
qint64 peerWritten(const QString &session)
{
    const QByteArray wanted = QByteArray("ncdc\0-c\0", 8) + QFile::encodeName(session) + QByteArray(1, '\0');
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString dir = it.next();
        QFile cmd(dir + QStringLiteral("/cmdline"));
        if (!cmd.open(QIODevice::ReadOnly) || !cmd.readAll().startsWith(wanted))
            continue;
        QFile io(dir + QStringLiteral("/io"));
        if (!io.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : io.readAll().split('\n'))
            if (line.startsWith("wchar: "))
                return line.mid(7).toLongLong();
    }
    return -1;
}

enum class Aim { random, fileStart, finalRename };

const char *aimName(Aim aim)
{
    switch (aim) {
    case Aim::random:
        return "random";
    case Aim::fileStart:
        return "first second of a file";
    case Aim::finalRename:
        return "around a final rename";
    }
    return "?";
}

} // namespace

TEST(KillTest, AFolderDownloadKilledAtRandomInstantsEndsWholeAndRecordedOnce)
{
    if (const auto why = hubtest::cannotRunRealHub({"ncdc", "tmux"}))
        GTEST_SKIP() << why->toStdString();
    for (const char *program : {"Hubwarden", "Treewarden", "KestrixDC"})
        ASSERT_TRUE(QFileInfo(kxtest::binDir() + QLatin1Char('/') + QLatin1String(program)).isExecutable())
            << program << " is not built";
    LanguageSelection::shared().select(AppLanguage::russian);
    const int kills = fromEnvironment("KX_KILLS", 40);
    const int limitKiB = fromEnvironment("KX_KILL_KIBPS", 3072);
    const quint32 seed = quint32(fromEnvironment("KX_KILL_SEED", int(QRandomGenerator::system()->bounded(1 << 30))));
    std::mt19937 random(seed);
    const auto between = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::printf("KILLTEST seed %u, %d kills, download limit %d KiB/s\n", seed, kills, limitKiB);

    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);
    const QString home = kxtest::testHome() + QStringLiteral("/kill-test");
    QDir(home).removeRecursively();

    // Ten files: four of a few MiB, four of a few tens, two larger.
    const qint64 mib = 1 << 20;
    const std::vector<qint64> sizes{3 * mib + 12345, 5 * mib, 2 * mib + 1, 4 * mib + 777, 24 * mib + 5, 32 * mib,
                                    40 * mib - 3,    28 * mib, 96 * mib + 4096, 128 * mib + 1};
    std::vector<SourceFile> files;
    QStringList names;
    qint64 total = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const QString name = QStringLiteral("%1-%2.bin").arg(word).arg(i + 1, 2, 10, QLatin1Char('0'));
        const QByteArray digest = writeRandom(home + QStringLiteral("/ncdc/share/") + name, sizes[i]);
        ASSERT_FALSE(digest.isEmpty());
        files.push_back({name, sizes[i], digest});
        names.append(name);
        total += sizes[i];
    }
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(ncdcShares(ncdc, home, peerNick, names, url)) << ncdc.screen().toStdString();
    const QString session = home + QStringLiteral("/ncdc/session");
    const QString downloads = home + QStringLiteral("/downloads");
    ASSERT_TRUE(QDir().mkpath(downloads));

    // In this process, on the very settings and data folders the executable uses: the downloads
    // folder, the limit, the hub kept as a favourite connected at launch, and the files queued.
    const qint64 writtenBefore = peerWritten(session);
    {
        auto app = std::make_unique<App>(XdgPaths::appConfigDir());
        ASSERT_TRUE(app->window() && QTest::qWaitForWindowExposed(app->window()));
        app->root->downloadQueue().setDownloadRoot(downloads);
        // Slow while the files are queued one by one, so that little is done before the kills.
        TransferLimits::Settings limits = app->root->limits().settings();
        limits.download = {true, 16};
        app->root->limits().update(limits);
        HubBrowserStore *store = connectToHub(*app, url, true, ncdc, ownNick, peerNick);
        ASSERT_TRUE(store) << hub.log();
        const QString address = store->activeAddress()->canonicalURL();
        ASSERT_TRUE(app->root->hubs().favorites().setAutoConnect(true, {address}).ok());
        app->root->hubs().setAutoConnect(true);

        // Each file found by its own name with the toolbar's search and downloaded from there.
        for (const SourceFile &f : files)
            ASSERT_TRUE(findAndDownload(*app, QFileInfo(f.name).completeBaseName(), f.name)) << f.name.toStdString();
        DownloadQueueStore &queue = app->root->downloadQueue();
        // Each file queued, or already done (the small ones go fast).
        ASSERT_TRUE(waitUntil([&] {
            const QHash<QString, OnDisk> disk = scan(downloads, files);
            for (const SourceFile &f : files)
                if (!entryNamed(queue, f.name) && disk.value(f.name).finished != f.size)
                    return false;
            return true;
        }, 20000)) << queueLines(queue).toStdString();
        limits.download = {true, limitKiB};
        app->root->limits().update(limits);
        ASSERT_TRUE(app->quit());
        app->close();
    }

    // The executable, killed `kills` times.
    struct Figures {
        int kills = 0;
        int byAim[3] = {0, 0, 0};
        int aimedMissed = 0;
        QStringList instants;
    } figures;
    for (int k = 0; k < kills; ++k) {
        const QHash<QString, OnDisk> before = scan(downloads, files);
        if (allWhole(before, files))
            break;
        const Aim aim = Aim(k % 3);
        Executable app;
        ASSERT_TRUE(app.start());
        QElapsedTimer watch;
        watch.start();
        std::optional<qint64> eventAt;
        QString what;
        int wait = 0;
        if (aim == Aim::random) {
            wait = between(300, 9000);
        } else {
            // Watched every few milliseconds for up to 30 s; a kill comes anyway then.
            const auto happened = [&]() -> bool {
                const QHash<QString, OnDisk> now = scan(downloads, files);
                for (const SourceFile &f : files) {
                    const OnDisk was = before.value(f.name), is = now.value(f.name);
                    if (aim == Aim::fileStart) {
                        const bool newPartial = !is.partials.isEmpty() && was.partials.isEmpty() && !was.finished;
                        const bool moving = !is.partials.isEmpty() && is.partialBytes > was.partialBytes;
                        if (newPartial || moving) {
                            what = f.name + (newPartial ? QStringLiteral(" partial made") : QStringLiteral(" resumed"));
                            return true;
                        }
                    } else {
                        const bool full = !is.partials.isEmpty() && is.partialBytes >= f.size - 65536;
                        const bool landed = is.finished == f.size && was.finished != f.size;
                        if (full || landed) {
                            what = f.name + (landed ? QStringLiteral(" landed") : QStringLiteral(" partial full"));
                            return true;
                        }
                    }
                }
                return false;
            };
            while (watch.elapsed() < 30000 && app.running()) {
                if (happened()) {
                    eventAt = watch.elapsed();
                    break;
                }
                QThread::msleep(5);
            }
            if (!eventAt)
                ++figures.aimedMissed;
            wait = aim == Aim::fileStart ? between(0, 1000) : between(0, 300);
        }
        const qint64 due = (eventAt ? *eventAt : watch.elapsed()) + wait;
        while (watch.elapsed() < due && app.running())
            QThread::msleep(1);
        const qint64 at = app.started.elapsed();
        app.signal(SIGKILL);
        ASSERT_TRUE(app.waitGone(30000));
        ++figures.kills;
        ++figures.byAim[int(aim)];
        const QHash<QString, OnDisk> after = scan(downloads, files);
        int whole = 0;
        for (const SourceFile &f : files)
            whole += after.value(f.name).finished == f.size ? 1 : 0;
        const QString line = QStringLiteral("kill %1 (%2) at %3 ms%4; %5 of %6 files whole")
                                 .arg(k + 1)
                                 .arg(QString::fromLatin1(aimName(aim)))
                                 .arg(at)
                                 .arg(eventAt ? QStringLiteral(", %1 ms after %2").arg(due - *eventAt).arg(what) : QString())
                                 .arg(whole)
                                 .arg(files.size());
        figures.instants.append(line);
        std::printf("KILLTEST %s\n", qPrintable(line));
        std::fflush(stdout);
        // The helpers of the killed copy go with it (the sandbox's die-with-parent).
        QThread::msleep(200);
    }

    // The last start finishes on its own; a SIGTERM then quits it as the desktop would.
    {
        Executable app;
        ASSERT_TRUE(app.start());
        // Until every file is whole, or nothing has moved on disk for two minutes.
        qint64 lastBytes = -1;
        QElapsedTimer still;
        still.start();
        const bool finished = waitUntil([&] {
            const QHash<QString, OnDisk> disk = scan(downloads, files);
            qint64 bytes = 0;
            for (const OnDisk &d : disk)
                bytes += d.finished.value_or(0) + d.partialBytes;
            if (bytes != lastBytes) {
                lastBytes = bytes;
                still.restart();
            }
            return allWhole(disk, files) || still.elapsed() > 120000;
        }, 1800000) && allWhole(scan(downloads, files), files);
        std::printf("KILLTEST the last start %s after %lld ms\n", finished ? "finished" : "stopped moving",
                    static_cast<long long>(app.started.elapsed()));
        for (const SourceFile &f : files) {
            const OnDisk d = scan(downloads, files).value(f.name);
            std::printf("KILLTEST   %s: %s, %lld partial bytes in %lld partial file(s)\n", qPrintable(f.name),
                        d.finished == f.size ? "whole" : d.finished ? "wrong size" : "missing",
                        static_cast<long long>(d.partialBytes), static_cast<long long>(d.partials.size()));
        }
        std::fflush(stdout);
        QThread::msleep(2000); // the completions reach the history and the queue's rows go
        app.signal(SIGTERM);
        ASSERT_TRUE(app.waitGone(120000)) << "a SIGTERM did not end the application";
        EXPECT_TRUE(finished) << "the last start did not finish every file";
    }
    const qint64 writtenAfter = peerWritten(session);

    // Checked in this process on the same profile: the files, the queue, the history.
    QStringList strays;
    const QHash<QString, OnDisk> disk = scan(downloads, files, &strays);
    EXPECT_TRUE(strays.isEmpty()) << strays.join(u'\n').toStdString();
    for (const SourceFile &f : files) {
        const OnDisk d = disk.value(f.name);
        EXPECT_TRUE(d.partials.isEmpty()) << f.name.toStdString() << " left " << d.partials.join(u' ').toStdString();
        ASSERT_EQ(d.finished, std::optional<qint64>(f.size)) << f.name.toStdString();
    }
    QHash<QString, QString> found;
    QDirIterator it(downloads, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        found.insert(QFileInfo(path).fileName(), path);
    }
    for (const SourceFile &f : files)
        EXPECT_EQ(sha256(found.value(f.name)), f.digest) << f.name.toStdString() << " differs from ncdc's";
    {
        auto app = std::make_unique<App>(XdgPaths::appConfigDir());
        ASSERT_TRUE(app->window());
        DownloadQueueStore &queue = app->root->downloadQueue();
        TransferHistoryStore &history = app->root->history();
        ASSERT_TRUE(waitUntil([&] { return !queue.restoring() && !history.isLoading(); }, 60000));
        EXPECT_EQ(queue.queue().count(), 0) << queueLines(queue).toStdString();
        for (const SourceFile &f : files) {
            int recorded = 0;
            for (const FinishedTransfer &t : history.entries())
                recorded += t.direction == FinishedTransfer::Direction::download && t.name == f.name ? 1 : 0;
            EXPECT_EQ(recorded, 1) << f.name.toStdString() << " in the history";
        }
        app->quit();
        app->close();
    }

    const double sent = writtenBefore >= 0 && writtenAfter >= 0 ? double(writtenAfter - writtenBefore) : -1;
    std::printf("KILLTEST %d kills (%d random, %d at the first second of a file, %d around a final rename; %d aimed "
                "kills met no such instant within 30 s)\n",
                figures.kills, figures.byAim[0], figures.byAim[1], figures.byAim[2], figures.aimedMissed);
    std::printf("KILLTEST %zu files, %lld bytes; the peer wrote %.0f bytes (%.3fx)\n", files.size(),
                static_cast<long long>(total), sent, sent > 0 ? sent / double(total) : 0.0);
}
