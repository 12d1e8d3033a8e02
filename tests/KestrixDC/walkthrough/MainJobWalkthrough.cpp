// The main job of the application, end to end through its window, against real peers on
// 127.0.0.1: uhub, ncdc and eiskaltdcpp-daemon, both clients sharing the same file. A new user
// sets the downloads folder and a shared folder in Settings, connects with Ctrl+K, finds the
// file (one result, two sources), downloads it and sees it move from transfers to finished;
// ncdc downloads a file of ours while the uploads show it; a private message from eiskaltdcpp
// raises its conversation and a desktop notification; Quit ends everything within five
// seconds, and a second start shows the finished download and the queue as they were left.
// Every step is photographed into the build folder's screenshots/walkthrough.
//
// It runs under a virtual X display and a session bus of its own (see run-under-display.sh),
// where it stands in for the desktop's notification service.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/hublink/HubSession.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubs/HubSessionPort.h"
#include "BrindleApp/hubs/RealHubChecks.h"
#include "BrindleApp/hubs/RealHubSessions.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/foundation/SessionNotifications.h"
#include "BrindleApp/uploads/TransferLimits.h"
#include "BrindleApp/ui/downloads/WidgetDownloadPanels.h"
#include "BrindleApp/ui/hubs/HubConnectionWindow.h"
#include "BrindleApp/ui/main/WorkspaceSidebarView.h"
#include "BrindleApp/ui/hubsession/HubChatComposer.h"
#include "BrindleApp/ui/hubsession/HubChatLine.h"
#include "BrindleApp/ui/hubsession/HubChatView.h"
#include "BrindleApp/ui/hubsession/HubNewConversationForm.h"
#include "BrindleApp/ui/hubsession/HubSessionView.h"
#include "BrindleApp/ui/hubsession/HubUserTableView.h"
#include "BrindleApp/ui/hubsession/HubUsersSectionView.h"
#include "BrindleApp/ui/search/SearchResultsTable.h"
#include "BrindleApp/ui/settings/SettingsWindow.h"
#include "BrindleApp/ui/shell/ActiveHub.h"
#include "BrindleApp/ui/main/WorkspaceBrowserTab.h"
#include "BrindleApp/ui/main/WorkspaceMessagesDetail.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "BrindleApp/ui/shell/ShellApplication.h"
#include "BrindleApp/ui/shell/WindowManager.h"
#include "BrindleApp/ui/transfers/FinishedSectionView.h"
#include "BrindleApp/ui/transfers/TransfersSectionView.h"
#include "BrindleApp/ui/workspace/WorkspaceInsetSegmentedControl.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/SyncWait.h"
#include "support/TestEnv.h"

#include "KestrixDC/walkthrough/WalkthroughCamera.h"

#include "tests/BrindleApp/peers/interop/EiskaltPeer.h"
#include "tests/BrindleApp/peers/interop/NcdcPeer.h"
#include "tests/BrindleApp/platform/FakeNotificationService.h"
#include "tests/BrindleApp/ui/shell/live/ConnectWindowTyping.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

using syncwait::waitUntil;

const QString fixtureName = QStringLiteral("kestrel-walkthrough.bin");
const QString ourName = QStringLiteral("kestrel-outbound.bin");
const QString pausedName = QStringLiteral("kestrel-paused.bin");
constexpr qint64 fixtureSize = 12 << 20;
constexpr qint64 pausedSize = 40 << 20;
constexpr qint64 ourSize = 6 << 20;
// Slow enough that the transfers show a row part-way, fast enough for a bounded run.
constexpr int downloadKiB = 3072;
constexpr int uploadKiB = 1536;

QByteArray randomBytes(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    return data;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray sha256(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex();
}

// Every shown text of a model, rows below rows included, one line a row.
QStringList modelLines(const QAbstractItemModel *model, const QModelIndex &parent = {})
{
    QStringList lines;
    if (!model)
        return lines;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(parent); ++column)
            cells.append(model->data(model->index(row, column, parent), Qt::DisplayRole).toString());
        lines.append(cells.join(QStringLiteral(" | ")));
        const QModelIndex first = model->index(row, 0, parent);
        if (model->hasChildren(first))
            lines += modelLines(model, first);
    }
    return lines;
}

