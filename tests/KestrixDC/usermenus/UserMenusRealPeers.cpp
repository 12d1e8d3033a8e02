// The user menu in every pane of the application as the executable builds it, against real
// peers on 127.0.0.1: uhub, ncdc and eiskaltdcpp-daemon, both clients sharing the same two files.
// The hub's users, the friends, the search results, the transfers, the finished transfers and
// the people of the queue each offer the one user menu, and its items do their job: comparing
// ncdc's list with the queue makes it a source of a queued file it shares; searching for other
// sources of a queued file finds eiskaltdcpp and adds it; a slot granted to ncdc lets it download
// from us while eiskaltdcpp holds the only normal slot.
//
// Between two of its requests eiskaltdcpp holds no slot for a moment. A request of ncdc's that
// comes just then takes the free normal slot, as it should, and shows nothing of the grant: ncdc
// then asks for the next of a few files, until one goes out through the grant beside
// eiskaltdcpp's upload. What the uploads do is noted at every change, not only when a wait looks.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/hubdirectory/FavoriteUserStore.h"
#include "BrindleApp/hublink/HubSession.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubs/HubSessionPort.h"
#include "BrindleApp/hubs/RealHubChecks.h"
#include "BrindleApp/hubs/RealHubSessions.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/ui/downloads/WidgetDownloadPanels.h"
#include "BrindleApp/ui/hubs/HubConnectionWindow.h"
#include "BrindleApp/ui/hubsession/FavoriteUsersView.h"
#include "BrindleApp/ui/hubsession/HubSessionView.h"
#include "BrindleApp/ui/hubsession/HubUserTableView.h"
#include "BrindleApp/ui/hubsession/HubUsersSectionView.h"
#include "BrindleApp/ui/main/WorkspaceBrowserTab.h"
#include "BrindleApp/ui/queue/DownloadQueueView.h"
#include "BrindleApp/ui/queue/QueuePeopleSectionView.h"
#include "BrindleApp/ui/search/SearchResultsTable.h"
#include "BrindleApp/ui/shell/ActiveHub.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "BrindleApp/ui/shell/ShellApplication.h"
#include "BrindleApp/ui/shell/WindowManager.h"
#include "BrindleApp/ui/transfers/FinishedSectionView.h"
#include "BrindleApp/ui/transfers/TransfersSectionView.h"
#include "BrindleApp/uploads/TransferLimits.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/FileDigests.h"
#include "support/SyncWait.h"
#include "support/TestEnv.h"

#include "tests/BrindleApp/peers/interop/EiskaltPeer.h"
#include "tests/BrindleApp/peers/interop/NcdcPeer.h"
#include "tests/BrindleApp/ui/app/MenuTitles.h"
#include "tests/BrindleApp/ui/shell/live/ConnectWindowTyping.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using syncwait::waitUntil;

const QString ownNick = QStringLiteral("kxmenus");
const QString ncdcNick = QStringLiteral("ncpeer");
const QString eiskaltNick = QStringLiteral("ekpeer");
// Both clients share these two; each is queued here with one of them as its only source.
const QString matchedName = QStringLiteral("kestrel-matched.bin");
const QString soughtName = QStringLiteral("kestrel-sought.bin");
// Ours: the large one eiskaltdcpp downloads in the only normal slot (for longer than the test
// takes, at the upload speed), the small ones ncdc gets through its granted slot (larger than a
// mini slot takes), one for each try.
const QString slotName = QStringLiteral("kestrel-slothog.bin");
const QStringList grantedNames{QStringLiteral("kestrel-granted.bin"), QStringLiteral("kestrel-granted-2.bin"),
                               QStringLiteral("kestrel-granted-3.bin")};
constexpr qint64 slotSize = 160 << 20;
constexpr qint64 grantedSize = 512 << 10;
constexpr int uploadKiB = 768;

using menutest::titles;

QAction *actionNamed(const QMenu &menu, const QString &title)
{
    for (QAction *action : menu.actions()) {
        if (action->text() == title)
            return action;
        if (action->menu())
            if (QAction *inner = actionNamed(*action->menu(), title))
                return inner;
    }
    return nullptr;
}

