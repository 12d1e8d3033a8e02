// The application's own wiring against a real hub: the composition root makes the registry, the
// connect window opened from the menu connects to uhub on 127.0.0.1 through it with the real
// sandboxed Hubwarden, the protocol window follows the active hub, the settings window opens over
// the real stores, and Quit ends the session through the ordered shutdown.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/hublink/HubSession.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubs/HubSessionPort.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/hubs/HubConnectionWindow.h"
#include "BrindleApp/ui/hubs/HubProtocolWindow.h"
#include "BrindleApp/ui/settings/SettingsWindow.h"
#include "BrindleApp/ui/shell/ActiveHub.h"
#include "BrindleApp/ui/shell/ApplicationMenus.h"
#include "BrindleApp/ui/shell/ShellApplication.h"
#include "BrindleApp/ui/shell/WindowManager.h"
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"
#include "BrindleApp/hubs/RealHubSessions.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/SyncWait.h"
#include "tests/BrindleApp/ui/shell/live/ConnectWindowTyping.h"
#include "support/TestEnv.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QString helperPath() { return kxtest::binDir() + QStringLiteral("/Hubwarden"); }

template <typename T>
T *contentOf(QWidget *window)
{
    auto *active = qobject_cast<ActiveHub *>(window);
    return active ? qobject_cast<T *>(active->content()) : nullptr;
}

} // namespace

TEST(ShellHubUhubTest, TheConnectWindowFromTheMenuConnectsThroughTheRegistryAndQuitEndsTheSession)
{
    if (!hubtest::UhubProcess::available())
        GTEST_SKIP() << "uhub is not installed";
    if (!SandboxLauncher::isAvailable())
        GTEST_SKIP() << "the sandbox launcher does not work here";
    ASSERT_TRUE(QFileInfo(helperPath()).isExecutable()) << "Hubwarden is not built";
    LanguageSelection::shared().select(AppLanguage::russian);

    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port());

    shelllive::LiveApp app(helperPath());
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
    // Cancel closes the connect window as a whole as well.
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
