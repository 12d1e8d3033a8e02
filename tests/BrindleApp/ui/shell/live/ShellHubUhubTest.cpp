// The application's own wiring against a real hub: the composition root makes the registry, the
// connect window opened from the menu connects to uhub on 127.0.0.1 through it with the real
// sandboxed Hubwarden, the protocol window follows the active hub, the settings window opens over
// the real stores, and Quit ends the session through the ordered shutdown.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/foundation/SessionLog.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubSession.h"
#include "BrindleApp/hubdirectory/HubProfilePasswords.h"
#include "BrindleApp/hubdirectory/LocalCredentialFile.h"
#include "BrindleApp/hubdirectory/SecretServiceKeyring.h"
#include "BrindleApp/platform/XdgPaths.h"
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
#include "support/SecretServiceSession.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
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

// Whether the hub's question for a password shows in the window within 30 s.
bool asksForPassword(MainWindow &window)
{
    return syncwait::waitUntil([&] {
        auto *notice = window.findChild<QWidget *>(QStringLiteral("hub.notice.password"));
        return notice && notice->isVisible();
    }, 30000);
}

using Keyring = kxtest::SecretServiceSession::Keyring;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Types the password into the sheet and presses Return.
void answer(QWidget *sheet, const QString &password)
{
    auto *field = sheet->findChild<QLineEdit *>(QStringLiteral("hub.password.field"));
    ASSERT_TRUE(field);
    QTest::keyClicks(field, password);
    QTest::keyClick(field, Qt::Key_Return);
}

