// The shell on screen over the real stores: the main window, its title and menus, the single
// windows, the alerts, the import command's folder panel and summary, the users section and a
// conversation's user menu, and when connecting to a hub is offered.
#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/hubdirectory/FavoriteUserStore.h"
#include "BrindleApp/hubdirectory/HubProfilePasswords.h"
#include "BrindleApp/hubs/FavoriteHubStore.h"
#include "BrindleApp/hubs/FakeHubSession.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/import/flow/LegacyImportCommand.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/app/QtTranslations.h"
#include "BrindleApp/ui/shell/ApplicationMenus.h"
#include "BrindleApp/ui/hubsession/FavoriteUsersModel.h"
#include "BrindleApp/ui/hubsession/FavoriteUsersView.h"
#include "BrindleApp/ui/hubsession/HubChatComposer.h"
#include "BrindleApp/ui/hubsession/HubChatView.h"
#include "BrindleApp/ui/hubsession/HubUsersSectionView.h"
#include "BrindleApp/ui/main/WorkspaceBrowserTab.h"
#include "BrindleApp/ui/main/WorkspaceCommands.h"
#include "BrindleApp/ui/shell/LegacyImportViews.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "BrindleApp/ui/shell/ShellAlerts.h"
#include "BrindleApp/ui/shell/ShellApplication.h"
#include "BrindleApp/ui/shell/WindowManager.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"
#include "support/SyncWait.h"
#include "tests/BrindleApp/ui/app/MenuTitles.h"

#include <QAction>
#include <QApplication>
#include <QScreen>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

// gtest finds this printer by argument-dependent lookup, so it stands in the global namespace
// beside QString and not in the unnamed one below. Without it a failed EXPECT_EQ on two strings
// would print their elements or bytes rather than the text.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {
// Gives the first visible top-level widget of type T, or null if there is none. An empty name
// matches whatever the object is called. The caller does not own the result, and it may be gone
// once the dialog closes.
template <typename T>
T *findTopLevel(const QString &name)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // The visibility test matters because a closed window stays in topLevelWidgets() until it
        // is deleted, and a dialog left from an earlier step could otherwise be taken for the new
        // one.
        if (auto *found = qobject_cast<T *>(widget); found && found->isVisible() && (name.isEmpty() || found->objectName() == name))
            return found;
    }
    return nullptr;
}


// The import over the application's own stores and windows, as the menu runs it after the
// folder panel. `answer` is shown every open message box, with a way to press a button by title.
void importWithWindows(KestrixDCApp &root, const QString &folder,
                       const std::function<void(QMessageBox *, const std::function<void(const QString &)> &)> &answer)
{
    // The import below keeps this function inside syncwait::wait until it ends, so the boxes it
    // opens have to be answered from a timer. One that is still open at the next 20 ms tick is
    // handed to `answer` again, so a callback should bear being called more than once for the same
    // box.
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible())
                continue;
            // The title is compared whole, so it must be the text in the language now selected. A
            // text that fits no button presses nothing and the box stays open. click() goes the
            // way of a real press, so the box closes with that button as its answer.
            const std::function<void(const QString &)> press = [box](const QString &text) {
                for (QAbstractButton *button : box->buttons())
                    if (button->text() == text)
                        button->click();
            };
            answer(box, press);
        }
    });
    driver.start();
    // These are raw pointers to what `root` holds. The import therefore writes into the same
    // stores a test reads back through `root` afterwards, and `root` has to outlive the wait.
    LegacyImportCommand::Stores stores;
    stores.favorites = &root.hubs().favorites();
    stores.queue = &root.downloadQueue();
    stores.passwords = root.passwords().get();
    stores.people = &root.favoriteUsers();
    stores.share = &root.share();
    stores.uploadSlots = &root.uploadServer().slotBook();
    stores.registry = &root.importRegistry();
    // The coroutine lambda captures nothing and takes its arguments by value, so its own frame
    // keeps the folder, the stores and the dialogs alive across each suspension. The 0 it returns
    // is not used; what the import did is seen in the stores and in the boxes.
    syncwait::wait([](QString f, LegacyImportCommand::Stores s, LegacyImportCommand::Dialogs d) -> QCoro::Task<int> {
        co_await LegacyImportCommand::read(f, s, d);
        co_return 0;
    }(folder, stores, LegacyImportViews::dialogs(nullptr)));
    driver.stop();
}

// Gives each test an application root over settings in a fresh temporary folder. The shell is left
// to the test, since several first replace `root` or pass the shell a callback. The members are
// declared in order of dependence: destruction runs backwards, so the shell goes before the root,
// the root before its settings and the folder last.
class ShellWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The selected language is shared by the whole process and some tests switch it. Choosing
        // Russian here, before the root exists, lets the literal Russian texts hold even after a
        // test that stopped halfway in English.
        LanguageSelection::shared().select(AppLanguage::russian);
        defaults = std::make_unique<UserDefaults>(config.path());
        root = std::make_unique<KestrixDCApp>(*defaults);
    }
    // gtest runs this even after a failed ASSERT ended the body, so the windows are gone before
    // the fixture's members begin to be destroyed.
    void TearDown() override { shell.reset(); }

    QTemporaryDir config;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<KestrixDCApp> root;
    QList<QWidget *> imports; // the windows the import command was run on
    std::unique_ptr<ShellApplication> shell;
};
}

