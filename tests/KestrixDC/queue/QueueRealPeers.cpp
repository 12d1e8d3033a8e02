// The download queue of the application as the executable builds it, against uhub and ncdc on
// 127.0.0.1. Files are found with the toolbar's search and downloaded from the results.
// - A quit while a 1 GiB download is having its whole-file check keeps every byte on disk; the
//   next start on the same settings finishes the file from those bytes: it lands with the right
//   content, renamed from the very partial file the first run wrote, and nothing is fetched again.
// - "Убрать недоступные" in the settings, with the hub not connected, removes an entry nobody can
//   serve but nothing of a paused download whose source is a user of a favourite hub.
// - A file downloaded before, queued again from the search, is refused with its text, shown in
//   the search's own line.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubs/HubSessionPort.h"
#include "BrindleApp/hubs/RealHubChecks.h"
#include "BrindleApp/hubs/RealHubSessions.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/ui/downloads/WidgetDownloadPanels.h"
#include "BrindleApp/ui/hubs/HubConnectionWindow.h"
#include "BrindleApp/ui/hubsession/HubSessionView.h"
#include "BrindleApp/ui/queue/DownloadQueueView.h"
#include "BrindleApp/ui/queue/QueueTableModel.h"
#include "BrindleApp/ui/search/SearchDocumentPane.h"
#include "BrindleApp/ui/search/SearchResultsTable.h"
#include "BrindleApp/ui/settings/SettingsWindow.h"
#include "BrindleApp/ui/shell/ActiveHub.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "BrindleApp/ui/shell/ShellApplication.h"
#include "BrindleApp/ui/shell/WindowManager.h"
#include "BrindleApp/uploads/TransferLimits.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/SyncWait.h"
#include "support/TestEnv.h"

#include "tests/BrindleApp/peers/interop/NcdcPeer.h"
#include "tests/BrindleApp/ui/shell/live/ConnectWindowTyping.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using syncwait::waitUntil;

const QString ownNick = QStringLiteral("kxqueue");
const QString ncdcNick = QStringLiteral("ncpeer");
// Large enough that its whole-file check is still running when the quit comes.
const QString bigName = QStringLiteral("kestrel-quitcheck.bin");
constexpr qint64 bigSize = qint64(1) << 30;
// Downloaded part-way and paused: the download the tidying must leave alone.
const QString pausedName = QStringLiteral("kestrel-tidykeep.bin");
constexpr qint64 pausedSize = 24 << 20;
constexpr int slowKiB = 768;

// Writes `size` random bytes in pieces; the file's SHA-256, empty when it could not be written.
QByteArray writeRandom(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray piece(16 << 20, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        const qint64 n = std::min<qint64>(left, piece.size());
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(piece.data()), piece.size() / 4);
        if (f.write(piece.constData(), n) != n)
            return {};
        hash.addData(QByteArrayView(piece.constData(), n));
        left -= n;
    }
    return hash.result().toHex();
}

QByteArray sha256(const QString &path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && hash.addData(&f) ? hash.result().toHex() : QByteArray();
}

// Every file below `folder` whose name begins with `name` (the file itself and its partial file).
QStringList filesNamed(const QString &folder, const QString &name)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().startsWith(name))
            out.append(path);
    }
    out.sort();
    return out;
}

quint64 inode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

std::optional<DownloadQueueEntry> entryNamed(DownloadQueueStore &queue, const QString &name)
{
    for (const DownloadQueueEntry &entry : queue.queue().entries())
        if (entry.job.selection.remoteName == name)
            return entry;
    return std::nullopt;
}

QString queueLines(DownloadQueueStore &queue)
{
    QStringList lines;
    for (const DownloadQueueEntry &entry : queue.queue().entries())
        lines.append(entry.target + QStringLiteral(" kind=") + QString::number(int(entry.job.state.kind()))
                     + (entry.held ? QStringLiteral(" held") : QString()) + (entry.restartHold ? QStringLiteral(" restartHold") : QString())
                     + QStringLiteral(" ") + entry.problem.value_or(QString()));
    return lines.join(u'\n');
}

