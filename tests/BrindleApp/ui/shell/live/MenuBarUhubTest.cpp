// The menu bar of the application as the executable makes it, walked as a user does: the "Хаб"
// menu follows the hub of the main window in front (and its section), Ctrl+Shift+R brings back a
// hub whose uhub went away and came back, and Ctrl+T hides the bottom transfers pane for good.
#include "AppLocalization/LanguagePreference.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubs/RealHubSessions.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/app/GripSplitter.h"
#include "BrindleApp/ui/hubs/HubConnectionWindow.h"
#include "BrindleApp/ui/main/WorkspaceBrowserTab.h"
#include "BrindleApp/ui/settings/SettingsWindow.h"
#include "BrindleApp/ui/shell/ActiveHub.h"
#include "BrindleApp/ui/shell/ApplicationMenus.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "BrindleApp/ui/shell/ShellApplication.h"
#include "BrindleApp/ui/shell/WindowManager.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/SyncWait.h"
#include "support/TestEnv.h"
#include "tests/BrindleApp/ui/shell/live/ConnectWindowTyping.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include "AppLocalization/L10n.h"
#include <QLineEdit>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QMenu *topMenu(QMenuBar *bar, const QString &title)
{
    for (QAction *item : bar->actions())
        if (item->menu() && item->menu()->title() == title)
            return item->menu();
    return nullptr;
}

QStringList titles(QMenu *menu)
{
    QStringList out;
    for (QAction *item : menu->actions())
        if (item->isVisible())
            out << (item->isSeparator() ? QStringLiteral("—") : item->text());
    return out;
}

// The items of the hub menu as a user sees them when it opens: title and whether it can be chosen.
QList<std::pair<QString, bool>> opened(QMenu *hub)
{
    emit hub->aboutToShow();
    QList<std::pair<QString, bool>> out;
    for (QAction *item : hub->actions())
        if (item->isVisible() && !item->isSeparator())
            out.append({item->text(), item->isEnabled()});
    return out;
}

// Everything of the main window a language switch must reach: its title, the menu bar's menus
// and items (submenus included), and every table header's titles.
QStringList shownTexts(MainWindow *window)
{
    QStringList out{window->windowTitle()};
    std::function<void(QMenu *)> walk = [&](QMenu *menu) {
        out << menu->title();
        for (QAction *item : menu->actions()) {
            if (item->isSeparator())
                continue;
            if (item->menu())
                walk(item->menu());
            else
                out << item->text();
        }
    };
    for (QAction *top : window->menuBar()->actions())
        if (top->menu())
            walk(top->menu());
    for (QHeaderView *header : window->findChildren<QHeaderView *>()) {
        if (!header->model() || header->orientation() != Qt::Horizontal)
            continue;
        for (int c = 0; c < header->model()->columnCount(); ++c)
            out << header->model()->headerData(c, Qt::Horizontal).toString();
    }
    return out;
}

bool hasCyrillic(const QString &text)
{
    for (QChar c : text)
        if (c.script() == QChar::Script_Cyrillic)
            return true;
    return false;
}

bool activate(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
    return syncwait::waitUntil([window] { return QApplication::activeWindow() == window; }, 5000);
}

} // namespace