// Walks one shell through its life: first start, title and menus, closing and reopening the main
// window, and a single window opened twice. The steps build on each other, so the counts further
// down (one import, two appearances) depend on what ran above.
TEST_F(ShellWindowsTest, TheMainWindowShowsTheSectionTitleAndTheApplicationMenus)
{
    // The second argument takes the place of the import command: triggering the menu item just
    // records the window, and no folder panel opens in this test.
    shell = std::make_unique<ShellApplication>(*root, [this](QWidget *window) { imports.append(window); });
    // The spy has to exist before start(), because the signal comes during that call: the count is
    // read right after it, with no event loop run in between.
    QSignalSpy appeared(shell.get(), &ShellApplication::mainWindowAppeared);
    shell->start({});
    ASSERT_EQ(appeared.size(), 1);
    MainWindow *window = shell->mainWindow();
    ASSERT_TRUE(window);
    // Its default size, as far as the screen's available area allows (the offscreen one is small).
    const QSize area = QGuiApplication::primaryScreen()->availableGeometry().size();
    // boundedTo takes the smaller of each dimension and expandedTo the larger, so the minimum size
    // wins over the screen. For instance, a default of 1200x900 on an area of 800x800 with a
    // minimum of 900x500 gives first 800x800, then 900x800.
    EXPECT_EQ(window->size(), MainWindow::defaultSize.boundedTo(area).expandedTo(window->minimumSize()));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Хабы"));
    // Qt's habit of ending with the last window must be off, or closing the main window further
    // down would ask the application to quit instead of leaving it running for handOver().
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    root->tabs().setSection(WorkspaceSection::finished);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Завершённые"));

    QStringList menus;
    for (QAction *menu : window->menuBar()->actions())
        menus.append(menu->text());
    // The inner parentheses keep the preprocessor from splitting the braced list at its commas
    // into extra macro arguments.
    EXPECT_EQ(menus, (QStringList{QStringLiteral("Файл"), QStringLiteral("Вид"), QStringLiteral("Поиск"), QStringLiteral("Хаб"),
                                  QStringLiteral("Диагностика"), QStringLiteral("Справка")}));
    // The File menu carries the workspace's items around the shell's own; "Новый поиск" exists
    // once, so its shortcut is not ambiguous.
    QStringList file;
    // The first menu is the File menu, as the list above has just shown. Its items are compared by
    // object name, so this check does not depend on the language, and separators are left out.
    for (QAction *item : window->menuBar()->actions().first()->menu()->actions())
        if (!item->isSeparator())
            file.append(item->objectName());
    // Connecting to a hub is the first item of the "Хаб" menu.
    EXPECT_EQ(file, (QStringList{QStringLiteral("newSearch"), QStringLiteral("openFileList"),
                                 QStringLiteral("importLegacy"), QStringLiteral("settings"), QStringLiteral("quit")}));
    EXPECT_FALSE(shell->menus().action(QStringLiteral("newSearch")));
    EXPECT_EQ(shell->workspaceCommands().action(QStringLiteral("newSearch"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+F")));
    // The menu command and root->tabs() drive the same section state, so the title follows a
    // triggered command just as it followed setSection() above.
    shell->workspaceCommands().sectionAction(WorkspaceSection::downloads)->trigger();
    EXPECT_EQ(window->windowTitle(), WorkspaceSections::title(WorkspaceSection::downloads));
    QAction *quit = shell->menus().action(QStringLiteral("quit"));
    EXPECT_EQ(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    // An application-wide context is what lets the shortcut answer while another of the
    // application's windows has the focus. With Qt's default context it would work just for the
    // window the action belongs to.
    EXPECT_EQ(quit->shortcutContext(), Qt::ApplicationShortcut);
    // Settings answer Ctrl+, whatever the desktop binds to its own settings key.
    EXPECT_EQ(shell->menus().action(QStringLiteral("settings"))->shortcuts().value(0), QKeySequence(QStringLiteral("Ctrl+,")));
    QAction *importLegacy = shell->menus().action(QStringLiteral("importLegacy"));
    EXPECT_TRUE(importLegacy->isEnabled());
    importLegacy->trigger();
    // trigger() calls its slots directly, so the callback given to the shell has already run here.
    EXPECT_EQ(imports.size(), 1);
    EXPECT_EQ(shell->menus().action(QStringLiteral("hubProtocol"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+Shift+P")));

    // Opening the main window again brings the same one forward; closed, it is made anew and
    // appears again, while the application goes on running without a window.
    EXPECT_TRUE(shell->windows().open(WindowManager::browser()));
    EXPECT_EQ(shell->mainWindow(), window);
    window->close();
    // Closing leaves the window to a deferred delete, which Qt carries out once control returns to
    // an event loop. The test body has none of its own, so the deletion is delivered by hand. From
    // here on `window` points to a deleted object and must not be used.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(shell->mainWindow());
    // The tabs have to let go of the closed window as well, since they outlive it and serve the
    // one made next.
    EXPECT_FALSE(root->tabs().browserWindow());
    // An empty list of links is what a second start without arguments hands over: there is nothing
    // to open, yet the main window comes back and the signal is sent a second time.
    shell->handOver({});
    EXPECT_TRUE(shell->mainWindow());
    EXPECT_EQ(appeared.size(), 2);
    // An identifier nobody registered is answered with false and opens no window.
    EXPECT_FALSE(shell->windows().open(QStringLiteral("no-such-window")));

    // A single window: the command opens it, and a second open raises the same window.
    QAction *support = shell->menus().action(QStringLiteral("support"));
    EXPECT_TRUE(support->isEnabled());
    // The command and the window have different names: the action is "support", the window it
    // opens is registered as "feedback".
    support->trigger();
    QWidget *feedback = shell->windows().window(QStringLiteral("feedback"));
    ASSERT_TRUE(feedback);
    EXPECT_EQ(feedback->windowTitle(), QStringLiteral("Обратная связь"));
    support->trigger();
    EXPECT_EQ(shell->windows().window(QStringLiteral("feedback")), feedback);
}

// Keeps one file dialog open while the language changes under it, so what is tested is the
// retranslation of a dialog already on screen and not just the language it was created in.
TEST_F(ShellWindowsTest, QtsOwnDialogsSpeakTheInterfaceLanguageAndFollowItsChanges)
{
    // Without Qt's own translation file these texts stay English whatever the application selects,
    // so the test is skipped instead of failing on the machine's setup.
    if (!QtTranslations::available(AppLanguage::russian))
        GTEST_SKIP() << "Qt's Russian translation is not installed in " << QtTranslations::folder().toStdString()
                     << " (scripts/setup.sh installs it)";
    shell = std::make_unique<ShellApplication>(*root);
    shell->start({});
    // File → "Открыть список файлов…" in the main window in front: Qt's own file dialog.
    ASSERT_TRUE(shell->mainWindow());
    shell->mainWindow()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell->mainWindow()));
    shell->workspaceCommands().action(QStringLiteral("openFileList"))->trigger();
    QFileDialog *panel = nullptr;
    // The single `=` is meant: the lambda stores the panel and tests the pointer in one go. The
    // command returns before the dialog is up, hence the wait.
    ASSERT_TRUE(syncwait::waitUntil([&] { return (panel = findTopLevel<QFileDialog>(QStringLiteral("saved-filelist.openPanel"))); },
                                    5000));
    // Reads the texts anew at each call, because a language change rewrites them in place.
    // isVisibleTo(panel) leaves out children hidden within the dialog, whose texts a user would
    // not see.
    const auto texts = [&] {
        QStringList shown;
        for (QAbstractButton *button : panel->findChildren<QAbstractButton *>())
            if (button->isVisibleTo(panel) && !button->text().isEmpty())
                shown.append(button->text());
        for (QLabel *label : panel->findChildren<QLabel *>())
            if (label->isVisibleTo(panel) && !label->text().isEmpty())
                shown.append(label->text());
        return shown;
    };
    struct Case {
        AppLanguage language;
        QStringList shown;
        QStringList notShown;
    };
    // The first case keeps the language the dialog was opened in, the second switches it to
    // English, and the third goes back, so a translator that is installed but not taken out again
    // would show up.
    const Case cases[] = {
        {AppLanguage::russian, {QStringLiteral("Отмена"), QStringLiteral("Типы файлов:")}, {QStringLiteral("Cancel"), QStringLiteral("Files of type:")}},
        {AppLanguage::english, {QStringLiteral("Cancel"), QStringLiteral("Files of type:")}, {QStringLiteral("Отмена"), QStringLiteral("Типы файлов:")}},
        {AppLanguage::russian, {QStringLiteral("Отмена"), QStringLiteral("Типы файлов:")}, {QStringLiteral("Cancel"), QStringLiteral("Files of type:")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(rawValue(c.language).toStdString());
        LanguageSelection::shared().select(c.language);
        // Qt passes a language change on to widgets through events. They have to be delivered
        // before the texts are read, or the previous language would still be found.
        QCoreApplication::processEvents();
        const QStringList shown = texts();
        for (const QString &text : c.shown)
            EXPECT_TRUE(shown.contains(text)) << text.toStdString() << " not in " << shown.join(u'|').toStdString();
        // The other language's words must be gone too, which catches a dialog that was only partly
        // retranslated.
        for (const QString &text : c.notShown)
            EXPECT_FALSE(shown.contains(text)) << text.toStdString() << " in " << shown.join(u'|').toStdString();
    }
    // Closes the panel without a file, so the command that opened it ends with nothing to read.
    panel->reject();
}

// Follows the Quit command through to the termination's `finished` signal, and then checks that
// the main window was really deleted and not just hidden.
TEST_F(ShellWindowsTest, QuitWhileIdleEndsAtOnceAndClosesTheWindows)
{
    shell = std::make_unique<ShellApplication>(*root);
    shell->start({});
    QSignalSpy finished(&root->delegate().termination, &ApplicationTermination::finished);
    shell->menus().action(QStringLiteral("quit"))->trigger();
    // The signal may come within trigger() itself. QSignalSpy::wait() looks for a new emission, so
    // calling it then would wait the full ten seconds and fail; the count is therefore looked at
    // first.
    ASSERT_TRUE(finished.size() == 1 || finished.wait(10000));
    // The signal's first argument tells how the request ended; true is expected for a quit that
    // nothing held back.
    EXPECT_TRUE(finished.first().first().toBool());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(shell->mainWindow());
}

// historySaveFailure() does not return while its box is open, so the box is read and closed by a
// timer set beforehand. The timer fires in the event loop the box runs, and the captured locals
// are still alive then.
TEST_F(ShellWindowsTest, TheHistoryAlertHasItsTwoTextsAndOneOkButton)
{
    QString message, informative;
    QStringList buttons;
    QTimer::singleShot(0, [&] {
        QMessageBox *box = findTopLevel<QMessageBox>(QStringLiteral("historySaveFailure"));
        ASSERT_TRUE(box);
        // The texts are copied out while the box is on screen, as it may no longer exist once the
        // call returns.
        message = box->text();
        informative = box->informativeText();
        for (QAbstractButton *button : box->buttons())
            buttons.append(button->text());
        // Ends the box's own event loop; without it historySaveFailure() would go on waiting for
        // an answer.
        box->accept();
    });
    ShellAlerts::historySaveFailure(nullptr);
    EXPECT_EQ(message, QStringLiteral("Не удалось сохранить историю передач"));
    EXPECT_EQ(informative, QStringLiteral("Выход отменён. Проверьте свободное место и сообщение в разделе «Завершённые», затем "
                                          "повторите выход."));
    EXPECT_EQ(buttons, QStringList{QStringLiteral("OK")});
}

// Opens the folder panel three times, and checks on the way its labels, its start folder and its
// modality as well as the answer it gives.
TEST_F(ShellWindowsTest, TheImportFolderPanelAnswersTheChosenFolderOrNone)
{
    QWidget window;
    window.show();
    QTemporaryDir start, chosen;
    struct Case {
        QWidget *window;
        bool accept;
    };
    // Accepting is tried with and without a parent window because the modality differs; cancelling
    // is tried once, with a parent.
    const Case cases[] = {{&window, true}, {&window, false}, {nullptr, true}};
    for (const Case &c : cases) {
        // The zero timer can fire only when wait() below runs the event loop, and by then the
        // panel is open. It is set anew for each case and captures the case by reference, which
        // holds because the wait ends within the same pass.
        QTimer::singleShot(0, [&] {
            QFileDialog *panel = findTopLevel<QFileDialog>(QStringLiteral("legacyImportFolder"));
            ASSERT_TRUE(panel);
            EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("Прочитать"));
            EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
            EXPECT_EQ(panel->directory().absolutePath(), QDir(start.path()).absolutePath());
            // With a parent the panel blocks that window alone; without one there is no window to
            // tie it to, so it blocks the whole application.
            EXPECT_EQ(panel->windowModality(), c.window ? Qt::WindowModal : Qt::ApplicationModal);
            // A folder other than the start folder, so an answer that merely repeated the start
            // would be noticed.
            panel->setDirectory(chosen.path());
            // QFileDialog makes accept() protected while QDialog has it public, so the call goes
            // through the base class and still reaches QFileDialog's override. Nothing is picked
            // inside the panel: the folder it stands in is the answer.
            if (c.accept)
                static_cast<QDialog *>(panel)->accept();
            else
                panel->reject();
        });
        const std::optional<QString> folder = syncwait::wait(LegacyImportViews::chooseFolder(start.path(), c.window));
        if (c.accept) {
            ASSERT_TRUE(folder);
            // Both sides pass through QDir, so a trailing slash or a similar difference in
            // spelling does not count.
            EXPECT_EQ(QDir(*folder).absolutePath(), QDir(chosen.path()).absolutePath());
        } else {
            EXPECT_FALSE(folder);
        }
    }
}

// Builds the summary from plain numbers, without an import, and checks how a pressed button and
// the check box turn into the answer the import acts on.
TEST_F(ShellWindowsTest, TheSummaryDialogAnswersByItsButtonsAndCheckBox)
{
    LegacyImportSummary::Input input;
    // A queue of the user's own that is not empty brings up the choice between adding and
    // replacing; with an empty one there is a single "Перенести" button, as the import tests below
    // use it.
    input.ownQueue = 2;
    input.oldNickname = QStringLiteral("старый");
    // makeSummary() hands over a bare pointer. With no parent to delete the box, the unique_ptr
    // has to do it.
    std::unique_ptr<QMessageBox> box(LegacyImportViews::makeSummary(input, nullptr));
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    QStringList titles;
    for (QAbstractButton *button : box->buttons())
        titles.append(button->text());
    // The order of buttons in a message box depends on the platform's style, so the titles are
    // compared sorted. By code point Д comes before З and З before О, which is the order of the
    // expected list.
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Добавить к очереди"), QStringLiteral("Заменить очередь"), QStringLiteral("Отмена")}));
    ASSERT_TRUE(box->checkBox());
    EXPECT_TRUE(box->checkBox()->isChecked());

    QTimer::singleShot(0, [&box] {
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == QStringLiteral("Добавить к очереди"))
                button->click();
        }
    });
    box->exec();
    // The answer is read from the box after exec() has returned, so the box must still exist here:
    // it remembers which button was clicked and how the check box stood.
    const auto [choice, usesOld] = LegacyImportViews::answerOf(input, box.get());
    EXPECT_EQ(choice, LegacyImportSummary::Choice::add);
    // The box came up ticked and nobody touched it, so the old nickname is taken.
    EXPECT_TRUE(usesOld);
}

// The import over the application's own stores and windows, as the menu runs it after the
// folder panel: a crafted settings folder whose queue aims at the autostart folder. The user
// reads the summary, sees the place in the question that follows and leaves it; the report
// says so and the queue holds only the file below the download folder.
TEST_F(ShellWindowsTest, ACraftedQueueIsAskedAboutAndKeptBelowTheDownloadFolder)
{
    const QString home = QDir::homePath();
    // This local `root` is a path and hides the fixture's member of the same name, which is why
    // the member is written this->root throughout the test.
    const QString root = LegacyImportCommand::downloadRoots(this->root->downloadQueue()).front();
    QDir().mkpath(root);
    // This is merely a target written into the crafted queue. The test does not create the file;
    // it checks that the queue does not take it over.
    const QString evil = home + QStringLiteral("/.config/autostart/evil.desktop");
    const QString film = root + QStringLiteral("/film.mkv");
    QTemporaryDir profile;
    // The ASSERT inside returns from the lambda alone, which is allowed because the lambda returns
    // nothing. The file is flushed and closed when `f` goes out of scope, before the import reads
    // it.
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    QByteArray xml = "<?xml version=\"1.0\"?>\n<Downloads Version=\"2.4.2\">\n";
    for (const QString &target : {evil, film})
        xml += QStringLiteral("<Download Target=\"%1\" Size=\"100\" TTH=\"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ\"/>\n").arg(target).toUtf8();
    write(profile.filePath(QStringLiteral("Queue.xml")), xml + "</Downloads>\n");
    write(profile.filePath(QStringLiteral("Favorites.xml")),
          "<Favorites><Hubs><Hub Server=\"adc://127.0.0.1:4111\" Name=\"loop\" Connect=\"1\"/></Hubs></Favorites>");

    QString summaryText;
    QString questionDetails;
    QString report;
    // The three boxes come one after another. The summary and the question are known by object
    // name, the report by its title text. If one of them never appeared, its string would stay
    // empty and the checks below would fail.
    importWithWindows(*this->root, profile.path(), [&](QMessageBox *box, const auto &press) {
        if (box->objectName() == QLatin1String("legacyImportSummary")) {
            summaryText = box->informativeText();
            press(QStringLiteral("Перенести"));
        } else if (box->objectName() == QLatin1String("legacyImportOutside")) {
            questionDetails = box->detailedText();
            // The default button is the one Enter presses, so a user who does not read the
            // question leaves the files out.
            EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Не переносить"));
            press(QStringLiteral("Не переносить"));
        } else if (box->text() == LegacyImportCommand::reportTitle()) {
            report = box->informativeText();
            box->button(QMessageBox::Ok)->click();
        }
    });

    // Of the two targets, film.mkv lies below the download folder and evil.desktop does not, hence
    // the count of 1. The one hub in the file has a loopback address, hence the 1 in the next
    // check.
    EXPECT_TRUE(summaryText.contains(QStringLiteral("Вне папки загрузок (") + root + QStringLiteral(") файлов: 1."))) << summaryText.toStdString();
    EXPECT_TRUE(summaryText.contains(QStringLiteral("Хабов в локальной сети или на этом компьютере: 1;"))) << summaryText.toStdString();
    // The details hold the bare path and nothing else, so the user sees exactly where the file
    // would have gone.
    EXPECT_EQ(questionDetails, evil);
    EXPECT_TRUE(report.contains(QStringLiteral("Не перенесено файлов вне папки загрузок: 1."))) << report.toStdString();
    QStringList targets;
    for (const auto &entry : this->root->downloadQueue().queue().ordered())
        targets.append(entry.target);
    EXPECT_EQ(targets, QStringList{film});
    // The file gives the address without a final slash, but the favourite is found under the form
    // with one: the store keeps addresses in a uniform spelling.
    const auto hub = this->root->hubs().favorites().hub(QStringLiteral("adc://127.0.0.1:4111/"));
    ASSERT_TRUE(hub);
    // The imported file asked for Connect="1", yet the new favourite must not connect by itself.
    EXPECT_FALSE(hub->autoConnect);
}

// A crafted settings folder whose download folder is the autostart folder, imported twice: the
// summary names the folder, the question that follows keeps ours unless the user takes it (the
// default), and a second import asks the same. Nothing lands in the autostart folder.
// The queue's journal lives in the process's data folder, so a test run after another import may
// start with a queue of its own: the summary then offers to add to it, and it must stay as it was.
TEST_F(ShellWindowsTest, ACraftedDownloadFolderIsAskedAboutAndOursKept)
{
    const QString home = QDir::homePath();
    const QString root = LegacyImportCommand::downloadRoots(this->root->downloadQueue()).front();
    // This may be empty if no folder was ever set. Comparing the optionals later also catches an
    // import that fills in a value where there was none.
    const std::optional<QString> before = this->root->downloadQueue().downloadRoot();
    // Read once before the imports and again after each of them, so it is a function and not a
    // stored list.
    const auto targets = [this] {
        QStringList out;
        for (const auto &entry : this->root->downloadQueue().queue().ordered())
            out.append(entry.target);
        return out;
    };
    const QStringList queued = targets();
    const QString autostart = home + QStringLiteral("/.config/autostart");
    // The folder really exists, so its absence cannot be the reason why the import does not take
    // it.
    QDir().mkpath(autostart);
    QTemporaryDir profile;
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // The path is written with a slash at its end, while the texts expected below name the folder
    // without one, so the import has to bring it to the plain form.
    write(profile.filePath(QStringLiteral("DCPlusPlus.xml")),
          QStringLiteral("<DCPlusPlus><Settings><DownloadDirectory type=\"string\">%1/</DownloadDirectory></Settings></DCPlusPlus>")
              .arg(autostart)
              .toUtf8());
    // This target lies directly in the crafted download folder. Had that folder been accepted, the
    // file would count as being inside it; as ours is kept, it lies outside and has to be left
    // out.
    write(profile.filePath(QStringLiteral("Queue.xml")),
          QStringLiteral("<Downloads><Download Target=\"%1/evil.desktop\" Size=\"100\" "
                         "TTH=\"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ\"/></Downloads>")
              .arg(autostart)
              .toUtf8());
    write(profile.filePath(QStringLiteral("Favorites.xml")), "<Favorites><Hubs/><Group Name=\"g\"/></Favorites>");

    // The second pass must show the same question and the same report, which proves that the
    // refusal did not leave the folder behind as an accepted setting.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first import" : "second import");
        QString summaryText;
        QString folderDetails;
        QString report;
        importWithWindows(*this->root, profile.path(), [&](QMessageBox *box, const auto &press) {
            if (box->objectName() == QLatin1String("legacyImportSummary")) {
                summaryText = box->informativeText();
                press(queued.isEmpty() ? QStringLiteral("Перенести") : QStringLiteral("Добавить к очереди"));
            } else if (box->objectName() == QLatin1String("legacyImportDownloadFolder")) {
                folderDetails = box->detailedText();
                EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Не менять"));
                press(box->defaultButton()->text());
            } else if (box->objectName() == QLatin1String("legacyImportOutside")) {
                // Leaves out the file that is outside the folder we keep. This box is just
                // answered here; its contents are checked in the test above.
                press(box->defaultButton()->text());
            } else if (box->text() == LegacyImportCommand::reportTitle()) {
                report = box->informativeText();
                box->button(QMessageBox::Ok)->click();
            }
        });
        // The expected sentence is built through the same translation as the application's: {0}
        // becomes the autostart folder and {1} our download folder.
        EXPECT_TRUE(summaryText.contains(L10n::tr(ru("Папка загрузок EiskaltDC++ {0} лежит вне {1}; ", autostart, root))))
            << summaryText.toStdString();
        EXPECT_EQ(folderDetails, autostart);
        EXPECT_TRUE(report.contains(L10n::tr(ru("Папка загрузок EiskaltDC++ не принята: {0} вне {1}.", autostart, root))))
            << report.toStdString();
        EXPECT_EQ(this->root->downloadQueue().downloadRoot(), before);
        EXPECT_EQ(targets(), queued);
    }
}

// Writes pictures for a person to look at. The checks go no further than that the windows come up
// and the image files can be saved; how they look is not compared.
TEST_F(ShellWindowsTest, ScreenshotsOfTheMainWindowAndTheImportSummary)
{
    LegacyImportSummary::Input input;
    input.favourites.hubs = 12;
    input.favourites.hubsAlreadyHere = 2;
    input.favourites.autoConnect = 3;
    input.favourites.people = 40;
    input.favourites.passwords = 5;
    input.names = 1250;
    input.queue.files = 3400;
    // 734'003'200 bytes are 700 × 1024 × 1024, and the resumed 52'428'800 below are 50 × 1024 ×
    // 1024, so both come out as round sizes in binary megabytes.
    input.queue.fileBytes = 734'003'200;
    input.queue.awaited = 12;
    input.queue.resumed = 4;
    input.queue.resumedBytes = 52'428'800;
    input.queue.replaced = 7;
    input.connection.port = 41414;
    input.connection.slots_ = 5;
    input.shares = {{QStringLiteral("Music"), QStringLiteral("/home/me/Music")}};
    input.ownQueue = 9;
    input.oldNickname = QStringLiteral("oldnick");
    input.keepsPasswords = true;
    for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        // Selected before the shell is built, so its windows are created in this language. The
        // later users-section pictures instead switch the language of an open window.
        LanguageSelection::shared().select(language);
        const QString suffix = language == AppLanguage::russian ? QStringLiteral("ru") : QStringLiteral("en");
        const QString folder = QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/");
        QDir().mkpath(folder);
        shell = std::make_unique<ShellApplication>(*root, [this](QWidget *window) { imports.append(window); });
        shell->start({});
        ASSERT_TRUE(shell->mainWindow());
        // Lets the pending layout and paint events run, so that grab() takes a finished window.
        QApplication::processEvents();
        EXPECT_TRUE(shell->mainWindow()->grab().save(folder + QStringLiteral("main-window-") + suffix + QStringLiteral(".png")));
        std::unique_ptr<QMessageBox> summary(LegacyImportViews::makeSummary(input, nullptr));
        // show() returns at once where exec() would block until somebody answered.
        summary->show();
        QApplication::processEvents();
        EXPECT_TRUE(summary->grab().save(folder + QStringLiteral("import-summary-") + suffix + QStringLiteral(".png")));
        summary->close();
        shell->windows().closeAll();
        // The windows are closed and their deferred deletes carried out while the shell still
        // exists; then the shell goes, and the next pass starts without leftovers from this one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        shell.reset();
    }
    LanguageSelection::shared().select(AppLanguage::russian);
}

// Covers what has to happen once per process and what has to wait for a window: auto-connect runs
// at the first appearance and not at the second, and a link given too early is kept.
TEST_F(ShellWindowsTest, AutoConnectStartsOnceAndHeldLinksArriveWhenTheWindowAppears)
{
    int autoConnects = 0;
    KestrixDCApp::Options options;
    // A counter takes the place of the real auto-connect, so the test can count the calls and
    // opens no connection.
    options.registry.autoConnectAtLaunch = [&autoConnects] { ++autoConnects; };
    // The old root is destroyed first. Assigning the new one directly would build it while the old
    // one was still alive over the same settings.
    root.reset();
    root = std::make_unique<KestrixDCApp>(*defaults, std::move(options));
    shell = std::make_unique<ShellApplication>(*root);
    // A link that arrives before any window is held by the router until the window appears.
    shell->handOver({QStringLiteral("https://example.org/")});
    // Handing over a link does not by itself make the router ready; that changes when start()
    // shows the main window.
    EXPECT_FALSE(root->delegate().links.isReady());
    shell->start({});
    EXPECT_TRUE(root->delegate().links.isReady());
    // An empty name takes whichever message box is visible. It is the answer to the held link,
    // which is a web address and not a hub, and finding it here shows that the link did arrive
    // after the wait.
    QMessageBox *refused = findTopLevel<QMessageBox>(QString());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text(), QStringLiteral("Ссылка не открыта"));
    refused->close();
    EXPECT_EQ(autoConnects, 1);
    shell->mainWindow()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Brings up a second main window in the same process, and the counter must still stand at 1
    // afterwards.
    shell->handOver({});
    ASSERT_TRUE(shell->mainWindow());
    EXPECT_EQ(autoConnects, 1);
}

// Tests the order of focus: the main window and the connect window appear almost together, and the
// one the link asked for has to end up in front.
TEST_F(ShellWindowsTest, AHubLinkTheAppStartsWithOpensTheConnectWindowInFrontWithTheFocus)
{
    shell = std::make_unique<ShellApplication>(*root);
    // Held until the main window appears, then handed on while that window is being shown.
    shell->start({QStringLiteral("adc://127.0.0.1:4111")});
    QWidget *connect = shell->windows().window(QStringLiteral("connect-hub"));
    ASSERT_TRUE(connect);
    ASSERT_TRUE(shell->mainWindow());
    // Activation is reported by the window system some time after show(), so it is waited for. On
    // failure the message names the window that was active instead.
    ASSERT_TRUE(syncwait::waitUntil([connect] { return connect->isVisible() && QApplication::activeWindow() == connect; }, 60000))
        << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : std::string("no active window"));
    // Nothing that came after takes the focus back to the main window.
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), connect);
    // The same for a link handed over by a later start while the main window is up.
    connect->close();
    // After this `connect` points to a deleted window; it is set again below before its next use.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The main window is made active first, so that the focus found on the connect window
    // afterwards can come only from the link just handed over.
    shell->mainWindow()->activateWindow();
    ASSERT_TRUE(syncwait::waitUntil([this] { return QApplication::activeWindow() == shell->mainWindow(); }, 60000));
    shell->handOver({QStringLiteral("adc://127.0.0.1:4112")});
    connect = shell->windows().window(QStringLiteral("connect-hub"));
    ASSERT_TRUE(connect);
    EXPECT_TRUE(syncwait::waitUntil([connect] { return QApplication::activeWindow() == connect; }, 60000));
}

