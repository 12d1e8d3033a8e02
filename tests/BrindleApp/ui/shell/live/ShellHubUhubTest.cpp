// The application's own wiring against a real hub: the composition root makes the registry, the
// connect window opened from the menu connects to uhub on 127.0.0.1 through it with the real
// sandboxed Hubwarden, the protocol window follows the active hub, the settings window opens over
// the real stores, and Quit ends the session through the ordered shutdown.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubSession.h"
#include "BrindleApp/hubdirectory/HubProfilePasswords.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubs/HubSessionPort.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/share/ShareStore.h"
#include "QueueCore/DCFileListReader.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/hubs/HubConnectionWindow.h"
#include "BrindleApp/ui/hubs/HubProtocolWindow.h"
#include "BrindleApp/ui/main/HubStatusViews.h"
#include "BrindleApp/ui/settings/SettingsWindow.h"
#include "BrindleApp/ui/shell/ActiveHub.h"
#include "BrindleApp/ui/shell/ApplicationMenus.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "BrindleApp/ui/shell/ShellApplication.h"
#include "BrindleApp/ui/shell/WindowManager.h"
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"
#include "BrindleApp/hubs/RealHubSessions.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/SyncWait.h"
#include "tests/BrindleApp/ui/shell/live/ConnectWindowTyping.h"
#include "support/TestEnv.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

template <typename T>
T *contentOf(QWidget *window)
{
    auto *active = qobject_cast<ActiveHub *>(window);
    return active ? qobject_cast<T *>(active->content()) : nullptr;
}

// Ctrl+K's connect window with the nickname and the address typed, then Return.
bool typeIntoConnectWindow(ShellApplication &shell, const QString &nick, const QString &url)
{
    // Connecting is offered while the main window is in front in a hub section.
    QAction *connect = shell.menus().action(QStringLiteral("connectHub"));
    if (shell.mainWindow())
        shell.mainWindow()->activateWindow();
    if (!syncwait::waitUntil([connect] { return connect->isEnabled(); }, 5000))
        return false;
    connect->trigger();
    QWidget *window = shell.windows().window(QStringLiteral("connect-hub"));
    auto *view = contentOf<HubConnectionWindow>(window);
    if (!view || !QTest::qWaitForWindowExposed(window))
        return false;
    auto *nickname = view->findChild<QLineEdit *>(QStringLiteral("hub.nickname"));
    auto *address = view->findChild<QComboBox *>(QStringLiteral("hub.address.field"));
    if (!nickname || !address || !address->lineEdit())
        return false;
    nickname->clear();
    QTest::keyClicks(nickname, nick);
    address->lineEdit()->setFocus();
    QTest::keyClicks(address->lineEdit(), url);
    QTest::keyClick(address->lineEdit(), Qt::Key_Return);
    return true;
}

// Quits as the menu does and waits for the ordered shutdown to finish.
bool quitApp(shelllive::LiveApp &app)
{
    const bool ended = app.quit(20000);
    app.close();
    return ended;
}

// "Сведения" in the toolbar shows the window's inspector; its button that forgets the saved
// password, once it shows.
QPushButton *forgetPasswordButton(MainWindow &window)
{
    auto *inspector = window.findChild<HubBrowserInspector *>(QStringLiteral("hub.inspector"));
    QPushButton *forget = nullptr;
    const bool shown = inspector && syncwait::waitUntil([&] {
        auto *info = window.findChild<QAction *>(QStringLiteral("toolbar.inspector"));
        if (info && info->isVisible() && info->isEnabled() && !inspector->isVisible())
            info->trigger();
        forget = inspector->findChild<QPushButton *>(QStringLiteral("inspector.forgetPassword"));
        return inspector->isVisible() && forget && forget->isVisible();
    }, 10000);
    return shown ? forget : nullptr;
}

// Whether the hub's question for a password shows in the window within 30 s.
bool asksForPassword(MainWindow &window)
{
    return syncwait::waitUntil([&] {
        auto *notice = window.findChild<QWidget *>(QStringLiteral("hub.notice.password"));
        return notice && notice->isVisible();
    }, 30000);
}

