// The application as the executable builds it, against uhub and ncdc on 127.0.0.1: ncdc shares a
// folder of 500 files of 16 KiB; the user finds one of them with the toolbar's search, opens
// ncdc's file list from the result, and downloads the folder from the list's menu, confirming
// the queueing. Every file lands whole, over the connection the list came over. The longest gap of a 1 ms timer on the main thread while
// the folder downloads is printed (how long the window went unanswered); a time to hold it to
// belongs to the benchmarks.
#include "QueueLiveApp.h"

#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "bench/StallMeter.h"
#include "tests/BrindleApp/ui/shell/live/ListFolderDownload.h"

namespace {

using namespace queuelive;

const QString ownNick = QStringLiteral("kxfolder");
const QString ncdcNick = QStringLiteral("ncpeer");
const QString folderName = QStringLiteral("kestrel-album");
constexpr int fileCount = 500;
constexpr qint64 fileSize = 16 << 10;

QString trackName(int i)
{
    return QStringLiteral("kestrel-track-%1.bin").arg(i, 3, 10, QLatin1Char('0'));
}

int downloadsRecorded(TransferHistoryStore &history)
{
    int n = 0;
    for (const FinishedTransfer &entry : history.entries())
        n += entry.direction == FinishedTransfer::Direction::download;
    return n;
}

} // namespace

TEST(QueueFolderOfManyRealPeers, AFolderOfFiveHundredSmallFilesFromTheListLandsWholeWhileTheWindowAnswers)
{
    if (const auto why = cannotRunLive({"ncdc", "tmux"}))
        GTEST_SKIP() << *why;

    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);
    const QString home = kxtest::testHome() + QStringLiteral("/queue-folder-of-many");
    QDir(home).removeRecursively();
    const QHash<QString, QByteArray> digests = writeSharedFolder(home, folderName, fileCount, fileSize, trackName);
    ASSERT_EQ(digests.size(), fileCount);
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(ncdcShares(ncdc, home, ncdcNick, digests.keys(), url)) << ncdc.screen().toStdString();
    const QString downloads = home + QStringLiteral("/downloads");
    ASSERT_TRUE(QDir().mkpath(downloads));

    auto app = startOn(home);
    ASSERT_TRUE(app);
    app->root->downloadQueue().setDownloadRoot(downloads);
    HubBrowserStore *store = connectToHub(*app, url, false, ncdc, ownNick, ncdcNick);
    ASSERT_TRUE(store) << hub.log();

    // One track found with the toolbar's search; ncdc's list opened from the result's menu and
    // the folder selected in it.
    QUuid listID;
    const QString selected = selectFolderOfList(*app, trackName(7), ncdcNick, folderName, listID);
    ASSERT_TRUE(selected.isEmpty()) << selected.toStdString();

    // The folder's files go over the connection the list came over: no peer request follows the
    // list's (the hub helper would hold a second one back until fifteen seconds after the first).
    ASSERT_TRUE(store->snapshot() && store->snapshot()->peerRequest);
    const QString listRequest = store->snapshot()->peerRequest->id;

    // The folder from the list's menu, and the queueing confirmed. The files go into the queue in
    // pieces: a zero timer, standing for the window's other work, gets turns in between and sees
    // the queue part-filled while the folder request is still under way.
    SingleDownloadStore &front = app->root->downloads();
    DownloadQueueStore &inQueue = app->root->downloadQueue();
    bool confirmed = false;
    int partFilled = 0;
    QTimer other;
    other.setInterval(0);
    QObject::connect(&other, &QTimer::timeout, [&] {
        const qsizetype n = inQueue.queue().count();
        confirmed = confirmed || n > 0;
        if (front.isBusyWithFolders() && n > 0 && n < fileCount)
            ++partFilled;
    });
    other.start();
    StallMeter stalls;
    stalls.start();
    QElapsedTimer took;
    took.start();
    const QString queued = shelllive::downloadSelectionFromMenu(*app, listID);
    ASSERT_TRUE(queued.isEmpty()) << queued.toStdString();
    DownloadQueueStore &queue = app->root->downloadQueue();
    TransferHistoryStore &history = app->root->history();
    const bool finished =
        shelllive::runUntil([&] { return downloadsRecorded(history) >= fileCount && queue.queue().count() == 0; }, 240000);
    stalls.timer.stop();
    other.stop();
    EXPECT_TRUE(confirmed);
    EXPECT_GE(partFilled, 2) << "the event loop did not turn while the folder went into the queue";
    EXPECT_FALSE(front.isBusyWithFolders());
    std::printf("%d files of %lld bytes in %.1f s; the longest main-thread stall %.1f ms (%.1f ms of it on the CPU)\n",
                downloadsRecorded(history), static_cast<long long>(fileSize), double(took.elapsed()) / 1000.0,
                stalls.worstMs(), stalls.worstCpuMs());
    std::fflush(stdout);
    EXPECT_TRUE(finished) << downloadsRecorded(history) << " recorded, " << queue.queue().count() << " queued\n"
                          << queueLines(queue).left(2000).toStdString();
    ASSERT_TRUE(store->snapshot() && store->snapshot()->peerRequest);
    EXPECT_EQ(store->snapshot()->peerRequest->id, listRequest);

    // Every track once, whole, below the downloads folder, and nothing else left there.
    QHash<QString, QString> landed;
    QStringList others;
    QDirIterator it(downloads, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QFileInfo(path).fileName();
        if (digests.contains(name) && !landed.contains(name))
            landed.insert(name, path);
        else
            others.append(path);
    }
    EXPECT_EQ(landed.size(), fileCount);
    EXPECT_TRUE(others.isEmpty()) << others.mid(0, 10).join(u'\n').toStdString();
    QStringList broken;
    for (auto d = digests.constBegin(); d != digests.constEnd(); ++d)
        if (sha256(landed.value(d.key())) != d.value())
            broken.append(d.key());
    EXPECT_TRUE(broken.isEmpty()) << broken.size() << " not whole, e.g. " << broken.mid(0, 5).join(u' ').toStdString();
    ASSERT_TRUE(app->quit());
    app->close();
}