// Every test here runs uhub on 127.0.0.1 and the real hub helper in its sandbox.
class ShellHubUhubTest : public ::testing::Test {
public:
    void SetUp() override
    {
        if (!hubtest::UhubProcess::available())
            GTEST_SKIP() << "uhub is not installed";
        if (SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready)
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

    // A Secret Service of this test's own, before the application first joins the session bus.
    bool startKeyring(Keyring mode)
    {
        keyring = std::make_unique<kxtest::SecretServiceSession>(mode);
        return keyring->ready();
    }
    // The application has asked the bus for its keyring (and moved what the file held).
    static bool keyringSettled(shelllive::LiveApp &app)
    {
        return syncwait::waitUntil([&] { return app.root->passwords()->settled(); }, 30000);
    }
    // Connects as `nick` in a started application whose keyring has answered, and opens the hub's
    // password sheet; none unless it offers to remember the password, switched on.
    QWidget *sheetRemembering(shelllive::LiveApp &app, const QString &nick)
    {
        MainWindow *window = app.shell->mainWindow();
        if (!window || !keyringSettled(app) || !typeIntoConnectWindow(*app.shell, nick, url))
            return nullptr;
        QWidget *sheet = shelllive::openPasswordSheet(*window);
        auto *remember = sheet ? sheet->findChild<QCheckBox *>(QStringLiteral("hub.password.remember")) : nullptr;
        if (!remember || !remember->isChecked())
            return nullptr;
        EXPECT_EQ(remember->text(), QStringLiteral("Запомнить этот пароль в связке ключей"));
        return sheet;
    }
    std::optional<QString> inKeyring(const QString &address, const QString &nick) const
    {
        return keyring->lookup(SecretServiceKeyring::service(), HubProfilePasswords::itemName(address, nick));
    }
    // What an earlier run remembered: the item in the keyring and its record in the file.
    void rememberEarlier(const QString &address, const QString &nick, const QString &password)
    {
        ASSERT_TRUE(keyring->store(SecretServiceKeyring::service(), HubProfilePasswords::itemName(address, nick), password));
        const QJsonObject record{{address, QJsonObject{{nick, true}}}};
        ASSERT_TRUE(LocalCredentialFile::write(QJsonDocument(record).toJson(), HubProfilePasswords::defaultPath()).ok());
    }
    // No file of the application's data, settings, caches or state, logs included, holds the
    // password (the keyring's own folder holds it encrypted, as it should).
    void expectNowhereInClear(const QString &password)
    {
        int files = 0;
        for (const char *folder : {"/data", "/config", "/cache", "/state"}) {
            QDirIterator it(kxtest::testHome() + QLatin1String(folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (path.contains(QStringLiteral("/keyrings/")))
                    continue;
                ++files;
                EXPECT_FALSE(readFile(path).contains(password.toUtf8())) << path.toStdString();
            }
        }
        EXPECT_TRUE(QFileInfo(XdgPaths::appDataDir()).isDir());
        EXPECT_GT(files, 0);
    }

    hubtest::UhubProcess hub;
    QString url;
    std::unique_ptr<kxtest::SecretServiceSession> keyring;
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
    // It is offered while the main window is in front in a hub section.
    QAction *connectHub = shell->menus().action(QStringLiteral("connectHub"));
    shell->mainWindow()->activateWindow();
    ASSERT_TRUE(syncwait::waitUntil([&] { return connectHub->isEnabled(); }, 5000));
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
    if (!kxtest::SecretServiceSession::available())
        GTEST_SKIP() << "gnome-keyring or secret-tool is not installed";
    ASSERT_TRUE(startKeyring(Keyring::unlocked));
    const QString nick = QStringLiteral("kxkeeper");
    const QString password = QStringLiteral("kept secret 7");
    ASSERT_TRUE(startHub({{nick.toStdString(), password.toStdString(), "user"}}));
    const QString address = HubAddress::validating(url).value().canonicalURL();

    // First start: the hub asks; the window's notice opens the sheet, answered with "remember" on.
    {
        shelllive::LiveApp app(shelllive::hubHelper());
        MainWindow *window = app.shell->mainWindow();
        HubRegistry &hubs = app.root->hubs();
        QWidget *sheet = sheetRemembering(app, nick);
        ASSERT_TRUE(sheet) << hub.log();
        answer(sheet, password);
        ASSERT_TRUE(syncwait::waitUntil([&] { return shelllive::firstHubConnected(hubs); }, 30000)) << hub.log();
        EXPECT_FALSE(window->findChild<QWidget *>(QStringLiteral("hub.password.sheet")));

        // In the keyring; the private file only knows that it is remembered.
        ASSERT_TRUE(syncwait::waitUntil([&] { return inKeyring(address, nick) == std::optional(password); }, 20000));
        EXPECT_TRUE(HubProfilePasswords(HubProfilePasswords::defaultPath()).remembers(address, nick));
        ASSERT_TRUE(quitApp(app));
    }
    expectNowhereInClear(password);

    // Second start: the same nickname and hub log in with the remembered password, nothing asked.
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

    // "Забыть пароль" in the inspector: the keyring's item and the record go; the session goes on.
    QPushButton *forget = shelllive::forgetPasswordButton(*window);
    ASSERT_TRUE(forget);
    EXPECT_EQ(forget->text(), QStringLiteral("Забыть пароль"));
    auto *inspector = window->findChild<HubBrowserInspector *>(QStringLiteral("hub.inspector"));
    QTest::mouseClick(forget, Qt::LeftButton);
    ASSERT_TRUE(syncwait::waitUntil([&] {
        return inspector->texts().contains(QStringLiteral("Пароль забыт. Хаб спросит его при следующем подключении."));
    }, 10000)) << inspector->texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(inKeyring(address, nick), std::nullopt);
    EXPECT_FALSE(HubProfilePasswords(HubProfilePasswords::defaultPath()).remembers(address, nick));
    EXPECT_FALSE(QFile(HubProfilePasswords::defaultPath()).exists() &&
                 readFile(HubProfilePasswords::defaultPath()).contains(nick.toUtf8()));
    EXPECT_TRUE(hubs.connectedStores().front()->isConnected());
    ASSERT_TRUE(quitApp(again));
    expectNowhereInClear(password);

    // The next start asks again.
    shelllive::LiveApp third(shelllive::hubHelper());
    ASSERT_TRUE(third.shell->mainWindow());
    ASSERT_TRUE(typeIntoConnectWindow(*third.shell, nick, url));
    ASSERT_TRUE(asksForPassword(*third.shell->mainWindow())) << hub.log();
    ASSERT_TRUE(quitApp(third));
    hub.stop();
}

// The keyring daemon is stopped (SIGSTOP) as the user remembers the hub's password in the sheet:
// the login goes on, and once the application's time limit has passed the hub's problem in the
// session log says the keyring has not confirmed the save. When the daemon goes on (SIGCONT) the
// late write lands and the password is remembered after all; nothing is ever in a file in clear.
TEST_F(ShellHubUhubTest, APasswordRememberedWhileTheKeyringIsStoppedIsToldNotConfirmedAndLandsLater)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    if (!kxtest::SecretServiceSession::available())
        GTEST_SKIP() << "gnome-keyring or secret-tool is not installed";
    ASSERT_TRUE(startKeyring(Keyring::unlocked));
    const QString nick = QStringLiteral("kxslowkeys");
    const QString password = QStringLiteral("slow secret 9");
    ASSERT_TRUE(startHub({{nick.toStdString(), password.toStdString(), "user"}}));
    const QString address = HubAddress::validating(url).value().canonicalURL();

    shelllive::LiveApp app(shelllive::hubHelper());
    // The user's switch for system messages in the session log (Settings, Logs).
    app.root->logs().setOn(SessionLogKind::system, true);
    QWidget *sheet = sheetRemembering(app, nick);
    ASSERT_TRUE(sheet) << hub.log();
    ASSERT_TRUE(keyring->pause());
    QElapsedTimer clock;
    clock.start();
    answer(sheet, password);
    ASSERT_TRUE(syncwait::waitUntil([&] { return shelllive::firstHubConnected(app.root->hubs()); }, 30000)) << hub.log();

    const QString told = QStringLiteral("Связка ключей не подтвердила сохранение пароля за 10 с.");
    const auto systemLog = [] {
        QString all;
        QDirIterator it(XdgPaths::appDataDir(), {QStringLiteral("system.log")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            all += QString::fromUtf8(readFile(it.next()));
        return all;
    };
    ASSERT_TRUE(syncwait::waitUntil([&] { return systemLog().contains(told); }, 90000)) << systemLog().toStdString();
    EXPECT_GE(clock.elapsed(), 10000);
    EXPECT_TRUE(systemLog().contains(QStringLiteral("] ") + told)) << systemLog().toStdString();
    EXPECT_FALSE(app.root->passwords()->remembers(address, nick));
    EXPECT_TRUE(app.root->hubs().connectedStores().front()->isConnected());

    ASSERT_TRUE(keyring->resume());
    ASSERT_TRUE(syncwait::waitUntil([&] {
        return app.root->passwords()->settled() && app.root->passwords()->remembers(address, nick);
    }, 60000));
    EXPECT_EQ(inKeyring(address, nick), std::optional(password));
    EXPECT_TRUE(HubProfilePasswords(HubProfilePasswords::defaultPath()).remembers(address, nick));
    ASSERT_TRUE(quitApp(app));
    expectNowhereInClear(password);
    hub.stop();
}

// The hub's password changed: the remembered one is refused, and the hub is asked again at once,
// the question showing the hub's reason; the old password is not sent again until the user answers.
TEST_F(ShellHubUhubTest, ASavedPasswordTheHubRefusesIsAskedForAgainWithTheHubsReason)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    if (!kxtest::SecretServiceSession::available())
        GTEST_SKIP() << "gnome-keyring or secret-tool is not installed";
    ASSERT_TRUE(startKeyring(Keyring::unlocked));
    const QString nick = QStringLiteral("kxstale");
    ASSERT_TRUE(startHub({{nick.toStdString(), "the new one", "user"}}));
    const QString address = HubAddress::validating(url).value().canonicalURL();
    rememberEarlier(address, nick, QStringLiteral("the old one"));

    shelllive::LiveApp app(shelllive::hubHelper());
    MainWindow *window = app.shell->mainWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(keyringSettled(app));
    ASSERT_TRUE(typeIntoConnectWindow(*app.shell, nick, url));
    ASSERT_TRUE(asksForPassword(*window)) << hub.log();
    auto *reason = window->findChild<QLabel *>(QStringLiteral("hub.notice.password.reason"));
    ASSERT_TRUE(reason);
    EXPECT_TRUE(reason->isVisible());
    EXPECT_TRUE(reason->text().startsWith(QStringLiteral("Хаб не принял сохранённый пароль: "))) << reason->text().toStdString();
    QWidget *sheet = shelllive::openPasswordSheet(*window);
    ASSERT_TRUE(sheet);
    auto *sheetReason = sheet->findChild<QLabel *>(QStringLiteral("hub.password.reason"));
    ASSERT_TRUE(sheetReason);
    EXPECT_TRUE(sheetReason->isVisible());
    EXPECT_EQ(sheetReason->text(), reason->text());
    answer(sheet, QStringLiteral("the new one"));
    HubRegistry &hubs = app.root->hubs();
    ASSERT_TRUE(syncwait::waitUntil([&] { return shelllive::firstHubConnected(hubs); }, 30000)) << hub.log();
    ASSERT_TRUE(syncwait::waitUntil([&] { return inKeyring(address, nick) == std::optional(QStringLiteral("the new one")); }, 20000));
    ASSERT_TRUE(quitApp(app));
    expectNowhereInClear(QStringLiteral("the new one"));
    expectNowhereInClear(QStringLiteral("the old one"));
    hub.stop();
}

namespace {
// A keyring that does not answer, or none on the session bus: the sheet asks every time (offering
// to remember only when a keyring is there), the login works, and no password lands in a file.
void asksAndKeepsNothing(ShellHubUhubTest &test, bool locked)
{
    const QString nick = QStringLiteral("kxnokeys");
    const QString password = QStringLiteral("typed each time 5");
    ASSERT_TRUE(test.startHub({{nick.toStdString(), password.toStdString(), "user"}}));
    const QString address = HubAddress::validating(test.url).value().canonicalURL();
    if (locked) {
        test.rememberEarlier(address, nick, password);
        ASSERT_TRUE(test.keyring->lock());
    }
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        shelllive::LiveApp app(shelllive::hubHelper());
        MainWindow *window = app.shell->mainWindow();
        ASSERT_TRUE(window);
        ASSERT_TRUE(test.keyringSettled(app));
        EXPECT_EQ(app.root->passwords()->canRemember(), locked);
        ASSERT_TRUE(typeIntoConnectWindow(*app.shell, nick, test.url));
        QWidget *sheet = shelllive::openPasswordSheet(*window);
        ASSERT_TRUE(sheet) << test.hub.log();
        auto *reason = sheet->findChild<QLabel *>(QStringLiteral("hub.password.reason"));
        ASSERT_TRUE(reason);
        EXPECT_EQ(reason->isVisible(), locked);
        if (locked) {
            EXPECT_EQ(reason->text(), QStringLiteral("Связка ключей не ответила, сохранённый пароль не получен."));
        }
        auto *remember = sheet->findChild<QCheckBox *>(QStringLiteral("hub.password.remember"));
        EXPECT_EQ(remember != nullptr, locked);
        answer(sheet, password);
        ASSERT_TRUE(syncwait::waitUntil([&] { return shelllive::firstHubConnected(app.root->hubs()); }, 30000))
            << test.hub.log();
        ASSERT_TRUE(quitApp(app));
        test.expectNowhereInClear(password);
    }
    test.hub.stop();
}
} // namespace

TEST_F(ShellHubUhubTest, ALockedKeyringLeavesTheQuestionToTheUserAndNothingInClear)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    if (!kxtest::SecretServiceSession::available())
        GTEST_SKIP() << "gnome-keyring or secret-tool is not installed";
    ASSERT_TRUE(startKeyring(Keyring::unlocked));
    asksAndKeepsNothing(*this, true);
}

