// Typing still in progress when the application quits (Ctrl+Q, the path a signal takes too) or
// when its window is torn down without being closed, in the application's own shell, settings
// window and main window over the real stores: every widget that hands its text over on its own.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/hubdirectory/FavoriteUserStore.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/settings/SettingsSources.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/ui/hubsession/FavoriteUsersModel.h"
#include "BrindleApp/ui/hubsession/FavoriteUsersView.h"
#include "BrindleApp/ui/settings/NamedDownloadPlacesSheet.h"
#include "BrindleApp/ui/settings/SettingsWindow.h"
#include "BrindleApp/ui/settings/SharedFolderRow.h"
#include "BrindleApp/ui/shell/ApplicationMenus.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "BrindleApp/ui/shell/ShellApplication.h"
#include "BrindleApp/ui/shell/WindowManager.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"
#include "support/SyncWait.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {
void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

template <typename T>
T *visibleChild(QWidget *in, const char *name)
{
    for (T *found : in->findChildren<T *>(QString::fromLatin1(name)))
        if (found->isVisible())
            return found;
    return nullptr;
}

// One widget that hands its text over on its own: how the user starts typing into it, what is
// typed, and where the stores keep it.
struct Typing {
    const char *name;
    // Prepares the stores before the shell starts.
    std::function<void(KestrixDCApp &, const QString &folder)> prepare;
    // Opens the window, puts the focus into the widget, and answers the widget with the focus.
    std::function<QWidget *(ShellApplication &, KestrixDCApp &)> begin;
    QString typed;
    std::function<QString(KestrixDCApp &)> stored;
};

SettingsWindow *openSettings(ShellApplication &shell, SettingsPane pane)
{
    shell.menus().action(QStringLiteral("settings"))->trigger();
    auto *window = qobject_cast<SettingsWindow *>(shell.windows().window(QStringLiteral("settings")));
    if (!window)
        return nullptr;
    window->select(pane);
    QApplication::setActiveWindow(window);
    settle();
    return window;
}

QWidget *focusInto(QWidget *field)
{
    if (!field)
        return nullptr;
    QApplication::setActiveWindow(field->window());
    field->setFocus(Qt::MouseFocusReason);
    settle();
    if (auto *line = qobject_cast<QLineEdit *>(field))
        line->selectAll();
    return field;
}

const std::vector<Typing> &typings()
{
    static const std::vector<Typing> all{
        {"a favourite folder's name in its sheet",
         [](KestrixDCApp &app, const QString &folder) { app.namedPlaces().add(folder); },
         [](ShellApplication &shell, KestrixDCApp &) -> QWidget * {
             SettingsWindow *settings = openSettings(shell, SettingsPane::downloads);
             if (!settings)
                 return nullptr;
             visibleChild<QPushButton>(settings, "downloads.namedPlaces.edit")->click();
             settle();
             auto *sheet = settings->findChild<NamedDownloadPlacesSheet *>();
             if (!sheet || !sheet->isVisible())
                 return nullptr;
             QApplication::setActiveWindow(sheet);
             sheet->list()->setCurrentItem(sheet->list()->item(0));
             sheet->list()->editItem(sheet->list()->item(0));
             settle();
             return focusInto(sheet->list()->viewport()->findChild<QLineEdit *>());
         },
         QStringLiteral("Lossless"),
         [](KestrixDCApp &app) { return app.namedPlaces().places().empty() ? QString() : app.namedPlaces().places().front().name; }},
        {"a shared folder renamed in place",
         [](KestrixDCApp &app, const QString &folder) {
             (void)app.share().addFolder(folder);
             syncwait::waitUntil([&] { return !app.share().folders().isEmpty(); }, 60000);
         },
         [](ShellApplication &shell, KestrixDCApp &) -> QWidget * {
             SettingsWindow *settings = openSettings(shell, SettingsPane::sharing);
             if (!settings)
                 return nullptr;
             auto *list = visibleChild<QListWidget>(settings, "share.folders");
             if (!list || list->count() != 1)
                 return nullptr;
             auto *row = qobject_cast<SharedFolderRow *>(list->itemWidget(list->item(0)));
             QLabel *title = nullptr;
             for (QLabel *label : row->findChildren<QLabel *>())
                 if (label->text() == QStringLiteral("Music"))
                     title = label;
             if (!title)
                 return nullptr;
             QTest::mouseDClick(title, Qt::LeftButton);
             settle();
             return focusInto(visibleChild<QLineEdit>(row, "share.folder.name"));
         },
         QStringLiteral("Lossless"),
         [](KestrixDCApp &app) { return app.share().folders().isEmpty() ? QString() : app.share().folders().front().name; }},
        {"the upload slots field",
         {},
         [](ShellApplication &shell, KestrixDCApp &) -> QWidget * {
             SettingsWindow *settings = openSettings(shell, SettingsPane::sharing);
             return settings ? focusInto(visibleChild<QLineEdit>(settings, "share.slots")) : nullptr;
         },
         QStringLiteral("7"),
         [](KestrixDCApp &app) { return QString::number(app.uploadServer().slotBook().slotCount()); }},
        {"the skipped names field",
         {},
         [](ShellApplication &shell, KestrixDCApp &) -> QWidget * {
             SettingsWindow *settings = openSettings(shell, SettingsPane::sharing);
             return settings ? focusInto(visibleChild<QLineEdit>(settings, "share.skip")) : nullptr;
         },
         QStringLiteral("*.part"),
         [](KestrixDCApp &app) { return app.share().skip().patterns().join(QStringLiteral(", ")); }},
        {"the listening port field",
         {},
         [](ShellApplication &shell, KestrixDCApp &) -> QWidget * {
             SettingsWindow *settings = openSettings(shell, SettingsPane::connection);
             return settings ? focusInto(visibleChild<QLineEdit>(settings, "connectivity.port")) : nullptr;
         },
         QStringLiteral("41999"),
         [](KestrixDCApp &app) { return QString::number(app.settingsRegistry().activePort()); }},
        {"a friend's note in the main window",
         [](KestrixDCApp &app, const QString &) {
             (void)app.favoriteUsers().add(QStringLiteral("ben"), QStringLiteral("adc://127.0.0.1:4111/"), QStringLiteral("Home"),
                                           false, QDateTime::currentDateTimeUtc());
         },
         [](ShellApplication &shell, KestrixDCApp &app) -> QWidget * {
             MainWindow *window = shell.mainWindow();
             if (!window)
                 return nullptr;
             app.tabs().navigate(WorkspaceSection::users);
             FavoriteUsersView *friends = nullptr;
             if (!syncwait::waitUntil([&] {
                     friends = window->findChild<FavoriteUsersView *>();
                     return friends && friends->isVisible() && friends->model().rowCount() == 1;
                 }, 60000))
                 return nullptr;
             QApplication::setActiveWindow(window);
             const QModelIndex note = friends->model().index(0, FavoriteUsersModel::note);
             friends->table()->setCurrentIndex(note);
             friends->table()->edit(note);
             settle();
             return focusInto(friends->table()->viewport()->findChild<QLineEdit *>());
         },
         QStringLiteral("flac"),
         [](KestrixDCApp &app) {
             return app.favoriteUsers().users().empty() ? QString() : app.favoriteUsers().users().front().description;
         }},
    };
    return all;
}

class PendingEditsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LanguageSelection::shared().select(AppLanguage::russian);
        music = folders.filePath(QStringLiteral("Music"));
        QDir().mkpath(music);
    }
    // A first start over settings of its own.
    void startAfresh()
    {
        config = std::make_unique<QTemporaryDir>();
        start();
    }
    void start()
    {
        defaults = std::make_unique<UserDefaults>(config->path());
        root = std::make_unique<KestrixDCApp>(*defaults);
    }
    // The application started afresh and its shell shown, the widget opened and typed into:
    // answers the widget, still with the focus, or nothing.
    QWidget *startTyping(const Typing &typing)
    {
        startAfresh();
        if (typing.prepare)
            typing.prepare(*root, music);
        shell = std::make_unique<ShellApplication>(*root);
        shell->start({});
        QWidget *field = typing.begin(*shell, *root);
        if (!field || !field->hasFocus())
            return nullptr;
        QTest::keyClicks(field, typing.typed);
        return field;
    }
    // The application ends and starts again over the same settings and files.
    void restart()
    {
        shell.reset();
        root.reset();
        defaults.reset();
        start();
    }
    void TearDown() override
    {
        shell.reset();
        root.reset();
    }

    std::unique_ptr<QTemporaryDir> config;
    QTemporaryDir folders;
    QString music;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<KestrixDCApp> root;
    std::unique_ptr<ShellApplication> shell;
};
}

// Ctrl+Q pressed in the widget being typed into, or a signal asking the application to quit: it
// closes its windows and ends without a crash, and what was typed is kept for the next start.
TEST_F(PendingEditsTest, QuittingWhileTypingKeepsTheTextAndEndsCleanly)
{
    for (const bool bySignal : {false, true}) {
        for (const Typing &typing : typings()) {
            SCOPED_TRACE(typing.name);
            SCOPED_TRACE(bySignal ? "a signal" : "Ctrl+Q");
            QWidget *field = startTyping(typing);
            ASSERT_TRUE(field);
            QPointer<QWidget> window = field->window();

            QSignalSpy finished(&root->delegate().termination, &ApplicationTermination::finished);
            if (bySignal)
                shell->quitOnSignal();
            else
                QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
            ASSERT_TRUE(finished.size() == 1 || finished.wait(10000));
            EXPECT_TRUE(finished.first().first().toBool());
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_FALSE(window) << "the window closed at quit";
            EXPECT_EQ(typing.stored(*root), typing.typed);

            restart();
            EXPECT_EQ(typing.stored(*root), typing.typed) << "after a restart";
            root.reset();
        }
    }
}

// The window holding the widget deleted without being closed: what is still being typed is
// dropped, and nothing is handed over into the half-destroyed window.
TEST_F(PendingEditsTest, AWindowTornDownWithoutItsCloseDropsTheTyping)
{
    for (const Typing &typing : typings()) {
        SCOPED_TRACE(typing.name);
        QWidget *field = startTyping(typing);
        ASSERT_TRUE(field);
        // A friend's note is saved letter by letter as it is typed; the rest hand over nothing
        // before the focus leaves them.
        const QString before = typing.stored(*root);
        // The sheet is a window of its own; its holder is the settings window it belongs to.
        QWidget *window = field->window();
        while (window->parentWidget())
            window = window->parentWidget()->window();
        delete window;
        settle();
        EXPECT_EQ(typing.stored(*root), before);
        shell.reset();
        root.reset();
    }
}
