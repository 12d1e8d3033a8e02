// The application as the executable builds it, downloading from ncdc through uhub on 127.0.0.1
// with its queue and history folder on a small tmpfs that is filled while a download runs, twice
// across a restart: nothing ends the process, the problem is shown while the disk is full, and
// once space is back each file is whole, in the history once, and no queue row is left. The test
// runs itself again inside a mount namespace of its own (unshare --mount --map-root-user).
#include "QueueLiveApp.h"

#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/history/TransferHistoryDatabase.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/platform/XdgPaths.h"
#include "BrindleApp/queue/DownloadQueueJournal.h"
#include "BrindleApp/uploads/TransferLimits.h"

#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

using namespace queuelive;

const char *const fullProfileFlag = "KX_FULL_PROFILE_INNER";
const QString ownNick = QStringLiteral("kxfullprofile");
const QString ncdcNick = QStringLiteral("ncfull");
const QStringList fileNames{QStringLiteral("kestrel-full-a.bin"), QStringLiteral("kestrel-full-b.bin")};
constexpr qint64 fileSize = 12 << 20;

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void fillDisk(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
    const QByteArray block(4096, '\0');
    while (f.write(block) == block.size() && f.flush()) {
    }
}

bool contains(const std::optional<QString> &text, const QString &part) { return text && text->contains(part); }

} // namespace