// Every test here runs uhub on 127.0.0.1 and the real hub helper in its sandbox.
class ShellHubUhubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!hubtest::UhubProcess::available())
            GTEST_SKIP() << "uhub is not installed";
        if (!SandboxLauncher::isAvailable())
            GTEST_SKIP() << "the sandbox launcher does not work here";
        ASSERT_TRUE(QFileInfo(shelllive::hubHelper()).isExecutable()) << "Hubwarden is not built";
    }
    // Starts the hub with these registered users; `url` is then its address.
    bool startHub(const std::vector<hubtest::UhubProcess::Account> &accounts)
    {
        if (!hub.start(accounts))
            return false;
        url = shelllive::hubAddress(hub);
        return true;
    }

    hubtest::UhubProcess hub;
    QString url;
};

} // namespace

TEST_F(ShellHubUhubTest, TheConnectWindowFromTheMenuConnectsThroughTheRegistryAndQuitEndsTheSession)
{
    LanguageSelection::shared().select(AppLanguage::russian);

    ASSERT_TRUE(startHub({}));

    shelllive::LiveApp app(shelllive::hubHelper());
    std::unique_ptr<KestrixDCApp> &root = app.root;
    std::unique_ptr<ShellApplication> &shell = app.shell;
    const std::vector<std::shared_ptr<HubSessionPort>> &made = app.made;

    // Ctrl+K's command opens the connect window for the registry's active hub store.
    QAction *connectHub = shell->menus().action(QStringLiteral("connectHub"));
    ASSERT_TRUE(connectHub->isEnabled());
    connectHub->trigger();
    QPointer<QWidget> window = shell->windows().window(QStringLiteral("connect-hub"));
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Подключиться к хабу"));
    auto *connectView = contentOf<HubConnectionWindow>(window);
    ASSERT_TRUE(connectView);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    HubRegistry &hubs = root->hubs();
    ASSERT_TRUE(shelllive::typeAndConnect(*connectView, QStringLiteral("kxshell"), url, hubs)) << hub.log();
    // Connected, the whole window closes, not just the form inside it.
    EXPECT_TRUE(syncwait::waitUntil([&window] { return window.isNull(); }, 2000));
    HubBrowserStore *store = hubs.connectedStores().front();
    EXPECT_EQ(store->activeNickname(), QStringLiteral("kxshell"));
    ASSERT_TRUE(hubs.requested());
    EXPECT_EQ(hubs.requested()->address, store->activeAddress()->canonicalURL());
    // The store reaches the application's peer inbox, and the workspace sees it through the same
    // registry.
    EXPECT_EQ(store->peerInbox.data(), &hubs.peerInbox());
    EXPECT_EQ(root->registry().workspace->connectedStores().size(), 1);

    // The protocol window shows the active hub; the settings window opens over the real stores.
    shell->menus().action(QStringLiteral("hubProtocol"))->trigger();
    QWidget *protocol = shell->windows().window(QStringLiteral("hub-protocol"));
    ASSERT_TRUE(protocol);
    ASSERT_TRUE(contentOf<HubProtocolWindow>(protocol));
    EXPECT_EQ(qobject_cast<ActiveHub *>(protocol)->store(), hubs.active());
    // Cancel closes the connect window as a whole as well. Connecting is offered from the main
    // window in front, not from the protocol window.
    EXPECT_FALSE(connectHub->isEnabled());
    shell->mainWindow()->activateWindow();
    ASSERT_TRUE(syncwait::waitUntil([&] { return connectHub->isEnabled(); }, 5000));
    connectHub->trigger();
    window = shell->windows().window(QStringLiteral("connect-hub"));
    ASSERT_TRUE(window && contentOf<HubConnectionWindow>(window));
    auto *cancel = window->findChild<QPushButton *>(QStringLiteral("hub.cancel"));
    ASSERT_TRUE(cancel);
    cancel->click();
    EXPECT_TRUE(syncwait::waitUntil([&window] { return window.isNull(); }, 2000));
    shell->menus().action(QStringLiteral("settings"))->trigger();
    EXPECT_TRUE(qobject_cast<SettingsWindow *>(shell->windows().window(QStringLiteral("settings"))));

    // Quit with a live session: the shutdown runs and ends the helper session before allowing it.
    QSignalSpy finished(&root->delegate().termination, &ApplicationTermination::finished);
    shell->quit();
    ASSERT_TRUE(syncwait::waitUntil([&finished] { return !finished.isEmpty(); }, 20000));
    EXPECT_TRUE(finished.front().front().toBool());
    EXPECT_TRUE(HubSession::sessions().isEmpty());
    EXPECT_FALSE(store->hasSession());

    shell.reset();
    root.reset();
    hub.stop();
    hubtest::removeHelperProfiles(made);
}