// Every window the application opens lies within the screen's available area, each edge in
// reach (an edge only where the window's least size fits the screen: the offscreen screen is
// narrower than the settings window may be made); one the desktop would place partly below the
// screen is moved back inside.
TEST_F(ShellWindowsTest, EveryWindowOpensWithinTheScreensAvailableArea)
{
    shell = std::make_unique<ShellApplication>(*root);
    shell->start({});
    ASSERT_TRUE(shell->mainWindow());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Works on the frame, which includes the desktop's title bar and borders. QRect's right() and
    // bottom() are the last pixel inside: an area 800 wide starting at 0 has right() 799, and a
    // frame may reach just that.
    const auto within = [&](QWidget *window) {
        const QRect frame = window->frameGeometry();
        // A window cannot be made smaller than the larger of these two sizes. If that were 900 on
        // an area 800 wide, the right edge could not fit and is not checked, while left and top
        // still are.
        const QSize least = window->minimumSizeHint().expandedTo(window->minimumSize());
        EXPECT_GE(frame.left(), area.left());
        EXPECT_GE(frame.top(), area.top());
        if (least.width() <= area.width()) {
            EXPECT_LE(frame.right(), area.right());
        }
        if (least.height() <= area.height()) {
            EXPECT_LE(frame.bottom(), area.bottom());
        }
    };
    for (const char *name : {"settings", "connect-hub", "feedback", "hub-protocol"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(shell->windows().open(QString::fromLatin1(name)));
        QWidget *window = shell->windows().window(QString::fromLatin1(name));
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QTest::qWait(400); // the second look, once the desktop's frame is known
        within(window);
    }
    // A window that comes up with its lower part below the screen, as a desktop's placement did.
    WindowManager windows;
    // A second manager with one window of its own, so the placement rule is tried on a window
    // whose size and position the test chooses.
    windows.registerWindow(QStringLiteral("low"), [&] {
        auto *low = new QWidget;
        low->resize(area.width() / 2, area.height() / 2);
        // On an area of 800x800 at 0,0 the window is 400x400 and moves to 10,599 (799 − 200). Its
        // last row would then be 998, which is 199 pixels below the area's last row, 799.
        low->move(area.left() + 10, area.bottom() - area.height() / 4);
        return low;
    });
    ASSERT_TRUE(windows.open(QStringLiteral("low")));
    QWidget *low = windows.window(QStringLiteral("low"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(low));
    // The window is shown first and moved back afterwards, so the frame is measured after a pause
    // and not right after it is exposed.
    QTest::qWait(400);
    EXPECT_TRUE(area.contains(low->frameGeometry()));
}

// With the main window goes its menu bar, so the shortcuts must also be reachable from the
// remaining windows. The second half quits from a window that was itself opened by a shortcut.
TEST_F(ShellWindowsTest, WithTheMainWindowClosedTheOtherWindowsStillAnswerCtrlCommaAndCtrlQ)
{
    shell = std::make_unique<ShellApplication>(*root);
    shell->start({});
    ASSERT_TRUE(shell->mainWindow());
    ASSERT_TRUE(shell->windows().open(QStringLiteral("feedback")));
    // A QPointer becomes null when its window is deleted, and the last check of the test relies on
    // that.
    QPointer<QWidget> feedback = shell->windows().window(QStringLiteral("feedback"));
    ASSERT_TRUE(feedback);
    shell->mainWindow()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(shell->mainWindow());

    // Ctrl+, in the feedback window opens the settings.
    QApplication::setActiveWindow(feedback);
    // Qt matches shortcuts against the active window, so the key must not be sent before the
    // activation has arrived.
    ASSERT_TRUE(syncwait::waitUntil([&] { return QApplication::activeWindow() == feedback; }, 60000));
    QTest::keyClick(feedback, Qt::Key_Comma, Qt::ControlModifier);
    QWidget *settings = shell->windows().window(QStringLiteral("settings"));
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->isVisible());

    // Ctrl+Q in the settings window ends the application.
    QApplication::setActiveWindow(settings);
    ASSERT_TRUE(syncwait::waitUntil([&] { return QApplication::activeWindow() == settings; }, 60000));
    // Placed before the key press, since the signal may already be sent while the key is being
    // handled.
    QSignalSpy finished(&root->delegate().termination, &ApplicationTermination::finished);
    QTest::keyClick(settings, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(finished.size() == 1 || finished.wait(10000));
    EXPECT_TRUE(finished.first().first().toBool());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The quit has to delete the other open windows too, not just the one that took the key.
    EXPECT_FALSE(feedback);
}

// Adds two friends to the real store and types into the window's search field, so the whole way
// from the keys through the field to the filtered model is covered.
TEST_F(ShellWindowsTest, WithTheHubRegistryTheUsersSectionIsTheFriendsAloneFilteredByTheField)
{
    shell = std::make_unique<ShellApplication>(*root);
    shell->start({});
    MainWindow *window = shell->mainWindow();
    ASSERT_TRUE(window);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const char *nick : {"alice", "bob"})
        ASSERT_TRUE(root->favoriteUsers().add(QString::fromLatin1(nick), QStringLiteral("adc://127.0.0.1:4111/"),
                                              QStringLiteral("Home"), false, now).ok());
    root->tabs().navigate(WorkspaceSection::users);
    FavoriteUsersView *friends = nullptr;
    // The section's view may be created only after navigate() returns, so the search for it is
    // repeated until it is there and visible.
    ASSERT_TRUE(syncwait::waitUntil([&] {
        friends = window->findChild<FavoriteUsersView *>();
        return friends && friends->isVisible();
    }, 60000));
    // The hubs' own users are in their sessions: no hub table here, and no scope to pick.
    for (HubUsersSectionView *users : window->findChildren<HubUsersSectionView *>())
        EXPECT_FALSE(users->isVisible());
    // The scope tabs may exist in the window as long as they are not shown, so the check is on
    // visibility and not on presence.
    for (QTabBar *tabs : window->findChildren<QTabBar *>(QStringLiteral("users.scope")))
        EXPECT_FALSE(tabs->isVisible());
    EXPECT_EQ(friends->model().rowCount(), 2);
    QLineEdit *field = window->content()->searchField();
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Фильтр друзей"));
    // Typed, as a user does.
    field->setFocus();
    // "bo" is found in "bob" and not in "alice", which leaves one row of two. Two backspaces then
    // empty the field and bring both rows back.
    QTest::keyClicks(field, QStringLiteral("bo"));
    // The row count is waited for because the filter need not have taken effect by the time the
    // key events return.
    EXPECT_TRUE(syncwait::waitUntil([&] { return friends->model().rowCount() == 1; }, 60000)) << friends->model().rowCount();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_TRUE(syncwait::waitUntil([&] { return friends->model().rowCount() == 2; }, 60000));
    const QString folder = QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/");
    QDir().mkpath(folder);
    for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        LanguageSelection::shared().select(language);
        // The window stays open across the switch, so it needs a moment to retranslate and repaint
        // before its picture is taken.
        QTest::qWait(100);
        const QString suffix = language == AppLanguage::russian ? QStringLiteral("-ru.png") : QStringLiteral("-en.png");
        EXPECT_TRUE(window->grab().save(folder + QStringLiteral("app-users-friends") + suffix));
    }
    LanguageSelection::shared().select(AppLanguage::russian);
}