TEST_F(ShellHubUhubTest, WithNoSecretServiceTheSheetOffersNoSwitchAndNothingIsKept)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    if (!kxtest::SecretServiceSession::available())
        GTEST_SKIP() << "gnome-keyring or secret-tool is not installed";
    ASSERT_TRUE(startKeyring(Keyring::absent));
    asksAndKeepsNothing(*this, false);
}

// The password sheet stays only as long as its question: a password refused by the sheet's own
// check leaves its error on show, and when the hub then goes away the sheet closes rather than
// answering for a session that has ended; the hub's page no longer offers to enter a password.
TEST_F(ShellHubUhubTest, APasswordSheetWhoseSessionEndedCloses)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    if (!kxtest::SecretServiceSession::available())
        GTEST_SKIP() << "gnome-keyring or secret-tool is not installed";
    ASSERT_TRUE(startKeyring(Keyring::absent));
    const QString nick = QStringLiteral("kxended");
    ASSERT_TRUE(startHub({{nick.toStdString(), "never typed 5", "user"}}));
    shelllive::LiveApp app(shelllive::hubHelper());
    MainWindow *window = app.shell->mainWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(keyringSettled(app));
    ASSERT_TRUE(typeIntoConnectWindow(*app.shell, nick, url));
    QPointer<QWidget> sheet = shelllive::openPasswordSheet(*window);
    ASSERT_TRUE(sheet) << hub.log();
    answer(sheet, QStringLiteral("bad|pipe"));
    auto *error = sheet->findChild<QLabel *>(QStringLiteral("error"));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Пароль не должен превышать 256 байт UTF-8 или содержать управляющие символы и |."));
    // The notes above the error line keep their room.
    auto *note = sheet->findChild<QLabel *>(QStringLiteral("hub.password.note"));
    ASSERT_TRUE(note);
    EXPECT_GE(note->height(), note->heightForWidth(note->width()));

    hub.stop();
    EXPECT_TRUE(syncwait::waitUntil([&] { return !sheet || !sheet->isVisible(); }, 30000))
        << "the sheet still says: " << error->text().toStdString();
    auto *notice = window->findChild<QWidget *>(QStringLiteral("hub.notice.password"));
    EXPECT_FALSE(notice && notice->isVisible());
    ASSERT_TRUE(quitApp(app));
}

