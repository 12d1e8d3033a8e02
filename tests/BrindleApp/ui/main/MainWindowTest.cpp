// The main window over real stores (a hub registry without connections, the queue, history,
// share and upload server of a fresh profile): shortcuts, reopening, drops, folds, the bottom
// pane, and screenshots of every section.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/ui/app/GripSplitter.h"
#include "BrindleApp/ui/app/PlaceholderView.h"
#include "BrindleApp/ui/app/TableColumns.h"
#include "BrindleApp/ui/filelists/WorkspaceFileListDetail.h"
#include "BrindleApp/ui/queue/DownloadQueueView.h"
#include "BrindleApp/ui/main/HubRegistryBrowserRoot.h"
#include "BrindleApp/ui/main/HubStatusViews.h"
#include "BrindleApp/ui/main/WorkspaceBrowserTab.h"
#include "BrindleApp/ui/main/WorkspaceCommands.h"
#include "BrindleApp/ui/main/WorkspaceSidebarView.h"
#include "BrindleApp/ui/main/WindowProbes.h"
#include "BrindleApp/ui/hubs/FavoriteHubListView.h"
#include "BrindleApp/ui/hubs/PublicHubListView.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "BrindleApp/ui/workspace/WorkspaceInsetSegmentedControl.h"
#include "BrindleApp/remotelists/SavedFileListStore.h"
#include "BrindleApp/workspace/WorkspaceFileListPresentation.h"
#include "BrindleApp/ui/shell/ShellApplication.h"
#include "BrindleApp/ui/shell/WindowManager.h"
#include "BrindleApp/ui/queue/QueuePeopleSectionView.h"
#include "BrindleApp/ui/sharing/SharingSectionView.h"
#include "BrindleApp/ui/transfers/FinishedSectionView.h"
#include "BrindleApp/ui/transfers/TransfersSectionView.h"
#include "BrindleApp/hubdirectory/HubPasswordStore.h"
#include "BrindleApp/hubs/FakeHubSession.h"
#include "BrindleApp/ui/hubs/HubPasswordSheet.h"
#include "MainWindowRig.h"
#include "tests/BrindleApp/ui/app/TrailingMarkShown.h"

#include <QAccessible>
#include <QAction>
#include <QToolButton>
#include <QCheckBox>
#include <QCompleter>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QTemporaryDir>
#include <QToolTip>
#include <QHelpEvent>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <gtest/gtest.h>

// Google Test finds this printer by argument-dependent lookup in the namespace of QString, the
// global one. Moved into the unnamed namespace below it would no longer be found, and a failed
// comparison would print the string's elements instead of readable UTF-8 text.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {
using namespace mainwindowtest;
using S = WorkspaceSection;

// A main window over the profile as the application makes it, shown and active.
struct ShownWindow : AppWindow {
    // The base class has built the menus and the window by the time this body runs, so activate()
    // shows a finished window and turns the event loop three times. The window works on pointers
    // into the profile, so a test declares the Profile first and lets it be destroyed last.
    explicit ShownWindow(Profile &p) : AppWindow(p) { activate(window); }
};

// The selected language belongs to a shared object and outlives a single test. There is no
// TearDown, so a test that ends in English, or stops early at a failed ASSERT, is put right by the
// next test's SetUp.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests compare against literal Russian titles, so the language has to be chosen
        // before a test body builds its first window.
        LanguageSelection::shared().select(AppLanguage::russian);
        useIconTheme();
    }
};
}

TEST_F(MainWindowTest, SectionShortcutsSwitchTheSectionAndTheTitle)
{
    // Declared before the window so that it is destroyed after it. Its destructor also waits for
    // the hub registry to shut down, which must not happen under a window still showing those
    // stores.
    Profile p;
    ShownWindow shown(p);
    MainWindow &window = shown.window;
    const QList<S> &sections = WorkspaceSections::allCases();
    // Ctrl+1 … Ctrl+9 and Ctrl+0: the tenth section gets the zero.
    const Qt::Key digits[] = {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5,
                              Qt::Key_6, Qt::Key_7, Qt::Key_8, Qt::Key_9, Qt::Key_0};
    // The index pairs the key with the list position: i = 9 presses Ctrl+0 and expects
    // sections[9], i = 0 presses Ctrl+1 and expects sections[0]. The list therefore needs at least
    // ten entries, and its order is part of what is checked.
    for (int i = 9; i >= 0; --i) {
        QTest::keyClick(&window, digits[i], Qt::ControlModifier);
        settle();
        EXPECT_EQ(p.tabs().section(), sections[i]) << i;
        EXPECT_EQ(window.windowTitle(), WorkspaceSections::title(sections[i]));
    }
    // The loop compares positions only and would still pass if list and shortcuts were reordered
    // together. This line ties the zero key to one named section.
    EXPECT_EQ(shown.commands.sectionAction(S::sharing)->shortcut(), QKeySequence(QStringLiteral("Ctrl+0")));
    // The sidebar shows the same selection, and choosing there switches the title too.
    WorkspaceSidebarView *sidebar = window.content()->sidebar();
    // Changing the tree's current item takes the path from the sidebar to the tabs, the reverse of
    // the shortcuts above, and the title has to follow from there too.
    sidebar->setCurrentItem(sidebar->treeItem(WorkspaceSidebarItem::section(S::finished)));
    settle();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Завершённые"));

    // F9 hides and shows the sidebar; the View menu's item says what it will do.
    QAction *toggle = shown.commands.action(QStringLiteral("sidebar"));
    QTest::keyClick(&window, Qt::Key_F9);
    settle();
    EXPECT_FALSE(window.sidebarShown());
    // The item's wording is read after an explicit refresh(), which brings the commands in line
    // with the window in front. The sidebar is hidden now, so the text has to offer to show it.
    shown.commands.refresh();
    EXPECT_EQ(toggle->text(), QStringLiteral("Показать боковое меню"));
    QTest::keyClick(&window, Qt::Key_F9);
    settle();
    EXPECT_TRUE(window.sidebarShown());
    EXPECT_TRUE(shown.commands.action(QStringLiteral("fullScreen"))->isEnabled());
}

TEST_F(MainWindowTest, AClosedMainWindowReopensOnTheSectionChosenInAnotherWindow)
{
    Profile p;
    std::unique_ptr<MainWindow> window;
    int opened = 0;
    // This one function opens windows both for the test and for the commands, so `opened` counts
    // the two together: the direct call below makes it 1, and a 2 later can come only from the
    // commands. On a second call the new window is constructed before the assignment destroys the
    // closed one.
    auto open = [&] {
        ++opened;
        window = std::make_unique<MainWindow>(p.tabs(), nullptr);
        window->setServices(p.services());
        activate(*window);
    };
    // The lambda captures by reference, so a window opened through the commands lands in the same
    // `window` and raises the same counter, even if the commands keep a copy of the lambda.
    WorkspaceCommands commands(p.tabs(), open);
    open();
    QAction *openList = commands.action(QStringLiteral("openFileList"));
    EXPECT_TRUE(openList->isEnabled());

    // The settings window in front: no main window offers its file and view actions.
    QDialog settings;
    settings.setObjectName(QStringLiteral("settings"));
    activate(settings);
    // The enabled state depends on which window is active, so it is worked out again after the
    // dialog has come to the front. The main window is still open at this point, which shows that
    // being open is not enough.
    commands.refresh();
    EXPECT_FALSE(openList->isEnabled());
    EXPECT_FALSE(commands.action(QStringLiteral("sidebar"))->isEnabled());
    // Disabled items still need a wording. With no main window in front they read as for a window
    // with its sidebar shown and not in full screen.
    EXPECT_EQ(commands.action(QStringLiteral("sidebar"))->text(), QStringLiteral("Скрыть боковое меню"));
    EXPECT_EQ(commands.action(QStringLiteral("fullScreen"))->text(), QStringLiteral("Перейти в полноэкранный режим"));

    // Ctrl+6 there, with the main window open: the section changes and no new window is made.
    QTest::keyClick(&settings, Qt::Key_6, Qt::ControlModifier);
    settle();
    EXPECT_EQ(p.tabs().section(), S::downloads);
    EXPECT_EQ(opened, 1);

    window->close();
    settle();
    // `window` still owns the closed object here, so it is the closing, not the destruction, that
    // has to unregister it from the tabs. If the pointer stayed set, the next shortcut would find
    // a window and open none.
    EXPECT_EQ(p.tabs().browserWindow(), nullptr);
    // The earlier Ctrl+6 left the tabs on downloads. Without moving away first, the checks for
    // downloads below would hold even if the second key press changed nothing.
    p.tabs().setSection(S::hubs);
    // With the main window closed, the dialog is made active again so that the key press has an
    // active window to arrive in.
    activate(settings);
    QTest::keyClick(&settings, Qt::Key_6, Qt::ControlModifier);
    settle();
    EXPECT_EQ(opened, 2);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(p.tabs().section(), S::downloads);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Загрузки"));
    activate(*window);
    commands.refresh();
    EXPECT_TRUE(openList->isEnabled());
}

