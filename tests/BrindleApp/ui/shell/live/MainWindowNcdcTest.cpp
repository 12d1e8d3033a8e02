// The whole application in one window against real peers: uhub on 127.0.0.1 with ncdc sharing a
// file there. Ctrl+K opens the connect window, the hub's session then fills the hubs section with
// the hub's users, the toolbar's field searches and the results name ncdc's file, every section
// is photographed with that content, and Quit ends everything within five seconds.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/hublink/HubSession.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubs/HubSessionPort.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/search/center/SearchDocument.h"
#include "BrindleApp/ui/hubs/HubConnectionWindow.h"
#include "BrindleApp/ui/hubsession/HubSessionView.h"
#include "BrindleApp/ui/hubsession/HubUsersSectionView.h"
#include "BrindleApp/ui/hubsession/HubUserTableView.h"
#include "BrindleApp/ui/shell/ActiveHub.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "BrindleApp/ui/shell/ShellApplication.h"
#include "BrindleApp/ui/shell/WindowManager.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/SyncWait.h"
#include "tests/BrindleApp/ui/shell/live/ConnectWindowTyping.h"
#include "support/TestEnv.h"

#include "tests/BrindleApp/ui/shell/live/SharingNcdc.h"
#include "BrindleApp/hubs/RealHubChecks.h"
#include "BrindleApp/hubs/RealHubSessions.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

namespace {

void photograph(MainWindow *window, const QString &name)
{
    QDir().mkpath(QStringLiteral(KX_BINARY_DIR "/screenshots"));
    QTest::qWait(150); // the panes are rebuilt a turn after the section changes
    EXPECT_TRUE(window->grab().save(QStringLiteral(KX_BINARY_DIR "/screenshots/app-") + name + QStringLiteral(".png")));
}

class MainWindowNcdcTest : public shelllive::NcdcAtUhubTest {};

} // namespace

TEST_F(MainWindowNcdcTest, ConnectSeeTheUsersSearchTheToolbarAndQuit)
{
    shelllive::LiveApp app(shelllive::hubHelper());
    std::unique_ptr<KestrixDCApp> &root = app.root;
    std::unique_ptr<ShellApplication> &shell = app.shell;
    const std::vector<std::shared_ptr<HubSessionPort>> &made = app.made;
    MainWindow *window = shell->mainWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    photograph(window, QStringLiteral("first-run"));

    // Ctrl+K in the main window opens the connect window.
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    QPointer<QWidget> connect = shell->windows().window(QStringLiteral("connect-hub"));
    ASSERT_TRUE(connect);
    auto *connectView = qobject_cast<HubConnectionWindow *>(qobject_cast<ActiveHub *>(connect)->content());
    ASSERT_TRUE(connectView);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(connect));
    HubRegistry &hubs = root->hubs();
    ASSERT_TRUE(shelllive::typeAndConnect(*connectView, QStringLiteral("kxwindow"), url, hubs)) << hub.log();
    EXPECT_TRUE(syncwait::waitUntil([&connect] { return connect.isNull(); }, 2000)) << "the connect window stayed open";

    // The hubs section shows the session of the hub just connected, its users listed there.
    WorkspaceTabs &tabs = root->tabs();
    const auto session_ = [window] { return window->findChild<HubSessionView *>(); };
    ASSERT_TRUE(syncwait::waitUntil([&] { return tabs.section() == WorkspaceSection::hubs && session_() && session_()->isVisible(); },
                                    10000));
    ASSERT_TRUE(syncwait::waitUntil([&] { return session_()->users()->tableView()->model()->rowCount() >= 2; }, 30000))
        << "the hub's users never reached the session view";
    photograph(window, QStringLiteral("hub-session"));

    // The toolbar's field searches from the search section; ncdc's file comes back.
    ASSERT_TRUE(shelllive::searchFromToolbar(*window, tabs, QStringLiteral("kestrel-needle")));
    SearchCenter &center = root->searches();
    // The only other user is ncdc, and our share is empty.
    ASSERT_TRUE(syncwait::waitUntil([&] { return shelllive::anySearchAnswered(center); }, 30000)) << [&] {
        QStringList seen;
        for (const std::shared_ptr<SearchDocument> &document : center.documents())
            seen.append(document->draft().query + QStringLiteral(": ") + QString::number(document->results().sourceCount));
        return QStringLiteral("no answer from ncdc; searches: ") + seen.join(QStringLiteral(", ")) + QStringLiteral("; users: ") +
               QStringList(hubs.connectedStores().front()->users().directory().users.keys()).join(u',') + QStringLiteral("; ncdc: ") +
               peer.ncdc.screen().right(600);
    }().toStdString();
    photograph(window, QStringLiteral("search"));

    for (WorkspaceSection section : WorkspaceSections::allCases()) {
        if (section == WorkspaceSection::search || section == WorkspaceSection::hubs)
            continue;
        tabs.navigate(section);
        photograph(window, WorkspaceSections::rawValue(section));
    }

    // Quit with a live session ends it, and the whole shutdown takes under five seconds.
    QSignalSpy finished(&root->delegate().termination, &ApplicationTermination::finished);
    QElapsedTimer timer;
    timer.start();
    shell->quit();
    ASSERT_TRUE(syncwait::waitUntil([&finished] { return !finished.isEmpty(); }, 5000));
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(finished.front().front().toBool());
    EXPECT_TRUE(HubSession::sessions().isEmpty());

    shell.reset();
    root.reset();
    peer.ncdc.stop();
    hub.stop();
    hubtest::removeHelperProfiles(made);
}