TEST(QueueFullProfileRealPeers, AProfileThatFillsDuringDownloadsShowsItAndLosesNothing)
{
    if (const auto why = cannotRunLive({"ncdc", "tmux", "unshare", "mount"}))
        GTEST_SKIP() << *why;
    if (qEnvironmentVariableIsEmpty(fullProfileFlag)) {
        if (!runTool(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--map-root-user"), QStringLiteral("true")}))
            GTEST_SKIP() << "mount namespaces are not available here";
        QProcess inner;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(fullProfileFlag), QStringLiteral("1"));
        inner.setProcessEnvironment(env);
        inner.setProcessChannelMode(QProcess::MergedChannels);
        // As root, a mount namespace alone: the tree-hash helper's sandbox cannot be made inside
        // a user namespace of the test's own.
        QStringList arguments{QStringLiteral("--mount")};
        if (::geteuid() != 0)
            arguments << QStringLiteral("--map-root-user");
        arguments << QCoreApplication::applicationFilePath() << QStringLiteral("--gtest_filter=QueueFullProfileRealPeers.*");
        inner.start(QStringLiteral("unshare"), arguments);
        ASSERT_TRUE(inner.waitForFinished(600000));
        const QByteArray out = inner.readAll();
        EXPECT_EQ(inner.exitStatus(), QProcess::NormalExit) << out.toStdString();
        EXPECT_EQ(inner.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test") || out.contains("[  SKIPPED ] 1 test")) << out.toStdString();
        std::fputs(out.right(3000).constData(), stdout);
        return;
    }

    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);
    const QString home = kxtest::testHome() + QStringLiteral("/queue-full-profile");
    QDir(home).removeRecursively();
    QList<QByteArray> digests;
    for (const QString &name : fileNames) {
        digests << writeRandom(home + QStringLiteral("/ncdc/share/") + name, fileSize);
        ASSERT_FALSE(digests.back().isEmpty());
    }
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(ncdcShares(ncdc, home, ncdcNick, fileNames, url)) << ncdc.screen().toStdString();
    const QString downloads = home + QStringLiteral("/downloads");
    ASSERT_TRUE(QDir().mkpath(downloads));

    // The queue database and the history live in this folder: a file system of their own.
    const QString folder = KestrixDCApp::singleDownloadFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(runTool(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                  QStringLiteral("size=8m"), QStringLiteral("tmpfs"), folder}));
    const QString ballast = folder + QStringLiteral("/ballast");
    const QString queueDatabase = DownloadQueueJournal(folder).databasePath();
    const QString historyDatabase = TransferHistoryJournal{folder}.databasePath();
    const QString historyPaths = QStringLiteral("SELECT json_extract(CAST(payload AS TEXT), '$.path') FROM history");
    const QString queueRows = QStringLiteral("SELECT COUNT(*) FROM entries");
    const QString fullText = QString::fromLocal8Bit(strerrordesc_np(ENOSPC));

    QStringList targets;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const QString name = fileNames[round];
        auto app = std::make_unique<App>(XdgPaths::appConfigDir());
        ASSERT_TRUE(app->window() && QTest::qWaitForWindowExposed(app->window()));
        DownloadQueueStore &queue = app->root->downloadQueue();
        TransferHistoryStore &history = app->root->history();
        ASSERT_TRUE(waitUntil([&] { return !queue.restoring() && !history.isLoading(); }, 60000));
        queue.setDownloadRoot(downloads);
        const TransferLimits::Settings chosen = app->root->limits().settings();
        TransferLimits::Settings slow = chosen;
        slow.download = {true, 64};
        app->root->limits().update(slow);
        ASSERT_TRUE(connectToHub(*app, url, false, ncdc, ownNick, ncdcNick)) << hub.log();
        ASSERT_TRUE(findAndDownload(*app, QFileInfo(name).completeBaseName(), name));
        ASSERT_TRUE(waitUntil([&] { return entryNamed(queue, name).has_value(); }, 10000));
        const QString target = entryNamed(queue, name)->target;
        targets << target;
        ASSERT_TRUE(waitUntil([&] { return sqliteNumber(queueDatabase, queueRows) >= 1; }, 20000));
        // The file's tree is kept in this folder too: the disk fills once it is stored.
        ASSERT_TRUE(waitUntil([&] {
            const auto entry = entryNamed(queue, name);
            return entry && !entry->done.isEmpty();
        }, 120000)) << queueLines(queue).toStdString();

        // The disk fills while the file downloads: it lands, its record and its row's deletion
        // cannot be written, and the user is told, by the queue and by the history.
        fillDisk(ballast);
        app->root->limits().update(chosen);
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(target) && !entryNamed(queue, name); }, 240000))
            << queueLines(queue).toStdString();
        EXPECT_TRUE(waitUntil([&] { return contains(history.message(), fullText); }, 20000))
            << history.message().value_or(QString()).toStdString();
        EXPECT_TRUE(waitUntil([&] { return contains(queue.message(), name) || contains(queue.message(), fullText); }, 20000))
            << queue.message().value_or(QString()).toStdString();
        EXPECT_EQ(sqliteColumn(historyDatabase, historyPaths).count(target), 0);
        EXPECT_GE(sqliteNumber(queueDatabase, queueRows), 1) << "the row went before its file was recorded";

        // Space comes back: the record is made by itself, then the row goes.
        ASSERT_TRUE(QFile::remove(ballast));
        EXPECT_TRUE(waitUntil([&] { return sqliteColumn(historyDatabase, historyPaths).count(target) == 1; }, 60000));
        EXPECT_TRUE(waitUntil([&] { return sqliteNumber(queueDatabase, queueRows) == 0; }, 60000));
        EXPECT_TRUE(waitUntil([&] { return !contains(history.message(), fullText) && !contains(queue.message(), fullText); }, 20000));
        ASSERT_TRUE(app->quit());
        app->close();
    }

    // The next start finds nothing to do again: each file whole, recorded once, no row.
    {
        auto app = std::make_unique<App>(XdgPaths::appConfigDir());
        ASSERT_TRUE(app->window() && QTest::qWaitForWindowExposed(app->window()));
        DownloadQueueStore &queue = app->root->downloadQueue();
        ASSERT_TRUE(waitUntil([&] { return !queue.restoring() && !app->root->history().isLoading(); }, 60000));
        EXPECT_EQ(queue.queue().count(), 0) << queueLines(queue).toStdString();
        ASSERT_TRUE(app->quit());
        app->close();
    }
    EXPECT_EQ(sqliteNumber(queueDatabase, queueRows), 0);
    QStringList recorded = sqliteColumn(historyDatabase, historyPaths);
    recorded.sort();
    QStringList expected = targets;
    expected.sort();
    EXPECT_EQ(recorded, expected);
    for (int i = 0; i < targets.size(); ++i)
        EXPECT_EQ(sha256(targets[i]), digests[i]);
    EXPECT_TRUE(runTool(QStringLiteral("umount"), {QStringLiteral("-l"), folder}));
}
