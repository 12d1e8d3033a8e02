// The application as the executable builds it, downloading from ncdc through uhub on 127.0.0.1,
// with its data folder (queue, history, index of files downloaded before, trees) on a small
// tmpfs that is filled while a download runs, twice across a restart (the second time the user
// also tries to quit while the disk is full, which is refused with a message). Nothing ends the
// process, the window shows the problem while the disk is full (the finished section's message
// and the queue's footer), and once space is back each file is whole, in the history once, and
// no queue row is left.
//
// The tmpfs is mounted in a mount namespace of the test's own (the test runs itself again under
// `unshare --mount`), so nothing outlives the test; mounting needs root, elsewhere it skips.
#include "QueueLiveApp.h"
#include "QueueMountNamespace.h"

#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/history/TransferHistoryDatabase.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/platform/XdgPaths.h"
#include "BrindleApp/queue/DownloadQueueJournal.h"
#include "BrindleApp/uploads/TransferLimits.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTimer>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

using namespace queuelive;

const char *const innerFlag = "KX_FULL_PROFILE_INNER";
const QString ownNick = QStringLiteral("kxfullprofile");
const QString ncdcNick = QStringLiteral("ncfull");
const QStringList fileNames{QStringLiteral("kestrel-full-a.bin"), QStringLiteral("kestrel-full-b.bin")};
constexpr qint64 fileSize = 12 << 20;

// The text of the label named `name` in the window once `section` is shown; empty while it is
// hidden.
QString shownLabel(App &app, WorkspaceSection section, const QString &name)
{
    app.root->tabs().navigate(section);
    for (QLabel *label : app.window()->findChildren<QLabel *>(name))
        if (label->isVisibleTo(app.window()) && !label->text().isEmpty())
            return label->text();
    return {};
}

QString finishedMessage(App &app) { return shownLabel(app, WorkspaceSection::finished, QStringLiteral("finished.message")); }
QString queueFooterMessage(App &app)
{
    return shownLabel(app, WorkspaceSection::downloads, QStringLiteral("downloads.footer.message"));
}

struct Profile {
    QString queueDatabase = DownloadQueueJournal(KestrixDCApp::singleDownloadFolder()).databasePath();
    QString historyDatabase = TransferHistoryJournal{KestrixDCApp::singleDownloadFolder()}.databasePath();
    QStringList recorded() const
    {
        return sqliteColumn(historyDatabase,
                            QStringLiteral("SELECT json_extract(CAST(payload AS TEXT), '$.path') FROM history"));
    }
    qint64 rows() const { return sqliteNumber(queueDatabase, QStringLiteral("SELECT COUNT(*) FROM entries")); }
};

} // namespace

