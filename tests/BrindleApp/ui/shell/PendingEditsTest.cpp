// Typing still in progress when the application quits (Ctrl+Q; SIGTERM, SIGHUP or both, as a
// session's end sends them, through the signal handlers the application installs) or when its
// window is torn down without being closed, in the application's own shell, settings window and
// main window over the real stores: every widget that hands its text over on its own. A favourite
// folder renamed in place logs no complaint of the list view at its commit.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/app/shell/QuitSignals.h"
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

#include <algorithm>
#include <csignal>
#include <functional>
#include <unistd.h>

namespace {
// The warnings Qt's item views log, kept while a test runs.
QStringList g_viewWarnings;
QtMessageHandler g_previousHandler = nullptr;

void keepViewWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg && text.contains(QStringLiteral("QAbstractItemView")))
        g_viewWarnings.append(text);
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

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
        g_viewWarnings.clear();
        g_previousHandler = qInstallMessageHandler(keepViewWarnings);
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
        // The quit signals wired as the application's main() wires them.
        QObject::connect(&quitSignals, &QuitSignals::received, shell.get(), &ShellApplication::quitOnSignal);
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
        qInstallMessageHandler(g_previousHandler);
    }

    QuitSignals quitSignals;

    std::unique_ptr<QTemporaryDir> config;
    QTemporaryDir folders;
    QString music;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<KestrixDCApp> root;
    std::unique_ptr<ShellApplication> shell;
};
}

// Ctrl+Q pressed in the widget being typed into, or the process sent SIGTERM, SIGHUP (a session
// or terminal that ends) or SIGTERM and SIGHUP back to back: the application closes its windows
// and ends without a crash, and what was typed is kept for the next start.
TEST_F(PendingEditsTest, QuittingWhileTypingKeepsTheTextAndEndsCleanly)
{
    const struct {
        const char *name;
        std::vector<int> sent; // none: Ctrl+Q
    } ways[] = {{"Ctrl+Q", {}}, {"SIGTERM", {SIGTERM}}, {"SIGHUP", {SIGHUP}}, {"SIGTERM then SIGHUP", {SIGTERM, SIGHUP}}};
    for (const auto &way : ways) {
        for (const Typing &typing : typings()) {
            SCOPED_TRACE(typing.name);
            SCOPED_TRACE(way.name);
            QWidget *field = startTyping(typing);
            ASSERT_TRUE(field);
            QPointer<QWidget> window = field->window();

            QSignalSpy finished(&root->delegate().termination, &ApplicationTermination::finished);
            QSignalSpy received(&quitSignals, &QuitSignals::received);
            if (way.sent.empty())
                QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
            for (const int number : way.sent)
                ASSERT_EQ(::kill(::getpid(), number), 0);
            ASSERT_TRUE(finished.size() >= 1 || finished.wait(10000));
            EXPECT_TRUE(finished.first().first().toBool());
            // Every signal sent reached the application's handler, none the default action.
            ASSERT_TRUE(syncwait::waitUntil([&] { return received.size() >= qsizetype(way.sent.size()); }, 10000));
            std::vector<int> handled;
            for (const QVariantList &arguments : received)
                handled.push_back(arguments.first().toInt());
            std::vector<int> sent = way.sent;
            std::sort(handled.begin(), handled.end());
            std::sort(sent.begin(), sent.end());
            EXPECT_EQ(handled, sent);
            for (const QVariantList &answer : finished)
                EXPECT_TRUE(answer.first().toBool());
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_FALSE(window) << "the window closed at quit";
            EXPECT_EQ(typing.stored(*root), typing.typed);

            restart();
            EXPECT_EQ(typing.stored(*root), typing.typed) << "after a restart";
            root.reset();
        }
    }
    EXPECT_TRUE(g_viewWarnings.isEmpty()) << g_viewWarnings.join(QLatin1Char('\n')).toStdString();
}

// A favourite folder renamed in its sheet and confirmed with Return: the list shows the new name
// at once, the store keeps it, and the list view logs nothing about the editor it closed.
TEST_F(PendingEditsTest, AFavouriteFolderRenamedWithReturnIsShownAndKeptWithoutAComplaint)
{
    const Typing &typing = typings().front();
    QWidget *field = startTyping(typing);
    ASSERT_TRUE(field);
    auto *sheet = qobject_cast<NamedDownloadPlacesSheet *>(field->window());
    ASSERT_TRUE(sheet);
    QPointer<QWidget> editor(field);
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(editor) << "the editor closed";
    EXPECT_EQ(typing.stored(*root), typing.typed);
    ASSERT_EQ(sheet->list()->count(), 1);
    EXPECT_EQ(sheet->list()->item(0)->text(), typing.typed);
    EXPECT_TRUE(g_viewWarnings.isEmpty()) << g_viewWarnings.join(QLatin1Char('\n')).toStdString();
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