TEST_F(MainWindowTest, TheApplicationKeepsRunningWithNoWindowAndASecondStartBringsItBack)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    KestrixDCApp root(defaults);
    ShellApplication shell(root);
    // The empty argument means a start without links, the same as the second start further down.
    shell.start({});
    MainWindow *first = shell.mainWindow();
    ASSERT_TRUE(first);
    first->close();
    settle();
    // Qt's default is to quit when the last window closes. It has to be off here, or closing the
    // main window would end the application before a second start could reach it.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    // Started again without links: the main window is there again.
    shell.handOver({});
    settle();
    // The window is asked for again instead of reusing `first`, since that pointer refers to the
    // window closed above and says nothing about what is open now.
    ASSERT_TRUE(shell.mainWindow());
    EXPECT_TRUE(shell.mainWindow()->isVisible());
    // The windows are closed while the shell and the stores they show still exist; both are locals
    // that go away at the end of the test.
    shell.windows().closeAll();
}

TEST_F(MainWindowTest, AnEmptySectionShowsTheWorkspacePlaceholderWithItsTitle)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    KestrixDCApp root(defaults);
    ShellApplication shell(root);
    shell.start({});
    MainWindow *window = shell.mainWindow();
    ASSERT_TRUE(window);
    // No hub connected: the messages section has no conversation, and nobody to write to yet.
    root.tabs().setSection(S::messages);
    settle();
    // The search is limited to the current pane because placeholders of different sections share
    // this object name; a search over the whole window could return another section's.
    auto *messages = window->content()->currentPane()->findChild<PlaceholderView *>(QStringLiteral("workspace.placeholder"));
    ASSERT_TRUE(messages);
    EXPECT_TRUE(messages->isVisible());
    auto *title = messages->findChild<QLabel *>(QStringLiteral("workspace.placeholder.title"));
    ASSERT_TRUE(title);
    EXPECT_TRUE(title->isVisible());
    EXPECT_EQ(title->text(), QStringLiteral("Личных сообщений нет"));
    // The colour is checked as a palette role, not as a fixed value, so the check holds under
    // whatever colours the running style has.
    EXPECT_EQ(title->foregroundRole(), QPalette::PlaceholderText);
    auto *begin = messages->findChild<QPushButton *>(QStringLiteral("messages.begin"));
    ASSERT_TRUE(begin);
    EXPECT_TRUE(begin->isVisible());
    // The button is visible but disabled: starting a conversation needs a connected hub, and this
    // fresh profile has none.
    EXPECT_FALSE(begin->isEnabled());
    shell.windows().closeAll();
}

TEST_F(MainWindowTest, ASectionWithoutItsStoreSaysSoInTheWorkspacePlaceholder)
{
    Profile p;
    MainWindow window(p.tabs(), nullptr);
    WorkspaceServices services = p.services();
    // `services` is a copy, so clearing the pointer here takes the queue from this window alone.
    // The profile and its other users keep theirs.
    services.downloads = nullptr;
    window.setServices(services);
    activate(window);
    p.tabs().setSection(S::downloads);
    settle();
    auto *view = window.content()->currentPane();
    ASSERT_TRUE(view);
    // Here the pane itself is the placeholder, so its own name is compared. In the messages
    // section it sits inside the pane and has to be found with findChild, which looks at
    // descendants and not at the object it is called on.
    EXPECT_EQ(view->objectName(), QStringLiteral("workspace.placeholder"));
    auto *placeholder = qobject_cast<PlaceholderView *>(view);
    ASSERT_TRUE(placeholder);
    EXPECT_TRUE(placeholder->isVisible());
    // The text names the reason, an unavailable queue, where a section that merely lacks its view
    // would show its plain title.
    EXPECT_EQ(placeholder->title(), QStringLiteral("Очередь недоступна"));
}

TEST_F(MainWindowTest, DroppedFilesOpenOnlyStoredLists)
{
    QTemporaryDir files;
    QDir(files.path()).mkpath(QStringLiteral("folder.xml"));
    // Each file gets the same valid, uncompressed listing whatever its name, so a file can be
    // accepted or rejected only by name and kind. QFile closes and flushes when the lambda
    // returns, before anything reads the file. EXPECT is used because ASSERT returns nothing and
    // would not compile in a lambda that returns a value.
    auto file = [&](const QString &name) {
        QFile f(files.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\"?><FileListing Version=\"1\" Generator=\"t\" Base=\"/\"></FileListing>");
        return QUrl::fromLocalFile(files.filePath(name));
    };
    const QUrl upper = file(QStringLiteral("LIST.XML.BZ2"));
    const QUrl plain = file(QStringLiteral("other.xml"));
    const QUrl bz2 = file(QStringLiteral("list.bz2"));
    const QUrl gz = file(QStringLiteral("list.xml.gz"));
    const QUrl folder = QUrl::fromLocalFile(files.filePath(QStringLiteral("folder.xml")));
    const QUrl web(QStringLiteral("https://example.org/list.xml"));
    // From six URLs two remain. LIST.XML.BZ2 passes despite its capitals and other.xml passes as
    // plain XML; list.bz2 lacks the .xml part, list.xml.gz has the wrong compression, folder.xml
    // is a directory and the web address is not a local file. The accepted ones keep their input
    // order, upper before plain.
    EXPECT_EQ(WorkspaceBrowserTab::listFiles({bz2, upper, gz, folder, web, plain}), (QList<QUrl>{upper, plain}));
    EXPECT_TRUE(WorkspaceBrowserTab::listFiles({bz2, gz, folder}).isEmpty());

    Profile p;
    MainWindow window(p.tabs(), nullptr);
    window.setServices(p.services());
    // Before the content is in a shown window nothing is opened.
    EXPECT_FALSE(window.content()->dropLists({upper}));
    EXPECT_TRUE(p.tabs().fileLists().isEmpty());
    activate(window);
    // A drop with no usable file reports false and leaves the tabs as they were. One usable file
    // among others is enough for true, as the next drop shows.
    EXPECT_FALSE(window.content()->dropLists({bz2, gz}));
    EXPECT_TRUE(p.tabs().fileLists().isEmpty());
    EXPECT_TRUE(window.content()->dropLists({upper, bz2, plain}));
    ASSERT_EQ(p.tabs().fileLists().size(), 2);
    EXPECT_EQ(p.tabs().section(), S::fileLists);
    EXPECT_EQ(p.tabs().selectedList(), p.tabs().fileLists()[1].id); // the last one is selected
    // The same file again keeps its entry.
    EXPECT_TRUE(window.content()->dropLists({upper}));
    EXPECT_EQ(p.tabs().fileLists().size(), 2);
    // The repeated file is entry 0, so the count stays at 2 while the selection moves from entry 1
    // back to entry 0. Dropping a known file thus acts as selecting it.
    EXPECT_EQ(p.tabs().selectedList(), p.tabs().fileLists()[0].id);
    settle();
    // The sidebar rebuilds from a timer, so the new row can be looked up only after the event loop
    // has turned.
    EXPECT_TRUE(window.content()->sidebar()->treeItem(WorkspaceSidebarItem::list(p.tabs().fileLists()[0].id)));
}