TEST(MenuBarUhubTest, TheHubMenuFollowsTheWindowInFrontAndCtrlShiftRBringsBackAStoppedHub)
{
    if (!hubtest::UhubProcess::available())
        GTEST_SKIP() << "uhub is not installed";
    if (SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready)
        GTEST_SKIP() << "the sandbox launcher does not work here";
    LanguageSelection::shared().select(AppLanguage::russian);

    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);

    shelllive::LiveApp app(shelllive::hubHelper());
    ShellApplication &shell = *app.shell;
    HubRegistry &hubs = app.root->hubs();
    MainWindow *main = shell.mainWindow();
    ASSERT_TRUE(main);
    ASSERT_TRUE(activate(main));
    QMenuBar *bar = main->menuBar();
    QStringList bars;
    for (QAction *item : bar->actions())
        bars << item->text();
    EXPECT_EQ(bars, (QStringList{QStringLiteral("Файл"), QStringLiteral("Вид"), QStringLiteral("Поиск"), QStringLiteral("Хаб"),
                                 QStringLiteral("Диагностика"), QStringLiteral("Справка")}));
    QMenu *hubMenu = topMenu(bar, QStringLiteral("Хаб"));
    ASSERT_TRUE(hubMenu);
    EXPECT_EQ(titles(hubMenu), (QStringList{QStringLiteral("Подключиться к хабу…"), QStringLiteral("Отключиться"),
                                            QStringLiteral("Переподключиться"), QStringLiteral("Переподключить отключённые (0)"),
                                            QStringLiteral("Подключить отмеченные хабы (0)"), QStringLiteral("—"),
                                            QStringLiteral("Новое личное сообщение…"), QStringLiteral("Команды хаба"),
                                            QStringLiteral("—"), QStringLiteral("Режим подключения…")}));
    QMenu *view = topMenu(bar, QStringLiteral("Вид"));
    ASSERT_TRUE(view);
    const QStringList viewItems = titles(view);
    const qsizetype sidebar = viewItems.indexOf(QStringLiteral("Скрыть боковое меню"));
    ASSERT_GE(sidebar, 0) << viewItems.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(viewItems.value(sidebar + 1), QStringLiteral("Передачи внизу окна"));

    // No hub yet: only connecting and the connection mode can be chosen.
    const QList<std::pair<QString, bool>> idle = opened(hubMenu);
    for (const auto &[title, enabled] : idle) {
        EXPECT_EQ(enabled, title == QStringLiteral("Подключиться к хабу…") || title == QStringLiteral("Режим подключения…"))
            << title.toStdString();
    }

    // "Режим подключения…" opens the settings on the connection tab.
    shell.menus().action(QStringLiteral("hub.connectionMode"))->trigger();
    EXPECT_EQ(app.defaults.value(QStringLiteral("settings.pane")).toString(), QStringLiteral("connection"));
    QPointer<QWidget> settings = shell.windows().window(QStringLiteral("settings"));
    ASSERT_TRUE(qobject_cast<SettingsWindow *>(settings));
    // With the settings in front there is no hub window to act on, nor to connect from.
    ASSERT_TRUE(activate(settings));
    for (const auto &[title, enabled] : opened(hubMenu)) {
        if (title != QStringLiteral("Режим подключения…")) {
            EXPECT_FALSE(enabled) << title.toStdString();
        }
    }
    settings->close();
    ASSERT_TRUE(activate(main));

    // Connected from the hub menu's first item, as a user does.
    hubMenu->actions().front()->trigger();
    QPointer<QWidget> connectWindow = shell.windows().window(QStringLiteral("connect-hub"));
    ASSERT_TRUE(connectWindow);
    auto *form = qobject_cast<HubConnectionWindow *>(qobject_cast<ActiveHub *>(connectWindow)->content());
    ASSERT_TRUE(form);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(connectWindow));
    ASSERT_TRUE(shelllive::typeAndConnect(*form, QStringLiteral("kxmenu"), url, hubs)) << hub.log();
    HubBrowserStore *store = hubs.connectedStores().front();
    const QString address = store->activeAddress()->canonicalURL();
    // Only favourites are reconnected by Ctrl+Shift+R: the hub is kept as one, as a user does.
    if (!hubs.favorites().hub(address)) {
        HubFavorite favorite;
        favorite.address = address;
        favorite.nickname = QStringLiteral("kxmenu");
        favorite.name = QStringLiteral("Test Hub");
        favorite.encoding = QStringLiteral("utf8");
        const auto added = hubs.favorites().add({favorite});
        ASSERT_TRUE(added.ok()) << added.error().toStdString();
    }
    ASSERT_TRUE(hubs.favorites().hub(address));
    EXPECT_TRUE(syncwait::waitUntil([&connectWindow] { return connectWindow.isNull(); }, 5000));
    main = shell.mainWindow();
    ASSERT_TRUE(activate(main));
    app.root->tabs().navigate(WorkspaceSection::hubs);
    const QString hubTitle = store->title();
    ASSERT_TRUE(syncwait::waitUntil(
        [&] {
            const auto items = opened(hubMenu);
            return items.contains({QStringLiteral("Отключиться от «%1»").arg(hubTitle), true}) &&
                   items.contains({QStringLiteral("Переподключиться"), true}) &&
                   items.contains({QStringLiteral("Новое личное сообщение…"), true});
        },
        10000));

    // The downloads section has no hub to act on, even with one connected.
    app.root->tabs().navigate(WorkspaceSection::downloads);
    ASSERT_TRUE(syncwait::waitUntil(
        [&] {
            const auto items = opened(hubMenu);
            // The item still names the window's hub while it has a session.
            return items.contains({QStringLiteral("Отключиться от «%1»").arg(hubTitle), false}) &&
                   items.contains({QStringLiteral("Переподключиться"), false}) &&
                   items.contains({QStringLiteral("Новое личное сообщение…"), false});
        },
        10000));
    app.root->tabs().navigate(WorkspaceSection::hubs);

    // The hub goes away: it waits for a retry a minute off, and the menu offers to reconnect it.
    hub.stop();
    ASSERT_TRUE(syncwait::waitUntil([&] { return hubs.retries().contains(address); }, 30000));
    ASSERT_TRUE(syncwait::waitUntil(
        [&] { return opened(hubMenu).contains({QStringLiteral("Переподключить отключённые (1)"), true}); }, 10000));
    ASSERT_TRUE(hub.resume());
    ASSERT_TRUE(activate(main));
    QTest::keyClick(main, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(syncwait::waitUntil(
        [&] {
            for (HubBrowserStore *s : hubs.connectedStores())
                if (s->isConnected() && s->activeAddress() && s->activeAddress()->canonicalURL() == address)
                    return true;
            return false;
        },
        40000))
        << hub.log();
    EXPECT_FALSE(hubs.retries().contains(address));
    EXPECT_TRUE(syncwait::waitUntil(
        [&] { return opened(hubMenu).contains({QStringLiteral("Переподключить отключённые (0)"), false}); }, 10000));

    // The language chosen in the settings window reaches the main window's menus, title and
    // headers at once, and so does the way back.
    app.root->tabs().navigate(WorkspaceSection::users);
    QCoreApplication::processEvents();
    const QStringList russian = shownTexts(main);
    const auto choose = [&](LanguagePreference preference, AppLanguage shown) {
        app.defaults.set(QStringLiteral("settings.pane"), QStringLiteral("general"));
        shell.menus().action(QStringLiteral("settings"))->trigger();
        QPointer<QWidget> window = shell.windows().window(QStringLiteral("settings"));
        auto *picker = window ? window->findChild<QComboBox *>(QStringLiteral("settings.language")) : nullptr;
        if (!picker)
            return false;
        picker->setCurrentIndex(picker->findData(int(preference)));
        emit picker->activated(picker->currentIndex());
        const bool switched = syncwait::waitUntil([shown] { return L10n::language() == shown; }, 5000);
        window->close();
        QCoreApplication::processEvents();
        return switched && activate(main);
    };
    ASSERT_TRUE(choose(LanguagePreference::english, AppLanguage::english));
    QStringList russianLeft;
    ASSERT_TRUE(syncwait::waitUntil(
        [&] {
            russianLeft.clear();
            for (const QString &text : shownTexts(main))
                if (hasCyrillic(text))
                    russianLeft << text;
            return russianLeft.isEmpty();
        },
        5000))
        << russianLeft.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(topMenu(main->menuBar(), QStringLiteral("Hub")), hubMenu);
    ASSERT_TRUE(choose(LanguagePreference::russian, AppLanguage::russian));
    // Every text shown is again one shown in Russian before (tables of sections not visited since
    // the switch are made when they are next shown).
    QStringList notRussian;
    EXPECT_TRUE(syncwait::waitUntil(
        [&] {
            notRussian.clear();
            for (const QString &text : shownTexts(main))
                if (!russian.contains(text))
                    notRussian << text;
            return notRussian.isEmpty();
        },
        5000))
        << notRussian.join(QLatin1Char('|')).toStdString();

    app.shell.reset();
    app.root.reset();
    hub.stop();
    hubtest::removeHelperProfiles(app.made);
}

