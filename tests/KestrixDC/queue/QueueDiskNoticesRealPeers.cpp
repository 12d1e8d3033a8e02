// The application as the executable builds it, downloading from ncdc through uhub on 127.0.0.1,
// while the disk under it changes, and what the window says meanwhile:
//  - the downloads folder on a small file system of its own: read-only when a download starts,
//    writable again (the notice goes once the file lands, with nothing queued), then full while
//    a file downloads (the free figure beside the notice is the disk's figure of that moment),
//    then freed;
//  - the profile folder made read-only while a download runs: the queue's footer says so in
//    words, not as the system call's "Bad file descriptor";
//  - the "Incomplete" folder removed under a running download of a large file: "Continue" takes
//    it up again at once and the file lands whole.
//
// The file systems are mounted in a mount namespace of the test's own (the test runs itself again
// under `unshare --mount`), so nothing outlives the test; mounting needs root, elsewhere it skips.
#include "QueueLiveApp.h"
#include "QueueMountNamespace.h"

#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/ui/queue/model/QueueWindowTexts.h"
#include "BrindleApp/uploads/TransferLimits.h"

#include <QLabel>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

using namespace queuelive;

const char *const innerFlag = "KX_DISK_NOTICES_INNER";
const QString ownNick = QStringLiteral("kxdisknotices");
const QString ncdcNick = QStringLiteral("ncnotices");

// The downloads section's footer label named `name`: its text while shown, else empty.
QString footer(App &app, const QString &name)
{
    app.root->tabs().navigate(WorkspaceSection::downloads);
    for (auto *view : app.window()->findChildren<DownloadQueueView *>())
        if (view->isVisible())
            for (QLabel *label : view->footer()->findChildren<QLabel *>(name))
                if (label->isVisibleTo(view) && !label->text().isEmpty())
                    return label->text();
    return {};
}
QString storageNotice(App &app) { return footer(app, QStringLiteral("downloads.storageNotice")); }
QString footerMessage(App &app) { return footer(app, QStringLiteral("downloads.footer.message")); }
QString footerFree(App &app) { return footer(app, QStringLiteral("downloads.footer.free")); }

void limitDownloads(App &app, int kibps)
{
    TransferLimits::Settings slow = app.root->limits().settings();
    slow.download = {kibps > 0, kibps};
    app.root->limits().update(slow);
}

qint64 receivedOf(DownloadQueueStore &queue, const QString &name)
{
    for (const DownloadQueueStore::LiveDownload &live : queue.liveDownloads())
        if (live.name == name)
            return live.received;
    return -1;
}

// The file's row chosen in the table and the toolbar's `action` pressed ("downloads.pause",
// "downloads.resume").
bool pressInTheToolbar(App &app, const QString &name, const QString &action)
{
    QAction *pressed = nullptr;
    QAbstractItemView *shown = nullptr;
    listedRow(app, name, shown);
    const bool chosen = waitUntil([&] {
        QAbstractItemView *table = nullptr;
        const QModelIndex row = listedRow(app, name, table, false);
        // The toolbar of the section shown, beside its table.
        pressed = nullptr;
        for (QWidget *up = table; up && !pressed; up = up->parentWidget())
            if (auto *view = qobject_cast<DownloadQueueView *>(up))
                pressed = view->findChild<QAction *>(action);
        if (!row.isValid() || !pressed)
            return false;
        if (!table->selectionModel()->isRowSelected(row.row(), row.parent()))
            table->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return pressed->isEnabled();
    }, 10000);
    if (!chosen) {
        QAbstractItemView *table = nullptr;
        const QModelIndex row = listedRow(app, name, table, false);
        QStringList listed;
        for (int r = 0; table && table->model() && r < table->model()->rowCount(); ++r)
            listed << table->model()->index(r, 0).data().toString();
        ADD_FAILURE() << "cannot press " << action.toStdString() << " for " << name.toStdString() << ": row "
                      << (row.isValid() ? "listed" : "not listed") << ", action "
                      << (pressed && pressed->isEnabled() ? "enabled" : "disabled") << "; listed: "
                      << listed.join(u'|').toStdString();
        return false;
    }
    pressed->trigger();
    return true;
}

} // namespace