// Runs a conversation over a fake hub session: connects, opens a private chat, reads the menu of
// the person in it, uses one item and checks both the notice and the store behind it.
TEST_F(ShellWindowsTest, AConversationsPersonMenuIsTheWindowsWholeUserMenu)
{
    // The factory below refers to this local vector, so no session may be asked for once the body
    // has ended. Holding the pointers also keeps the fakes alive as long as the test runs.
    std::vector<std::shared_ptr<FakeHubSession>> sessions;
    KestrixDCApp::Options options;
    options.hubs.makeSession = [&sessions] {
        auto session = std::make_shared<FakeHubSession>();
        // The fake says it is connected from the start, so the store reaches that state without a
        // network.
        session->state.phase = HubSnapshot::Phase::connected;
        session->state.hubName = QStringLiteral("Test hub");
        sessions.push_back(session);
        return std::shared_ptr<HubSessionPort>(session);
    };
    root.reset();
    root = std::make_unique<KestrixDCApp>(*defaults, std::move(options));
    shell = std::make_unique<ShellApplication>(*root);
    shell->start({});
    MainWindow *window = shell->mainWindow();
    ASSERT_TRUE(window);
    HubRegistry &hubs = root->hubs();
    const auto favorite = hubs.favorites().remember(QStringLiteral("adc://127.0.0.1:4111"), QStringLiteral("alice"),
                                                    QStringLiteral("utf8"));
    ASSERT_TRUE(favorite.ok());
    EXPECT_TRUE(hubs.connect({*favorite}, false).empty());
    HubBrowserStore *store = nullptr;
    // The store for the address appears and settles in its own time. It must be connected before
    // the next lines, which dereference its active address.
    ASSERT_TRUE(syncwait::waitUntil([&] {
        store = hubs.store(favorite->address);
        return store && store->isConnected() && !store->isBusy();
    }, 60000));
    store->openConversation(QStringLiteral("bob"));
    // A conversation is identified by the hub's canonical address and the nick together, so the
    // selection uses the store's own address and not the text typed above.
    root->tabs().setSelectedConversation(WorkspaceConversation{store->activeAddress()->canonicalURL(), QStringLiteral("bob")});
    root->tabs().navigate(WorkspaceSection::messages);
    QToolButton *person = nullptr;
    ASSERT_TRUE(syncwait::waitUntil([&] {
        person = window->findChild<QToolButton *>(QStringLiteral("messages.person"));
        return person && person->isVisible() && person->menu();
    }, 60000));
    QMenu *menu = person->menu();
    // Sent by hand in place of opening the menu: items that are filled in at that moment are then
    // there, without a popup that would wait for input.
    emit menu->aboutToShow();
    const QStringList items = menutest::titles(*menu);
    // Just these items are required; others may be in the menu too. The source text is UTF-8,
    // hence fromUtf8().
    for (const char *item : {"Открыть список файлов", "Сравнить с очередью", "Написать сообщение", "Скопировать ник",
                             "Добавить в друзья", "Дать слот", "Убрать из источников очереди"})
        EXPECT_TRUE(items.contains(QString::fromUtf8(item))) << item << "\n" << items.join(u'\n').toStdString();
    // What an item did is said under the conversation.
    for (QAction *action : menu->actions())
        if (action->text() == QStringLiteral("Добавить в друзья"))
            action->trigger();
    HubChatView *chat = nullptr;
    // The window may hold more than one chat view, so the right one is picked by the person it has
    // selected.
    for (HubChatView *view : window->findChildren<HubChatView *>())
        if (view->selection() == QStringLiteral("bob"))
            chat = view;
    ASSERT_TRUE(chat);
    // Compared as an optional, so a missing notice fails the test just as a wrong one does.
    EXPECT_EQ(chat->composer()->notice(), std::optional(QStringLiteral("bob теперь в друзьях.")));
    EXPECT_EQ(root->favoriteUsers().users().size(), 1u);
    hubs.disconnect(store);
    // Waits until the store has let its session go, while the window, the root and the fakes are
    // all still there.
    EXPECT_TRUE(syncwait::waitUntil([&] { return !store->hasSession(); }, 60000));
}