namespace {
// Connects as `nick`, whose password the file says is remembered, and waits for the hub's
// question; how long it took to show, and the note shown with it (none when hidden).
struct Asked {
    bool shown = false;
    qint64 afterMs = 0;
    std::optional<QString> note;
};

Asked connectAndWaitForTheQuestion(ShellHubUhubTest &test, shelllive::LiveApp &app, const QString &nick)
{
    Asked out;
    MainWindow *window = app.shell->mainWindow();
    if (!window || !test.keyringSettled(app) || !typeIntoConnectWindow(*app.shell, nick, test.url))
        return out;
    QElapsedTimer clock;
    clock.start();
    out.shown = asksForPassword(*window);
    out.afterMs = clock.elapsed();
    auto *note = window->findChild<QLabel *>(QStringLiteral("hub.notice.password.reason"));
    if (note && note->isVisible())
        out.note = note->text();
    return out;
}
} // namespace

// The file says the password is remembered, but the keyring answers that it holds no such item
// (removed there): the hub's question shows at once, with no note of a keyring that did not answer.
TEST_F(ShellHubUhubTest, APasswordTheKeyringNoLongerHoldsIsAskedForWithoutANote)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    if (!kxtest::SecretServiceSession::available())
        GTEST_SKIP() << "gnome-keyring or secret-tool is not installed";
    ASSERT_TRUE(startKeyring(Keyring::unlocked));
    const QString nick = QStringLiteral("kxgone");
    const QString password = QStringLiteral("typed again 3");
    ASSERT_TRUE(startHub({{nick.toStdString(), password.toStdString(), "user"}}));
    const QString address = HubAddress::validating(url).value().canonicalURL();
    const QJsonObject record{{address, QJsonObject{{nick, true}}}};
    ASSERT_TRUE(LocalCredentialFile::write(QJsonDocument(record).toJson(), HubProfilePasswords::defaultPath()).ok());
    ASSERT_EQ(inKeyring(address, nick), std::nullopt);

    shelllive::LiveApp app(shelllive::hubHelper());
    const Asked asked = connectAndWaitForTheQuestion(*this, app, nick);
    ASSERT_TRUE(asked.shown) << hub.log();
    EXPECT_EQ(asked.note, std::nullopt) << asked.note.value_or(QString()).toStdString();
    QWidget *sheet = shelllive::openPasswordSheet(*app.shell->mainWindow());
    ASSERT_TRUE(sheet);
    auto *reason = sheet->findChild<QLabel *>(QStringLiteral("hub.password.reason"));
    EXPECT_FALSE(reason && reason->isVisible());
    ASSERT_TRUE(quitApp(app));
    hub.stop();
}