TEST(QueueDiskNoticesRealPeers, TheFootersNoticesFollowTheDownloadsDiskAndTheProfile)
{
    if (const auto why = cannotRunLive({"ncdc", "tmux", "unshare", "mount"}))
        GTEST_SKIP() << *why;
    if (qEnvironmentVariableIsEmpty(innerFlag)) {
        runInOwnMountNamespace(innerFlag, "QueueDiskNoticesRealPeers.TheFootersNoticesFollowTheDownloadsDiskAndTheProfile", 840000);
        return;
    }

    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);
    const QString home = kxtest::testHome() + QStringLiteral("/queue-disk-notices");
    QDir(home).removeRecursively();
    // One file for each step: a read-only folder, a read-only profile, a full disk.
    const QStringList names{QStringLiteral("kestrel-notice-ro.bin"), QStringLiteral("kestrel-notice-profile.bin"),
                            QStringLiteral("kestrel-notice-full.bin")};
    constexpr qint64 size = 12 << 20;
    QList<QByteArray> digests;
    for (const QString &name : names) {
        digests << writeRandom(home + QStringLiteral("/ncdc/share/") + name, size);
        ASSERT_FALSE(digests.back().isEmpty());
    }
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(ncdcShares(ncdc, home, ncdcNick, names, url)) << ncdc.screen().toStdString();
    // The downloads folder is a file system of its own, room for two files and the margin kept.
    const QString downloads = home + QStringLiteral("/downloads");
    ASSERT_TRUE(QDir().mkpath(downloads));
    ASSERT_TRUE(runTool(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                  QStringLiteral("size=320m"), QStringLiteral("tmpfs"), downloads}));
    const QString profile = XdgPaths::appDataDir();
    ASSERT_TRUE(QDir().mkpath(profile));

    auto app = startOnProfile(downloads);
    ASSERT_TRUE(app);
    DownloadQueueStore &queue = app->root->downloadQueue();
    ASSERT_TRUE(connectToHub(*app, url, false, ncdc, ownNick, ncdcNick)) << hub.log();
    // Each file lands in its person's folder.
    const QString person = downloads + u'/' + ncdcNick;
    const auto lands = [&](int i) {
        const auto entry = entryNamed(queue, names[i]);
        return !entry && sha256(person + u'/' + names[i]) == digests[i];
    };

    // 1. A read-only folder: the person's folder the file goes to is a file system of its own,
    //    read-only. The file is fetched and checked beside it, in "Incomplete", and then cannot be
    //    moved in: the row and the footer say so. Written again, the download lands by itself,
    //    and then nothing says the folder cannot be written.
    ASSERT_TRUE(QDir().mkpath(person));
    ASSERT_TRUE(runTool(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                  QStringLiteral("size=320m"), QStringLiteral("tmpfs"), person}));
    ASSERT_TRUE(runTool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), person}));
    ASSERT_TRUE(findAndDownload(*app, QFileInfo(names[0]).completeBaseName(), names[0]));
    EXPECT_TRUE(waitUntil([&] { return statusOf(*app, names[0]) == QStringLiteral("Ждёт доступа к папке"); }, 60000))
        << statusOf(*app, names[0]).toStdString() << "\n" << queueLines(queue).toStdString();
    const QString cannotWrite = QStringLiteral("⚠ KestrixDC++ не может писать");
    EXPECT_TRUE(waitUntil([&] { return storageNotice(*app).startsWith(cannotWrite); }, 10000)) << storageNotice(*app).toStdString();
    ASSERT_TRUE(runTool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,rw"), person}));
    ASSERT_TRUE(waitUntil([&] { return lands(0); }, 180000)) << queueLines(queue).toStdString();
    EXPECT_TRUE(waitUntil([&] { return storageNotice(*app).isEmpty(); }, 10000))
        << "with nothing queued the footer still says: " << storageNotice(*app).toStdString();
    EXPECT_EQ(queue.queue().count(), 0);
    // The next files land on the downloads folder's own file system.
    ASSERT_TRUE(runTool(QStringLiteral("umount"), {QStringLiteral("-l"), person}));

    // 2. The profile made read-only while a download runs: the footer says the profile folder is
    //    read-only, in words; written again, the file lands whole.
    limitDownloads(*app, 1024);
    ASSERT_TRUE(findAndDownload(*app, QFileInfo(names[1]).completeBaseName(), names[1]));
    ASSERT_TRUE(waitUntil([&] { return receivedOf(queue, names[1]) > (1 << 20); }, 60000)) << queueLines(queue).toStdString();
    // A read-only mount over the profile: files already open stay writable, every new opening
    // (the databases' journals) meets a read-only file system, as after a remount by the kernel.
    ASSERT_TRUE(runTool(QStringLiteral("mount"), {QStringLiteral("--bind"), profile, profile}));
    ASSERT_TRUE(runTool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), profile}));
    const QString readOnlyProfile = QStringLiteral("Не удалось сохранить журнал загрузки: папка профиля только для чтения (")
                                    + QString::fromLocal8Bit(strerrordesc_np(EROFS)) + u')';
    EXPECT_TRUE(waitUntil([&] { return footerMessage(*app).contains(readOnlyProfile); }, 60000))
        << "queue footer: " << footerMessage(*app).toStdString();
    EXPECT_FALSE(footerMessage(*app).contains(QString::fromLocal8Bit(strerrordesc_np(EBADF))));
    ASSERT_TRUE(runTool(QStringLiteral("umount"), {QStringLiteral("-l"), profile}));
    limitDownloads(*app, 0);
    EXPECT_TRUE(waitUntil([&] { return lands(1); }, 180000)) << queueLines(queue).toStdString();

    // 3. The disk fills while a file downloads: beside "Ждут места … доступно 0 байт" the free
    //    figure is the disk's own of that moment, not the one read before it filled.
    limitDownloads(*app, 1024);
    ASSERT_TRUE(findAndDownload(*app, QFileInfo(names[2]).completeBaseName(), names[2]));
    ASSERT_TRUE(waitUntil([&] { return receivedOf(queue, names[2]) > (1 << 20); }, 60000)) << queueLines(queue).toStdString();
    // Shown anew now: the section's own reading of the free space comes again only in 30 s.
    app->root->tabs().navigate(WorkspaceSection::transfers);
    QString before;
    ASSERT_TRUE(waitUntil([&] { return !(before = footerFree(*app)).isEmpty(); }, 10000));
    fillDisk(downloads + QStringLiteral("/ballast"));
    EXPECT_TRUE(waitUntil([&] { return statusOf(*app, names[2]) == QStringLiteral("Ждёт места на диске"); }, 60000))
        << statusOf(*app, names[2]).toStdString() << "\n" << queueLines(queue).toStdString();
    ASSERT_TRUE(waitUntil([&] { return storageNotice(*app).startsWith(QStringLiteral("⚠ Ждут места: ")); }, 10000))
        << storageNotice(*app).toStdString();
    const auto freeNow = [&] { return QueueWindowTexts::footerFree(QueueWindowTexts::freeSpace(downloads).value_or(-1)); };
    EXPECT_TRUE(waitUntil([&] { return footerFree(*app) == freeNow(); }, 5000))
        << "beside \"" << storageNotice(*app).toStdString() << "\" the footer says \"" << footerFree(*app).toStdString()
        << "\", the disk has " << freeNow().toStdString() << " (before it filled: " << before.toStdString() << ")";
    ASSERT_TRUE(QFile::remove(downloads + QStringLiteral("/ballast")));
    limitDownloads(*app, 0);
    EXPECT_TRUE(waitUntil([&] { return lands(2); }, 180000)) << queueLines(queue).toStdString();
    EXPECT_TRUE(waitUntil([&] { return storageNotice(*app).isEmpty(); }, 90000)) << storageNotice(*app).toStdString();

    ASSERT_TRUE(app->quit());
    app->close();
    ncdc.stop();
    hub.stop();
    runTool(QStringLiteral("umount"), {QStringLiteral("-l"), downloads});
}

