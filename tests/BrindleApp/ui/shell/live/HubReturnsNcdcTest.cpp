// The whole application against uhub and ncdc on 127.0.0.1, for what must outlive a change on
// the hub: a user's list asked for while the hub is gone waits for a connection to it and loads
// once the user reconnects it, and a slot count changed in the settings reaches the other users
// through the hub within seconds.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubs/HubSessionPort.h"
#include "BrindleApp/remotelists/SavedFileListStore.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/search/center/SearchDocument.h"
#include "BrindleApp/settings/SettingsPane.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/ui/hubs/HubConnectionWindow.h"
#include "BrindleApp/ui/search/SearchResultsTable.h"
#include "BrindleApp/ui/settings/SettingsIntegerField.h"
#include "BrindleApp/ui/settings/SettingsWindow.h"
#include "BrindleApp/ui/shell/ActiveHub.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "BrindleApp/ui/shell/ShellApplication.h"
#include "BrindleApp/ui/shell/WindowManager.h"
#include "BrindleApp/workspace/WorkspaceFileListPresentation.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/SyncWait.h"
#include "support/TestEnv.h"
#include "tests/BrindleApp/ui/shell/live/ConnectWindowTyping.h"
#include "tests/BrindleApp/ui/shell/live/SharingNcdc.h"

#include "BrindleApp/hubs/RealHubChecks.h"
#include "BrindleApp/hubs/RealHubSessions.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

namespace {

class HubReturnsNcdcTest : public shelllive::NcdcAtUhubTest {};

// Ctrl+K, the nickname and the address, as the user connects.
bool connectThroughTheWindow(shelllive::LiveApp &app, const QString &nick, const QString &url)
{
    MainWindow *window = app.shell->mainWindow();
    if (!window || !QTest::qWaitForWindowExposed(window))
        return false;
    window->activateWindow();
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    QPointer<QWidget> connect = app.shell->windows().window(QStringLiteral("connect-hub"));
    if (!connect)
        return false;
    auto *view = qobject_cast<HubConnectionWindow *>(qobject_cast<ActiveHub *>(connect)->content());
    if (!view)
        return false;
    // The window may offer the address used last; the user types it anew.
    if (auto *address = view->findChild<QComboBox *>(QStringLiteral("hub.address.field")); address && address->lineEdit())
        address->lineEdit()->clear();
    return shelllive::typeAndConnect(*view, nick, url, app.root->hubs());
}

// ncdc's tag of one user in its user list ("<… S:n>"), as its screen shows it.
std::optional<int> slotsNcdcShows(interop::NcdcPeer &ncdc, const QString &nick)
{
    static const QRegularExpression slotTag(QStringLiteral("S:(\\d+)>"));
    for (const QString &line : ncdc.screen().split(QLatin1Char('\n'))) {
        if (!line.contains(QLatin1Char(' ') + nick + QLatin1Char(' ')))
            continue;
        const QRegularExpressionMatch match = slotTag.match(line);
        if (match.hasMatch())
            return match.captured(1).toInt();
    }
    return std::nullopt;
}

} // namespace