TEST(QueueFullProfileRealPeers, AProfileThatFillsDuringDownloadsShowsItAndLosesNothing)
{
    if (const auto why = cannotRunLive({"ncdc", "tmux", "unshare", "mount"}))
        GTEST_SKIP() << *why;
    if (qEnvironmentVariableIsEmpty(innerFlag)) {
        runInOwnMountNamespace(innerFlag, "QueueFullProfileRealPeers.*", 540000);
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

    // The application's data folder is a small file system of its own.
    const QString folder = XdgPaths::appDataDir();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(runTool(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                  QStringLiteral("size=8m"), QStringLiteral("tmpfs"), folder}));
    const QString ballast = folder + QStringLiteral("/ballast");
    const Profile profile;
    const QString fullText = QString::fromLocal8Bit(strerrordesc_np(ENOSPC));

    QStringList targets;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const QString name = fileNames[round];
        const bool quitWhileFull = round == 1;
        auto app = startOnProfile(downloads);
        ASSERT_TRUE(app);
        DownloadQueueStore &queue = app->root->downloadQueue();
        const TransferLimits::Settings chosen = app->root->limits().settings();
        TransferLimits::Settings slow = chosen;
        slow.download = {true, 256};
        app->root->limits().update(slow);
        ASSERT_TRUE(connectToHub(*app, url, false, ncdc, ownNick, ncdcNick)) << hub.log();
        ASSERT_TRUE(findAndDownload(*app, QFileInfo(name).completeBaseName(), name));
        ASSERT_TRUE(waitUntil([&] { return entryNamed(queue, name).has_value(); }, 10000));
        const QString target = entryNamed(queue, name)->target;
        targets << target;
        ASSERT_TRUE(waitUntil([&] {
            const auto entry = entryNamed(queue, name);
            return entry && !entry->done.isEmpty() && profile.rows() >= 1;
        }, 120000)) << queueLines(queue).toStdString();

        // The disk fills while the file downloads: it lands, but its record and its row's
        // deletion cannot be written, and the window says so.
        fillDisk(ballast);
        app->root->limits().update(chosen);
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(target) && !entryNamed(queue, name); }, 240000))
            << queueLines(queue).toStdString();
        EXPECT_TRUE(waitUntil([&] { return finishedMessage(*app).contains(fullText); }, 20000))
            << "finished section: " << finishedMessage(*app).toStdString();
        EXPECT_TRUE(waitUntil([&] {
            const QString said = queueFooterMessage(*app);
            return said.contains(name) || said.contains(fullText);
        }, 20000))
            << "queue footer: " << queueFooterMessage(*app).toStdString();
        EXPECT_EQ(profile.recorded().count(target), 0);
        EXPECT_GE(profile.rows(), 1) << "the row went before its file was recorded";
        EXPECT_EQ(sha256(target), digests[round]);

        if (quitWhileFull) {
            // A quit while the history cannot be saved is refused with a message; the user
            // reads it, frees space and goes on.
            QString said;
            QTimer answer;
            QObject::connect(&answer, &QTimer::timeout, [&] {
                for (QWidget *widget : QApplication::topLevelWidgets())
                    if (auto *box = qobject_cast<QMessageBox *>(widget);
                        box && box->isVisible() && box->objectName() == QStringLiteral("historySaveFailure")) {
                        said = box->text() + u'\n' + box->informativeText();
                        box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->accept();
                    }
            });
            answer.start(200);
            QSignalSpy ended(&app->root->delegate().termination, &ApplicationTermination::finished);
            app->shell->quit();
            EXPECT_TRUE(waitUntil([&] { return !said.isEmpty(); }, 20000)) << "the refused quit said nothing";
            answer.stop();
            EXPECT_TRUE(said.contains(ApplicationTermination::historyFailureMessage())) << said.toStdString();
            QTest::qWait(500);
            EXPECT_TRUE(ended.isEmpty()) << "the application quit with its history unsaved";
            ASSERT_TRUE(app->window() && app->window()->isVisible());
        }
        ASSERT_TRUE(QFile::remove(ballast));
        EXPECT_TRUE(waitUntil([&] { return profile.recorded().count(target) == 1; }, 60000));
        EXPECT_TRUE(waitUntil([&] { return profile.rows() == 0; }, 60000));
        EXPECT_TRUE(waitUntil([&] { return finishedMessage(*app).isEmpty() && queueFooterMessage(*app).isEmpty(); }, 20000))
            << "finished section: " << finishedMessage(*app).toStdString()
            << "; queue footer: " << queueFooterMessage(*app).toStdString();
        EXPECT_EQ(app->root->downloadQueue().queue().count(), 0) << queueLines(app->root->downloadQueue()).toStdString();
        ASSERT_TRUE(app->quit());
        app->close();
    }

    // The next start finds nothing to do: each file whole, recorded once, no row.
    {
        auto app = startOnProfile(downloads);
        ASSERT_TRUE(app);
        EXPECT_EQ(app->root->downloadQueue().queue().count(), 0) << queueLines(app->root->downloadQueue()).toStdString();
        ASSERT_TRUE(app->quit());
        app->close();
    }
    EXPECT_EQ(profile.rows(), 0);
    QStringList recorded = profile.recorded();
    recorded.sort();
    QStringList expected = targets;
    expected.sort();
    EXPECT_EQ(recorded, expected);
    for (int i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(sha256(targets[i]), digests[i]);
        EXPECT_EQ(filesNamed(downloads, fileNames[i]), QStringList{targets[i]}) << "a partial or second copy is left";
    }
    ncdc.stop();
    hub.stop();
    EXPECT_TRUE(runTool(QStringLiteral("umount"), {QStringLiteral("-l"), folder}));
}