TEST_F(MainWindowTest, FileListRowsShowTheirStateAndClose)
{
    QTemporaryDir files;
    auto write = [&](const QString &name, const QByteArray &content) {
        QFile f(files.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return QUrl::fromLocalFile(f.fileName());
    };
    // This list comes from the source tree through a path set at build time, so the test needs the
    // sources in place when it runs.
    const QUrl good = QUrl::fromLocalFile(QStringLiteral(KX_SOURCE_DIR "/tests/fixtures/filelists/minimal.xml"));
    const QUrl bad = write(QStringLiteral("bad.xml"), "this is not a file list");
    Profile p;
    ShownWindow shown(p);
    // Both files become entries at once, even the unreadable one. Whether a file can be parsed
    // shows later, in the state of its row.
    ASSERT_TRUE(shown.window.content()->dropLists({good, bad}));
    WorkspaceSidebarView *sidebar = shown.window.content()->sidebar();
    const WorkspaceSidebarItem goodRow = WorkspaceSidebarItem::list(p.tabs().fileLists()[0].id);
    const WorkspaceSidebarItem badRow = WorkspaceSidebarItem::list(p.tabs().fileLists()[1].id);
    // Reading goes on in the background, so the test waits for both outcomes together: the good
    // row has lost its progress pie and has a tooltip of several lines, the bad one carries the
    // warning. row() can give null while a row is missing, hence the checks on both pointers
    // first.
    ASSERT_TRUE(syncwait::waitUntil([&] {
        const auto *g = sidebar->row(goodRow);
        const auto *b = sidebar->row(badRow);
        return g && b && !g->pie && g->toolTip.contains(QLatin1Char('\n')) && b->warning;
    }, 20000));
    // The rows are looked up again after the wait instead of being carried out of the lambda,
    // because opening a list makes the sidebar build its rows anew.
    const WorkspaceSidebarView::Row *loaded = sidebar->row(goodRow);
    EXPECT_EQ(loaded->title, QStringLiteral("minimal.xml"));
    EXPECT_FALSE(loaded->warning) << loaded->pieToolTip.toStdString();
    EXPECT_EQ(loaded->toolTip.split(QLatin1Char('\n')).size(), 2);
    const WorkspaceSidebarView::Row *failed = sidebar->row(badRow);
    // The failure is the mark's tooltip and the row's last line.
    EXPECT_FALSE(failed->pieToolTip.isEmpty());
    EXPECT_TRUE(failed->toolTip.endsWith(QLatin1Char('\n') + failed->pieToolTip));
    // Closing from the row's menu takes the list away.
    std::unique_ptr<QMenu> menu(sidebar->menuFor(badRow));
    // The caller owns the menu that menuFor() returns, so the unique_ptr deletes it at the end of
    // the test. It is never popped up: triggering the action is enough to run its handler.
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Закрыть список"));
    menu->actions()[0]->trigger();
    settle();
    EXPECT_EQ(p.tabs().fileLists().size(), 1);
    EXPECT_FALSE(sidebar->treeItem(badRow));
}

TEST_F(MainWindowTest, TheFileListAndQueueSplitsCarryTheGripAndSayWhatDraggingDoes)
{
    Profile p;
    ShownWindow shown(p);
    const QUrl list = QUrl::fromLocalFile(QStringLiteral(KX_SOURCE_DIR "/tests/fixtures/filelists/minimal.xml"));
    ASSERT_TRUE(shown.window.content()->dropLists({list}));
    p.tabs().setSelectedList(p.tabs().fileLists()[0].id);
    p.tabs().navigate(S::fileLists);
    settle();
    // The divider's grip between the first two panes, and what its tooltip says.
    const auto tip = [](GripSplitter *split) {
        // QSplitter keeps one handle per pane, and handle(0), before the first pane, is always
        // hidden. The divider between the first two panes is therefore handle(1).
        auto *handle = static_cast<GripSplitterHandle *>(split->handle(1));
        const QPoint at = handle->rect().center();
        // Sending the help event directly skips the hover delay, so the tooltip is up, or known to
        // be absent, as soon as sendEvent returns.
        QHelpEvent help(QEvent::ToolTip, at, handle->mapToGlobal(at));
        QApplication::sendEvent(handle, &help);
        // An empty result means that no tooltip came up. Visibility is asked first so that text()
        // is read only while a tooltip is shown.
        const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
        QToolTip::hideText();
        return text;
    };
    GripSplitter *listSplit = nullptr;
    // Shown once the list is read.
    ASSERT_TRUE(syncwait::waitUntil([&] {
        // A window can hold several detail views with several splitters, including hidden ones, so
        // only a visible splitter counts. The outer variable keeps it for the checks after the
        // wait.
        for (auto *detail : shown.window.findChildren<WorkspaceFileListDetail *>())
            for (auto *split : detail->findChildren<GripSplitter *>())
                if (split->isVisible())
                    listSplit = split;
        return listSplit != nullptr;
    }, 20000));
    // The list's details beside it, as Ctrl+I shows them.
    WorkspaceFileListPresentation *shownList = p.tabs().presentation(p.tabs().fileLists()[0].id);
    ASSERT_TRUE(shownList);
    // The inspector is switched on in the list's own store and the view follows. The divider has
    // something to separate only once the details are there, which is why the grip is waited for
    // and not checked at once.
    shownList->store().setShowsInspector(true);
    EXPECT_TRUE(syncwait::waitUntil([&] { return static_cast<GripSplitterHandle *>(listSplit->handle(1))->showsGrip(); }, 60000));
    EXPECT_EQ(tip(listSplit), QStringLiteral("Потяните, чтобы изменить ширину панелей"));

    p.tabs().navigate(S::downloads);
    settle();
    GripSplitter *queueSplit = nullptr;
    ASSERT_TRUE(syncwait::waitUntil([&] {
        for (auto *queue : shown.window.findChildren<DownloadQueueView *>())
            for (auto *split : queue->findChildren<GripSplitter *>())
                if (split->isVisible())
                    queueSplit = split;
        return queueSplit != nullptr;
    }, 10000));
    EXPECT_TRUE(static_cast<GripSplitterHandle *>(queueSplit->handle(1))->showsGrip());
    // The language changes after the queue's splitter was made and the tooltip is asked for
    // without a turn of the event loop. A text stored when the splitter was built would still be
    // Russian here.
    LanguageSelection::shared().select(AppLanguage::english);
    EXPECT_EQ(tip(queueSplit), QStringLiteral("Drag to change the width of the panes"));
    const QString folder = QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/");
    QDir().mkpath(folder);
    // One window is carried through both languages, so these pictures also show whether texts
    // follow a switch in a window that already exists.
    for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        LanguageSelection::shared().select(language);
        const QString suffix = language == AppLanguage::russian ? QStringLiteral("-ru.png") : QStringLiteral("-en.png");
        for (S section : {S::fileLists, S::downloads}) {
            p.tabs().navigate(section);
            settle();
            // The menu bar the user sees follows the language the window was switched to.
            EXPECT_EQ(shown.menuTitles(), AppWindow::expectedMenuTitles(language));
            // save() returns false when the picture cannot be written, so an unwritable folder
            // fails the test instead of quietly leaving old pictures behind.
            EXPECT_TRUE(shown.window.grab().save(folder + QStringLiteral("main-split-") + WorkspaceSections::rawValue(section) + suffix));
        }
    }
    LanguageSelection::shared().select(AppLanguage::russian);
}