TEST_F(ShellHubUhubTest, APasswordRememberedInTheSheetLogsInWithoutAskingAfterARestart)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    const QString nick = QStringLiteral("kxkeeper");
    const QString password = QStringLiteral("kept secret 7");
    ASSERT_TRUE(startHub({{nick.toStdString(), password.toStdString(), "user"}}));
    const QString file = HubProfilePasswords::defaultPath();
    QFile::remove(file);

    // First start: the hub asks; the window's notice opens the sheet, answered with "remember" on.
    {
        shelllive::LiveApp app(shelllive::hubHelper());
        MainWindow *window = app.shell->mainWindow();
        ASSERT_TRUE(window);
        ASSERT_TRUE(typeIntoConnectWindow(*app.shell, nick, url));
        HubRegistry &hubs = app.root->hubs();
        QPushButton *enter = nullptr;
        ASSERT_TRUE(syncwait::waitUntil([&] {
            auto *notice = window->findChild<QWidget *>(QStringLiteral("hub.notice.password"));
            enter = notice && notice->isVisible() ? notice->findChild<QPushButton *>() : nullptr;
            return enter && enter->isEnabled();
        }, 30000)) << hub.log();
        enter->click();
        QWidget *sheet = nullptr;
        ASSERT_TRUE(syncwait::waitUntil([&] {
            sheet = window->findChild<QWidget *>(QStringLiteral("hub.password.sheet"));
            return sheet && sheet->isVisible();
        }, 5000));
        auto *remember = sheet->findChild<QCheckBox *>(QStringLiteral("hub.password.remember"));
        ASSERT_TRUE(remember);
        EXPECT_TRUE(remember->isChecked());
        auto *field = sheet->findChild<QLineEdit *>(QStringLiteral("hub.password.field"));
        ASSERT_TRUE(field);
        QTest::keyClicks(field, password);
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(syncwait::waitUntil([&] { return shelllive::firstHubConnected(hubs); }, 30000))
            << hub.log();
        EXPECT_FALSE(window->findChild<QWidget *>(QStringLiteral("hub.password.sheet")));

        // Saved in the private file only the user can read, in a folder only the user can open.
        const QFileInfo saved(file);
        ASSERT_TRUE(saved.exists()) << file.toStdString();
        EXPECT_EQ(saved.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner), QFile::Permissions());
        EXPECT_TRUE(saved.permissions() & QFile::ReadOwner);
        const QFileInfo folder(saved.absolutePath());
        EXPECT_EQ(folder.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ReadOwner | QFile::WriteOwner |
                                           QFile::ExeOwner),
                  QFile::Permissions());
        const QString address = hubs.connectedStores().front()->activeAddress()->canonicalURL();
        EXPECT_EQ(HubProfilePasswords(file).password(address, nick), std::optional(password));
        ASSERT_TRUE(quitApp(app));
    }

    // Second start: the same nickname and hub log in with the saved password, nothing asked.
    shelllive::LiveApp again(shelllive::hubHelper());
    MainWindow *window = again.shell->mainWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(typeIntoConnectWindow(*again.shell, nick, url));
    HubRegistry &hubs = again.root->hubs();
    bool asked = false;
    ASSERT_TRUE(syncwait::waitUntil([&] {
        for (HubBrowserStore *store : hubs.connectedStores())
            asked = asked || store->needsPassword();
        return !hubs.connectedStores().empty() && hubs.connectedStores().front()->isConnected();
    }, 30000)) << hub.log();
    EXPECT_FALSE(asked);
    EXPECT_TRUE(hubs.connectedStores().front()->snapshot()->registered.value_or(false));
    auto *notice = window->findChild<QWidget *>(QStringLiteral("hub.notice.password"));
    EXPECT_FALSE(notice && notice->isVisible());
    EXPECT_FALSE(window->findChild<QWidget *>(QStringLiteral("hub.password.sheet")));
    ASSERT_TRUE(quitApp(again));
    hub.stop();
}