TEST(QueueDiskNoticesRealPeers, ContinueAfterTheIncompleteFolderWasRemovedTakesTheDownloadUpAtOnce)
{
    if (const auto why = cannotRunLive({"ncdc", "tmux"}))
        GTEST_SKIP() << *why;
    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);
    const QString home = kxtest::testHome() + QStringLiteral("/queue-incomplete-removed");
    QDir(home).removeRecursively();
    // Large enough for block checks of a run of its own.
    const QString name = QStringLiteral("kestrel-incomplete.bin");
    constexpr qint64 size = 72 << 20;
    const QByteArray digest = writeRandom(home + QStringLiteral("/ncdc/share/") + name, size);
    ASSERT_FALSE(digest.isEmpty());
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(ncdcShares(ncdc, home, ncdcNick, {name}, url)) << ncdc.screen().toStdString();
    const QString downloads = home + QStringLiteral("/downloads");
    ASSERT_TRUE(QDir().mkpath(downloads));

    auto app = startOnProfile(downloads);
    ASSERT_TRUE(app);
    DownloadQueueStore &queue = app->root->downloadQueue();
    ASSERT_TRUE(connectToHub(*app, url, false, ncdc, ownNick, ncdcNick)) << hub.log();
    limitDownloads(*app, 2048);
    ASSERT_TRUE(findAndDownload(*app, QFileInfo(name).completeBaseName(), name));
    // Well into the file, its first blocks checked, "Incomplete" goes with the partial file in it.
    ASSERT_TRUE(waitUntil([&] {
        const auto entry = entryNamed(queue, name);
        return entry && !entry->done.isEmpty() && receivedOf(queue, name) > (6 << 20);
    }, 120000)) << queueLines(queue).toStdString();
    const QString target = entryNamed(queue, name)->target;
    ASSERT_TRUE(QDir(downloads + QStringLiteral("/Incomplete")).removeRecursively());
    // Paused and continued from the toolbar: the download starts again from the beginning in a
    // new "Incomplete" and lands whole, without a second pause and continue.
    ASSERT_TRUE(pressInTheToolbar(*app, name, QStringLiteral("downloads.pause")));
    ASSERT_TRUE(waitUntil([&] { return receivedOf(queue, name) < 0 && entryNamed(queue, name); }, 30000))
        << queueLines(queue).toStdString();
    ASSERT_TRUE(pressInTheToolbar(*app, name, QStringLiteral("downloads.resume")));
    limitDownloads(*app, 0);
    const QString refused = QStringLiteral("Требует внимания: Проверять можно только обычный файл.");
    QStringList seen;
    const bool landed = waitUntil([&] {
        const QString status = statusOf(*app, name);
        if (!status.isEmpty() && !seen.contains(status))
            seen.append(status);
        return !entryNamed(queue, name) && QFileInfo::exists(target);
    }, 180000);
    EXPECT_TRUE(landed) << queueLines(queue).toStdString() << "\nshown: " << seen.join(QStringLiteral(" → ")).toStdString()
                        << "\non disk: " << filesNamed(downloads, QStringLiteral("kestrel")).join(u' ').toStdString();
    EXPECT_FALSE(seen.contains(refused)) << seen.join(QStringLiteral(" → ")).toStdString();
    EXPECT_EQ(sha256(target), digest);

    ASSERT_TRUE(app->quit());
    app->close();
    ncdc.stop();
    hub.stop();
}
