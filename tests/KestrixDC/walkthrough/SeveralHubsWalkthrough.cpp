// Several hubs in the real window, against uhubs on 127.0.0.1: a plain one, one that takes TLS
// only, a second TLS hub that goes down and comes back, and a fourth, plain. A user joins them
// through Ctrl+K and a hub link, closes the fourth, switches sections, reconnects the third while
// it is down and again once it is back, closes the plain one, and starts again with two
// favourites joined at launch. After every step the window holds one workspace (counted in the
// widget tree), and every hub has its sidebar row, its row in the hub list and its page, as the
// registry has it.
//
// Screenshots of the key steps go to the build folder's screenshots/several-hubs.
#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/hublink/HubTransportFailure.h"
#include "BrindleApp/import/flow/LegacyImportCommand.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubs/RealHubChecks.h"
#include "BrindleApp/ui/hubs/FavoriteHubListView.h"
#include "BrindleApp/ui/hubs/HubConnectionWindow.h"
#include "BrindleApp/ui/hubsession/HubSessionView.h"
#include "BrindleApp/ui/main/HubRegistryBrowserRoot.h"
#include "BrindleApp/ui/main/WorkspaceBrowserTab.h"
#include "BrindleApp/ui/main/WorkspaceSidebarView.h"
#include "BrindleApp/ui/shell/ActiveHub.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "BrindleApp/ui/shell/ShellApplication.h"
#include "BrindleApp/ui/shell/WindowManager.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/SyncWait.h"
#include "support/TestEnv.h"

#include "KestrixDC/walkthrough/WalkthroughCamera.h"

#include "tests/BrindleApp/hubsession/HubTestPeers.h"
#include "tests/BrindleApp/ui/shell/live/ConnectWindowTyping.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QIcon>
#include <QLabel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using syncwait::waitUntil;
using Status = FavoriteHubRow::Status;

QString canonical(const QString &url) { return HubAddress::validating(url)->canonicalURL(); }

// A uhub on 127.0.0.1 that takes TLS only, with a self-signed certificate of its own.
bool startTLSHub(hubtest::UhubProcess &hub, const QTemporaryDir &files, const QString &name, const std::string &title)
{
    const peers::TestCertificate certificate = peers::makeCertificate("hub.test");
    const QString crt = files.path() + u'/' + name + QStringLiteral(".crt");
    const QString key = files.path() + u'/' + name + QStringLiteral(".key");
    return peers::writePemFiles(certificate, crt, key) &&
           hub.start({}, {"hub_name=" + title, "tls_enable=yes", "tls_require=yes", "tls_certificate=" + crt.toStdString(),
                          "tls_private_key=" + key.toStdString()});
}

// What the window shows of the hubs, read from its widgets.
struct Shown {
    int workspaces = 0;         // workspace contents anywhere in the window
    int sidebars = 0;           // sidebars on screen
    QStringList sidebarHubs;    // the hub rows of the sidebar on screen
    std::optional<QString> page; // the address of the hub page on screen
};

Shown shown(MainWindow *window)
{
    // Contents the window let go are deleted as its event loop would delete them; the test's
    // waits handle events without that step.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Shown s;
    s.workspaces = int(window->findChildren<WorkspaceBrowserTab *>().size());
    for (WorkspaceSidebarView *sidebar : window->findChildren<WorkspaceSidebarView *>()) {
        if (!sidebar->isVisible())
            continue;
        ++s.sidebars;
        for (const WorkspaceSidebarView::Row &row : sidebar->rows())
            if (const auto *hub = std::get_if<WorkspaceSidebarItem::Hub>(&row.item.value))
                s.sidebarHubs.append(hub->address);
    }
    s.sidebarHubs.sort();
    for (HubSessionView *page : window->findChildren<HubSessionView *>())
        if (page->isVisible() && page->store().activeAddress())
            s.page = page->store().activeAddress()->canonicalURL();
    return s;
}

std::string describe(const Shown &s)
{
    return QStringLiteral("workspaces %1, sidebars %2, sidebar hubs [%3], page %4")
        .arg(s.workspaces)
        .arg(s.sidebars)
        .arg(s.sidebarHubs.join(u','), s.page.value_or(QStringLiteral("none")))
        .toStdString();
}