// The command depends on two things at once, the section shown and whether the main window is in
// front. The test changes the section first and then the active window.
TEST_F(ShellWindowsTest, ConnectingToAHubIsOfferedInTheHubSectionsOfTheMainWindowInFront)
{
    shell = std::make_unique<ShellApplication>(*root);
    shell->start({});
    MainWindow *window = shell->mainWindow();
    ASSERT_TRUE(window);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QAction *connect = shell->menus().action(QStringLiteral("connectHub"));
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->text(), QStringLiteral("Подключиться к хабу…"));
    const std::pair<WorkspaceSection, bool> sections[] = {
        {WorkspaceSection::hubs, true},       {WorkspaceSection::downloads, false}, {WorkspaceSection::search, true},
        {WorkspaceSection::transfers, false}, {WorkspaceSection::messages, true},   {WorkspaceSection::sharing, false},
        {WorkspaceSection::users, true},      {WorkspaceSection::fileLists, false},
    };
    // The lambda copies `offered` under its own name because C++17 does not let a lambda capture a
    // structured binding directly.
    for (const auto &[section, offered] : sections) {
        root->tabs().navigate(section);
        EXPECT_TRUE(syncwait::waitUntil([&, offered = offered] { return connect->isEnabled() == offered; }, 60000))
            << WorkspaceSections::rawValue(section).toStdString();
    }
    // Ctrl+K in the downloads opens nothing; in the hubs section it opens the connect window.
    root->tabs().navigate(WorkspaceSection::downloads);
    // The action is updated some time after the section changes. Pressing the key before that
    // would test the state left by the previous section.
    ASSERT_TRUE(syncwait::waitUntil([&] { return !connect->isEnabled(); }, 60000));
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_FALSE(shell->windows().window(QStringLiteral("connect-hub")));
    root->tabs().navigate(WorkspaceSection::hubs);
    ASSERT_TRUE(syncwait::waitUntil([&] { return connect->isEnabled(); }, 60000));
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    // The key press opens the window before it returns. A QPointer is used because this window is
    // closed and deleted a few lines below.
    QPointer<QWidget> opened = shell->windows().window(QStringLiteral("connect-hub"));
    ASSERT_TRUE(opened);
    // With another window in front there is no main window to connect from.
    ASSERT_TRUE(QTest::qWaitForWindowActive(opened));
    // The section is still the hubs one, which offers connecting, so it is the loss of the front
    // place alone that disables the command.
    EXPECT_TRUE(syncwait::waitUntil([&] { return !connect->isEnabled(); }, 60000));
    opened->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(shell->windows().open(QStringLiteral("settings")));
    QWidget *settings = shell->windows().window(QStringLiteral("settings"));
    ASSERT_TRUE(settings && QTest::qWaitForWindowActive(settings));
    EXPECT_TRUE(syncwait::waitUntil([&] { return !connect->isEnabled(); }, 60000));
    // Coming back to the front is enough to enable the command again; no section is chosen anew.
    window->activateWindow();
    EXPECT_TRUE(syncwait::waitUntil([&] { return connect->isEnabled(); }, 60000));
}
