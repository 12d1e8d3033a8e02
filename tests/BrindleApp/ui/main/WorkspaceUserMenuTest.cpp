// What the window's panes get for their user menus from the window's stores: slot grants kept
// in the upload server's own slot book (granted, read back and taken away), no invitation or
// share check without the rendezvous, and the queue's commands only with a queue.
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/main/WorkspaceUserMenu.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "support/InterfaceLanguageTest.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class WorkspaceUserMenuTest : public kxtest::InterfaceLanguageTest {
protected:
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("settings"))};
    UploadServer server{UploadShare{}, std::nullopt, &defaults};
};

TEST_F(WorkspaceUserMenuTest, GrantsLiveInTheUploadServersSlotBook)
{
    WorkspaceServices services;
    EXPECT_FALSE(WorkspaceUserMenu::sharing(services)) << "no upload server, no grants";
    services.server = &server;
    const auto sharing = WorkspaceUserMenu::sharing(services);
    ASSERT_TRUE(sharing);
    const FavoriteUserKey amy{QStringLiteral("amy"), QStringLiteral("adc://127.0.0.1:1511")};
    const FavoriteUserKey bob{QStringLiteral("bob"), QStringLiteral("adc://127.0.0.1:1511")};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime hour = now.addSecs(3600);

    sharing->grant(amy, now, hour);
    EXPECT_EQ(server.slotBook().grantExpiry(amy, now), hour);
    EXPECT_EQ(sharing->grantExpiry(amy, now), hour);
    EXPECT_FALSE(sharing->grantExpiry(bob, now));
    EXPECT_FALSE(sharing->grantExpiry(amy, hour)) << "ended at its expiry";

    // Taking one user's slot leaves the others'.
    sharing->grant(bob, now, hour);
    sharing->revoke(amy);
    EXPECT_FALSE(server.slotBook().grantExpiry(amy, now));
    EXPECT_EQ(server.slotBook().grantExpiry(bob, now), hour);
    sharing->revoke(amy); // twice: nothing more happens
    EXPECT_EQ(server.slotBook().grantExpiry(bob, now), hour);

    // Without the rendezvous nobody is invited and the grant's own text stands.
    EXPECT_FALSE(sharing->invite(QStringLiteral("amy"), nullptr));
    EXPECT_TRUE(sharing->hasAdvert());
}

TEST_F(WorkspaceUserMenuTest, TheContextCarriesWhatTheWindowHas)
{
    WorkspaceServices services;
    services.server = &server;
    bool opened = false;
    const UserMenuContext context = WorkspaceUserMenu::context(
        services, [&](HubBrowserStore *, const QString &) { opened = true; }, {});
    EXPECT_TRUE(context.sharing);
    EXPECT_FALSE(context.queue) << "no queue, no queue commands";
    EXPECT_FALSE(WorkspaceUserMenu::queue(services));
    context.openFileList(nullptr, QStringLiteral("amy"));
    EXPECT_TRUE(opened);
    context.writeMessage(nullptr, QStringLiteral("amy")); // a missing hook does nothing
}

} // namespace