// The whole application as the executable makes it, on a settings folder that outlives it.
struct App : shelllive::LiveApp {
    explicit App(const QString &settings) : LiveApp(shelllive::hubHelper(), {settings, true}) {}
};

// Ctrl+K, the nickname and the address, optionally kept as a favourite with the window's "+",
// then Return; ncdc listed as active. The connected hub's store, or null.
HubBrowserStore *connectToHub(App &app, const QString &url, bool keepAsFavorite, interop::NcdcPeer &ncdc)
{
    MainWindow *window = app.window();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    QPointer<QWidget> connect = app.shell->windows().window(QStringLiteral("connect-hub"));
    EXPECT_TRUE(connect) << "Ctrl+K opened no connect window";
    if (!connect)
        return nullptr;
    auto *view = qobject_cast<HubConnectionWindow *>(qobject_cast<ActiveHub *>(connect)->content());
    EXPECT_TRUE(view);
    if (!view)
        return nullptr;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(connect));
    HubRegistry &hubs = app.root->hubs();
    const bool connected = shelllive::typeAndConnect(*view, ownNick, url, hubs, [&] {
        if (!keepAsFavorite)
            return;
        auto *add = view->findChild<QToolButton *>(QStringLiteral("hub.favorite.add"));
        EXPECT_TRUE(add && add->isEnabled());
        if (add)
            add->click();
    });
    EXPECT_TRUE(connected) << "not connected";
    if (!connected)
        return nullptr;
    HubBrowserStore *store = hubs.connectedStores().front();
    const bool listed = shelllive::waitForActivePeer(*store, ncdc, ncdcNick);
    EXPECT_TRUE(listed) << QStringList(store->users().directory().users.keys()).join(u',').toStdString();
    return listed ? store : nullptr;
}

// The toolbar's search for `words`; once the one result named `name` shows, it is downloaded
// with the search's download button. False when the result never came.
bool findAndDownload(App &app, const QString &words, const QString &name)
{
    MainWindow *window = app.window();
    app.root->tabs().navigate(WorkspaceSection::search);
    QTest::qWait(100);
    // The toolbar belongs to the window's content, which is rebuilt; look it up now.
    auto *query = window->findChild<QLineEdit *>(QStringLiteral("workspace.searchField"));
    if (!query)
        return false;
    query->setFocus();
    query->selectAll();
    QTest::keyClicks(query, words);
    QTest::keyClick(query, Qt::Key_Return);
    const auto results = [window]() -> SearchResultsTable * {
        for (auto *table : window->findChildren<SearchResultsTable *>())
            if (table->isVisible())
                return table;
        return nullptr;
    };
    // A client still busy answers a later search: one is sent again now and then.
    QElapsedTimer asked;
    asked.start();
    if (!waitUntil([&] {
            if (asked.elapsed() > 8000) {
                QTest::keyClick(query, Qt::Key_Return);
                asked.restart();
            }
            return results() && results()->rows().size() == 1 && results()->rows().front().name == name;
        }, 45000))
        return false;
    results()->topLevelItem(0)->setSelected(true);
    results()->setCurrentItem(results()->topLevelItem(0));
    auto *download = window->findChild<QAction *>(QStringLiteral("search.download"));
    if (!download || !waitUntil([&] { return download->isEnabled(); }, 5000))
        return false;
    download->trigger();
    return true;
}

} // namespace

