// The application as the executable makes it, against uhub on 127.0.0.1 and a real keyring
// (gnome-keyring on a private session bus) that stops (SIGSTOP) for 30 s or 70 s just as the user
// remembers the hub's password in the password sheet, or forgets it in the hub inspector: the user
// is told at 10 s that the keyring has not confirmed the change, and later, where that was shown,
// how it ended (a save's outcome in the hub's notice bar, and, when switched on, in the session
// log and as a desktop notification); the keyring and the record then agree, and no password is
// in any file. A forget or a save the quit cuts short is ended by the next start, which removes
// the password, and the hub's page says so.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/foundation/SessionLog.h"
#include "BrindleApp/foundation/SessionNotifications.h"
#include "BrindleApp/hubdirectory/HubProfilePasswords.h"
#include "BrindleApp/hubdirectory/LocalCredentialFile.h"
#include "BrindleApp/hubdirectory/SecretServiceKeyring.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/platform/XdgPaths.h"
#include "BrindleApp/ui/main/HubStatusViews.h"
#include "BrindleApp/ui/shell/ActiveHub.h"
#include "BrindleApp/ui/shell/ApplicationMenus.h"
#include "BrindleApp/ui/shell/WindowManager.h"
#include "support/SecretServiceSession.h"
#include "tests/BrindleApp/platform/FakeNotificationService.h"
#include "tests/BrindleApp/ui/shell/live/ConnectWindowTyping.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace {
using namespace std::chrono_literals;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Ctrl+K's connect window with the nickname and the address typed, then Return.
bool connectFromTheMenu(ShellApplication &shell, const QString &nick, const QString &url)
{
    QAction *connect = shell.menus().action(QStringLiteral("connectHub"));
    if (shell.mainWindow())
        shell.mainWindow()->activateWindow();
    if (!syncwait::waitUntil([connect] { return connect->isEnabled(); }, 5000))
        return false;
    connect->trigger();
    QWidget *window = shell.windows().window(QStringLiteral("connect-hub"));
    auto *active = qobject_cast<ActiveHub *>(window);
    auto *view = active ? qobject_cast<HubConnectionWindow *>(active->content()) : nullptr;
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

// What the session log's system lines hold so far.
QString systemLog()
{
    QString all;
    QDirIterator it(XdgPaths::appDataDir(), {QStringLiteral("system.log")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        all += QString::fromUtf8(readFile(it.next()));
    return all;
}

class KeyringStopsInTheAppTest : public testing::TestWithParam<std::chrono::seconds> {
public:
    void SetUp() override
    {
        if (!hubtest::UhubProcess::available())
            GTEST_SKIP() << "uhub is not installed";
        if (SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready)
            GTEST_SKIP() << "the sandbox launcher does not work here";
        if (!kxtest::SecretServiceSession::available())
            GTEST_SKIP() << "gnome-keyring or secret-tool is not installed";
        ASSERT_TRUE(QFileInfo(shelllive::hubHelper()).isExecutable()) << "Hubwarden is not built";
        LanguageSelection::shared().select(AppLanguage::russian);
        // Before the application first joins the session bus.
        keyring = std::make_unique<kxtest::SecretServiceSession>();
        ASSERT_TRUE(keyring->ready()) << keyring->log().toStdString();
        // The desktop's notification service, on the same private bus.
        notifier = std::make_unique<RunningNotificationService>(
            QDBusConnection::connectToBus(keyring->address(), QStringLiteral("kx-keyring-stops-notifier")));
        ASSERT_TRUE(notifier->registered);
        ASSERT_TRUE(hub.start({{nick.toStdString(), password.toStdString(), "user"}}));
        url = shelllive::hubAddress(hub);
        address = HubAddress::validating(url).value().canonicalURL();
    }
    std::optional<QString> inKeyring() const
    {
        return keyring->lookup(SecretServiceKeyring::service(), HubProfilePasswords::itemName(address, nick));
    }
    bool recorded() const { return HubProfilePasswords(HubProfilePasswords::defaultPath()).remembers(address, nick); }
    // No file of the application's data, settings, caches or state holds the password.
    void expectNowhereInClear()
    {
        for (const char *folder : {"/data", "/config", "/cache", "/state"}) {
            QDirIterator it(kxtest::testHome() + QLatin1String(folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (!path.contains(QStringLiteral("/keyrings/"))) {
                    EXPECT_FALSE(readFile(path).contains(password.toUtf8())) << path.toStdString();
                }
            }
        }
    }
    // Runs the event loop until `stopped` has passed on the clock.
    static void stayStopped(const QElapsedTimer &clock, std::chrono::seconds stopped)
    {
        syncwait::waitUntil([&] { return clock.elapsed() >= std::chrono::milliseconds(stopped).count(); }, 200000);
    }

    const QString nick = QStringLiteral("kxstopped");
    const QString password = QStringLiteral("stopped secret 5");
    std::unique_ptr<kxtest::SecretServiceSession> keyring;
    std::unique_ptr<RunningNotificationService> notifier;
    hubtest::UhubProcess hub;
    QString url;
    QString address;
};

std::string stopName(const testing::TestParamInfo<std::chrono::seconds> &info)
{
    return "StoppedFor" + std::to_string(info.param.count()) + "s";
}
} // namespace

// "Запомнить" in the password sheet while the keyring is stopped: the login goes on; the hub's
// problem says at 10 s that the save is not confirmed, and later that it landed (30 s) or was
// given up at 60 s and removed from the keyring (70 s).
TEST_P(KeyringStopsInTheAppTest, ASaveIsToldHowItEndedInTheHubsProblems)
{
    const auto stopped = GetParam();
    shelllive::LiveApp app(shelllive::hubHelper());
    app.root->logs().setOn(SessionLogKind::system, true);
    // As the user turns them on in Settings.
    ASSERT_TRUE(app.root->notices().setOn(SessionNotice::hubProblem, true));
    MainWindow *window = app.shell->mainWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(syncwait::waitUntil([&] { return app.root->passwords()->settled(); }, 30000));
    ASSERT_TRUE(connectFromTheMenu(*app.shell, nick, url));
    QWidget *sheet = shelllive::openPasswordSheet(*window);
    ASSERT_TRUE(sheet) << hub.log();
    auto *remember = sheet->findChild<QCheckBox *>(QStringLiteral("hub.password.remember"));
    ASSERT_TRUE(remember && remember->isChecked());
    auto *field = sheet->findChild<QLineEdit *>(QStringLiteral("hub.password.field"));
    ASSERT_TRUE(field);
    QTest::keyClicks(field, password);

    ASSERT_TRUE(keyring->pause());
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(syncwait::waitUntil([&] { return shelllive::firstHubConnected(app.root->hubs()); }, 30000)) << hub.log();
    const QString first = QStringLiteral("] Связка ключей не подтвердила сохранение пароля за 10 с.");
    ASSERT_TRUE(syncwait::waitUntil([&] { return systemLog().contains(first); }, 60000)) << systemLog().toStdString();
    EXPECT_GE(clock.elapsed(), 10000);
    // The user turns to another section meanwhile, where a hub's problem is not in sight.
    app.root->tabs().navigate(WorkspaceSection::users);
    stayStopped(clock, stopped);
    ASSERT_TRUE(keyring->resume());

    const QString later = stopped > 60s ? QStringLiteral("] Связка ключей не ответила за 60 с: пароль не запомнен и удалён из неё.")
                                        : QStringLiteral("] Связка ключей сохранила пароль, он запомнен.");
    ASSERT_TRUE(syncwait::waitUntil([&] { return systemLog().contains(later) && app.root->passwords()->settled(); }, 120000))
        << systemLog().toStdString();
    EXPECT_LT(systemLog().indexOf(first), systemLog().indexOf(later));
    // The window says it too, above the hub's session.
    auto *bar = window->findChild<QLabel *>(QStringLiteral("hub.notice.keyring"));
    ASSERT_TRUE(bar);
    EXPECT_TRUE(syncwait::waitUntil([&] { return bar->isVisible() && bar->text() == later.mid(2); }, 10000))
        << bar->text().toStdString();
    // The notification's text is the log line's, without the line's time and hub.
    const QString told = later.mid(2);
    EXPECT_TRUE(syncwait::waitUntil([&] {
        const QList<QVariantList> calls = notifier->fake.notifies();
        return std::any_of(calls.begin(), calls.end(), [&](const QVariantList &call) { return call.value(4).toString() == told; });
    }, 10000)) << notifier->fake.notifies().size() << " notifications";
    const bool kept = stopped < 60s;
    EXPECT_EQ(inKeyring(), kept ? std::optional(password) : std::nullopt);
    EXPECT_EQ(app.root->passwords()->remembers(address, nick), kept);
    EXPECT_EQ(recorded(), kept);
    EXPECT_TRUE(app.root->hubs().connectedStores().front()->isConnected());
    ASSERT_TRUE(app.quit(20000));
    app.close();
    expectNowhereInClear();
    hub.stop();
}

// "Забыть пароль" in the hub inspector while the keyring is stopped: the inspector's line says at
// 10 s that the removal is not confirmed, and later that the password is forgotten (30 s), or that
// the keyring was given up at 60 s and the password is no longer remembered (70 s); either way it
// is gone from the keyring once it answers, and from the record.
TEST_P(KeyringStopsInTheAppTest, AForgetIsToldHowItEndedInTheInspector)
{
    const auto stopped = GetParam();
    // Remembered by an earlier run: the keyring's item and the record.
    ASSERT_TRUE(keyring->store(SecretServiceKeyring::service(), HubProfilePasswords::itemName(address, nick), password));
    ASSERT_TRUE(LocalCredentialFile::write(QJsonDocument(QJsonObject{{address, QJsonObject{{nick, true}}}}).toJson(),
                                           HubProfilePasswords::defaultPath())
                    .ok());
    shelllive::LiveApp app(shelllive::hubHelper());
    MainWindow *window = app.shell->mainWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(syncwait::waitUntil([&] { return app.root->passwords()->settled(); }, 30000));
    ASSERT_TRUE(connectFromTheMenu(*app.shell, nick, url));
    ASSERT_TRUE(syncwait::waitUntil([&] { return shelllive::firstHubConnected(app.root->hubs()); }, 30000)) << hub.log();
    QPushButton *forget = shelllive::forgetPasswordButton(*window);
    ASSERT_TRUE(forget);
    auto *inspector = window->findChild<HubBrowserInspector *>(QStringLiteral("hub.inspector"));
    const auto shows = [&](const QString &text) { return inspector->texts().contains(text); };
    const auto texts = [&] { return inspector->texts().join(QLatin1Char('|')).toStdString(); };

    ASSERT_TRUE(keyring->pause());
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(forget, Qt::LeftButton);
    const QString first = QStringLiteral("Связка ключей не подтвердила удаление пароля за 10 с.");
    ASSERT_TRUE(syncwait::waitUntil([&] { return shows(first); }, 60000)) << texts();
    EXPECT_GE(clock.elapsed(), 10000);
    // Forgotten at once: the inspector no longer offers to forget it.
    EXPECT_FALSE(inspector->findChild<QPushButton *>(QStringLiteral("inspector.forgetPassword"))) << texts();
    const QString givenUp = QStringLiteral("Связка ключей не ответила за 60 с. Пароль больше не запомнен; из связки ключей он "
                                           "будет удалён, когда она ответит.");
    stayStopped(clock, stopped);
    if (stopped > 60s) {
        EXPECT_TRUE(shows(givenUp)) << texts();
    }
    ASSERT_TRUE(keyring->resume());

    // The newest word only: how the forget ended, not what was said of it on the way.
    const QString ended = stopped > 60s
                              ? QStringLiteral("Связка ключей ответила и удалила пароль. Хаб спросит его при следующем подключении.")
                              : QStringLiteral("Пароль забыт. Хаб спросит его при следующем подключении.");
    ASSERT_TRUE(syncwait::waitUntil([&] { return shows(ended) && app.root->passwords()->settled(); }, 120000)) << texts();
    EXPECT_FALSE(shows(first)) << texts();
    EXPECT_FALSE(shows(givenUp)) << texts();
    EXPECT_EQ(inKeyring(), std::nullopt);
    EXPECT_FALSE(app.root->passwords()->remembers(address, nick));
    EXPECT_FALSE(recorded());
    EXPECT_TRUE(app.root->hubs().connectedStores().front()->isConnected());
    ASSERT_TRUE(app.quit(20000));
    app.close();
    expectNowhereInClear();
    hub.stop();
}

INSTANTIATE_TEST_SUITE_P(Keyring, KeyringStopsInTheAppTest, testing::Values(30s, 70s), stopName);

namespace {
class KeyringStopsOnceInTheAppTest : public KeyringStopsInTheAppTest {
public:
    // One run of the application: `change` asks for a change of the hub's password, the keyring
    // stopped as it is asked, and sees the hub connected; Ctrl+Q comes `after` later, and the
    // keyring goes on only once the application has ended.
    void cutShortByTheQuit(const std::function<void(shelllive::LiveApp &, MainWindow &)> &change, std::chrono::seconds after)
    {
        {
            shelllive::LiveApp app(shelllive::hubHelper());
            MainWindow *window = app.shell->mainWindow();
            ASSERT_TRUE(window);
            ASSERT_TRUE(syncwait::waitUntil([&] { return app.root->passwords()->settled(); }, 30000));
            ASSERT_TRUE(connectFromTheMenu(*app.shell, nick, url));
            ASSERT_NO_FATAL_FAILURE(change(app, *window));
            QElapsedTimer clock;
            clock.start();
            stayStopped(clock, after);
            QElapsedTimer quitting;
            quitting.start();
            ASSERT_TRUE(app.quit(20000));
            // The quit does not wait for the silent keyring.
            EXPECT_LT(quitting.elapsed(), 10000);
            app.close();
        }
        ASSERT_TRUE(keyring->resume());
    }
    // The next start: the keyring holds no item and the record names none; connecting, the hub
    // asks for the password (nothing was sent for it), and the hub's page says why it is not
    // remembered, as its inspector does. `shot` keeps the page as the user sees it.
    void nextStartAsksAndSaysWhy(const QString &shot)
    {
        shelllive::LiveApp next(shelllive::hubHelper());
        MainWindow *window = next.shell->mainWindow();
        ASSERT_TRUE(window);
        window->resize(1200, 760);
        EXPECT_FALSE(next.root->passwords()->remembers(address, nick));
        ASSERT_TRUE(syncwait::waitUntil([&] { return next.root->passwords()->settled(); }, 60000));
        EXPECT_EQ(inKeyring(), std::nullopt);
        EXPECT_FALSE(recorded());
        ASSERT_TRUE(connectFromTheMenu(*next.shell, nick, url));
        const QString told = QStringLiteral("Изменение сохранённого пароля не завершилось до выхода из программы: пароль удалён "
                                            "из связки ключей и больше не запомнен.");
        auto *bar = window->findChild<QLabel *>(QStringLiteral("hub.notice.keyring"));
        ASSERT_TRUE(bar);
        EXPECT_TRUE(syncwait::waitUntil([&] {
            auto *asked = window->findChild<QWidget *>(QStringLiteral("hub.notice.password"));
            return asked && asked->isVisible() && bar->isVisible() && bar->text() == told;
        }, 30000)) << bar->text().toStdString() << "\n" << hub.log();
        QDir().mkpath(QFileInfo(shot).absolutePath());
        EXPECT_TRUE(window->grab().save(shot));
        auto *inspector = window->findChild<HubBrowserInspector *>(QStringLiteral("hub.inspector"));
        auto *info = window->findChild<QAction *>(QStringLiteral("toolbar.inspector"));
        ASSERT_TRUE(inspector && info);
        EXPECT_TRUE(syncwait::waitUntil([&] {
            if (info->isVisible() && info->isEnabled() && !inspector->isVisible())
                info->trigger();
            return inspector->isVisible() && inspector->texts().contains(told);
        }, 10000)) << inspector->texts().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(shelllive::openPasswordSheet(*window)) << hub.log();
        ASSERT_TRUE(next.quit(20000));
        next.close();
        expectNowhereInClear();
    }
};
} // namespace

// "Forget Password" with the keyring stopped, Ctrl+Q 15 s later: the next start finishes the forget.
TEST_F(KeyringStopsOnceInTheAppTest, AForgetCutShortByTheQuitIsFinishedAtTheNextStart)
{
    ASSERT_TRUE(keyring->store(SecretServiceKeyring::service(), HubProfilePasswords::itemName(address, nick), password));
    ASSERT_TRUE(LocalCredentialFile::write(QJsonDocument(QJsonObject{{address, QJsonObject{{nick, true}}}}).toJson(),
                                           HubProfilePasswords::defaultPath())
                    .ok());
    ASSERT_NO_FATAL_FAILURE(cutShortByTheQuit(
        [&](shelllive::LiveApp &app, MainWindow &window) {
            ASSERT_TRUE(syncwait::waitUntil([&] { return shelllive::firstHubConnected(app.root->hubs()); }, 30000)) << hub.log();
            QPushButton *forget = shelllive::forgetPasswordButton(window);
            ASSERT_TRUE(forget);
            ASSERT_TRUE(keyring->pause());
            QTest::mouseClick(forget, Qt::LeftButton);
        },
        15s));
    ASSERT_NO_FATAL_FAILURE(nextStartAsksAndSaysWhy(QStringLiteral(KX_BINARY_DIR "/screenshots/keyring-forget-cut-short.png")));
    hub.stop();
}

// "Запомнить" in the password sheet with the keyring stopped, Ctrl+Q a few seconds later: the next
// start removes whatever the save may have left in the keyring, and says so.
TEST_F(KeyringStopsOnceInTheAppTest, ASaveCutShortByTheQuitIsToldAtTheNextStart)
{
    ASSERT_NO_FATAL_FAILURE(cutShortByTheQuit(
        [&](shelllive::LiveApp &app, MainWindow &window) {
            QWidget *sheet = shelllive::openPasswordSheet(window);
            ASSERT_TRUE(sheet) << hub.log();
            auto *field = sheet->findChild<QLineEdit *>(QStringLiteral("hub.password.field"));
            ASSERT_TRUE(field);
            QTest::keyClicks(field, password);
            ASSERT_TRUE(keyring->pause());
            QTest::keyClick(field, Qt::Key_Return);
            ASSERT_TRUE(syncwait::waitUntil([&] { return shelllive::firstHubConnected(app.root->hubs()); }, 30000)) << hub.log();
        },
        2s));
    ASSERT_NO_FATAL_FAILURE(nextStartAsksAndSaysWhy(QStringLiteral(KX_BINARY_DIR "/screenshots/keyring-save-cut-short.png")));
    hub.stop();
}

// With default settings (no session log, no notifications), a save the keyring answers only after
// 12 s: the hub's notice bar says at 10 s that it is not confirmed, then that it is remembered.
TEST_F(KeyringStopsOnceInTheAppTest, ALateSaveIsShownInTheWindowWithDefaultSettings)
{
    LanguageSelection::shared().select(AppLanguage::english);
    shelllive::LiveApp app(shelllive::hubHelper());
    MainWindow *window = app.shell->mainWindow();
    ASSERT_TRUE(window);
    window->resize(1200, 760);
    ASSERT_TRUE(syncwait::waitUntil([&] { return app.root->passwords()->settled(); }, 30000));
    ASSERT_TRUE(connectFromTheMenu(*app.shell, nick, url));
    QWidget *sheet = shelllive::openPasswordSheet(*window);
    ASSERT_TRUE(sheet) << hub.log();
    auto *field = sheet->findChild<QLineEdit *>(QStringLiteral("hub.password.field"));
    ASSERT_TRUE(field);
    QTest::keyClicks(field, password);
    ASSERT_TRUE(keyring->pause());
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(syncwait::waitUntil([&] { return shelllive::firstHubConnected(app.root->hubs()); }, 30000)) << hub.log();
    auto *bar = window->findChild<QLabel *>(QStringLiteral("hub.notice.keyring"));
    ASSERT_TRUE(bar);
    const QString first = QStringLiteral("The keyring has not confirmed saving the password within 10 s.");
    ASSERT_TRUE(syncwait::waitUntil([&] { return bar->isVisible() && bar->text() == first; }, 60000)) << bar->text().toStdString();
    EXPECT_GE(clock.elapsed(), 10000);
    stayStopped(clock, 12s);
    ASSERT_TRUE(keyring->resume());
    const QString landed = QStringLiteral("The keyring has saved the password; it is remembered.");
    ASSERT_TRUE(syncwait::waitUntil([&] { return bar->isVisible() && bar->text() == landed; }, 60000)) << bar->text().toStdString();
    EXPECT_EQ(inKeyring(), std::optional(password));
    const QString shot = QStringLiteral(KX_BINARY_DIR "/screenshots/keyring-late-save.png");
    QDir().mkpath(QFileInfo(shot).absolutePath());
    EXPECT_TRUE(window->grab().save(shot));
    ASSERT_TRUE(app.quit(20000));
    app.close();
    expectNowhereInClear();
    hub.stop();
}