// A saved password forgotten in the window's inspector: the file keeps nothing of it and the next
// login asks again.
TEST_F(ShellHubUhubTest, APasswordForgottenInTheInspectorIsAskedForAtTheNextLogin)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    const QString nick = QStringLiteral("kxforget");
    const QString password = QStringLiteral("soon forgotten 3");
    ASSERT_TRUE(startHub({{nick.toStdString(), password.toStdString(), "user"}}));
    const QString address = HubAddress::validating(url).value().canonicalURL();
    const QString file = HubProfilePasswords::defaultPath();
    QFile::remove(file);
    // Remembered earlier (the sheet's own test shows how), kept for another nickname too.
    ASSERT_TRUE(HubProfilePasswords(file).save(password, address, nick).ok());
    ASSERT_TRUE(HubProfilePasswords(file).save(QStringLiteral("other one"), address, QStringLiteral("kxother")).ok());

    {
        shelllive::LiveApp app(shelllive::hubHelper());
        MainWindow *window = app.shell->mainWindow();
        ASSERT_TRUE(window);
        ASSERT_TRUE(typeIntoConnectWindow(*app.shell, nick, url));
        HubRegistry &hubs = app.root->hubs();
        ASSERT_TRUE(syncwait::waitUntil([&] { return shelllive::firstHubConnected(hubs); }, 30000))
            << hub.log();

        // "Сведения" in the toolbar shows the inspector; its button forgets the password.
        QPushButton *forget = forgetPasswordButton(*window);
        ASSERT_TRUE(forget);
        auto *inspector = window->findChild<HubBrowserInspector *>(QStringLiteral("hub.inspector"));
        EXPECT_EQ(forget->text(), QStringLiteral("Забыть пароль"));
        QTest::mouseClick(forget, Qt::LeftButton);
        ASSERT_TRUE(syncwait::waitUntil([&] {
            return inspector->texts().contains(QStringLiteral("Пароль забыт. Хаб спросит его при следующем подключении."));
        }, 5000)) << inspector->texts().join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(inspector->findChild<QPushButton *>(QStringLiteral("inspector.forgetPassword")));

        // Nothing of it is left in the file; the other nickname's password stays.
        QFile saved(file);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        const QByteArray bytes = saved.readAll();
        EXPECT_FALSE(bytes.contains(password.toUtf8())) << bytes.toStdString();
        EXPECT_EQ(HubProfilePasswords(file).password(address, nick).value_or(QString()), QString());
        EXPECT_EQ(HubProfilePasswords(file).password(address, QStringLiteral("kxother")), std::optional(QStringLiteral("other one")));
        EXPECT_TRUE(hubs.connectedStores().front()->isConnected()); // the session goes on
        ASSERT_TRUE(quitApp(app));
    }

    // The next start logs in only after asking.
    shelllive::LiveApp again(shelllive::hubHelper());
    MainWindow *window = again.shell->mainWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(typeIntoConnectWindow(*again.shell, nick, url));
    ASSERT_TRUE(asksForPassword(*window)) << hub.log();
    ASSERT_TRUE(quitApp(again));
    hub.stop();
}