// The hub list on screen, when the hubs section shows it.
FavoriteHubListView *hubList(MainWindow *window)
{
    for (FavoriteHubListView *list : window->findChildren<FavoriteHubListView *>())
        if (list->isVisible())
            return list;
    return nullptr;
}

// Every row of the hub list on screen: its address, state and the reason it gives, one a line;
// a row the table does not show inside its view (squeezed away) is marked so.
QStringList listRows(MainWindow *window)
{
    QStringList lines;
    FavoriteHubListView *list = hubList(window);
    if (!list)
        return {QStringLiteral("no hub list on screen")};
    auto *table = list->findChild<QTableView *>();
    for (std::size_t i = 0; i < list->rows().size(); ++i) {
        const FavoriteHubRow &row = list->rows()[i];
        QString line = row.id + QStringLiteral(" | ") + row.statusTitle() + QStringLiteral(" | ") + row.problem.value_or(QString());
        if (!table || !table->viewport()->rect().contains(table->visualRect(table->model()->index(int(i), 0)).center()))
            line += QStringLiteral(" | not shown");
        lines.append(line);
    }
    if (auto *count = list->findChild<QLabel *>(QStringLiteral("hubs.count")))
        lines.append(count->text());
    return lines;
}

// The row of the hub list for `address`, or nothing.
std::optional<FavoriteHubRow> listRow(MainWindow *window, const QString &address)
{
    if (FavoriteHubListView *list = hubList(window))
        for (const FavoriteHubRow &row : list->rows())
            if (row.id == address)
                return row;
    return std::nullopt;
}

// A click on a sidebar row, as the user makes it (optionally on its close button at the end).
bool clickSidebar(MainWindow *window, const WorkspaceSidebarItem &item, bool onClose = false)
{
    auto *sidebar = window->content() ? window->content()->sidebar() : nullptr;
    QTreeWidgetItem *row = sidebar ? sidebar->treeItem(item) : nullptr;
    if (!row)
        return false;
    sidebar->scrollToItem(row);
    const QRect rect = sidebar->visualItemRect(row);
    const QPoint at = onClose ? QPoint(sidebar->viewport()->width() - 6, rect.center().y()) : rect.center();
    QTest::mouseMove(sidebar->viewport(), at);
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, at);
    return true;
}

// The connect window, open now.
HubConnectionWindow *connectWindow(shelllive::LiveApp &app)
{
    auto *hub = qobject_cast<ActiveHub *>(app.shell->windows().window(QStringLiteral("connect-hub")));
    return hub ? qobject_cast<HubConnectionWindow *>(hub->content()) : nullptr;
}

} // namespace