// The file panel a button opened: it is answered with `path` as a user would choose it.
bool answerFilePanel(const QString &path)
{
    QFileDialog *panel = nullptr;
    if (!waitUntil(
            [&] {
                for (QWidget *widget : QApplication::topLevelWidgets())
                    if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
                        panel = dialog;
                return panel != nullptr;
            },
            5000))
        return false;
    panel->setDirectory(QFileInfo(path).absolutePath());
    panel->selectFile(path);
    // Accept as the panel's own button does (accept() itself is not public on a file panel).
    QMetaObject::invokeMethod(panel, "accept");
    return true;
}

// The whole application as the executable makes it, on a settings folder that outlives it.
struct App : shelllive::LiveApp {
    explicit App(const QString &settings) : LiveApp(shelllive::hubHelper(), {settings, true}) {}
    // Quit as the menu does; true once everything stopped, within `ms`.
    bool quit(int ms, qint64 *took)
    {
        QElapsedTimer timer;
        timer.start();
        const bool ended = LiveApp::quit(ms);
        *took = timer.elapsed();
        return ended;
    }
};

// Each queued file as its target, whether it is held and how much of it is done.
QStringList queueLines(DownloadQueueStore &queue)
{
    QStringList lines;
    for (qsizetype i = 0; i < queue.queue().count(); ++i) {
        const DownloadQueueEntry entry = queue.queue().entryAt(i);
        lines.append(entry.target + entry.problem.value_or(QString()) + (entry.held ? QStringLiteral(" held ") : QStringLiteral(" ")) +
                     QString::fromUtf8(QJsonDocument(entry.doneRanges().toJson()).toJson(QJsonDocument::Compact)));
    }
    lines.sort();
    return lines;
}

// Whether a file below `folder` holds `text` (the peers' own logs of private messages).
bool logged(const QString &folder, const QString &text)
{
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(text))
            return true;
    }
    return false;
}

} // namespace