// The hub's password changed: the saved one is refused at every login and the hub never asks.
// Forgetting it in the inspector of the ended session lets the next login ask.
TEST_F(ShellHubUhubTest, ASavedPasswordTheHubRefusesCanBeForgottenAfterTheLoginFails)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    const QString nick = QStringLiteral("kxstale");
    ASSERT_TRUE(startHub({{nick.toStdString(), "the new one", "user"}}));
    const QString address = HubAddress::validating(url).value().canonicalURL();
    const QString file = HubProfilePasswords::defaultPath();
    QFile::remove(file);
    ASSERT_TRUE(HubProfilePasswords(file).save(QStringLiteral("the old one"), address, nick).ok());

    shelllive::LiveApp app(shelllive::hubHelper());
    MainWindow *window = app.shell->mainWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(typeIntoConnectWindow(*app.shell, nick, url));
    HubRegistry &hubs = app.root->hubs();
    HubBrowserStore *store = nullptr;
    ASSERT_TRUE(syncwait::waitUntil([&] {
        store = nullptr;
        for (HubBrowserStore *s : hubs.stores())
            if (s->activeAddress() && s->activeAddress()->canonicalURL() == address)
                store = s;
        return store && !store->hasSession();
    }, 30000)) << (store ? store->status().toStdString() + (store->hasSession() ? " session" : " none") : std::string("no store"))
               << hubs.stores().size() << hub.log();
    EXPECT_FALSE(store->isConnected());
    ASSERT_TRUE(store->snapshot());
    EXPECT_EQ(store->snapshot()->failure, std::optional(QStringLiteral("password"))) << store->status().toStdString();

    QPushButton *forget = forgetPasswordButton(*window);
    ASSERT_TRUE(forget);
    QTest::mouseClick(forget, Qt::LeftButton);
    EXPECT_EQ(HubProfilePasswords(file).password(address, nick).value_or(QString()), QString());

    // Connecting again, the hub asks and nothing is sent for it.
    ASSERT_TRUE(typeIntoConnectWindow(*app.shell, nick, url));
    ASSERT_TRUE(asksForPassword(*window)) << hub.log();
    ASSERT_TRUE(quitApp(app));
    hub.stop();
}

TEST_F(ShellHubUhubTest, TheOwnFileListNamesTheClientIDTheHubKnowsUsBy)
{
    ASSERT_TRUE(QFileInfo(kxtest::binDir() + QStringLiteral("/Treewarden")).isExecutable()) << "Treewarden is not built";
    ASSERT_TRUE(startHub({}));
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    {
        QFile file(shared.filePath(QStringLiteral("song.ogg")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(5000, 'k'));
    }

    shelllive::LiveApp app(shelllive::hubHelper());
    ASSERT_TRUE(app.root->share().addFolder(shared.path()).ok());
    ASSERT_TRUE(typeIntoConnectWindow(*app.shell, QStringLiteral("kxlister"), url));
    HubRegistry &hubs = app.root->hubs();
    QString hubCID; // what the hub helper logged in with
    ASSERT_TRUE(syncwait::waitUntil([&] {
        const auto stores = hubs.connectedStores();
        if (stores.empty() || !stores.front()->isConnected() || !stores.front()->snapshot())
            return false;
        hubCID = stores.front()->snapshot()->ownCID.value_or(QString());
        return !hubCID.isEmpty();
    }, 40000)) << hub.log();

    // What the upload server hands a peer that asks for files.xml.bz2.
    std::optional<QString> listCID;
    ASSERT_TRUE(syncwait::waitUntil([&] {
        const auto bytes = syncwait::wait(app.root->share().listForPeer());
        if (!bytes)
            return false;
        auto list = DCFileListReader::decode(*bytes, DCFileListLimits::standard());
        if (!list.ok())
            return false;
        listCID = list.value().cid();
        return listCID.has_value();
    }, 60000));
    EXPECT_EQ(listCID.value_or(QString()).toStdString(), hubCID.toStdString());
    ASSERT_TRUE(quitApp(app));
    hub.stop();
}