TEST(SeveralHubsWalkthrough, OneWorkspaceAcrossJoinsSwitchesReconnectsClosesAndALaunch)
{
    if (const auto why = hubtest::cannotRunRealHub())
        GTEST_SKIP() << why->toStdString();
    ASSERT_TRUE(QFileInfo(shelllive::hubHelper()).isExecutable()) << "Hubwarden is not built";
    LanguageSelection::shared().select(AppLanguage::english);
    QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << QStringLiteral("/usr/share/icons"));
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    walkthrough::Camera camera(QStringLiteral("several-hubs"));

    QTemporaryDir files;
    hubtest::UhubProcess plain, secure, flaky, fourth;
    ASSERT_TRUE(plain.start({}, {"hub_name=Plain Hub"}));
    ASSERT_TRUE(fourth.start({}, {"hub_name=Fourth Hub"}));
    ASSERT_TRUE(startTLSHub(secure, files, QStringLiteral("secure"), "TLS Hub"));
    ASSERT_TRUE(startTLSHub(flaky, files, QStringLiteral("flaky"), "Flaky TLS Hub"));
    const QString plainURL = shelllive::hubAddress(plain);
    const QString secureURL = QStringLiteral("adcs://127.0.0.1:") + QString::number(secure.port());
    const QString flakyURL = QStringLiteral("adcs://127.0.0.1:") + QString::number(flaky.port());
    const QString fourthURL = shelllive::hubAddress(fourth);
    const QString plainKey = canonical(plainURL), secureKey = canonical(secureURL), flakyKey = canonical(flakyURL);
    const QString fourthKey = canonical(fourthURL);

    const QString settings = kxtest::testHome() + QStringLiteral("/several-hubs/settings");
    QDir(settings).removeRecursively();
    auto app = std::make_unique<shelllive::LiveApp>(shelllive::hubHelper(), shelllive::LiveSetup{settings, false});
    MainWindow *window = app->window();
    ASSERT_TRUE(window && QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    HubRegistry &hubs = app->root->hubs();
    WorkspaceTabs &tabs = app->root->tabs();

    // One workspace, whose sidebar lists exactly the hubs with a session, in step with the
    // registry; `page` is the hub whose page is on screen, if one should be. The walk stops at the
    // first step that fails.
    const auto oneWorkspace = [&](const QStringList &joined, const std::optional<QString> &page, const char *step) -> bool {
        QStringList expected = joined;
        expected.sort();
        const auto holds = [&] {
            const Shown now = shown(window);
            return now.workspaces == 1 && now.sidebars == 1 && now.sidebarHubs == expected && now.page == page;
        };
        const bool held = waitUntil(holds, 15000);
        EXPECT_TRUE(held) << step << ": " << describe(shown(window)) << "; expected hubs [" << expected.join(u',').toStdString()
                          << "], page " << page.value_or(QStringLiteral("none")).toStdString();
        return held;
    };
    // The hub list on screen: one row per hub, each in the state given, every row in view.
    const auto listShows = [&](const QList<std::pair<QString, FavoriteHubRow::Status>> &expected, const char *step) -> bool {
        if (!clickSidebar(window, WorkspaceSidebarItem::section(WorkspaceSection::hubs))) {
            ADD_FAILURE() << step << ": no Hubs row in the sidebar";
            return false;
        }
        const auto holds = [&] {
            FavoriteHubListView *list = hubList(window);
            if (!list || list->rows().size() != std::size_t(expected.size()))
                return false;
            for (const auto &[address, status] : expected) {
                const auto row = listRow(window, address);
                if (!row || row->status != status)
                    return false;
            }
            return !listRows(window).join(u'\n').contains(QStringLiteral("not shown"));
        };
        const bool held = waitUntil(holds, 15000);
        EXPECT_TRUE(held) << step << ":\n" << listRows(window).join(u'\n').toStdString();
        return held;
    };

    // 1. The plain hub through Ctrl+K.
    ASSERT_TRUE(shelllive::connectWithCtrlK(*app, QStringLiteral("kxfirst"), plainURL)) << plain.log();
    ASSERT_TRUE(oneWorkspace({plainKey}, plainKey, "one hub"));

    // 2. The TLS hub through a link: the connect window opens with its address, Return joins.
    app->shell->handOver({secureURL});
    HubConnectionWindow *connect = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (connect = connectWindow(*app)) && connect->isVisible(); }, 10000));
    auto *address = connect->findChild<QComboBox *>(QStringLiteral("hub.address.field"));
    auto *nickname = connect->findChild<QLineEdit *>(QStringLiteral("hub.nickname"));
    ASSERT_TRUE(address && address->lineEdit() && nickname);
    EXPECT_EQ(canonical(address->currentText()), secureKey);
    nickname->clear();
    QTest::keyClicks(nickname, QStringLiteral("kxsecond"));
    address->lineEdit()->setFocus();
    QTest::keyClick(address->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return hubs.store(secureKey) && hubs.store(secureKey)->isConnected(); }, 40000)) << secure.log();
    ASSERT_TRUE(oneWorkspace({plainKey, secureKey}, secureKey, "two hubs"));
    EXPECT_TRUE(hubs.store(secureKey)->tls().has_value());
    camera.take(window, QStringLiteral("two-hubs"));

    // 3. The third hub through Ctrl+K.
    window->activateWindow();
    ASSERT_TRUE(shelllive::connectWithCtrlK(*app, QStringLiteral("kxthird"), flakyURL)) << flaky.log();
    ASSERT_TRUE(waitUntil([&] { return hubs.store(flakyKey) && hubs.store(flakyKey)->isConnected(); }, 40000)) << flaky.log();
    ASSERT_TRUE(oneWorkspace({plainKey, secureKey, flakyKey}, flakyKey, "three hubs"));
    camera.take(window, QStringLiteral("three-hubs"));

    // A fourth through Ctrl+K: its row is in the list with the others, then it is closed with
    // its sidebar row's close button.
    window->activateWindow();
    ASSERT_TRUE(shelllive::connectWithCtrlK(*app, QStringLiteral("kxfourth"), fourthURL)) << fourth.log();
    ASSERT_TRUE(waitUntil([&] { return hubs.store(fourthKey) && hubs.store(fourthKey)->isConnected(); }, 40000)) << fourth.log();
    ASSERT_TRUE(oneWorkspace({plainKey, secureKey, flakyKey, fourthKey}, fourthKey, "four hubs"));
    ASSERT_TRUE(listShows({{plainKey, Status::connected},
                           {secureKey, Status::connected},
                           {flakyKey, Status::connected},
                           {fourthKey, Status::connected}},
                          "the list of four hubs"));
    camera.take(window, QStringLiteral("four-hubs-list"));
    ASSERT_TRUE(clickSidebar(window, WorkspaceSidebarItem::hub(fourthKey), true));
    ASSERT_TRUE(waitUntil([&] { return !hubs.store(fourthKey); }, 15000));
    ASSERT_TRUE(oneWorkspace({plainKey, secureKey, flakyKey}, std::nullopt, "the fourth hub closed"));

    // 4. Sections switched in the sidebar, then each hub's page picked in turn.
    for (const WorkspaceSection section : {WorkspaceSection::search, WorkspaceSection::downloads, WorkspaceSection::transfers,
                                           WorkspaceSection::finished, WorkspaceSection::messages}) {
        ASSERT_TRUE(clickSidebar(window, WorkspaceSidebarItem::section(section)));
        ASSERT_TRUE(waitUntil([&] { return tabs.section() == section; }, 5000));
        ASSERT_TRUE(oneWorkspace({plainKey, secureKey, flakyKey}, std::nullopt, "a section switch"));
    }
    for (const QString &key : {plainKey, secureKey, flakyKey}) {
        ASSERT_TRUE(clickSidebar(window, WorkspaceSidebarItem::hub(key)));
        ASSERT_TRUE(oneWorkspace({plainKey, secureKey, flakyKey}, key, "a hub picked"));
        EXPECT_TRUE(waitUntil([&] { return hubs.active() == hubs.store(key); }, 5000));
    }
    ASSERT_TRUE(listShows({{plainKey, Status::connected},
               {secureKey, Status::connected},
               {flakyKey, Status::connected}},
              "the list of three hubs"));
    camera.take(window, QStringLiteral("three-hubs-list"));

    // 5. The third hub goes down while its page is on screen: it waits for its retry.
    ASSERT_TRUE(clickSidebar(window, WorkspaceSidebarItem::hub(flakyKey)));
    ASSERT_TRUE(oneWorkspace({plainKey, secureKey, flakyKey}, flakyKey, "the third hub's page"));
    flaky.stop();
    ASSERT_TRUE(waitUntil([&] { return hubs.retries().contains(flakyKey); }, 30000));
    const HubRegistry::Retry planned = hubs.retries().value(flakyKey);
    ASSERT_TRUE(oneWorkspace({plainKey, secureKey}, std::nullopt, "the third hub down"));

    // Reconnect (Ctrl+R) while it is still down: the retry is made now and fails; the hub keeps
    // its plan and its row, with a reason that does not blame TLS.
    window->activateWindow();
    const qint64 attemptsBefore = qint64(app->made.size());
    QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return qint64(app->made.size()) > attemptsBefore; }, 10000)) << "no new attempt was made";
    ASSERT_TRUE(waitUntil([&] { return hubs.retries().contains(flakyKey) && !hubs.store(flakyKey); }, 30000));
    EXPECT_EQ(hubs.retries().value(flakyKey).attempt, planned.attempt);
    EXPECT_EQ(hubs.retries().value(flakyKey).due, planned.due);
    ASSERT_TRUE(listShows({{plainKey, Status::connected},
               {secureKey, Status::connected},
               {flakyKey, Status::retrying}},
              "the third hub reconnected while down"));
    const std::optional<FavoriteHubRow> waiting = listRow(window, flakyKey);
    ASSERT_TRUE(waiting);
    // The reason is the attempt's own: nobody took the connection.
    EXPECT_EQ(waiting->problem.value_or(QString()).toStdString(),
              HubError::unavailable(L10n::tr(ru("не удалось соединиться с выбранным хабом"))).errorDescription().toStdString());
    EXPECT_NE(waiting->problem.value_or(QString()).toStdString(), L10n::tr(HubTransportFailure::handshake().message()).toStdString());
    std::printf("the waiting hub's row: %s; %s\n", qPrintable(waiting->statusTitle()), qPrintable(waiting->statusHelp()));
    EXPECT_FALSE(waiting->statusHelp().contains(QStringLiteral("secure connection"))) << waiting->statusHelp().toStdString();
    ASSERT_TRUE(oneWorkspace({plainKey, secureKey}, std::nullopt, "the third hub still down"));
    camera.take(window, QStringLiteral("reconnect-while-down"));

    // Back up, and Reconnect again: joined at once, its row, its page.
    ASSERT_TRUE(flaky.resume());
    window->activateWindow();
    QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return hubs.store(flakyKey) && hubs.store(flakyKey)->isConnected(); }, 40000))
        << listRows(window).join(u'\n').toStdString() << flaky.log();
    EXPECT_FALSE(hubs.retries().contains(flakyKey));
    ASSERT_TRUE(listShows({{plainKey, Status::connected},
               {secureKey, Status::connected},
               {flakyKey, Status::connected}},
              "the third hub back"));
    ASSERT_TRUE(clickSidebar(window, WorkspaceSidebarItem::hub(flakyKey)));
    ASSERT_TRUE(oneWorkspace({plainKey, secureKey, flakyKey}, flakyKey, "the third hub reconnected"));
    camera.take(window, QStringLiteral("reconnected"));

    // 6. The plain hub closed with its sidebar row's close button: gone from the sidebar and
    // the list, the others as they were.
    ASSERT_TRUE(clickSidebar(window, WorkspaceSidebarItem::hub(plainKey), true));
    ASSERT_TRUE(waitUntil([&] { return !hubs.store(plainKey); }, 15000));
    ASSERT_TRUE(oneWorkspace({secureKey, flakyKey}, flakyKey, "the plain hub closed"));
    ASSERT_TRUE(listShows({{secureKey, Status::connected}, {flakyKey, Status::connected}}, "the plain hub closed"));
    camera.take(window, QStringLiteral("one-closed"));

    // A hub that is down, asked for through Ctrl+K (plain) and through a link (TLS, the same
    // closed port): the connect window closes, the hub has no row, and the hub list on screen
    // says why it was not joined, naming it; a refused TLS hub is not called a TLS failure.
    fourth.stop();
    const QString downTLSURL = QStringLiteral("adcs://127.0.0.1:") + QString::number(fourth.port());
    const QString notReached =
        HubError::unavailable(L10n::tr(ru("не удалось соединиться с выбранным хабом"))).errorDescription();
    const auto answered = [&](const QString &key, const char *step) -> bool {
        const auto line = [&]() -> QString {
            FavoriteHubListView *list = hubList(window);
            auto *error = list ? list->findChild<QLabel *>(QStringLiteral("error"), Qt::FindDirectChildrenOnly) : nullptr;
            return error && error->isVisible() ? error->text() : QString();
        };
        const QString expected = key + QStringLiteral(": ") + notReached;
        const bool held = waitUntil([&] { return line() == expected; }, 30000);
        EXPECT_TRUE(held) << step << ": the hub list's line says \"" << line().toStdString() << "\"\n"
                          << listRows(window).join(u'\n').toStdString();
        EXPECT_FALSE(line().contains(QStringLiteral("secure connection"))) << line().toStdString();
        EXPECT_FALSE(listRow(window, key)) << listRows(window).join(u'\n').toStdString();
        return held;
    };
    window->activateWindow();
    shelllive::connectWithCtrlK(*app, QStringLiteral("kxdown"), fourthURL);
    ASSERT_TRUE(answered(fourthKey, "a down hub through Ctrl+K"));
    ASSERT_TRUE(oneWorkspace({secureKey, flakyKey}, std::nullopt, "a down hub asked for"));
    camera.take(window, QStringLiteral("down-hub-asked"));
    app->shell->handOver({downTLSURL});
    ASSERT_TRUE(waitUntil([&] { return (connect = connectWindow(*app)) && connect->isVisible(); }, 10000));
    address = connect->findChild<QComboBox *>(QStringLiteral("hub.address.field"));
    ASSERT_TRUE(address && address->lineEdit());
    address->lineEdit()->setFocus();
    QTest::keyClick(address->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(answered(canonical(downTLSURL), "a down TLS hub through a link"));
    ASSERT_TRUE(oneWorkspace({secureKey, flakyKey}, std::nullopt, "a down TLS hub asked for"));

    // 7. Both left as favourites joined at launch; a new start joins them by itself.
    for (const auto &[url, nick] : {std::pair{secureKey, QStringLiteral("kxsecond")}, std::pair{flakyKey, QStringLiteral("kxthird")}}) {
        HubFavorite favorite;
        favorite.address = url;
        favorite.nickname = nick;
        favorite.encoding = QStringLiteral("utf8");
        favorite.autoConnect = true;
        ASSERT_TRUE(hubs.favorites().add({favorite}).ok());
    }
    hubs.setAutoConnect(true);
    ASSERT_TRUE(app->quit(15000));
    app->close();
    app.reset();

    app = std::make_unique<shelllive::LiveApp>(shelllive::hubHelper(), shelllive::LiveSetup{settings, false});
    window = app->window();
    ASSERT_TRUE(window && QTest::qWaitForWindowExposed(window));
    HubRegistry &again = app->root->hubs();
    const auto bothJoined = [&] {
        return again.store(secureKey) && again.store(secureKey)->isConnected() && again.store(flakyKey) &&
               again.store(flakyKey)->isConnected();
    };
    // The launch waits while an EiskaltDC++ of this user runs (the hubs would see a clone), and
    // other programs on this machine may run one: the user then joins both from the hub list.
    const auto held = [&] {
        return again.autoConnectProgress() && again.autoConnectProgress()->waitingFor && LegacyImportCommand::legacyIsRunning();
    };
    ASSERT_TRUE(waitUntil([&] { return bothJoined() || held(); }, 60000)) << listRows(window).join(u'\n').toStdString();
    ASSERT_TRUE(clickSidebar(window, WorkspaceSidebarItem::section(WorkspaceSection::hubs)));
    std::printf("the favourites were joined %s\n", bothJoined() ? "at launch" : "from the hub list (EiskaltDC++ held the launch)");
    if (!bothJoined()) {
        ASSERT_TRUE(waitUntil([&] { return hubList(window) && hubList(window)->rows().size() == 2; }, 15000));
        QMenu menu;
        hubList(window)->fillMenu(menu, {secureKey, flakyKey});
        auto *connectItem = menu.findChild<QAction *>(QStringLiteral("connect"));
        ASSERT_TRUE(connectItem && connectItem->isEnabled());
        connectItem->trigger();
        ASSERT_TRUE(waitUntil(bothJoined, 40000)) << listRows(window).join(u'\n').toStdString();
    }
    QStringList launched{secureKey, flakyKey};
    launched.sort();
    const auto relaunched = [&] {
        const Shown now = shown(window);
        return now.workspaces == 1 && now.sidebars == 1 && now.sidebarHubs == launched;
    };
    EXPECT_TRUE(waitUntil(relaunched, 15000)) << describe(shown(window));
    ASSERT_TRUE(waitUntil([&] { return hubList(window) && hubList(window)->rows().size() == 2; }, 15000))
        << listRows(window).join(u'\n').toStdString();
    EXPECT_FALSE(listRows(window).join(u'\n').contains(QStringLiteral("not shown"))) << listRows(window).join(u'\n').toStdString();
    camera.take(window, QStringLiteral("launch-favourites"));
    ASSERT_TRUE(app->quit(15000));
    app->close();

    plain.stop();
    secure.stop();
    flaky.stop();
    fourth.stop();
}