QMenu *submenuNamed(const QMenu &menu, const QString &title)
{
    for (QAction *action : menu.actions())
        if (action->menu() && action->text() == title)
            return action->menu();
    return nullptr;
}

// The row of a model showing `text` in some column; -1 when none does.
int rowShowing(const QAbstractItemModel *model, const QString &text)
{
    for (int row = 0; model && row < model->rowCount(); ++row)
        for (int column = 0; column < model->columnCount(); ++column)
            if (model->index(row, column).data().toString() == text)
                return row;
    return -1;
}

// The nicknames a queued file may be fetched from.
QStringList sourcesOf(DownloadQueueStore &queue, const QUuid &job)
{
    QStringList nicks;
    if (const auto entry = queue.queue().entry(job))
        for (const DownloadSource &source : entry->sources)
            nicks.append(source.nickname);
    nicks.sort();
    return nicks;
}

// The whole application as the executable makes it.
struct App : shelllive::LiveApp {
    explicit App(const QString &settings) : LiveApp(shelllive::hubHelper(), {settings, true}) {}
    void close()
    {
        quit(10000);
        LiveApp::close();
    }
};

} // namespace

TEST(UserMenusRealPeers, EveryPaneOffersTheUserMenuAndItsItemsDoTheirJob)
{
    if (const auto why = hubtest::cannotRunRealHub({"ncdc", "tmux", "eiskaltdcpp-daemon", "rhash"}))
        GTEST_SKIP() << why->toStdString();
    ASSERT_TRUE(QFileInfo(shelllive::hubHelper()).isExecutable()) << "Hubwarden is not built";
    // The menus are read by their Russian titles.
    LanguageSelection::shared().select(AppLanguage::russian);

    // The hub, and both clients sharing the same two files.
    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);
    const QString home = kxtest::testHome() + QStringLiteral("/usermenus");
    QHash<QString, QString> roots;
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/eiskalt/share")));
    for (const QString &name : {matchedName, soughtName}) {
        roots.insert(name, kxtest::writeRandomFile(home + QStringLiteral("/ncdc/share/") + name, 3 << 20));
        ASSERT_EQ(roots.value(name).size(), 39) << "rhash gave no root";
        ASSERT_TRUE(QFile::copy(home + QStringLiteral("/ncdc/share/") + name, home + QStringLiteral("/eiskalt/share/") + name));
    }

    interop::NcdcPeer ncdc;
    const QString ncdcDownloads = home + QStringLiteral("/ncdc/downloads");
    ASSERT_TRUE(QDir().mkpath(ncdcDownloads));
    ASSERT_TRUE(interop::startSharingFolder(ncdc, home + QStringLiteral("/ncdc/session"), home + QStringLiteral("/ncdc/share"),
                                            ncdcNick, {matchedName, soughtName},
                                            {QStringLiteral("/set download_dir ") + ncdcDownloads}))
        << ncdc.screen().toStdString();

    interop::EiskaltPeer eiskalt;
    const QString eiskaltDownloads = home + QStringLiteral("/eiskalt/downloads/");
    ASSERT_TRUE(QDir().mkpath(eiskaltDownloads));
    ASSERT_TRUE(eiskalt.start(home + QStringLiteral("/eiskalt/config"), eiskaltNick, false,
                              QStringLiteral("<DownloadDirectory type=\"string\">%1</DownloadDirectory>\n").arg(eiskaltDownloads)));
    ASSERT_TRUE(eiskalt.shareHashed(home + QStringLiteral("/eiskalt/share/"), QStringLiteral("fixtures")));
    ASSERT_TRUE(eiskalt.call(QStringLiteral("hub.add"), {{QStringLiteral("huburl"), url}, {QStringLiteral("enc"), QString()}}));
    ncdc.type(QStringLiteral("/open test ") + url);

    // Our side: one normal upload slot, a slow upload, and the two files of ours shared.
    App app(home + QStringLiteral("/settings"));
    MainWindow *window = app.window();
    ASSERT_TRUE(window && QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    ASSERT_TRUE(app.root->uploadServer().slotBook().setSlots(1));
    TransferLimits::Settings limits = app.root->limits().settings();
    limits.upload = {true, uploadKiB};
    app.root->limits().update(limits);
    const QString shared = home + QStringLiteral("/our-share");
    ASSERT_FALSE(kxtest::writeRandomFile(shared + u'/' + slotName, slotSize).isEmpty());
    for (const QString &name : grantedNames)
        ASSERT_FALSE(kxtest::writeRandomFile(shared + u'/' + name, grantedSize).isEmpty());
    ShareStore &share = app.root->share();
    ASSERT_TRUE(share.addFolder(shared).ok());
    ASSERT_TRUE(waitUntil([&] { return share.catalog() && share.catalog()->fileCount() == 1 + grantedNames.size() && !share.isRunning() && !share.isWriting(); },
                          60000))
        << share.phase().text.toStdString();

    // Connected with Ctrl+K, both clients listed and able to listen.
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    QPointer<QWidget> connect = app.shell->windows().window(QStringLiteral("connect-hub"));
    ASSERT_TRUE(connect);
    auto *connectView = qobject_cast<HubConnectionWindow *>(qobject_cast<ActiveHub *>(connect)->content());
    ASSERT_TRUE(connectView);
    HubRegistry &hubs = app.root->hubs();
    ASSERT_TRUE(shelllive::typeAndConnect(*connectView, ownNick, url, hubs, [] {})) << hub.log();
    ASSERT_TRUE(waitUntil([&] { return connect.isNull(); }, 5000));
    HubBrowserStore *store = hubs.connectedStores().front();
    WorkspaceTabs &tabs = app.root->tabs();
    const auto sessionView = [window] { return window->findChild<HubSessionView *>(); };
    ASSERT_TRUE(waitUntil([&] { return tabs.section() == WorkspaceSection::hubs && sessionView() && sessionView()->isVisible(); }, 10000));
    ASSERT_TRUE(shelllive::waitForActivePeer(*store, ncdc, ncdcNick, [&] {
        return store->users().directory().users.contains(eiskaltNick) && sessionView()->users()->tableView()->model()->rowCount() >= 3;
    })) << QStringList(store->users().directory().users.keys()).join(u',').toStdString();
    const QString address = store->activeAddress()->canonicalURL();

    // Two queued files, held, each with one client as its only source.
    DownloadQueueStore &queue = app.root->downloadQueue();
    const auto enqueue = [&](const QString &name, const QString &nick, const QString &folder) {
        SingleDownloadJob job;
        job.id = QUuid::createUuid();
        job.selection.source = RemoteFileListSource{store->connectionID(), address, nick};
        job.selection.remotePath = folder + u'/' + name;
        job.selection.remoteName = name;
        job.selection.size = 3 << 20;
        job.selection.tth = *TigerTreeRoot::validating(roots.value(name));
        job.destination = SingleDownloadDestination{home + QStringLiteral("/our-downloads"), name};
        job.state = SingleDownloadState::authorized();
        EXPECT_TRUE(queue.add(job).ok());
        queue.pause({job.id});
        return job.id;
    };
    QDir().mkpath(home + QStringLiteral("/our-downloads"));
    const QUuid matched = enqueue(matchedName, eiskaltNick, QStringLiteral("fixtures"));
    const QUuid sought = enqueue(soughtName, ncdcNick, QStringLiteral("files"));
    ASSERT_EQ(sourcesOf(queue, matched), QStringList{eiskaltNick});
    ASSERT_EQ(sourcesOf(queue, sought), QStringList{ncdcNick});

    // 1. The hub's users: ncdc's row offers the whole menu; "Сравнить с очередью" makes it a
    //    source of the queued file it shares, and "Добавить в друзья" makes it a friend.
    HubUsersSectionView *users = sessionView()->users();
    HubUserTableView *userTable = users->tableView();
    const auto userRowMenu = [&](const QString &nick, QMenu &menu) {
        const int row = rowShowing(userTable->model(), nick);
        return row >= 0 && userTable->fillMenu(menu, row);
    };
    {
        QMenu menu;
        ASSERT_TRUE(userRowMenu(ncdcNick, menu));
        const QStringList items = titles(menu);
        for (const char *item : {"Открыть список файлов", "Сравнить с очередью", "Написать сообщение", "Добавить в друзья",
                                 "Убрать из источников очереди", "Дать слот"})
            EXPECT_TRUE(items.contains(QString::fromUtf8(item))) << item << "\n" << items.join(u'\n').toStdString();
        QAction *match = actionNamed(menu, QStringLiteral("Сравнить с очередью"));
        ASSERT_TRUE(match);
        match->trigger();
    }
    EXPECT_TRUE(waitUntil([&] { return sourcesOf(queue, matched).contains(ncdcNick); }, 60000))
        << sourcesOf(queue, matched).join(u',').toStdString() << " " << users->notice().value_or(QString()).toStdString();
    EXPECT_TRUE(waitUntil([&] { return users->notice().value_or(QString()).contains(ncdcNick); }, 5000));
    EXPECT_EQ(sourcesOf(queue, sought), QStringList{ncdcNick}); // already its source: unchanged
    {
        QMenu menu;
        ASSERT_TRUE(userRowMenu(ncdcNick, menu));
        QAction *befriend = actionNamed(menu, QStringLiteral("Добавить в друзья"));
        ASSERT_TRUE(befriend);
        befriend->trigger();
    }
    ASSERT_EQ(app.root->favoriteUsers().users().size(), 1u);

    // 2. The friends: the same menu over the friend.
    users->setScope(UsersScope::favorites);
    FavoriteUsersView *friends = users->friends();
    ASSERT_TRUE(friends);
    {
        QMenu menu;
        ASSERT_TRUE(waitUntil([&] { return friends->fillMenu(menu, 0); }, 5000));
        const QStringList items = titles(menu);
        for (const char *item : {"Открыть список файлов", "Сравнить с очередью", "Написать сообщение", "Убрать из друзей",
                                 "Убрать из источников очереди", "Дать слот"})
            EXPECT_TRUE(items.contains(QString::fromUtf8(item))) << item << "\n" << items.join(u'\n').toStdString();
    }
    users->setScope(UsersScope::hub);

    // 3. "Искать другие источники" on the file only ncdc is a source of: the search finds
    //    eiskaltdcpp, which becomes a source too; the results offer the user menu.
    tabs.navigate(WorkspaceSection::downloads);
    DownloadQueueView *downloads = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (downloads = window->findChild<DownloadQueueView *>()); }, 5000));
    {
        std::unique_ptr<QMenu> menu(downloads->rowMenu(QSet<QUuid>{sought}, nullptr));
        ASSERT_TRUE(menu);
        QAction *search = actionNamed(*menu, QStringLiteral("Искать другие источники"));
        ASSERT_TRUE(search) << titles(*menu).join(u'\n').toStdString();
        search->trigger();
    }
    EXPECT_TRUE(waitUntil([&] { return tabs.section() == WorkspaceSection::search; }, 5000));
    EXPECT_TRUE(waitUntil([&] { return sourcesOf(queue, sought).contains(eiskaltNick); }, 40000))
        << sourcesOf(queue, sought).join(u',').toStdString();
    const auto results = [window]() -> SearchResultsTable * {
        for (auto *table : window->findChildren<SearchResultsTable *>())
            if (table->isVisible())
                return table;
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return results() && !results()->rows().empty(); }, 20000));
    {
        std::unique_ptr<QMenu> menu = results()->menu({results()->rows().front().id});
        ASSERT_TRUE(menu);
        const QStringList items = titles(*menu);
        for (const char *item : {"Сравнить с очередью", "Написать сообщение", "Дать слот", "Убрать из источников очереди"})
            EXPECT_TRUE(items.contains(QString::fromUtf8(item))) << item << "\n" << items.join(u'\n').toStdString();
    }

    // 4. eiskaltdcpp takes our only normal slot with the large file; the transfers row of that
    //    upload offers the user menu.
    const QString slotRoot = share.catalog()->folders.front().entries.value(slotName).tth;
    ASSERT_EQ(slotRoot.size(), 39);
    eiskalt.call(QStringLiteral("list.download"), {{QStringLiteral("huburl"), url}, {QStringLiteral("nick"), ownNick}});
    ASSERT_TRUE(eiskalt.call(QStringLiteral("magnet.add"),
                             {{QStringLiteral("magnet"), QStringLiteral("magnet:?xt=urn:tree:tiger:%1&xl=%2&dn=%3")
                                                              .arg(slotRoot).arg(slotSize).arg(slotName)},
                              {QStringLiteral("directory"), eiskaltDownloads}}));
    UploadServer &server = app.root->uploadServer();
    // Whether `name` goes out to `nick` now.
    const auto uploading = [&](const QString &nick, const QString &name) {
        for (const UploadRecord &record : server.records())
            if (record.state == UploadRecord::State::running && record.peer == nick && record.path && record.path->endsWith(name))
                return true;
        return false;
    };
    QElapsedTimer asked;
    ASSERT_TRUE(waitUntil([&] {
        if (!asked.isValid() || asked.elapsed() > 3000) {
            eiskalt.call(QStringLiteral("queue.matchlists"), {});
            asked.restart();
        }
        return uploading(eiskaltNick, slotName);
    }, 60000));
    EXPECT_EQ(server.slotBook().running(), 1);
    tabs.navigate(WorkspaceSection::transfers);
    TransfersSectionView *transfers = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        transfers = window->findChild<TransfersSectionView *>(QStringLiteral("transfers.section"));
        if (!transfers)
            return false;
        for (const TransferRow &row : transfers->visibleRows())
            if (row.user == eiskaltNick)
                return true;
        return false;
    }, 10000));
    for (const TransferRow &row : transfers->visibleRows())
        if (row.user == eiskaltNick) {
            std::unique_ptr<QMenu> menu(transfers->menu({row.id}, nullptr));
            const QStringList items = titles(*menu);
            for (const char *item : {"Открыть список файлов", "Написать сообщение", "Дать слот"})
                EXPECT_TRUE(items.contains(QString::fromUtf8(item))) << item << "\n" << items.join(u'\n').toStdString();
            break;
        }

    // 5. "Дать слот" to ncdc from the hub's users; then "Забрать слот" shows, and ncdc downloads
    //    our other file while eiskaltdcpp still holds the normal slot.
    tabs.navigate(WorkspaceSection::hubs);
    ASSERT_TRUE(waitUntil([&] { return sessionView() && sessionView()->isVisible(); }, 5000));
    users = sessionView()->users();
    userTable = users->tableView();
    // The table is filled again as the section comes back.
    ASSERT_TRUE(waitUntil([&] { return rowShowing(userTable->model(), ncdcNick) >= 0; }, 10000))
        << userTable->model()->rowCount();
    {
        QMenu menu;
        ASSERT_TRUE(userRowMenu(ncdcNick, menu));
        QMenu *slots_ = submenuNamed(menu, QStringLiteral("Дать слот"));
        ASSERT_TRUE(slots_ && !slots_->actions().isEmpty());
        slots_->actions().front()->trigger();
    }
    EXPECT_TRUE(users->notice().value_or(QString()).startsWith(QStringLiteral("Слот дан: ncpeer")))
        << users->notice().value_or(QString()).toStdString();
    EXPECT_TRUE(server.slotBook().grantExpiry({ncdcNick, address}, QDateTime::currentDateTimeUtc()));
    {
        QMenu menu;
        ASSERT_TRUE(userRowMenu(ncdcNick, menu));
        EXPECT_TRUE(actionNamed(menu, QStringLiteral("Забрать слот"))) << titles(menu).join(u'\n').toStdString();
    }
    QString trying;
    QString granted;         // the file that went out to ncdc through its grant
    bool bothAtOnce = false; // while it did, eiskaltdcpp's upload ran too
    const auto note = [&] {
        for (const UploadRecord &record : server.records())
            if (record.peer == ncdcNick && record.path && record.path->endsWith(trying) && record.granted)
                granted = trying;
        bothAtOnce = bothAtOnce || (uploading(ncdcNick, trying) && uploading(eiskaltNick, slotName));
    };
    QObject noting;
    QObject::connect(&server, &UploadServer::recordsChanged, &noting, note);
    QObject::connect(&server, &UploadServer::countersChanged, &noting, note);
    for (const QString &name : grantedNames) {
        trying = name;
        const QString root = share.catalog()->folders.front().entries.value(name).tth;
        // Refused while ncdc held the normal slot, eiskaltdcpp asks again when nudged.
        ASSERT_TRUE(waitUntil([&] {
            if (asked.elapsed() > 3000) {
                eiskalt.call(QStringLiteral("queue.matchlists"), {});
                asked.restart();
            }
            return uploading(eiskaltNick, slotName);
        }, 60000)) << "eiskaltdcpp no longer downloads";
        ncdc.key(QStringLiteral("M-2")); // the hub's tab: each search opens a tab of its own from there
        ncdc.type(QStringLiteral("/search -tth ") + root);
        ASSERT_TRUE(interop::waitFor([&] { return ncdc.screen().contains(name); }, 20000)) << ncdc.screen().toStdString();
        ncdc.key(QStringLiteral("d"));
        const QString theirs = ncdcDownloads + u'/' + name;
        EXPECT_TRUE(waitUntil([&] {
            note();
            return QFileInfo(theirs).size() == grantedSize;
        }, 60000)) << ncdc.screen().toStdString();
        note();
        EXPECT_EQ(kxtest::rhashRoot(theirs), root);
        if (!granted.isEmpty())
            break;
    }
    // The granted slot served ncdc beside the normal one, which eiskaltdcpp still held.
    EXPECT_FALSE(granted.isEmpty()) << "every request of ncdc's came while eiskaltdcpp was between two of its own";
    EXPECT_TRUE(bothAtOnce);

    // 6. The finished transfers: the upload to ncdc, with the user menu on its row.
    tabs.navigate(WorkspaceSection::finished);
    FinishedSectionView *finished = nullptr;
    QUuid done;
    ASSERT_TRUE(waitUntil([&] {
        finished = window->findChild<FinishedSectionView *>();
        for (const FinishedTransfer &entry : app.root->history().entries())
            for (const FinishedTransfer::User &user : entry.users)
                if (user.nickname == ncdcNick)
                    done = entry.id;
        return finished && !done.isNull();
    }, 20000));
    {
        std::unique_ptr<QMenu> menu(finished->menu({done}, nullptr));
        const QStringList items = titles(*menu);
        for (const char *item : {"Открыть список файлов", "Написать сообщение", "Дать слот"})
            EXPECT_TRUE(items.contains(QString::fromUtf8(item))) << item << "\n" << items.join(u'\n').toStdString();
    }

    // 7. The people of the queue: ncdc's row, with the user menu.
    tabs.navigate(WorkspaceSection::queuePeople);
    QueuePeopleSectionView *people = nullptr;
    int row = -1;
    ASSERT_TRUE(waitUntil([&] {
        people = window->findChild<QueuePeopleSectionView *>();
        row = people ? rowShowing(people->table()->model(), ncdcNick) : -1;
        return row >= 0;
    }, 20000));
    people->table()->selectionModel()->select(people->table()->model()->index(row, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    {
        std::unique_ptr<QMenu> menu(people->userMenu(nullptr));
        const QStringList items = titles(*menu);
        for (const char *item : {"Открыть список файлов", "Сравнить с очередью", "Написать сообщение", "Убрать из источников очереди"})
            EXPECT_TRUE(items.contains(QString::fromUtf8(item))) << item << "\n" << items.join(u'\n').toStdString();
        // Taking ncdc off the queue's sources leaves the file eiskaltdcpp also serves.
        QAction *remove = actionNamed(*menu, QStringLiteral("Убрать из источников очереди"));
        ASSERT_TRUE(remove);
        remove->trigger();
    }
    EXPECT_EQ(sourcesOf(queue, matched), QStringList{eiskaltNick});

    app.close();
    eiskalt.stop();
    ncdc.stop();
    hub.stop();
}