TEST_F(MainWindowTest, ACountThatMovesKeepsTheSidebarsItemsAndANewRowRemakesThem)
{
    Profile p;
    ShownWindow shown(p);
    WorkspaceSidebarView *sidebar = shown.window.content()->sidebar();
    const WorkspaceSidebarItem finished = WorkspaceSidebarItem::section(S::finished);
    // The mark is private data on the tree item itself. An item updated in place keeps it and a
    // newly made one lacks it, which is how kept() tells the two apart. Both lambdas look the item
    // up on each call, because a rebuild leaves earlier pointers dangling.
    const auto mark = [&] { sidebar->treeItem(finished)->setData(0, Qt::UserRole + 77, true); };
    const auto kept = [&] { return sidebar->treeItem(finished)->data(0, Qt::UserRole + 77).toBool(); };
    settle();
    ASSERT_TRUE(sidebar->row(finished));
    EXPECT_FALSE(sidebar->row(finished)->badge);
    mark();
    // Kept for comparing addresses only. It must not be dereferenced later, since the item would
    // be gone if the tree had been rebuilt.
    const QTreeWidgetItem *current = sidebar->currentItem();

    // A finished download moves only the badge and the row's help: the same items show them.
    const FinishedTransfer::User anna{QStringLiteral("anna"), QStringLiteral("adc://127.0.0.1:1511")};
    p.root.history().recordDownload(QStringLiteral("a.bin"), QStringLiteral("/srv/dl/a.bin"), 10, {anna}, 1,
                                    QStringLiteral("UJZDEGXDNCF32EPF3DHODZDOCIS2JHTLGMXGEDN"), double(QDateTime::currentSecsSinceEpoch()));
    // The record reaches the sidebar through a delayed look, so the badge is polled. Once it reads
    // 1, the surviving mark shows that the count changed on the old item.
    ASSERT_TRUE(syncwait::waitUntil([&] { return sidebar->row(finished)->badge == std::optional(QStringLiteral("1")); }, 5000));
    EXPECT_TRUE(kept());
    EXPECT_EQ(sidebar->currentItem(), current);
    // The row is the sidebar's data and the item is what the user sees; comparing the two shows
    // that the in-place update wrote the new help text to the tree as well.
    EXPECT_EQ(sidebar->treeItem(finished)->toolTip(0), sidebar->row(finished)->toolTip);

    // Files that finish just after the sidebar looked (as every file of a folder does) wait for
    // its next look, which still comes: the last count shows, on the same items.
    for (const QString &name : {QStringLiteral("b.bin"), QStringLiteral("c.bin")})
        p.root.history().recordDownload(name, QStringLiteral("/srv/dl/") + name, 10, {anna}, 1,
                                        QStringLiteral("UJZDEGXDNCF32EPF3DHODZDOCIS2JHTLGMXGEDN"), double(QDateTime::currentSecsSinceEpoch()));
    // The badge goes from 1 to 3. Whether 2 ever shows depends on timing, so the test waits for
    // the final count and makes no claim about the steps between.
    ASSERT_TRUE(syncwait::waitUntil([&] { return sidebar->row(finished)->badge == std::optional(QStringLiteral("3")); }, 5000));
    EXPECT_TRUE(kept());
    EXPECT_EQ(sidebar->treeItem(finished)->toolTip(0), QStringLiteral("Загрузок завершено за текущий запуск: 3"));

    // A new row (a file list opened) makes the items again, in their order.
    QTemporaryDir files;
    QFile f(files.filePath(QStringLiteral("a.xml")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file stays empty: its name is enough to get an entry and a row, and this test needs
    // nothing from its contents.
    f.close();
    ASSERT_TRUE(shown.window.content()->dropLists({QUrl::fromLocalFile(f.fileName())}));
    ASSERT_TRUE(syncwait::waitUntil([&] { return sidebar->treeItem(WorkspaceSidebarItem::list(p.tabs().fileLists()[0].id)); }, 5000));
    // The lost mark proves that the items were made anew. The next check shows that the badge is
    // filled in again from the sidebar's data and does not depend on the old item.
    EXPECT_FALSE(kept());
    EXPECT_EQ(sidebar->row(finished)->badge, std::optional(QStringLiteral("3")));
}

TEST_F(MainWindowTest, StoresThatKeepChangingRebuildTheSidebarAFewTimesAndItEndsOnTheirLastState)
{
    Profile p;
    ShownWindow shown(p);
    WorkspaceSidebarView *sidebar = shown.window.content()->sidebar();
    // The timer is found by its object name, so renaming it in the sidebar breaks this test at the
    // next line and not further down with confusing counts.
    auto *later = sidebar->findChild<QTimer *>(QStringLiteral("workspace.sidebar.rebuild"));
    ASSERT_TRUE(later);
    int rebuilds = 0;
    // Each timeout of this timer is counted as one rebuild, which makes the number of rebuilds
    // visible without touching the sidebar.
    QObject::connect(later, &QTimer::timeout, [&] { ++rebuilds; });
    const auto shows = [&](const std::shared_ptr<SearchDocument> &d) { return sidebar->treeItem(WorkspaceSidebarItem::search(d->id())) != nullptr; };
    settle();
    // Opening the window has itself caused changes. Waiting two full pauses puts the last rebuild
    // far enough back for the next change to count as one after a quiet spell.
    QTest::qWait(int(2 * WorkspaceSidebarView::rebuildPause.count()));

    // A search opened after a quiet spell shows at the next turn.
    const auto first = *p.searches.create(HubSearchDraft{}, SearchScope::connected());
    ASSERT_TRUE(later->isActive());
    // The timer is armed with no time left: the rebuild is put off to the next turn of the event
    // loop, not run inside create() and not held back by the pause.
    EXPECT_EQ(later->remainingTime(), 0);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(shows(first));
    EXPECT_EQ(rebuilds, 1);

    // Searches opened and closed one per turn (as a store changes with every file) rebuild the
    // tree a few times a second at most; the tree ends showing what is open after the last change.
    QElapsedTimer spent;
    spent.start();
    std::vector<std::shared_ptr<SearchDocument>> opened{first};
    // Twenty searches are added to the first one, with one turn of the loop after each, so the
    // timer gets a chance to fire after every change.
    for (int i = 0; i < 20; ++i) {
        opened.push_back(*p.searches.create(HubSearchDraft{}, SearchScope::connected()));
        QCoreApplication::processEvents();
    }
    // The bound i + 1 leaves the last of the 21 searches open. Together the two loops make 40
    // changes, and the one remaining search tells the final state apart from an empty tree.
    for (size_t i = 0; i + 1 < opened.size(); ++i) {
        p.searches.close(opened[i]->id());
        QCoreApplication::processEvents();
    }
    // Taken before the wait below, so that waiting for the tree to settle does not enlarge the
    // number of rebuilds allowed.
    const qint64 during = spent.elapsed();
    ASSERT_TRUE(syncwait::waitUntil([&] { return !shows(first) && shows(opened.back()); }, 5000));
    for (size_t i = 0; i + 1 < opened.size(); ++i)
        EXPECT_FALSE(shows(opened[i])) << i;
    // The division counts the whole pauses that fit into the busy time, and the 3 covers the
    // rebuild counted earlier plus those at the edges. If the changes took two pauses, at most 3 +
    // 2 = 5 rebuilds would be allowed for 40 changes. A slow machine gets a larger allowance by
    // the same rule.
    EXPECT_LE(rebuilds, 3 + during / WorkspaceSidebarView::rebuildPause.count()) << during << " ms";
    settle();
    // A timer still running here would mean that the sidebar goes on rebuilding although nothing
    // changes any more.
    EXPECT_FALSE(later->isActive());
}

TEST_F(MainWindowTest, FoldsArePersistedAndSharedByEveryWindow)
{
    Profile p;
    MainWindow window(p.tabs(), nullptr);
    window.setServices(p.services());
    activate(window);
    QTemporaryDir files;
    QFile f(files.filePath(QStringLiteral("a.xml")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(window.content()->dropLists({QUrl::fromLocalFile(f.fileName())}));
    // The drop selected the new list, and a selected list unfolds whatever hides it. The selection
    // has to leave the list before its section can be folded and stay so.
    p.tabs().setSection(S::hubs);
    settle();
    WorkspaceSidebarView *sidebar = window.content()->sidebar();
    QTreeWidgetItem *lists = sidebar->treeItem(WorkspaceSidebarItem::section(S::fileLists));
    ASSERT_TRUE(lists);
    EXPECT_TRUE(lists->isExpanded());
    lists->setExpanded(false);
    sidebar->topLevelItem(0)->setExpanded(false); // the network group
    settle();
    // Folds are stored by name, not by position in the tree, so the stored value still fits when
    // rows are added or reordered.
    EXPECT_EQ(p.defaults.value(QLatin1String(WorkspaceSidebarFolds::sectionsKey)).toString(), QStringLiteral("fileLists"));
    EXPECT_EQ(p.defaults.value(QLatin1String(WorkspaceSidebarFolds::groupsKey)).toString(), QStringLiteral("network"));

    // A second window reads the same folds.
    WorkspaceSidebarView other(p.tabs(), p.services());
    EXPECT_FALSE(other.treeItem(WorkspaceSidebarItem::section(S::fileLists))->isExpanded());
    EXPECT_FALSE(other.topLevelItem(0)->isExpanded());
    EXPECT_TRUE(other.topLevelItem(1)->isExpanded());
    // The chevron of a folded section says what a click does, to the pointer and to assistive tools.
    const auto chevron = [&other](QTreeWidgetItem *item) {
        // visualItemRect starts to the right of the indentation, while the chevron is drawn inside
        // it. Six pixels left of the row's edge is therefore on the chevron, and the event goes to
        // the viewport because item views handle their tooltips there.
        const QRect row = other.visualItemRect(item);
        QHelpEvent help(QEvent::ToolTip, QPoint(row.left() - 6, row.center().y()),
                        other.viewport()->mapToGlobal(QPoint(row.left() - 6, row.center().y())));
        QApplication::sendEvent(other.viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // The view has to be on screen before chevron() is used, since the lambda needs laid-out rows
    // and a tooltip that can become visible.
    other.show();
    QTreeWidgetItem *folded = other.treeItem(WorkspaceSidebarItem::section(S::fileLists));
    EXPECT_EQ(folded->data(0, Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Показать ") + folded->text(0));
    EXPECT_EQ(chevron(folded), QStringLiteral("Показать"));

    // Selecting the list (from a menu, say) unfolds what hides it, in every window.
    p.tabs().setSidebarItem(WorkspaceSidebarItem::list(p.tabs().fileLists()[0].id));
    settle();
    EXPECT_EQ(p.defaults.value(QLatin1String(WorkspaceSidebarFolds::sectionsKey)).toString(), QString());
    EXPECT_TRUE(other.treeItem(WorkspaceSidebarItem::section(S::fileLists))->isExpanded());
    EXPECT_EQ(other.currentItem(), other.treeItem(WorkspaceSidebarItem::list(p.tabs().fileLists()[0].id)));
    // Looked up again instead of reusing `folded`, since the selection may have had the items
    // rebuilt.
    QTreeWidgetItem *unfolded = other.treeItem(WorkspaceSidebarItem::section(S::fileLists));
    EXPECT_EQ(unfolded->data(0, Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Скрыть ") + unfolded->text(0));
    EXPECT_EQ(chevron(unfolded), QStringLiteral("Скрыть"));
}

TEST_F(MainWindowTest, HostedViewsOutliveTheContentTheySitIn)
{
    Profile p;
    MainWindow window(p.tabs(), nullptr);
    // The QPointer turns null if the label is deleted, so the ASSERTs below can detect its death
    // without touching freed memory.
    QPointer<QWidget> transfers = new QLabel(QStringLiteral("transfers section"));
    window.setSectionView(S::transfers, transfers);
    window.setServices(p.services()); // the content is built anew
    activate(window);
    p.tabs().setSection(S::transfers);
    settle();
    // The label was handed over before setServices() replaced the content it sat in. Being alive
    // here means that the window took it out of the old content before deleting that.
    ASSERT_TRUE(transfers);
    EXPECT_EQ(window.content()->currentPane(), transfers.data());
    EXPECT_TRUE(transfers->isVisible());
    // The same replacement again, this time with the view on screen: it has to move into the new
    // content and be visible there without another change of section.
    window.setServices(p.services());
    settle();
    ASSERT_TRUE(transfers);
    EXPECT_EQ(window.content()->currentPane(), transfers.data());
    EXPECT_TRUE(transfers->isVisible());
}

TEST_F(MainWindowTest, TheBottomPaneHeightIsClampedToTheDetailArea)
{
    Profile p;
    // Stored before the tab exists, so the tab reads it as a height left by an earlier run. It is
    // the wish that the cases below cut down.
    p.defaults.set(HubWindowLayout::transfersPaneHeightKey, 400.0);
    p.tabs().setSection(S::downloads);
    // Inside a plain parent the content takes any height, as a window's detail area offers it.
    QWidget host;
    // The host is taller than the largest case, 1000, so every height given to the tab fits inside
    // it.
    host.resize(1200, 1100);
    WorkspaceBrowserTab tab(p.tabs(), p.services(), &host);
    tab.setTransfersPane(new QLabel(QStringLiteral("transfers")));
    host.show();
    struct Case {
        int detail;
        int shown;
    };
    // With 400 stored, a detail area of 1000 has room for it and gives 400, one of 600 cuts it to
    // 352, and one of 300 goes down to 120. The order matters as well: 1000 after 300 shows that
    // clamping did not overwrite the stored wish.
    for (const Case &c : {Case{600, 352}, Case{300, 120}, Case{1000, 400}}) {
        tab.setGeometry(0, 0, 1200, c.detail);
        settle();
        EXPECT_EQ(tab.transfersPaneHeight(), c.shown) << c.detail;
        // The first check reads the height the tab reports, this one the height the layout really
        // gave to the widget.
        EXPECT_EQ(tab.transfersPane()->height(), c.shown) << c.detail;
    }
    // Never in the transfers section itself.
    p.tabs().setSection(S::transfers);
    settle();
    EXPECT_FALSE(tab.transfersPane()->isVisible());
    // The tab is still 1000 high from the last case, so the 120 expected below does not come from
    // a lack of room: a stored 50 is raised to the lower limit.
    p.defaults.set(HubWindowLayout::transfersPaneHeightKey, 50.0);
    p.tabs().setSection(S::downloads);
    settle();
    EXPECT_EQ(tab.transfersPaneHeight(), 120);
}

TEST_F(MainWindowTest, TheSearchFieldFollowsTheSection)
{
    Profile p;
    ShownWindow shown(p);
    // One field serves all sections, so this pointer stays good through every change of section
    // below; its text and placeholder are what change.
    QLineEdit *field = shown.window.content()->searchField();
    // Find in a hub section switches to search; elsewhere the section stays.
    p.tabs().setSection(S::users);
    settle();
    QTest::keyClick(&shown.window, Qt::Key_F, Qt::ControlModifier);
    settle();
    EXPECT_EQ(p.tabs().section(), S::search);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Поиск файлов"));
    p.tabs().setSection(S::downloads);
    settle();
    QTest::keyClick(&shown.window, Qt::Key_F, Qt::ControlModifier);
    settle();
    EXPECT_EQ(p.tabs().section(), S::downloads);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Фильтр загрузок"));

    // Recent searches under the field (Abba, ab, cab kept), newest first, without the one equal to the text.
    p.tabs().setSection(S::search);
    settle();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("ab"));
    // The suggestions are read from the completer's model, so the popup does not have to be open.
    QAbstractItemModel *recent = field->completer()->model();
    QStringList offered;
    for (int i = 0; i < recent->rowCount(); ++i)
        offered.append(recent->index(i, 0).data().toString());
    // The profile was seeded with Abba, ab and cab. Typing "ab" drops the entry equal to it, while
    // Abba and cab stay: Abba matches without regard to case, cab by containing the text.
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Abba"), QStringLiteral("cab")}));
    // Return on blanks and tabs starts nothing.
    field->setText(QStringLiteral(" \t "));
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_TRUE(p.searches.documents().empty());

    // The messages section reads empty and drops what is typed.
    p.tabs().setSection(S::messages);
    settle();
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(field->isReadOnly());
}

TEST_F(MainWindowTest, TheSearchFieldFiltersTheSectionShown)
{
    Profile p;
    ShownWindow shown(p);
    // The transfers and finished views are hosted by the window, as the application hosts them.
    auto *transfers = new TransfersSectionView(p.root.downloadQueue(), p.server, nullptr, p.defaults, false);
    auto *finished = new FinishedSectionView(p.root.history(), p.defaults, [](const QString &address) { return address; });
    shown.window.setSectionView(S::transfers, transfers);
    shown.window.setSectionView(S::finished, finished);
    settle();
    QLineEdit *field = shown.window.content()->searchField();
    // Selecting all first makes the typed text replace what the section had kept. The keys go in
    // one by one, so the filters are reached through the field's normal editing path.
    const auto type = [&](S section, const QString &text) {
        p.tabs().setSection(section);
        settle();
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
        settle();
    };
    // The pane is asked for on every use because a change of section may build a new one, and a
    // kept pointer would then refer to the old pane.
    const auto pane = [&] { return shown.window.content()->currentPane(); };

    type(S::transfers, QStringLiteral("alpha"));
    EXPECT_EQ(transfers->filter(), QStringLiteral("alpha"));
    type(S::finished, QStringLiteral("beta"));
    EXPECT_EQ(finished->state().filter, QStringLiteral("beta"));
    type(S::downloads, QStringLiteral("gamma"));
    // The text for downloads is held by the queue itself, not by a pane, so it is checked in the
    // store.
    EXPECT_EQ(p.root.downloadQueue().search(), QStringLiteral("gamma"));
    type(S::queuePeople, QStringLiteral("delta"));
    ASSERT_TRUE(qobject_cast<QueuePeopleSectionView *>(pane()));
    EXPECT_EQ(qobject_cast<QueuePeopleSectionView *>(pane())->filter(), QStringLiteral("delta"));
    type(S::sharing, QStringLiteral("epsilon"));
    ASSERT_TRUE(qobject_cast<SharingSectionView *>(pane()));
    EXPECT_EQ(qobject_cast<SharingSectionView *>(pane())->filter(), QStringLiteral("epsilon"));
    // Each section keeps its own text; a pane made anew on the way back takes it again.
    p.tabs().setSection(S::queuePeople);
    settle();
    // Coming back has to restore two things separately: the text in the shared field, and the
    // filter of the pane, which may be a new object that has not seen the typing.
    EXPECT_EQ(field->text(), QStringLiteral("delta"));
    ASSERT_TRUE(qobject_cast<QueuePeopleSectionView *>(pane()));
    EXPECT_EQ(qobject_cast<QueuePeopleSectionView *>(pane())->filter(), QStringLiteral("delta"));
    p.tabs().setSection(S::downloads);
    settle();
    EXPECT_EQ(field->text(), QStringLiteral("gamma"));
    p.tabs().setSection(S::transfers);
    settle();
    EXPECT_EQ(field->text(), QStringLiteral("alpha"));
    EXPECT_EQ(transfers->filter(), QStringLiteral("alpha"));
}

TEST_F(MainWindowTest, TheFieldsMenuListsAndClearsRecentSearches)
{
    Profile p;
    ShownWindow shown(p);
    WorkspaceBrowserTab &tab = *shown.window.content();
    // Outside the search section there is nothing to offer.
    p.tabs().setSection(S::downloads);
    settle();
    EXPECT_FALSE(tab.recentSearchesAction()->isVisible());
    p.tabs().setSection(S::search);
    settle();
    ASSERT_TRUE(tab.recentSearchesAction()->isVisible());
    QMenu *menu = tab.recentSearchesMenu();
    // The menu is filled when it is about to show. Emitting the signal by hand fills it without
    // opening a popup, which would wait for input.
    emit menu->aboutToShow();
    // A heading made as a QMenu section is also a separator, but one with a text. Only separators
    // without text become "-", so the heading stays in the list to be compared.
    QStringList titles;
    for (QAction *action : menu->actions())
        titles.append(action->isSeparator() && action->text().isEmpty() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Недавние поиски"), QStringLiteral("Abba"), QStringLiteral("ab"),
                                   QStringLiteral("cab"), QStringLiteral("-"), QStringLiteral("Очистить недавние поиски")}));
    // Clearing empties the suggestions at once and forgets the stored queries.
    menu->actions().last()->trigger();
    // Checked without turning the event loop first, so clearing has to update the suggestions and
    // the button directly.
    EXPECT_EQ(tab.searchField()->completer()->model()->rowCount(), 0);
    EXPECT_FALSE(tab.recentSearchesAction()->isVisible());
    EXPECT_TRUE(p.searches.recentQueries().isEmpty());
    // The key itself has to be gone; an empty list stored under it would not do.
    EXPECT_FALSE(p.defaults.contains(SearchCenter::recentQueriesKey));
}

TEST_F(MainWindowTest, AChosenHubThatStopsBeingConnectedLeavesTheSelectionUnlessItIsReopened)
{
    HubRegistry::Options options;
    // Sessions from this factory report themselves connected from the start. Stopping takes 100
    // ms, which leaves a gap long enough for the waits below to see the hub as not connected.
    options.makeSession = [] {
        auto session = std::make_shared<FakeHubSession>();
        session->state.phase = HubSnapshot::Phase::connected;
        session->state.hubName = QStringLiteral("Test hub");
        session->state.userCount = 1;
        session->stopDelay = std::chrono::milliseconds(100);
        return std::shared_ptr<HubSessionPort>(session);
    };
    Profile p(options);
    const auto favorite = p.registry.favorites().remember(QStringLiteral("adc://127.0.0.1:4111"), QStringLiteral("alice"),
                                                          QStringLiteral("utf8"));
    ASSERT_TRUE(favorite.ok());
    const QString address = favorite->address;
    ShownWindow shown(p);
    const auto connected = [&] { return p.registry.status(address) == HubRegistry::Status::connected; };
    EXPECT_TRUE(p.registry.connect({*favorite}, false).empty());
    ASSERT_TRUE(QTest::qWaitFor(connected, 60000));
    HubBrowserStore *store = p.registry.store(address);
    // The tabs identify a hub by its canonical address, which may be written differently from the
    // favourite's, so it is taken from the store.
    const QString canonical = store->activeAddress()->canonicalURL();
    p.tabs().setSelectedHub(canonical);
    settle();

    // Reconnecting ends the session and opens it again: the hub stays chosen all along.
    ASSERT_TRUE(p.registry.reconnect(store).ok());
    // This state separates a reconnect from a plain disconnect. It has to be set as soon as
    // reconnect() returns, before the session goes down, or the selection would be dropped in the
    // gap.
    EXPECT_TRUE(p.registry.isReopening(canonical));
    // The drop is waited for first. Without this step the next wait could succeed at once on the
    // old session, and the gap in which the selection is at risk would never be tested.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !connected(); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor(connected, 60000));
    settle();
    EXPECT_EQ(p.tabs().selectedHub(), std::optional(canonical));

    // Disconnecting for good lets it go.
    p.registry.disconnect(store);
    // No reopening is pending now, so the same loss of connection that was tolerated above has to
    // clear the selection.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !p.tabs().selectedHub(); }, 60000));
}

TEST_F(MainWindowTest, TheHubsSectionSwitchesBetweenOwnAndPublicHubs)
{
    Profile p;
    ShownWindow shown(p);
    WorkspaceBrowserTab *content = shown.window.content();
    EXPECT_TRUE(content->currentPane()->findChild<FavoriteHubListView *>());
    QAction *inspector = content->toolBar()->findChild<QAction *>(QStringLiteral("toolbar.inspector"));
    ASSERT_TRUE(inspector);
    EXPECT_TRUE(inspector->isVisible());
    content->setShowsInspector(true);
    // isVisibleTo asks whether the inspector would show if the window did, so the answer depends
    // on its own hidden state and not on the state of the window on screen.
    EXPECT_TRUE(content->inspector()->isVisibleTo(&shown.window));
    auto *scope = content->currentPane()->findChild<WorkspaceInsetSegmentedControl *>(QStringLiteral("hubs.scope"));
    ASSERT_TRUE(scope);
    ASSERT_EQ(scope->segmentCount(), 2);
    EXPECT_EQ(scope->label(1), QStringLiteral("Публичные"));
    // Emitting the control's signal stands for a click on the second segment and goes through the
    // same connected handlers.
    emit scope->activated(1);
    settle();
    // The public list in front: no inspector and no inspector button, the flag itself kept.
    EXPECT_TRUE(content->currentPane()->findChild<PublicHubListView *>());
    EXPECT_FALSE(inspector->isVisible());
    EXPECT_FALSE(content->inspector()->isVisibleTo(&shown.window));
    EXPECT_EQ(content->searchField()->placeholderText(), QStringLiteral("Фильтр хабов"));
    // Choosing the public list replaced the pane, and the control with it, so the pointer found
    // earlier must not be used for the way back.
    scope = content->currentPane()->findChild<WorkspaceInsetSegmentedControl *>(QStringLiteral("hubs.scope"));
    emit scope->activated(0);
    settle();
    // Nobody switched the inspector on again: it returns because the flag was kept while the
    // public list was in front.
    EXPECT_TRUE(content->inspector()->isVisibleTo(&shown.window));
    // The registry announcing a change with the same active store rebuilds nothing.
    HubRegistryBrowserRoot *root = shown.window.root();
    EXPECT_EQ(root->activeStore(), p.registry.active());
    emit p.registry.changed();
    settle();
    // Comparing the address of the content widget shows whether it was replaced; a rebuild would
    // also throw away its scroll positions and typed text.
    EXPECT_EQ(shown.window.content(), content);
    // The footer of a run that moved nothing.
    EXPECT_EQ(content->activity()->lines().mid(0, 3),
              (QStringList{QStringLiteral("↓ —  ↑ —"), QStringLiteral("Скачано: 0 файлов · 0 байт"), QStringLiteral("Отдано: 0 файлов · 0 байт")}));
}

// The inspector's toggle pressed through the accessibility interface (a screen reader's "toggle")
// shows and hides the inspector as a mouse click does.
TEST_F(MainWindowTest, TheInspectorToggleWorksThroughTheAccessibilityInterface)
{
    Profile p;
    ShownWindow shown(p);
    WorkspaceBrowserTab *content = shown.window.content();
    QAction *inspector = content->toolBar()->findChild<QAction *>(QStringLiteral("toolbar.inspector"));
    ASSERT_TRUE(inspector);
    // The tool bar makes this button for the action, and assistive tools see the button, not the
    // action, so the interface is asked of the widget.
    auto *button = qobject_cast<QToolButton *>(content->toolBar()->widgetForAction(inspector));
    ASSERT_TRUE(button);
    QAccessibleInterface *access = QAccessible::queryAccessibleInterface(button);
    ASSERT_TRUE(access && access->actionInterface());
    ASSERT_TRUE(access->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    const bool before = content->inspector()->isVisibleTo(&shown.window);
    // The two steps go to the opposite state and back, for example hidden, shown, hidden. The loop
    // works from either starting state and leaves that state for the mouse click below.
    for (const bool shows : {!before, before}) {
        access->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        settle();
        EXPECT_EQ(content->inspector()->isVisibleTo(&shown.window), shows);
        // Inspector, action and button each hold their own state, and all three have to agree
        // after every toggle.
        EXPECT_EQ(inspector->isChecked(), shows);
        EXPECT_EQ(button->isChecked(), shows);
    }
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    EXPECT_EQ(content->inspector()->isVisibleTo(&shown.window), !before);
    EXPECT_TRUE(button->isChecked() != before);
}

TEST_F(MainWindowTest, EveryFavouriteHubKeepsItsNetworkIconAndAnEncryptedOneAddsALockAfterItsName)
{
    Profile p;
    for (const char *address : {"adc://127.0.0.1:4111", "adcs://127.0.0.1:4112"})
        ASSERT_TRUE(p.registry.favorites().remember(QString::fromLatin1(address), QStringLiteral("alice"), QStringLiteral("utf8")).ok());
    ShownWindow shown(p);
    p.tabs().navigate(S::hubs);
    settle();
    QTableView *table = nullptr;
    ASSERT_TRUE(syncwait::waitUntil([&] {
        // The one on screen: a pane replaced a moment ago may still be there, hidden.
        table = nullptr;
        for (auto *mine : shown.window.findChildren<FavoriteHubListView *>())
            if (auto *t = mine->findChild<QTableView *>(QStringLiteral("hub.list")); t && t->isVisible())
                table = t;
        // Both favourites have to be in the visible table before cells are looked up, because the
        // model may still be filling when the pane appears.
        return table && table->model()->rowCount() == 2;
    }, 60000));
    // The column is found by its identifier, so the test does not depend on the order of the
    // columns. A negative result means there is no such column.
    const int hub = TableColumns::logicalIndex(table->horizontalHeader(), QStringLiteral("hub"));
    ASSERT_GE(hub, 0);
    // The scheme is compared together with "://". Without that, looking for "adc" would also match
    // the address that starts with "adcs".
    const auto cellOf = [&](const QString &scheme) {
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            const QModelIndex cell = table->model()->index(row, hub);
            if (cell.data(Qt::ToolTipRole).toString().startsWith(scheme + QStringLiteral("://")))
                return cell;
        }
        return QModelIndex();
    };
    const QModelIndex plain = cellOf(QStringLiteral("adc"));
    const QModelIndex secure = cellOf(QStringLiteral("adcs"));
    ASSERT_TRUE(plain.isValid() && secure.isValid());
    // QIcon has no comparison of its own, so both icons are drawn at 16 pixels and the images are
    // compared.
    const auto picture = [](const QModelIndex &cell) { return cell.data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage(); };
    EXPECT_FALSE(picture(secure).isNull());
    EXPECT_EQ(picture(secure), picture(plain)) << "the network icon stays";
    const auto locked = trailingmark::shown(*table, secure);
    ASSERT_TRUE(locked);
    ASSERT_FALSE(locked->mark.isEmpty());
    // The lock has to begin at or after the right end of the name: the left edge of the text plus
    // the width of the text as drawn. A smaller value would mean that the lock covers the name.
    EXPECT_GE(locked->mark.left(), locked->textLeft + table->fontMetrics().horizontalAdvance(locked->text));
    EXPECT_TRUE(locked->cell.contains(locked->mark));
    EXPECT_TRUE(locked->markDrawn);
    EXPECT_EQ(secure.data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("С шифрованием"));
    const auto open = trailingmark::shown(*table, plain);
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->mark.isEmpty());
    EXPECT_TRUE(plain.data(Qt::AccessibleDescriptionRole).toString().isEmpty());
    LanguageSelection::shared().select(AppLanguage::english);
    // Read through the index obtained before the switch and without a turn of the event loop, so
    // the description has to be translated when asked for.
    EXPECT_EQ(secure.data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Encrypted"));
    const QString folder = QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/");
    QDir().mkpath(folder);
    for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        LanguageSelection::shared().select(language);
        settle();
        const QString suffix = language == AppLanguage::russian ? QStringLiteral("-ru.png") : QStringLiteral("-en.png");
        EXPECT_EQ(shown.menuTitles(), AppWindow::expectedMenuTitles(language));
        EXPECT_TRUE(shown.window.grab().save(folder + QStringLiteral("main-hubs-encrypted-favourite") + suffix));
    }
}

TEST_F(MainWindowTest, ScreenshotsOfTheFirstRunAndOfEverySection)
{
    const QString folder = QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/");
    QDir().mkpath(folder);
    for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        LanguageSelection::shared().select(language);
        const QString suffix = language == AppLanguage::russian ? QStringLiteral("-ru.png") : QStringLiteral("-en.png");
        // A new profile and window for each language, so that "first run" is true of both
        // pictures; the second window is built in English instead of being switched to it.
        Profile p;
        ShownWindow shown(p);
        MainWindow &window = shown.window;
        EXPECT_EQ(window.size(), MainWindow::defaultSize);
        EXPECT_EQ(shown.menuTitles(), AppWindow::expectedMenuTitles(language));
        EXPECT_TRUE(window.grab().save(folder + QStringLiteral("main-first-run") + suffix));
        for (S section : WorkspaceSections::allCases()) {
            p.tabs().setSection(section);
            settle();
            EXPECT_TRUE(window.grab().save(folder + QStringLiteral("main-") + WorkspaceSections::rawValue(section) + suffix));
        }
        p.tabs().setSection(S::hubs);
        window.content()->setShowsInspector(true);
        settle();
        EXPECT_TRUE(window.grab().save(folder + QStringLiteral("main-inspector") + suffix));
    }
    LanguageSelection::shared().select(AppLanguage::russian);
}

TEST_F(MainWindowTest, ContentLivesOnlyWhileItsWindowIsOpen)
{
    int built = 0;
    QWidget window;
    // The probe calls the builder whenever content is needed, and the counter shows how often. The
    // builder must give the widget the parent it receives, which places it inside the probe.
    auto *probe = new WhileWindowIsOpen(
        [&built](QWidget *parent) {
            ++built;
            return new QLabel(QStringLiteral("content"), parent);
        },
        &window);
    (void)new QVBoxLayout(&window);
    window.layout()->addWidget(probe);
    activate(window);
    QPointer<QWidget> first = probe->content();
    ASSERT_TRUE(first);
    EXPECT_EQ(built, 1); // shown at once, with no notice needed
    window.close();
    // No event loop turn separates the close from this check, so the content has to be deleted
    // during the close itself. A deleteLater would leave the pointer set here.
    EXPECT_FALSE(first);
    EXPECT_FALSE(probe->isOpen());
    activate(window);
    EXPECT_TRUE(probe->isOpen());
    EXPECT_EQ(built, 2);
    // Further activations while open build nothing more.
    activate(window);
    EXPECT_EQ(built, 2);
}

TEST_F(MainWindowTest, AClickOnATableRowGivesTheTableTheFocus)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *field = new QLineEdit(&window);
    auto *table = new QTableWidget(2, 2, &window);
    table->setFocusPolicy(Qt::NoFocus); // only the window's click rule moves the focus here
    auto *button = new QPushButton(QStringLiteral("x"));
    table->setCellWidget(1, 1, button);
    table->setFixedHeight(200);
    layout->addWidget(field);
    layout->addWidget(table);
    WorkspaceTableFocus focus(&window);
    activate(window);
    field->setFocus();
    settle();
    // The centre of the first cell in viewport coordinates, which are the ones the clicks below
    // need. The two-row table is made 200 high to leave empty space under its last row.
    const QPoint row = table->visualRect(table->model()->index(0, 0)).center();
    // Below the last row: no row there, the focus stays.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(row.x(), table->viewport()->height() - 4));
    settle();
    EXPECT_TRUE(field->hasFocus());
    // On the button inside a row: the click is the button's.
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    EXPECT_FALSE(table->hasFocus());
    // The rule is also asked directly with a global position: on a widget inside a cell it reports
    // no table, so the click is left to that widget.
    EXPECT_EQ(WorkspaceTableFocus::clickedTable(button->mapToGlobal(button->rect().center()), &window), nullptr);
    // The click on the button may have taken the focus away from the field, so it is set again to
    // start the last case from a known state.
    field->setFocus();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row);
    settle();
    EXPECT_TRUE(table->hasFocus());
}

namespace {
// Remembered passwords in memory (the keyring's own tests are the password store's), a store
// whose saving fails with `failure`, or one with no keyring at all.
class MemoryPasswords : public HubPasswordStore {
public:
    std::optional<QString> failure;
    bool keyring = true;
    QHash<QString, QString> saved; // "address nick" to password

    // With `keyring` false the password sheet has to leave out its checkbox, as the case without a
    // keyring below expects.
    bool canRemember() const override { return keyring; }
    bool remembers(const QString &address, const QString &nickname) const override
    {
        // Address and nickname are joined with a blank and compared exactly. The address has to be
        // in the same form when saved and when asked for, so the test asks with the store's
        // canonical one.
        return saved.contains(address + u' ' + nickname);
    }
    QCoro::Task<std::optional<QString>> password(QString address, QString nickname) override
    {
        const auto it = saved.constFind(address + u' ' + nickname);
        co_return it == saved.cend() ? std::nullopt : std::optional(*it);
    }
    QCoro::Task<Result<Unit, QString>> save(QString password, QString address, QString nickname, Later = {}) override
    {
        // The failure is returned before anything is inserted, so a refused save leaves `saved`
        // unchanged and remembers() stays false.
        if (failure)
            co_return Result<Unit, QString>::failure(*failure);
        saved.insert(address + u' ' + nickname, password);
        co_return Unit{};
    }
    QCoro::Task<Result<Unit, QString>> forget(QString address, QString nickname, Later = {}) override
    {
        // Removing an entry that does not exist also counts as success.
        saved.remove(address + u' ' + nickname);
        co_return Unit{};
    }
    void refused(const QString &, const QString &) override {}
    void answered(const QString &, const QString &) override {}
};
}

TEST_F(MainWindowTest, ThePasswordSheetRemembersThroughTheWindowsStoreAndSaysWhenItCannot)
{
    struct Case {
        const char *what;
        bool hasStore;
        bool keyring;
        std::optional<QString> failure;
        bool offersRemember;
        bool saved;
    };
    // The fields after the name are the two conditions, the refusal, and the two expectations. In
    // "the keyring refuses" the checkbox is offered because a keyring exists, yet nothing is saved
    // in the end; that is the one row where the last two differ.
    const Case cases[] = {
        {"remembered", true, true, std::nullopt, true, true},
        {"the keyring refuses", true, true, QStringLiteral("Связка ключей не приняла пароль."), true, false},
        {"no keyring on the session bus", true, false, std::nullopt, false, false},
        {"no password store", false, false, std::nullopt, false, false},
    };
    for (const Case &c : cases) {
        // Declared before the profile so that it outlives the registry, whose session factory
        // writes into it by reference. It also gives the test a handle on the fake hub.
        std::vector<std::shared_ptr<FakeHubSession>> sessions;
        HubRegistry::Options options;
        options.makeSession = [&sessions] {
            auto session = std::make_shared<FakeHubSession>();
            session->state.phase = HubSnapshot::Phase::passwordRequired;
            session->state.hubName = QStringLiteral("Test hub");
            sessions.push_back(session);
            return std::shared_ptr<HubSessionPort>(session);
        };
        Profile p(options);
        // Declared before the window, which gets a pointer to it and is therefore destroyed first.
        // It exists even in the case without a store, where it has to stay empty.
        MemoryPasswords passwords;
        passwords.failure = c.failure;
        passwords.keyring = c.keyring;
        WorkspaceServices services = p.services();
        services.passwords = c.hasStore ? &passwords : nullptr;
        MainWindow window(p.tabs(), nullptr);
        window.setServices(services);
        activate(window);
        const auto favorite = p.registry.favorites().remember(QStringLiteral("adc://127.0.0.1:4111"), QStringLiteral("alice"),
                                                              QStringLiteral("utf8"));
        ASSERT_TRUE(favorite.ok());
        EXPECT_TRUE(p.registry.connect({*favorite}, false).empty());
        HubBrowserStore *store = nullptr;
        // The store exists a little before its session reports the password request, so the wait
        // covers the store, the request and the end of its busy phase.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            store = p.registry.store(favorite->address);
            return store && store->needsPassword() && !store->isBusy();
        }, 60000)) << c.what;
        p.tabs().setSelectedHub(store->activeAddress()->canonicalURL());
        QPushButton *enter = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            auto *notice = window.findChild<QWidget *>(QStringLiteral("hub.notice.password"));
            // The button is set again on every try, to null when the notice is missing or hidden,
            // so the pointer used after the wait comes from the last successful look.
            enter = notice && notice->isVisible() ? notice->findChild<QPushButton *>() : nullptr;
            return enter && enter->isEnabled();
        }, 60000)) << c.what;
        enter->click();
        // The sheet is looked up right after click() returns, so it has to open without running an
        // event loop of its own; a blocking dialog would stop the test here.
        auto *sheet = window.findChild<HubPasswordSheet *>(QStringLiteral("hub.password.sheet"));
        ASSERT_TRUE(sheet) << c.what;
        auto *remember = sheet->findChild<QCheckBox *>(QStringLiteral("hub.password.remember"));
        EXPECT_EQ(remember != nullptr, c.offersRemember) << c.what;
        if (remember) {
            EXPECT_TRUE(remember->isChecked()) << c.what;
        }
        auto *field = sheet->findChild<QLineEdit *>(QStringLiteral("hub.password.field"));
        QTest::keyClicks(field, QStringLiteral("open sesame"));
        QTest::keyClick(field, Qt::Key_Return);
        // The password went to the hub in every case; the hub lets us in.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sessions.back()->lastPassword == QStringLiteral("open sesame"); }, 60000)) << c.what;
        // The fake hub accepts the password only when the test changes its phase; the store then
        // picks that up by itself, which the next line waits for.
        sessions.back()->state.phase = HubSnapshot::Phase::connected;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store->needsPassword(); }, 60000)) << c.what;
        settle();
        const QString address = store->activeAddress()->canonicalURL();
        EXPECT_EQ(passwords.remembers(address, QStringLiteral("alice")), c.saved) << c.what;
        // The keyring answers after the sheet has gone: it closes as the hub lets us in.
        QPointer<HubPasswordSheet> open = window.findChild<HubPasswordSheet *>(QStringLiteral("hub.password.sheet"));
        // The sheet may have been deleted or only hidden, and either counts as closed. The
        // QPointer covers the first case.
        EXPECT_FALSE(open && open->isVisible()) << c.what;
        p.registry.disconnect(store);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !store->hasSession(); }, 60000));
    }
}