TEST_F(HubReturnsNcdcTest, AListAskedForWhileTheHubIsGoneLoadsAfterTheReconnect)
{
    shelllive::LiveApp app(shelllive::hubHelper());
    ASSERT_TRUE(connectThroughTheWindow(app, QStringLiteral("kxreturns"), url)) << hub.log();
    MainWindow *window = app.shell->mainWindow();
    HubRegistry &hubs = app.root->hubs();
    HubBrowserStore *store = hubs.connectedStores().front();
    ASSERT_TRUE(syncwait::waitUntil([&] { return store->users().directory().users.contains(QStringLiteral("ncpeer")); }, 30000))
        << peer.ncdc.screen().toStdString();

    // The toolbar's field finds ncdc's file.
    WorkspaceTabs &tabs = app.root->tabs();
    ASSERT_TRUE(shelllive::searchFromToolbar(*window, tabs, QStringLiteral("kestrel-needle")));
    SearchCenter &center = app.root->searches();
    ASSERT_TRUE(syncwait::waitUntil([&] { return shelllive::anySearchAnswered(center); }, 30000)) << peer.ncdc.screen().toStdString();

    // The hub goes away, and the app sees it go.
    const QUuid before = store->connectionID();
    hub.stop();
    ASSERT_TRUE(syncwait::waitUntil([&] { return !store->isConnected(); }, 30000));

    // The user asks for ncdc's list from the result: it waits for the hub.
    auto *table = window->findChild<SearchResultsTable *>();
    ASSERT_TRUE(table);
    ASSERT_TRUE(syncwait::waitUntil([&] { return table->topLevelItemCount() > 0; }, 5000));
    table->clearSelection();
    table->topLevelItem(0)->setSelected(true);
    QApplication::processEvents();
    QAction *userList = window->findChild<QAction *>(QStringLiteral("search.userList"));
    ASSERT_TRUE(userList);
    ASSERT_TRUE(userList->isEnabled());
    const size_t sessions = app.made.size();
    userList->trigger();
    ASSERT_EQ(tabs.fileLists().size(), 1);
    const QUuid listID = tabs.fileLists().front().id;
    WorkspaceFileListPresentation *list = tabs.presentation(listID);
    ASSERT_TRUE(list);
    SavedFileListStore &lists = list->store();
    // Nothing kept from that hub: the hub is connected again with the settings it had, which
    // fails while it is gone, and the list keeps waiting (up to 45 seconds) for a connection.
    ASSERT_TRUE(syncwait::waitUntil([&] { return app.made.size() > sessions; }, 20000));
    EXPECT_TRUE(lists.isLoading());
    EXPECT_FALSE(lists.error());

    // The hub comes back; ncdc rejoins, and the user connects to it again with Ctrl+K.
    ASSERT_TRUE(hub.resume());
    peer.ncdc.type(QStringLiteral("/reconnect"));
    ASSERT_TRUE(connectThroughTheWindow(app, QStringLiteral("kxreturns"), url)) << hub.log();
    HubBrowserStore *again = nullptr;
    ASSERT_TRUE(syncwait::waitUntil([&] {
        for (HubBrowserStore *s : hubs.connectedStores())
            if (s->isConnected() && s->connectionID() != before && s->users().directory().users.contains(QStringLiteral("ncpeer")))
                again = s;
        return again != nullptr;
    }, 60000)) << hub.log() << peer.ncdc.screen().toStdString();

    // The waiting list finds the hub under its new connection (trying again on its own while
    // ncdc is not back on the hub yet).
    ASSERT_TRUE(syncwait::waitUntil([&] { return lists.document().has_value(); }, 150000))
        << lists.waitingReason().value_or(QString()).toStdString() << " "
        << lists.error().value_or(QString()).toStdString();
    EXPECT_FALSE(lists.waitingReason());
    EXPECT_FALSE(lists.error());
    bool found = false;
    const DCFileList &received = *lists.document();
    for (qint64 id = 0; id < received.nodeCount(); ++id)
        found = found || received.name(id) == QStringLiteral("kestrel-needle.bin");
    EXPECT_TRUE(found);

    app.shell.reset();
    app.root.reset();
    peer.ncdc.stop();
    hub.stop();
    hubtest::removeHelperProfiles(app.made);
}

TEST_F(HubReturnsNcdcTest, ASlotCountChangedInTheSettingsReachesOtherUsersThroughTheHub)
{
    shelllive::LiveApp app(shelllive::hubHelper());
    // Slots are announced with a share: with nothing shared the hub is told none.
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    QFile file(shared.filePath(QStringLiteral("kestrel-slots.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(QByteArray(64 * 1024, 'k')) == 64 * 1024);
    file.close();
    ASSERT_TRUE(app.root->share().addFolder(shared.path()).ok());
    ASSERT_TRUE(syncwait::waitUntil([&] {
        const ShareStore &share = app.root->share();
        return share.catalog() && share.catalog()->fileCount() == 1 && !share.isRunning() && !share.isWriting();
    }, 30000));
    ASSERT_TRUE(connectThroughTheWindow(app, QStringLiteral("kxslots"), url)) << hub.log();
    const int first = app.root->uploadServer().slotBook().slotCount();
    const int chosen = first == 7 ? 8 : 7;

    // ncdc's user list shows our tag with the slots our info told the hub.
    peer.ncdc.type(QStringLiteral("/userlist"));
    ASSERT_TRUE(interop::waitFor([&] { return slotsNcdcShows(peer.ncdc, QStringLiteral("kxslots")) == first; }, 30000))
        << peer.ncdc.screen().toStdString();

    // The user types another count into the sharing settings.
    ASSERT_TRUE(app.shell->windows().open(QStringLiteral("settings")));
    auto *settings = qobject_cast<SettingsWindow *>(app.shell->windows().window(QStringLiteral("settings")));
    ASSERT_TRUE(settings);
    settings->select(SettingsPane::sharing);
    QApplication::processEvents();
    auto *field = settings->findChild<SettingsIntegerField *>(QStringLiteral("share.slots"));
    ASSERT_TRUE(field);
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QString::number(chosen));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(app.root->uploadServer().slotBook().slotCount(), chosen);

    // The hubs are told at once. The hub helper holds a slot-count change back like any change of
    // the share (up to the share interval since its last announcement); a new connection
    // announces it in full, and ncdc sees the new count through the hub.
    HubRegistry &registry = app.root->hubs();
    ASSERT_TRUE(syncwait::waitUntil([&] { return registry.shareAdvert() && registry.shareAdvert()->slotCount == chosen; }, 5000));
    ASSERT_EQ(registry.connectedStores().size(), 1u);
    ASSERT_TRUE(registry.reconnect(registry.connectedStores().front()).ok());
    EXPECT_TRUE(interop::waitFor([&] { return slotsNcdcShows(peer.ncdc, QStringLiteral("kxslots")) == chosen; }, 60000))
        << peer.ncdc.screen().toStdString();

    app.shell.reset();
    app.root.reset();
    peer.ncdc.stop();
    hub.stop();
    hubtest::removeHelperProfiles(app.made);
}