TEST(MenuBarUhubTest, CtrlTHidesTheBottomTransfersPaneAndTheChoiceSurvivesARestart_AndTheQueueCommandsWork)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    QTemporaryDir config;
    bool paneShown = true;
    for (int run = 0; run < 2; ++run) {
        UserDefaults defaults(config.path());
        auto root = std::make_unique<KestrixDCApp>(defaults, KestrixDCApp::Options{});
        auto shell = std::make_unique<ShellApplication>(*root);
        shell->start({});
        MainWindow *main = shell->mainWindow();
        ASSERT_TRUE(main);
        ASSERT_TRUE(activate(main));
        QAction *pane = shell->menus().action(QStringLiteral("transfersPane"));
        ASSERT_TRUE(pane);
        WorkspaceBrowserTab *content = main->content();
        ASSERT_TRUE(content);
        ASSERT_TRUE(syncwait::waitUntil([&] { return content->transfersPane()->isVisible() == paneShown; }, 5000)) << "run " << run;
        EXPECT_EQ(pane->isChecked(), paneShown);
        if (run == 0) {
            QTest::keyClick(main, Qt::Key_T, Qt::ControlModifier);
            EXPECT_TRUE(syncwait::waitUntil([&] { return !main->content()->transfersPane()->isVisible(); }, 5000));
            EXPECT_FALSE(pane->isChecked());
            EXPECT_EQ(defaults.value(QStringLiteral("workspace.showsTransfersPane")), QVariant(false));
            paneShown = false;

            // "Сортировать папки очереди" sits in the View menu after the sidebar's switches; the
            // order chosen there is the one the downloads section reads.
            QMenu *view = topMenu(main->menuBar(), QStringLiteral("Вид"));
            ASSERT_TRUE(view);
            QMenu *order = view->findChild<QMenu *>(QStringLiteral("menu.queueFolderOrder"));
            ASSERT_TRUE(order);
            EXPECT_TRUE(view->actions().contains(order->menuAction()));
            EXPECT_EQ(order->title(), QStringLiteral("Сортировать папки очереди"));
            emit order->aboutToShow();
            QStringList marked;
            for (QAction *item : order->actions())
                if (item->isChecked())
                    marked << item->text();
            EXPECT_EQ(marked, QStringList{QStringLiteral("По имени")});
            for (QAction *item : order->actions())
                if (item->text() == QStringLiteral("По размеру"))
                    item->trigger();
            EXPECT_EQ(defaults.value(QStringLiteral("queue.folderOrder.v1")).toString(), QStringLiteral("size"));

            // "Поиск ▸ Найти…" (Ctrl+F) works for the main window in front: the downloads
            // section's search field takes the focus.
            QMenu *search = topMenu(main->menuBar(), QStringLiteral("Поиск"));
            ASSERT_TRUE(search);
            ASSERT_EQ(search->actions().size(), 1);
            QAction *find = search->actions().front();
            EXPECT_EQ(find->text(), QStringLiteral("Найти…"));
            root->tabs().navigate(WorkspaceSection::downloads);
            emit search->aboutToShow();
            EXPECT_TRUE(find->isEnabled());
            QTest::keyClick(main, Qt::Key_F, Qt::ControlModifier);
            EXPECT_TRUE(syncwait::waitUntil([&] { return main->content()->searchField()->hasFocus(); }, 5000));
            EXPECT_EQ(root->tabs().section(), WorkspaceSection::downloads);
            // With the settings in front there is no window to search in.
            shell->menus().action(QStringLiteral("settings"))->trigger();
            QWidget *settings = shell->windows().window(QStringLiteral("settings"));
            ASSERT_TRUE(settings && activate(settings));
            emit search->aboutToShow();
            EXPECT_FALSE(find->isEnabled());
            settings->close();

            // Ctrl+Shift+O opens the list picker in every section, the file lists' own included.
            ASSERT_TRUE(activate(main));
            root->tabs().navigate(WorkspaceSection::fileLists);
            QCoreApplication::processEvents();
            QTest::keyClick(main, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
            QFileDialog *picker = nullptr;
            EXPECT_TRUE(syncwait::waitUntil(
                [&] {
                    picker = main->findChild<QFileDialog *>();
                    return picker && picker->isVisible();
                },
                5000));
            if (picker)
                picker->reject();

            // The main window's dividers carry their grip and say what dragging does.
            auto *split = main->content()->findChild<GripSplitter *>();
            ASSERT_TRUE(split);
            auto *divider = qobject_cast<GripSplitterHandle *>(split->handle(1));
            ASSERT_TRUE(divider);
            EXPECT_TRUE(divider->showsGrip());
        }
        shell.reset();
        root.reset();
    }
}