TEST(MainJobWalkthrough, ConnectFindDownloadShareChatQuitAndStartAgain)
{
    if (const auto why = hubtest::cannotRunRealHub({"ncdc", "tmux", "eiskaltdcpp-daemon"}))
        GTEST_SKIP() << why->toStdString();
    ASSERT_TRUE(QFileInfo(shelllive::hubHelper()).isExecutable()) << "Hubwarden is not built";
    // The panels are Qt's own, the same under every desktop, so the test can answer them.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    LanguageSelection::shared().select(AppLanguage::english);
    // The screenshots show the icons a desktop's theme gives; the virtual display has no desktop.
    QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << QStringLiteral("/usr/share/icons"));
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    walkthrough::Camera camera(QStringLiteral("walkthrough"));

    // The desktop's notification service, on the session bus the run was given.
    std::optional<RunningNotificationService> notifier;
    if (QDBusConnection::sessionBus().isConnected()) {
        notifier.emplace(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("walkthrough-notifier")));
        ASSERT_TRUE(notifier->registered) << "another notification service holds the name";
    }

    // 1. The hub, and both clients sharing the same file.
    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);
    const QString home = kxtest::testHome() + QStringLiteral("/walkthrough");
    const QByteArray fixture = randomBytes(fixtureSize);
    ASSERT_TRUE(writeFile(home + QStringLiteral("/ncdc/share/") + fixtureName, fixture));
    ASSERT_TRUE(writeFile(home + QStringLiteral("/eiskalt/share/") + fixtureName, fixture));
    // Only ncdc has this one; it is downloaded part-way and paused, to be found so after a restart.
    ASSERT_TRUE(writeFile(home + QStringLiteral("/ncdc/share/") + pausedName, randomBytes(pausedSize)));
    const QByteArray fixtureDigest = QCryptographicHash::hash(fixture, QCryptographicHash::Sha256).toHex();

    interop::NcdcPeer ncdc;
    const QString ncdcDownloads = home + QStringLiteral("/ncdc/downloads");
    ASSERT_TRUE(QDir().mkpath(ncdcDownloads));
    ASSERT_TRUE(interop::startSharingFolder(ncdc, home + QStringLiteral("/ncdc/session"), home + QStringLiteral("/ncdc/share"),
                                            QStringLiteral("ncpeer"), {fixtureName, pausedName},
                                            {QStringLiteral("/set download_dir ") + ncdcDownloads}))
        << ncdc.screen().toStdString();

    interop::EiskaltPeer eiskalt;
    ASSERT_TRUE(eiskalt.start(home + QStringLiteral("/eiskalt/config"), QStringLiteral("ekpeer"), false));
    ASSERT_TRUE(eiskalt.shareHashed(home + QStringLiteral("/eiskalt/share/"), QStringLiteral("fixtures")));
    ASSERT_TRUE(eiskalt.call(QStringLiteral("hub.add"), {{QStringLiteral("huburl"), url}, {QStringLiteral("enc"), QString()}}));
    ncdc.type(QStringLiteral("/open test ") + url);

    // 2. A first start on an empty profile.
    const QString settingsFolder = home + QStringLiteral("/settings");
    auto app = std::make_unique<App>(settingsFolder);
    MainWindow *window = app->window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    camera.take(window, QStringLiteral("first-run"));

    // Settings: the downloads folder, a shared folder, the speed limits that let the transfers
    // be seen part-way, and notifications of private messages.
    const QString downloads = home + QStringLiteral("/our-downloads");
    const QString shared = home + QStringLiteral("/our-share");
    const QByteArray ours = randomBytes(ourSize);
    ASSERT_TRUE(QDir().mkpath(downloads) && writeFile(shared + u'/' + ourName, ours));
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    auto *settings = qobject_cast<SettingsWindow *>(app->shell->windows().window(QStringLiteral("settings")));
    ASSERT_TRUE(settings);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    camera.take(settings, QStringLiteral("settings"));

    settings->select(SettingsPane::downloads);
    QWidget *pane = settings->paneWidget(SettingsPane::downloads);
    ASSERT_TRUE(pane);
    auto *pick = pane->findChild<QAbstractButton *>(QStringLiteral("downloads.root.pick"));
    ASSERT_TRUE(pick);
    pick->click();
    ASSERT_TRUE(answerFilePanel(downloads));
    auto *root = pane->findChild<QLineEdit *>(QStringLiteral("downloads.root.path"));
    ASSERT_TRUE(waitUntil([&] { return app->root->downloadQueue().downloadRoot() == std::optional<QString>(downloads); }, 5000))
        << (root ? root->text().toStdString() : std::string("no path field"));
    camera.take(settings, QStringLiteral("settings-downloads"));

    settings->select(SettingsPane::sharing);
    pane = settings->paneWidget(SettingsPane::sharing);
    auto *add = pane->findChild<QToolButton *>(QStringLiteral("share.add"));
    ASSERT_TRUE(add && add->menu() && !add->menu()->actions().isEmpty());
    add->menu()->actions().front()->trigger();
    ASSERT_TRUE(answerFilePanel(shared));
    ShareStore &share = app->root->share();
    ASSERT_TRUE(waitUntil([&] { return share.catalog() && share.catalog()->fileCount() == 1 && !share.isRunning() && !share.isWriting(); },
                          60000))
        << share.phase().text.toStdString();
    camera.take(settings, QStringLiteral("settings-sharing-hashed"));

    settings->select(SettingsPane::speed);
    pane = settings->paneWidget(SettingsPane::speed);
    for (const auto &[name, kib] : {std::pair{QStringLiteral("speed.download"), downloadKiB}, std::pair{QStringLiteral("speed.upload"), uploadKiB}}) {
        auto *limit = pane->findChild<QCheckBox *>(name);
        auto *value = pane->findChild<QLineEdit *>(name + QStringLiteral(".value"));
        ASSERT_TRUE(limit && value) << name.toStdString();
        limit->click();
        value->selectAll();
        QTest::keyClicks(value, QString::number(kib));
        QTest::keyClick(value, Qt::Key_Return);
    }
    ASSERT_TRUE(waitUntil([&] { return app->root->limits().effective().download == downloadKiB &&
                                       app->root->limits().effective().upload == uploadKiB; }, 5000));
    camera.take(settings, QStringLiteral("settings-speed"));

    settings->select(SettingsPane::logs);
    pane = settings->paneWidget(SettingsPane::logs);
    auto *privateNotices = pane->findChild<QCheckBox *>(QStringLiteral("notices.privateMessage"));
    ASSERT_TRUE(privateNotices);
    if (!privateNotices->isChecked())
        privateNotices->click();
    ASSERT_TRUE(app->root->notices().isOn(SessionNotice::privateMessage));
    settings->close();

    // 3. Ctrl+K, the address and a nickname, Return: connected, both clients listed.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    QPointer<QWidget> connect = app->shell->windows().window(QStringLiteral("connect-hub"));
    ASSERT_TRUE(connect);
    auto *connectView = qobject_cast<HubConnectionWindow *>(qobject_cast<ActiveHub *>(connect)->content());
    ASSERT_TRUE(connectView);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(connect));
    HubRegistry &hubs = app->root->hubs();
    ASSERT_TRUE(shelllive::typeAndConnect(*connectView, QStringLiteral("kxwalker"), url, hubs,
                                          [&] { camera.take(connect, QStringLiteral("connect")); }))
        << hub.log();
    // Connected, the connect window closes by itself.
    ASSERT_TRUE(waitUntil([&] { return connect.isNull(); }, 5000));
    HubBrowserStore *store = hubs.connectedStores().front();
    WorkspaceTabs &tabs = app->root->tabs();
    const auto sessionView = [window] { return window->findChild<HubSessionView *>(); };
    ASSERT_TRUE(waitUntil([&] { return tabs.section() == WorkspaceSection::hubs && sessionView() && sessionView()->isVisible(); }, 10000));
    // We are passive: both clients must listen.
    ASSERT_TRUE(shelllive::waitForActivePeer(*store, ncdc, QStringLiteral("ncpeer"), [&] {
        return store->users().directory().users.contains(QStringLiteral("ekpeer")) &&
               sessionView()->users()->tableView()->model()->rowCount() >= 3;
    })) << QStringList(store->users().directory().users.keys()).join(u',').toStdString();
    camera.take(window, QStringLiteral("hub-users"));
    // The toolbar's field filters the users beside the chat.
    auto *usersFilter = window->findChild<QLineEdit *>(QStringLiteral("workspace.searchField"));
    ASSERT_TRUE(usersFilter);
    usersFilter->setFocus();
    QTest::keyClicks(usersFilter, QStringLiteral("ekp"));
    EXPECT_TRUE(waitUntil([&] { return sessionView()->users()->tableView()->model()->rowCount() == 1; }, 5000));
    usersFilter->selectAll();
    QTest::keyClick(usersFilter, Qt::Key_Backspace);
    EXPECT_TRUE(waitUntil([&] { return sessionView()->users()->tableView()->model()->rowCount() >= 3; }, 5000));

    // 4. The toolbar's search: one result, two sources; download it.
    const auto results = [window]() -> SearchResultsTable * {
        for (auto *table : window->findChildren<SearchResultsTable *>())
            if (table->isVisible())
                return table;
        return nullptr;
    };
    // Searches from the toolbar's field and downloads the one result once it has `sources`.
    const auto findAndDownload = [&](const QString &words, const QString &name, qint64 size, int sources, const QString &photo) {
        tabs.navigate(WorkspaceSection::search);
        QTest::qWait(100);
        // The toolbar belongs to the window's content, which is rebuilt; look it up now.
        auto *query = window->findChild<QLineEdit *>(QStringLiteral("workspace.searchField"));
        ASSERT_TRUE(query);
        ASSERT_TRUE(shelllive::searchUntil(*query, words, [&] {
            return results() && results()->rows().size() == 1 && results()->rows().front().name == name &&
                   results()->rows().front().sources == sources;
        }))
            << (results() ? QString::number(results()->rows().size()) : QStringLiteral("no results table")).toStdString();
        EXPECT_EQ(results()->rows().front().size, size);
        camera.take(window, photo);
        results()->topLevelItem(0)->setSelected(true);
        results()->setCurrentItem(results()->topLevelItem(0));
        auto *download = window->findChild<QAction *>(QStringLiteral("search.download"));
        ASSERT_TRUE(download);
        ASSERT_TRUE(waitUntil([&] { return download->isEnabled(); }, 5000));
        download->trigger();
    };
    findAndDownload(QStringLiteral("kestrel-walkthrough"), fixtureName, fixtureSize, 2, QStringLiteral("search-two-sources"));
    if (HasFatalFailure())
        return;

    // The row in transfers with progress, then the file among the finished ones.
    tabs.navigate(WorkspaceSection::transfers);
    const auto transfers = [window]() -> const TransfersTableModel * {
        auto *view = window->findChild<TransfersSectionView *>(QStringLiteral("transfers.section"));
        auto *table = view ? view->findChild<QTableView *>(QStringLiteral("transfers.table")) : nullptr;
        return table ? qobject_cast<const TransfersTableModel *>(table->model()) : nullptr;
    };
    const auto partWay = [&] {
        if (!transfers())
            return false;
        for (const TransferRow &row : transfers()->rows())
            if (row.name == fixtureName && row.direction == FinishedTransfer::Direction::download && row.done > 0 && row.done < row.total)
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(partWay, 30000)) << modelLines(transfers()).join(u'\n').toStdString();
    camera.take(window, QStringLiteral("transfers-downloading"));
    // The file lands below the downloads folder (in a folder of its source's name by default).
    const auto fetched = [&] {
        QDirIterator it(downloads, {fixtureName}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return !fetched().isEmpty() && app->root->downloadQueue().queue().count() == 0; }, 60000))
        << queueLines(app->root->downloadQueue()).join(u'\n').toStdString() << "\n"
        << modelLines(transfers()).join(u'\n').toStdString();
    EXPECT_EQ(QFileInfo(fetched()).size(), fixtureSize);
    EXPECT_EQ(sha256(fetched()), fixtureDigest);
    tabs.navigate(WorkspaceSection::finished);
    const auto finishedLines = [&window] {
        auto *view = window->findChild<FinishedSectionView *>();
        return view ? modelLines(view->model()) : QStringList();
    };
    ASSERT_TRUE(waitUntil([&] { return finishedLines().join(u'\n').contains(fixtureName); }, 10000))
        << finishedLines().join(u'\n').toStdString();
    camera.take(window, QStringLiteral("finished"));

    // 5. ncdc finds our file and downloads it; our uploads show it on its way.
    ncdc.key(QStringLiteral("M-2")); // commands are typed on the hub tab
    ncdc.type(QStringLiteral("/search kestrel outbound"));
    ASSERT_TRUE(interop::waitFor([&] { return ncdc.screen().contains(ourName); }, 20000)) << ncdc.screen().toStdString();
    ncdc.key(QStringLiteral("d"));
    tabs.navigate(WorkspaceSection::transfers);
    const auto uploading = [&] {
        if (!transfers())
            return false;
        for (const TransferRow &row : transfers()->rows())
            if (row.name == ourName && row.direction == FinishedTransfer::Direction::upload)
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(uploading, 30000)) << modelLines(transfers()).join(u'\n').toStdString() << ncdc.screen().toStdString();
    // The uploads tab of the section: the table of what goes out.
    auto *section = window->findChild<TransfersSectionView *>(QStringLiteral("transfers.section"));
    auto *direction = section ? section->findChild<WorkspaceInsetSegmentedControl *>(QStringLiteral("transfers.direction")) : nullptr;
    ASSERT_TRUE(direction && direction->segmentCount() == 3);
    QTest::mouseClick(direction, Qt::LeftButton, {}, direction->hitFrame(2).center().toPoint());
    ASSERT_EQ(section->direction(), TransferDirectionFilter::uploads);
    ASSERT_TRUE(waitUntil(uploading, 5000)) << modelLines(transfers()).join(u'\n').toStdString();
    camera.take(window, QStringLiteral("transfers-uploading"));
    QTest::mouseClick(direction, Qt::LeftButton, {}, direction->hitFrame(0).center().toPoint());
    const QString theirs = ncdcDownloads + u'/' + ourName;
    ASSERT_TRUE(interop::waitFor([&] { return QFileInfo(theirs).size() == ourSize; }, 60000)) << ncdc.screen().toStdString();
    EXPECT_EQ(sha256(theirs), QCryptographicHash::hash(ours, QCryptographicHash::Sha256).toHex());

    // 6. A private message from eiskaltdcpp: the conversation's row and a notification. The
    // daemon keeps its private messages in its log, where our answer is looked for.
    ASSERT_TRUE(eiskalt.call(QStringLiteral("settings.getset"), {{QStringLiteral("key"), QStringLiteral("LogPrivateChat")},
                                                                 {QStringLiteral("value"), QStringLiteral("1")}}));
    ASSERT_TRUE(eiskalt.call(QStringLiteral("hub.pm"), {{QStringLiteral("huburl"), url},
                                                        {QStringLiteral("nick"), QStringLiteral("kxwalker")},
                                                        {QStringLiteral("message"), QStringLiteral("hello from the daemon")}}));
    ASSERT_TRUE(waitUntil([&] { return store->chat().conversations.value(QStringLiteral("ekpeer")).unread == 1; }, 20000));
    tabs.navigate(WorkspaceSection::messages);
    // The sidebar lists the conversation under its section with the unread count.
    const auto conversationRows = [window] {
        QStringList rows;
        if (auto *sidebar = window->findChild<WorkspaceSidebarView *>())
            for (const WorkspaceSidebarView::Row &row : sidebar->rows())
                rows.append(row.title + (row.badge ? QStringLiteral(" (") + *row.badge + u')' : QString()));
        return rows;
    };
    ASSERT_TRUE(waitUntil([&] { return conversationRows().contains(QStringLiteral("ekpeer (1)")); }, 10000))
        << conversationRows().join(u',').toStdString();
    camera.take(window, QStringLiteral("private-message"));
    if (notifier) {
        ASSERT_TRUE(waitUntil([&] { return !notifier->fake.notifies().isEmpty(); }, 10000));
        const QVariantList call = notifier->fake.notifies().back();
        EXPECT_TRUE(call.value(3).toString().contains(QStringLiteral("ekpeer"))) << call.value(3).toString().toStdString();
        EXPECT_EQ(call.value(4).toString(), QStringLiteral("hello from the daemon"));
    }

    // The conversation's row, clicked: the daemon's line in the messages pane, and no count left
    // on the row once the pane has shown it.
    auto *sidebar = window->findChild<WorkspaceSidebarView *>();
    ASSERT_TRUE(sidebar);
    const WorkspaceConversation fromDaemon{store->activeAddress()->canonicalURL(), QStringLiteral("ekpeer")};
    QTreeWidgetItem *daemonRow = sidebar->treeItem(WorkspaceSidebarItem::conversation(fromDaemon));
    ASSERT_TRUE(daemonRow);
    sidebar->scrollToItem(daemonRow);
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, sidebar->visualItemRect(daemonRow).center());
    const auto messagesPane = [window]() -> WorkspaceMessagesDetail * {
        auto *pane = window->findChild<WorkspaceMessagesDetail *>();
        return pane && pane->isVisible() ? pane : nullptr;
    };
    const auto conversationLines = [&] {
        QStringList lines;
        if (messagesPane() && messagesPane()->chat())
            for (HubChatLine *line : messagesPane()->chat()->lines())
                lines.append(line->text()->text());
        return lines;
    };
    ASSERT_TRUE(waitUntil([&] { return conversationLines().join(u'\n').contains(QStringLiteral("hello from the daemon")); }, 10000))
        << conversationLines().join(u'\n').toStdString();
    // The pointer rests on the clicked row, where a count gives way to the close button: moved off.
    sidebar->setHovered(std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return conversationRows().contains(QStringLiteral("ekpeer")); }, 10000))
        << conversationRows().join(u',').toStdString();
    EXPECT_EQ(store->chat().conversations.value(QStringLiteral("ekpeer")).unread, 0);
    // The answer, typed into the conversation's composer, reaches the daemon.
    const auto answer = [&](const QString &text) {
        HubChatDraftEdit *draft = messagesPane()->chat()->composer()->field();
        draft->setFocus();
        QTest::keyClicks(draft, text);
        // The hub's interval between messages passes first, as a user waits for it.
        ASSERT_TRUE(waitUntil([&] {
            const auto &snapshot = store->snapshot();
            return !store->isBusy() && !(snapshot && snapshot->chat && snapshot->chat->cooldownMs != 0);
        }, 30000));
        QTest::keyClick(draft, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return draft->toPlainText().isEmpty(); }, 5000))
            << messagesPane()->chat()->composer()->notice().value_or(QString()).toStdString();
    };
    answer(QStringLiteral("hello back from kestrix"));
    camera.take(window, QStringLiteral("private-answer"));
    ASSERT_TRUE(waitUntil([&] { return logged(home + QStringLiteral("/eiskalt/config/Logs"), QStringLiteral("hello back from kestrix")); },
                          20000));

    // A second conversation, begun with the toolbar's "New private message" to ncdc.
    QToolBar *toolBar = window->content()->toolBar();
    auto *newMessage = toolBar->findChild<QAction *>(QStringLiteral("toolbar.newMessage"));
    ASSERT_TRUE(newMessage && newMessage->isVisible() && newMessage->isEnabled());
    QTest::mouseClick(toolBar->widgetForAction(newMessage), Qt::LeftButton);
    QPointer<HubNewConversationForm> form;
    ASSERT_TRUE(waitUntil([&] { return (form = window->findChild<HubNewConversationForm *>()) && form->isVisible(); }, 5000));
    QTest::keyClicks(form->nicknameField(), QStringLiteral("ncpeer"));
    ASSERT_TRUE(waitUntil([&] { return form->openButton()->isEnabled(); }, 5000)) << form->problemLabel()->text().toStdString();
    QTest::mouseClick(form->openButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return messagesPane() && messagesPane()->chat() && messagesPane()->chat()->selection() == QStringLiteral("ncpeer");
    }, 10000));
    answer(QStringLiteral("hello ncdc from kestrix"));
    ASSERT_TRUE(waitUntil([&] { return logged(home + QStringLiteral("/ncdc/session/logs"), QStringLiteral("hello ncdc from kestrix")); },
                          20000))
        << ncdc.screen().toStdString();
    camera.take(window, QStringLiteral("private-new"));

    // A second download, paused part-way from the downloads section: the queue as it is left.
    findAndDownload(QStringLiteral("kestrel-paused"), pausedName, pausedSize, 1, QStringLiteral("search-one-source"));
    if (HasFatalFailure())
        return;
    DownloadQueueStore &queue = app->root->downloadQueue();
    const auto received = [&]() -> qint64 {
        for (const DownloadQueueStore::LiveDownload &live : queue.liveDownloads())
            if (live.name == pausedName)
                return live.received;
        return -1;
    };
    ASSERT_TRUE(waitUntil([&] { return received() > (2 << 20); }, 30000));
    tabs.navigate(WorkspaceSection::downloads);
    QAbstractItemView *queueTable = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (queueTable = window->findChild<QAbstractItemView *>(QStringLiteral("downloads.table"))); }, 5000));
    // The row naming `text`.
    const auto rowOf = [](QAbstractItemView *view, const QString &text) {
        const QAbstractItemModel *model = view->model();
        for (int row = 0; model && row < model->rowCount(); ++row)
            for (int column = 0; column < model->columnCount(); ++column)
                if (model->index(row, column).data().toString() == text)
                    return model->index(row, 0);
        return QModelIndex();
    };
    // The toolbar's field filters the queue by name; the file is listed without its folders.
    auto *filter = window->findChild<QLineEdit *>(QStringLiteral("workspace.searchField"));
    ASSERT_TRUE(filter);
    filter->setFocus();
    QTest::keyClicks(filter, QStringLiteral("kestrel-paused"));
    ASSERT_TRUE(waitUntil([&] { return rowOf(queueTable, pausedName).isValid(); }, 5000))
        << modelLines(queueTable->model()).join(u'\n').toStdString();
    queueTable->selectionModel()->select(rowOf(queueTable, pausedName), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    auto *pause = window->findChild<QAction *>(QStringLiteral("downloads.pause"));
    ASSERT_TRUE(pause);
    ASSERT_TRUE(waitUntil([&] { return pause->isEnabled(); }, 5000));
    pause->trigger();
    ASSERT_TRUE(waitUntil([&] { return queue.liveDownloads().empty() && queueLines(queue).join(u' ').contains(QStringLiteral(" held ")); },
                          10000))
        << queueLines(queue).join(u'\n').toStdString();
    // The queue lists the paused file again, and the transfers below no longer show it.
    ASSERT_TRUE(waitUntil([&] {
        const QModelIndex row = rowOf(queueTable, pausedName);
        auto *pane = window->content()->transfersPane();
        auto *bottom = pane ? pane->findChild<QTableView *>(QStringLiteral("transfers.table")) : nullptr;
        const auto *rows = bottom ? qobject_cast<const TransfersTableModel *>(bottom->model()) : nullptr;
        return row.isValid() && rows && rows->rows().empty();
    }, 5000)) << modelLines(queueTable->model()).join(u'\n').toStdString();
    camera.take(window, QStringLiteral("downloads-paused"));

    // 7. Quit: everything stops in order within five seconds.
    const QStringList queueLeft = queueLines(app->root->downloadQueue());
    qint64 took = 0;
    ASSERT_TRUE(app->quit(5000, &took));
    EXPECT_LT(took, 5000);
    EXPECT_TRUE(HubSession::sessions().isEmpty());
    app->close();
    app.reset();

    // A second start: the finished download and the queue as they were left.
    app = std::make_unique<App>(settingsFolder);
    window = app->window();
    ASSERT_TRUE(window && QTest::qWaitForWindowExposed(window));
    app->root->tabs().navigate(WorkspaceSection::finished);
    ASSERT_TRUE(waitUntil([&] { return finishedLines().join(u'\n').contains(fixtureName); }, 10000))
        << finishedLines().join(u'\n').toStdString();
    camera.take(window, QStringLiteral("restart-finished"));
    EXPECT_EQ(queueLeft.size(), 1);
    EXPECT_TRUE(waitUntil([&] { return queueLines(app->root->downloadQueue()) == queueLeft; }, 10000))
        << queueLines(app->root->downloadQueue()).join(u'\n').toStdString() << "\nwas\n" << queueLeft.join(u'\n').toStdString();
    app->root->tabs().navigate(WorkspaceSection::downloads);
    ASSERT_TRUE(waitUntil([&] { return (queueTable = window->findChild<QAbstractItemView *>(QStringLiteral("downloads.table"))); }, 5000));
    filter = window->findChild<QLineEdit *>(QStringLiteral("workspace.searchField"));
    ASSERT_TRUE(filter);
    filter->setFocus();
    QTest::keyClicks(filter, QStringLiteral("kestrel-paused"));
    EXPECT_TRUE(waitUntil([&] { return rowOf(queueTable, pausedName).isValid(); }, 10000))
        << modelLines(queueTable->model()).join(u'\n').toStdString();
    camera.take(window, QStringLiteral("restart-queue"));
    ASSERT_TRUE(app->quit(5000, &took));
    app->close();

    eiskalt.stop();
    ncdc.stop();
    hub.stop();
}