// A locked keyring whose unlock prompt the user never answers: the hub's question waits for the
// remembered password only `savedPasswordWait`, then shows as if none were remembered, with the
// note that the keyring did not answer (the hub helper would otherwise end the session after its
// own two minutes as a failed login).
TEST_F(ShellHubUhubTest, AKeyringThatDoesNotAnswerLeavesTheQuestionToTheUserAfterAFewSeconds)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    if (!kxtest::SecretServiceSession::available())
        GTEST_SKIP() << "gnome-keyring or secret-tool is not installed";
    ASSERT_TRUE(startKeyring(Keyring::unlocked));
    kxtest::StalledPrompter prompter(keyring->address());
    ASSERT_TRUE(prompter.ready());
    const QString nick = QStringLiteral("kxstalled");
    const QString password = QStringLiteral("typed meanwhile 8");
    ASSERT_TRUE(startHub({{nick.toStdString(), password.toStdString(), "user"}}));
    const QString address = HubAddress::validating(url).value().canonicalURL();
    rememberEarlier(address, nick, password);
    ASSERT_TRUE(keyring->lock());

    shelllive::LiveApp app(shelllive::hubHelper());
    const Asked asked = connectAndWaitForTheQuestion(*this, app, nick);
    ASSERT_TRUE(asked.shown) << hub.log();
    EXPECT_GE(prompter.begun(), 1) << "the keyring asked to be unlocked";
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(HubBrowserStore::savedPasswordWait).count();
    EXPECT_GE(asked.afterMs, bound - 100) << "the question waited for the keyring";
    EXPECT_EQ(asked.note, std::optional(QStringLiteral("Связка ключей не ответила, сохранённый пароль не получен.")));

    // The user answers; the login goes on.
    QWidget *sheet = shelllive::openPasswordSheet(*app.shell->mainWindow());
    ASSERT_TRUE(sheet);
    if (auto *remember = sheet->findChild<QCheckBox *>(QStringLiteral("hub.password.remember")))
        remember->setChecked(false);
    answer(sheet, password);
    ASSERT_TRUE(syncwait::waitUntil([&] { return shelllive::firstHubConnected(app.root->hubs()); }, 30000)) << hub.log();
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