TEST_F(MainWindowTest, TextsMadeOnceInThePanesFollowALanguageSwitchAtOnce)
{
    // A hub that asks for a password, for the notice over its sections.
    HubRegistry::Options asking;
    // This fake hub keeps asking for the password, whatever happens, so the notice stays up while
    // the languages are switched.
    asking.makeSession = [] {
        auto hub = std::make_shared<FakeHubSession>();
        hub->state.phase = HubSnapshot::Phase::passwordRequired;
        return std::shared_ptr<HubSessionPort>(hub);
    };
    Profile p(asking);
    // Without the queue its sections show the placeholder that says so.
    WorkspaceServices services = p.services();
    services.downloads = nullptr;
    MainWindow window(p.tabs(), nullptr);
    window.setServices(services);
    activate(window);
    const auto opened = p.registry.connect(QStringLiteral("adc://127.0.0.1:4131"), QStringLiteral("alice"), QString(),
                                           HubTextEncoding::utf8, false, true);
    ASSERT_TRUE(opened.ok());
    HubBrowserStore *store = opened.value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->needsPassword() && store->activeAddress(); }, 60000));
    p.tabs().setSelectedHub(store->activeAddress()->canonicalURL());
    QWidget *notice = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        notice = window.content()->findChild<QWidget *>(QStringLiteral("hub.notice.password"));
        return notice && notice->isVisible();
    }, 60000));
    // `notice` is captured by value, so the lambda has to be created after the wait that sets the
    // pointer. It lists the labels that have text and then the button, the order the expectation
    // uses.
    const auto noticeTexts = [notice] {
        QStringList out;
        for (QLabel *label : notice->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                out << label->text();
        out << notice->findChild<QPushButton *>()->text();
        return out;
    };
    // What each pane shows of the texts it made once, and what the language says now.
    const auto placeholder = [&window] {
        // A pane that is no placeholder gives an empty title, so a wrong pane fails the comparison
        // instead of crashing the test.
        auto *view = qobject_cast<PlaceholderView *>(window.content()->currentPane());
        return view ? view->title() : QString();
    };
    const auto hubsStrip = [&window] {
        QWidget *pane = window.content()->currentPane();
        auto *tabs = pane ? pane->findChild<WorkspaceInsetSegmentedControl *>(QStringLiteral("hubs.scope")) : nullptr;
        QStringList out{tabs ? tabs->accessibleName() : QString()};
        for (int i = 0; tabs && i < tabs->segmentCount(); ++i)
            out << tabs->label(i);
        return out;
    };
    const auto expectedStrip = [] {
        QStringList out{L10n::tr(ru("Список хабов"))};
        for (HubsScope scope : HubsScopes::allCases())
            out << HubsScopes::title(scope);
        return out;
    };
    struct Case {
        const char *what;
        std::optional<S> section; // none: the hub's own section, with the notice
        // Both sides are functions and not finished lists, so each call reads the widgets and the
        // translations under the language selected at that moment.
        std::function<QStringList()> shown;
        std::function<QStringList()> expected;
    };
    // The notice comes first because it needs the hub selected above. The other cases clear that
    // selection and do not bring it back.
    const Case cases[] = {
        {"password notice", std::nullopt, noticeTexts,
         [] { return QStringList{L10n::tr(ru("Хаб запрашивает пароль")), L10n::tr(ru("Ввести пароль…"))}; }},
        {"hubs tab strip", S::hubs, hubsStrip, expectedStrip},
        {"unavailable queue", S::downloads, [&] { return QStringList{placeholder()}; },
         [] { return QStringList{L10n::tr(ru("Очередь недоступна"))}; }},
        {"section not given yet", S::finished, [&] { return QStringList{placeholder()}; },
         [] { return QStringList{WorkspaceSections::title(S::finished)}; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LanguageSelection::shared().select(AppLanguage::russian);
        if (c.section) {
            // The window's own sections, with no hub chosen in the sidebar.
            p.tabs().setSelectedHub(std::nullopt);
            p.tabs().setSection(*c.section);
        }
        settle();
        const QStringList russian = c.shown();
        EXPECT_EQ(russian, c.expected());
        // Switched: the texts change at once, before any later turn of the event loop.
        LanguageSelection::shared().select(AppLanguage::english);
        const QStringList english = c.expected();
        // Guards against a text without a translation: if both languages gave the same strings,
        // the comparison below would pass even though nothing had changed.
        EXPECT_NE(english, russian);
        EXPECT_EQ(c.shown(), english);
        settle();
        // Checked again after the event loop has run, because a delayed update could still put an
        // old text back.
        EXPECT_EQ(c.shown(), english);
    }
    LanguageSelection::shared().select(AppLanguage::russian);
    p.registry.disconnect(store);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !store->hasSession(); }, 60000));
}
