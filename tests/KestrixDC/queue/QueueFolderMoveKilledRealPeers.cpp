// The application as the executable builds it, against uhub and ncdc on 127.0.0.1: ncdc shares a
// folder of 200 files; the user downloads it from ncdc's file list until most of its files are
// finished, and quits. Started again in a process of its own, the application moves that queue
// folder into another folder and is killed with SIGKILL: once at the move's 60th rename (among
// the finished files, by the application's own crash point), once 0.2 s into a second move of
// the folder. After each, one start with the default settings finds every file in the new folder
// and nothing in the old; connected again after the second, the rest of the files come, each
// whole in the new folder and once in the transfer history.
#include "QueueLiveApp.h"

#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/queue/DownloadQueueDatabase.h"
#include "BrindleApp/queue/DownloadQueueJournal.h"
#include "BrindleApp/uploads/TransferLimits.h"

#include <QThread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace queuelive;

const QString ownNick = QStringLiteral("kxmover");
const QString ncdcNick = QStringLiteral("ncpeer");
const QString folderName = QStringLiteral("kestrel-moved-album");
constexpr int fileCount = 200;
constexpr qint64 fileSize = 128 << 10;
// The files finished before the move.
constexpr int finishedBefore = 120;

QString trackName(int i)
{
    return QStringLiteral("kestrel-moved-%1.bin").arg(i, 3, 10, QLatin1Char('0'));
}

// What the mover, a process of its own, is told: the test's home, its profile, the folder to move
// and where to, and the file it makes as it begins the move.
constexpr const char *moverHome = "KX_MOVER_HOME";
constexpr const char *moverProfile = "KX_MOVER_PROFILE";
constexpr const char *moverFolder = "KX_MOVER_FOLDER";
constexpr const char *moverInto = "KX_MOVER_INTO";
constexpr const char *moverBegun = "KX_MOVER_BEGUN";

QString env(const char *name)
{
    return QString::fromUtf8(qgetenv(name));
}

// The download entries of the history, by file name.
QHash<QString, int> recordedByName(TransferHistoryStore &history)
{
    QHash<QString, int> out;
    for (const FinishedTransfer &entry : history.entries())
        if (entry.direction == FinishedTransfer::Direction::download)
            ++out[QFileInfo(entry.path).fileName()];
    return out;
}

} // namespace

// The mover: the application on the test's profile, moving the folder as the queue's folder menu
// does, until it is killed. Run only by the test below.
TEST(QueueFolderMoveKilledRealPeers, DISABLED_MoverOfTheFolder)
{
    if (env(moverHome).isEmpty())
        GTEST_SKIP() << "run by KilledInTheMiddleOfTheMoveTheNextStartFinishesIt";
    kxtest::enterHome(env(moverHome));
    auto app = std::make_unique<App>(env(moverProfile));
    ASSERT_TRUE(app->window() && QTest::qWaitForWindowExposed(app->window()));
    DownloadQueueStore &queue = app->root->downloadQueue();
    ASSERT_TRUE(waitUntil([&] { return !queue.restoring(); }, 60000));
    QFile begun(env(moverBegun));
    ASSERT_TRUE(begun.open(QIODevice::WriteOnly));
    begun.close();
    auto moving = queue.moveFolder(env(moverFolder), env(moverInto));
    // Killed meanwhile; a move that ends first waits for the kill too.
    waitUntil([] { return false; }, 120000);
}