TEST(QueueRealPeers, QuitDuringTheCheckTidyAndAFileDownloadedBefore)
{
    if (const auto why = hubtest::cannotRunRealHub({"ncdc", "tmux"}))
        GTEST_SKIP() << why->toStdString();
    ASSERT_TRUE(QFileInfo(shelllive::hubHelper()).isExecutable()) << "Hubwarden is not built";
    ASSERT_TRUE(QFileInfo(kxtest::binDir() + QStringLiteral("/Treewarden")).isExecutable()) << "Treewarden is not built";
    LanguageSelection::shared().select(AppLanguage::russian);

    // The hub, and ncdc sharing both files.
    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);
    const QString home = kxtest::testHome() + QStringLiteral("/queue-real-peers");
    QDir(home).removeRecursively();
    const QByteArray bigDigest = writeRandom(home + QStringLiteral("/ncdc/share/") + bigName, bigSize);
    const QByteArray pausedDigest = writeRandom(home + QStringLiteral("/ncdc/share/") + pausedName, pausedSize);
    ASSERT_FALSE(bigDigest.isEmpty() || pausedDigest.isEmpty());
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(interop::startSharingFolder(ncdc, home + QStringLiteral("/ncdc/session"), home + QStringLiteral("/ncdc/share"),
                                            ncdcNick, {bigName, pausedName}))
        << ncdc.screen().toStdString();
    ncdc.type(QStringLiteral("/open test ") + url);

    // First start: the downloads folder chosen, the hub connected and kept as a favourite.
    const QString settingsFolder = home + QStringLiteral("/settings");
    const QString downloads = home + QStringLiteral("/our-downloads");
    ASSERT_TRUE(QDir().mkpath(downloads));
    auto app = std::make_unique<App>(settingsFolder);
    ASSERT_TRUE(app->window() && QTest::qWaitForWindowExposed(app->window()));
    app->root->downloadQueue().setDownloadRoot(downloads);
    ASSERT_EQ(app->root->downloadQueue().downloadRoot(), std::optional<QString>(downloads));
    HubBrowserStore *store = connectToHub(*app, url, true, ncdc);
    ASSERT_TRUE(store) << hub.log();
    const QString address = store->activeAddress()->canonicalURL();
    ASSERT_TRUE(app->root->hubs().favorites().hub(address)) << "the connect window's + keeps the hub";
    ASSERT_FALSE(app->root->hubs().favorites().hub(address)->autoConnect);

    // 1. A download paused part-way by the user, slowed so it is seen part-way.
    TransferLimits::Settings limits = app->root->limits().settings();
    limits.download = {true, slowKiB};
    app->root->limits().update(limits);
    DownloadQueueStore *queue = &app->root->downloadQueue();
    ASSERT_TRUE(findAndDownload(*app, QStringLiteral("kestrel-tidykeep"), pausedName));
    ASSERT_TRUE(waitUntil([&] { return entryNamed(*queue, pausedName).has_value(); }, 5000))
        << app->root->downloads().message().value_or(QString()).toStdString();
    const QUuid pausedJob = entryNamed(*queue, pausedName)->id();
    const auto receivedOf = [&](const QUuid &id) -> qint64 {
        for (const DownloadQueueStore::LiveDownload &live : queue->liveDownloads())
            if (live.id == id)
                return live.received;
        return -1;
    };
    ASSERT_TRUE(waitUntil([&] { return receivedOf(pausedJob) > (1 << 20); }, 60000)) << queueLines(*queue).toStdString();
    // The queue window shows the bytes move while it is open.
    app->root->tabs().navigate(WorkspaceSection::downloads);
    // The file lies in its source's folder: the list is opened there.
    queue->showFolder(QFileInfo(entryNamed(*queue, pausedName)->target).path());
    const auto shownRows = [&] {
        QStringList names;
        for (auto *view : app->window()->findChildren<DownloadQueueView *>()) {
            QueueTableModel *rows = view->tableModel();
            names << QStringLiteral("view %1:").arg(view->isVisible());
            for (int row = 0; row < rows->rowCount(); ++row)
                names << rows->data(rows->index(row, 0), Qt::DisplayRole).toString();
        }
        return names.join(u' ');
    };
    const auto shownProgress = [&]() -> QString {
        for (auto *view : app->window()->findChildren<DownloadQueueView *>()) {
            if (!view->isVisible())
                continue;
            QueueTableModel *rows = view->tableModel();
            const int progress = int(QueueTableModel::columnIDs().indexOf(QStringLiteral("progress")));
            for (int row = int(rows->folderCount()); row < rows->rowCount(); ++row)
                if (rows->data(rows->index(row, 0), Qt::DisplayRole).toString() == pausedName)
                    return rows->data(rows->index(row, progress), Qt::ToolTipRole).toString();
        }
        return {};
    };
    ASSERT_TRUE(waitUntil([&] { return !shownProgress().isEmpty(); }, 10000)) << shownRows().toStdString();
    const QString shownFirst = shownProgress();
    EXPECT_TRUE(waitUntil([&] { return !shownProgress().isEmpty() && shownProgress() != shownFirst; }, 20000))
        << shownFirst.toStdString();
    queue->pause({pausedJob});
    ASSERT_TRUE(waitUntil([&] { return receivedOf(pausedJob) < 0 && entryNamed(*queue, pausedName)->held; }, 20000))
        << queueLines(*queue).toStdString();
    const QStringList pausedFiles = filesNamed(downloads, pausedName);
    ASSERT_EQ(pausedFiles.size(), 1) << pausedFiles.join(u'\n').toStdString();
    const qint64 pausedBytes = QFileInfo(pausedFiles.front()).size();
    ASSERT_GT(pausedBytes, 0);
    const QByteArray pausedHad = sha256(pausedFiles.front());

    // 2. The 1 GiB file at full speed; the quit comes as soon as its whole-file check begins.
    limits.download = {false, slowKiB};
    app->root->limits().update(limits);
    ASSERT_TRUE(findAndDownload(*app, QStringLiteral("kestrel-quitcheck"), bigName));
    ASSERT_TRUE(waitUntil([&] { return entryNamed(*queue, bigName).has_value(); }, 5000))
        << app->root->downloads().message().value_or(QString()).toStdString();
    const QUuid bigJob = entryNamed(*queue, bigName)->id();
    bool checking = false;
    const auto quitOnCheck = [&] {
        if (checking)
            return;
        const auto entry = queue->queue().entry(bigJob);
        if (entry && entry->job.state.kind() == SingleDownloadState::Kind::verifying) {
            checking = true;
            // A turn later: the change is announced from inside the download's own step.
            QTimer::singleShot(0, app->shell.get(), [&app] { app->shell->quit(); });
        }
    };
    QSignalSpy finished(&app->root->delegate().termination, &ApplicationTermination::finished);
    {
        // Both watches end with this block, before what they capture does.
        QObject watching;
        QObject::connect(queue, &DownloadQueueStore::willChange, &watching, quitOnCheck);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &watching, quitOnCheck);
        poll.start(2);
        ASSERT_TRUE(waitUntil([&] { return checking; }, 150000)) << queueLines(*queue).toStdString() << "\n" << receivedOf(bigJob);
    }
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 60000)) << "the quit did not end";
    EXPECT_TRUE(finished.front().front().toBool());
    app->close();
    app.reset();

    // Every byte is kept: the partial file is whole, nothing reached the destination yet (the
    // check was given up), and the paused download's bytes are there too.
    const QStringList bigFiles = filesNamed(downloads, bigName);
    ASSERT_EQ(bigFiles.size(), 1) << bigFiles.join(u'\n').toStdString();
    const QString bigPartial = bigFiles.front();
    ASSERT_NE(QFileInfo(bigPartial).fileName(), bigName) << "the check ended before the quit";
    EXPECT_EQ(QFileInfo(bigPartial).size(), bigSize);
    const quint64 bigInode = inode(bigPartial);
    ASSERT_NE(bigInode, 0u);
    EXPECT_EQ(filesNamed(downloads, pausedName), pausedFiles);
    EXPECT_EQ(QFileInfo(pausedFiles.front()).size(), pausedBytes);

    // Second start on the same settings; the favourite hub is not connected at launch.
    app = std::make_unique<App>(settingsFolder);
    ASSERT_TRUE(app->window() && QTest::qWaitForWindowExposed(app->window()));
    queue = &app->root->downloadQueue();
    ASSERT_TRUE(waitUntil([&] { return !queue->restoring() && entryNamed(*queue, bigName) && entryNamed(*queue, pausedName); }, 20000))
        << queueLines(*queue).toStdString();
    EXPECT_TRUE(app->root->hubs().connectedStores().empty());
    EXPECT_TRUE(app->root->hubs().favorites().hub(address));
    // What the large download goes through in this run: the fewest bytes it counted as had, and
    // every connection it made.
    qint64 fewestHad = bigSize;
    int connections = 0;
    const auto noteKind = [&] {
        if (const auto entry = queue->queue().entry(bigJob); entry && entry->job.state.hasReceived())
            fewestHad = std::min(fewestHad, entry->job.state.received());
        for (const DownloadQueueStore::LiveDownload &live : queue->liveDownloads())
            if (live.id == bigJob) {
                connections = std::max(connections, int(live.connections.size()));
                fewestHad = std::min(fewestHad, live.received);
            }
    };
    noteKind();
    // Ends before the kinds it fills, however the test ends.
    auto noting = std::make_unique<QObject>();
    QObject::connect(queue, &DownloadQueueStore::willChange, noting.get(), noteKind);

    // 3. An entry nobody can serve: its only source is on a hub that is neither open nor a
    //    favourite. Tidying removes it and nothing of the paused download.
    SingleDownloadSelection lost;
    lost.source = RemoteFileListSource{QUuid::createUuid(), QStringLiteral("adc://127.0.0.1:9"), QStringLiteral("gone")};
    lost.remoteName = QStringLiteral("kestrel-nobody.bin");
    lost.remotePath = QStringLiteral("/files/kestrel-nobody.bin");
    lost.size = 4 << 20;
    lost.tth = *TigerTreeRoot::validating(QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ"));
    app->root->downloads().enqueue(lost, {}, downloads + QStringLiteral("/gone/kestrel-nobody.bin"), std::nullopt);
    ASSERT_TRUE(entryNamed(*queue, lost.remoteName)) << app->root->downloads().message().value_or(QString()).toStdString();

    MainWindow *window = app->window();
    window->activateWindow();
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    auto *settings = qobject_cast<SettingsWindow *>(app->shell->windows().window(QStringLiteral("settings")));
    ASSERT_TRUE(settings);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    settings->select(SettingsPane::downloads);
    QWidget *pane = settings->paneWidget(SettingsPane::downloads);
    ASSERT_TRUE(pane);
    auto *tidy = pane->findChild<QPushButton *>(QStringLiteral("downloads.removeSourceless"));
    ASSERT_TRUE(tidy);
    // Only the entry nobody can serve counts: the paused download's source and the large
    // file's are users of the favourite hub.
    ASSERT_TRUE(waitUntil([&] { return tidy->isEnabled() && tidy->text() == QStringLiteral("Убрать недоступные: 1"); }, 10000))
        << tidy->text().toStdString();
    tidy->click();
    QMessageBox *confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()
                && box->objectName() == QStringLiteral("downloads.cleanupConfirmation"))
                confirm = box;
        return confirm != nullptr;
    }, 5000));
    QAbstractButton *remove = nullptr;
    for (QAbstractButton *button : confirm->buttons())
        if (button->text() == QStringLiteral("Убрать из очереди"))
            remove = button;
    ASSERT_TRUE(remove);
    remove->click();
    auto *result = pane->findChild<QWidget *>(QStringLiteral("downloads.tidy.result"));
    ASSERT_TRUE(result);
    EXPECT_TRUE(waitUntil([&] { return !entryNamed(*queue, lost.remoteName); }, 5000)) << queueLines(*queue).toStdString();
    // The paused download stays with its bytes, and so does the large one.
    const auto kept = entryNamed(*queue, pausedName);
    ASSERT_TRUE(kept) << queueLines(*queue).toStdString();
    EXPECT_TRUE(kept->held);
    EXPECT_EQ(filesNamed(downloads, pausedName), pausedFiles);
    EXPECT_EQ(QFileInfo(pausedFiles.front()).size(), pausedBytes);
    EXPECT_EQ(sha256(pausedFiles.front()), pausedHad);
    // The large one is still queued, or already checked and in place: either way its bytes stay.
    const QStringList bigNow = filesNamed(downloads, bigName);
    EXPECT_EQ(bigNow.size(), 1) << queueLines(*queue).toStdString();
    EXPECT_TRUE(entryNamed(*queue, bigName) || (bigNow.size() == 1 && QFileInfo(bigNow.front()).fileName() == bigName))
        << queueLines(*queue).toStdString();
    EXPECT_TRUE(bigNow.size() == 1 && QFileInfo(bigNow.front()).size() == bigSize);
    EXPECT_FALSE(tidy->isEnabled());
    settings->close();

    // 4. Connected again: the large file is checked and lands from the bytes on disk.
    store = connectToHub(*app, url, false, ncdc);
    ASSERT_TRUE(store) << hub.log();
    QString landed;
    ASSERT_TRUE(waitUntil([&] {
        const QStringList files = filesNamed(downloads, bigName);
        landed = files.size() == 1 && QFileInfo(files.front()).fileName() == bigName ? files.front() : QString();
        return !landed.isEmpty() && !entryNamed(*queue, bigName);
    }, 120000)) << queueLines(*queue).toStdString() << "\n" << filesNamed(downloads, bigName).join(u'\n').toStdString();
    EXPECT_EQ(QFileInfo(landed).size(), bigSize);
    EXPECT_EQ(sha256(landed), bigDigest);
    // Not fetched again: the file is the partial file the first run wrote, renamed; the download
    // counted every byte as had all through this run and never connected to anyone.
    EXPECT_EQ(inode(landed), bigInode);
    EXPECT_EQ(fewestHad, bigSize);
    EXPECT_EQ(connections, 0);
    // The finished download is in the history.
    ASSERT_TRUE(waitUntil([&] {
        for (const FinishedTransfer &entry : app->root->history().entries())
            if (entry.name == bigName && entry.direction == FinishedTransfer::Direction::download)
                return true;
        return false;
    }, 10000));
    // The paused download is still the user's own pause, with its bytes.
    const auto stillPaused = entryNamed(*queue, pausedName);
    ASSERT_TRUE(stillPaused);
    EXPECT_TRUE(stillPaused->held);

    // 5. The file is moved to the user's collection and found again: queuing it is refused with
    //    its text, and nothing is queued or written.
    const QString collection = home + QStringLiteral("/collection");
    ASSERT_TRUE(QDir().mkpath(collection));
    ASSERT_TRUE(QFile::rename(landed, collection + u'/' + bigName));
    ASSERT_TRUE(findAndDownload(*app, QStringLiteral("kestrel-quitcheck"), bigName));
    EXPECT_TRUE(waitUntil([&] { return app->root->downloads().notice() == std::optional<QString>(QStringLiteral("Пропущено: этот файл уже был скачан.")); },
                          5000))
        << app->root->downloads().notice().value_or(QStringLiteral("(no notice)")).toStdString() << " / "
        << app->root->downloads().message().value_or(QStringLiteral("(no message)")).toStdString();
    // The user who clicked sees it in the search's own line.
    const auto shownNotice = [&]() -> QString {
        for (auto *pane : app->window()->findChildren<SearchDocumentPane *>())
            if (pane->isVisible())
                if (auto *line = pane->findChild<QLabel *>(QStringLiteral("search.document.notice")); line && line->isVisible())
                    return line->text();
        return {};
    };
    EXPECT_TRUE(waitUntil([&] { return shownNotice() == QStringLiteral("Пропущено: этот файл уже был скачан."); }, 5000))
        << shownNotice().toStdString();
    EXPECT_FALSE(entryNamed(*queue, bigName)) << queueLines(*queue).toStdString();
    EXPECT_TRUE(filesNamed(downloads, bigName).isEmpty()) << filesNamed(downloads, bigName).join(u'\n').toStdString();

    ASSERT_TRUE(app->quit());
    app->close();
    ncdc.stop();
    hub.stop();
}