TEST(QueueFolderMoveKilledRealPeers, KilledInTheMiddleOfTheMoveTheNextStartFinishesIt)
{
    if (const auto why = cannotRunLive({"ncdc", "tmux"}))
        GTEST_SKIP() << *why;

    const QString home = kxtest::testHome() + QStringLiteral("/queue-folder-move-killed");
    QDir(home).removeRecursively();
    const QHash<QString, QByteArray> digests = writeSharedFolder(home, folderName, fileCount, fileSize, trackName);
    ASSERT_EQ(digests.size(), fileCount);
    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(ncdcShares(ncdc, home, ncdcNick, digests.keys(), url)) << ncdc.screen().toStdString();
    const QString downloads = home + QStringLiteral("/downloads");
    QString old; // where the folder's files land
    ASSERT_TRUE(QDir().mkpath(downloads));
    const QString profile = home + QStringLiteral("/settings");

    // The folder from ncdc's list, under a download limit so that it is taken part by part; once
    // most of its files are finished the hub is left and the limit lifted again.
    {
        auto app = startOn(home);
        ASSERT_TRUE(app);
        app->root->downloadQueue().setDownloadRoot(downloads);
        const TransferLimits::Settings chosen = app->root->limits().settings();
        TransferLimits::Settings slow = chosen;
        slow.download = {true, 1536};
        app->root->limits().update(slow);
        HubBrowserStore *store = connectToHub(*app, url, false, ncdc, ownNick, ncdcNick);
        ASSERT_TRUE(store) << hub.log();
        QUuid listID;
        const QString selected = selectFolderOfList(*app, trackName(7), ncdcNick, folderName, listID);
        ASSERT_TRUE(selected.isEmpty()) << selected.toStdString();
        const QString queued = shelllive::downloadSelectionFromMenu(*app, listID);
        ASSERT_TRUE(queued.isEmpty()) << queued.toStdString();
        TransferHistoryStore &history = app->root->history();
        ASSERT_TRUE(shelllive::runUntil([&] { return recordedByName(history).size() >= finishedBefore; }, 120000))
            << recordedByName(history).size() << " recorded";
        for (const FinishedTransfer &entry : history.entries())
            if (entry.direction == FinishedTransfer::Direction::download)
                old = QFileInfo(entry.path).absolutePath();
        slow.download = {true, 1};
        app->root->limits().update(slow);
        app->root->hubs().disconnect(store);
        app->root->limits().update(chosen);
        ASSERT_TRUE(app->quit());
        app->close();
    }
    const int finishedAtMove = int(filesBelow(old).filter(QRegularExpression(QStringLiteral("^kestrel-moved-\\d+\\.bin$"))).size());
    ASSERT_EQ(QFileInfo(old).fileName(), folderName) << old.toStdString();
    ASSERT_GE(finishedAtMove, finishedBefore);
    ASSERT_LT(finishedAtMove, fileCount) << "every file finished before the move";

    // The move killed at its 60th rename (among the finished files, by the application's own
    // crash point), then the same folder moved on again and killed 0.2 s into that move; each
    // followed by one start with the default settings, the second connected again so that the
    // rest of the files come.
    const QString first = home + QStringLiteral("/first");
    const QString second = home + QStringLiteral("/second");
    ASSERT_TRUE(QDir().mkpath(first) && QDir().mkpath(second));
    struct Round {
        const char *what;
        QString from;
        QString into;
        QString crashAt; // empty: killed 0.2 s after the move began
    };
    const Round rounds[] = {
        {"killed at the 60th rename", old, first, QStringLiteral("move.item#60:after")},
        {"killed 0.2 s into the move", first + u'/' + folderName, second, {}},
    };
    QStringList expected = digests.keys();
    expected.sort();
    for (const Round &round : rounds) {
        SCOPED_TRACE(round.what);
        const QString target = round.into + u'/' + folderName;
        const QString begun = home + QStringLiteral("/move-begun-") + QFileInfo(round.into).fileName();
        QStringList settings{QString::fromLatin1(moverHome) + u'=' + kxtest::testHome(),
                             QString::fromLatin1(moverProfile) + u'=' + profile,
                             QString::fromLatin1(moverFolder) + u'=' + round.from,
                             QString::fromLatin1(moverInto) + u'=' + round.into,
                             QString::fromLatin1(moverBegun) + u'=' + begun};
        if (!round.crashAt.isEmpty())
            settings << QStringLiteral("KX_DISK_CRASH_AT=") + round.crashAt;
        const pid_t mover = startThisProgram("QueueFolderMoveKilledRealPeers.DISABLED_MoverOfTheFolder", settings);
        ASSERT_GT(mover, 0);
        QElapsedTimer waited;
        waited.start();
        int status = 0;
        bool gone = false;
        while (!QFileInfo::exists(begun) && waited.elapsed() < 90000 && !gone) {
            gone = ::waitpid(mover, &status, WNOHANG) == mover;
            QThread::msleep(2);
        }
        const bool began = QFileInfo::exists(begun);
        if (began && round.crashAt.isEmpty())
            QThread::msleep(200);
        else
            while (!gone && waited.elapsed() < 90000) {
                gone = ::waitpid(mover, &status, WNOHANG) == mover;
                QThread::msleep(5);
            }
        if (!gone) {
            ::kill(mover, SIGKILL);
            ::waitpid(mover, &status, 0);
        }
        ASSERT_TRUE(began) << "the mover never began the move";
        const bool noteLeft = QFileInfo::exists(KestrixDCApp::singleDownloadFolder() + QStringLiteral("/moving-partials"));
        const QString rowsDatabase = DownloadQueueJournal(KestrixDCApp::singleDownloadFolder()).databasePath();

        std::printf("%d of %d files finished; %s: %lld files in the old folder, %lld in the new, the move's note %s\n",
                    finishedAtMove, fileCount, round.what,
                    static_cast<long long>(filesBelow(round.from).size()), static_cast<long long>(filesBelow(target).size()),
                    noteLeft ? "left" : "gone (the move had ended)");
        std::fflush(stdout);

        // A start is a process of its own: the queue database is opened afresh, never through
        // the connection (and the names it knows) that this process kept from before the move.
        DownloadQueueDatabase::forget(rowsDatabase);
        auto app = startOn(home);
        ASSERT_TRUE(app);
        DownloadQueueStore &queue = app->root->downloadQueue();
        TransferHistoryStore &history = app->root->history();
        ASSERT_TRUE(waitUntil([&] { return !queue.restoring() && !history.isLoading(); }, 60000));
        std::printf("  after one start: %lld files in the old folder, %lld in the new, %lld queued, message: %s\n",
                    static_cast<long long>(filesBelow(round.from).size()), static_cast<long long>(filesBelow(target).size()),
                    static_cast<long long>(queue.queue().count()),
                    queue.message().value_or(QStringLiteral("none")).toUtf8().constData());
        std::fflush(stdout);
        EXPECT_EQ(filesBelow(round.from).join(u' ').toStdString(), "") << "left in the old folder";
        EXPECT_FALSE(QFileInfo::exists(round.from)) << "the old folder is left";
        EXPECT_FALSE(queue.message()) << queue.message()->toStdString();
        // Every file finished before the move is in the new folder, and no other file is but
        // the partial files of the downloads still queued there.
        QStringList there = filesBelow(target);
        const QStringList finishedThere = there.filter(QRegularExpression(QStringLiteral("^kestrel-moved-\\d+\\.bin$")));
        EXPECT_EQ(finishedThere.size(), finishedAtMove);
        for (const QString &name : finishedThere)
            EXPECT_EQ(sha256(target + u'/' + name), digests.value(name)) << name.toStdString();
        for (const DownloadQueueEntry &entry : queue.queue().entries())
            EXPECT_TRUE(entry.target.startsWith(target + u'/')) << entry.target.toStdString();
        if (round.crashAt.isEmpty()) {
            ASSERT_TRUE(connectToHub(*app, url, false, ncdc, ownNick, ncdcNick)) << hub.log();
            const bool finished = shelllive::runUntil(
                [&] { return queue.queue().count() == 0 && recordedByName(history).size() >= fileCount; }, 90000);
            EXPECT_TRUE(finished) << recordedByName(history).size() << " recorded, " << queue.queue().count() << " queued\n"
                                  << queueLines(queue).left(2000).toStdString();
            EXPECT_EQ(filesBelow(target).join(u' ').toStdString(), expected.join(u' ').toStdString());
            QStringList broken;
            for (auto d = digests.constBegin(); d != digests.constEnd(); ++d)
                if (sha256(target + u'/' + d.key()) != d.value())
                    broken.append(d.key());
            EXPECT_TRUE(broken.isEmpty()) << broken.size() << " not whole, e.g. " << broken.mid(0, 5).join(u' ').toStdString();
            const QHash<QString, int> recorded = recordedByName(history);
            QStringList notOnce;
            for (const QString &name : std::as_const(expected))
                if (recorded.value(name) != 1)
                    notOnce.append(name + u' ' + QString::number(recorded.value(name)));
            EXPECT_TRUE(notOnce.isEmpty()) << "not once in the history: " << notOnce.mid(0, 10).join(u',').toStdString();
            std::printf("  all downloaded: %lld files in the new folder, %lld in the history\n",
                        static_cast<long long>(filesBelow(target).size()), static_cast<long long>(recorded.size()));
            std::fflush(stdout);
        }
        ASSERT_TRUE(app->quit());
        app->close();
    }
}
