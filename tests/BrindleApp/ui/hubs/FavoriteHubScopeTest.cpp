// The favourites table's scope picker over a hub registry whose hub is busy: users coming and
// going change a row, and an open list of scopes stays open on the choice the user is at, its
// counts changed in place.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/hubs/FakeHubSession.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/hubs/FavoriteHubListView.h"
#include "support/SyncWait.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

// Drives one favourite through a fake session whose state the test edits directly, and watches the
// scope combo box while its popup is open. Each edit is first awaited in the view's rows, so the
// popup is examined after a refresh has really run. The counts 2, 3 and 4 and then a disconnect
// must leave row 1 current and the combo box's own index unchanged. The registry is shut down at
// the end, while the view, inbox and defaults it works with still exist.
TEST(FavouriteHubScopes, AnOpenScopeListKeepsItsChoiceWhileABusyHubsRowsChange)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    PeerInbox inbox;
    std::vector<std::shared_ptr<FakeHubSession>> sessions;
    HubRegistry::Options options;
    // The registry gets its session here and the test keeps a second shared pointer to it, which
    // is how the loop below can change the user count.
    options.makeSession = [&sessions] {
        auto session = std::make_shared<FakeHubSession>();
        session->state.phase = HubSnapshot::Phase::connected;
        session->state.hubName = QStringLiteral("Busy hub");
        session->state.userCount = 1;
        sessions.push_back(session);
        return std::shared_ptr<HubSessionPort>(session);
    };
    HubRegistry registry(defaults, inbox, options);
    const auto favorite = registry.favorites().remember(QStringLiteral("adc://127.0.0.1:4141"), QStringLiteral("alice"),
                                                        QStringLiteral("utf8"));
    ASSERT_TRUE(favorite.ok());
    ASSERT_TRUE(registry.favorites().setGroup(QStringLiteral("Work"), {favorite->address}).ok());
    FavoriteHubListView view(registry, registry.favorites(), defaults);
    view.resize(900, 400);
    view.show();
    EXPECT_TRUE(registry.connect({*favorite}, false).empty());
    // Turns the event loop until the one row is connected with exactly n users.
    const auto users = [&view](qint64 n) {
        return QTest::qWaitFor([&] {
            const auto &rows = view.rows();
            return rows.size() == 1 && rows.front().status == FavoriteHubRow::Status::connected && rows.front().users == n;
        }, 60000);
    };
    ASSERT_TRUE(users(1));

    // The user opens the list and rests on "Подключённые".
    auto *scopes = view.findChild<QComboBox *>(QStringLiteral("hubs.scope"));
    ASSERT_TRUE(scopes);
    const int connected = 1;
    EXPECT_TRUE(scopes->itemText(connected).endsWith(QStringLiteral("(1)")));
    scopes->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return scopes->view()->isVisible(); }, 60000));
    scopes->view()->setCurrentIndex(scopes->model()->index(connected, 0));
    // Created after the current index is set, so it counts just what the refreshes cause.
    QSignalSpy picked(scopes, &QComboBox::currentIndexChanged);

    for (qint64 n : {2, 3, 4}) {
        sessions.front()->state.userCount = n;
        ASSERT_TRUE(users(n));
        QCoreApplication::processEvents();
        EXPECT_TRUE(scopes->view()->isVisible()) << n;
        EXPECT_EQ(scopes->view()->currentIndex().row(), connected) << n;
    }
    // A count the list shows changes in place as well.
    registry.disconnect(registry.store(favorite->address));
    ASSERT_TRUE(QTest::qWaitFor([&] { return scopes->itemText(connected).endsWith(QStringLiteral("(0)")); }, 60000));
    EXPECT_TRUE(scopes->view()->isVisible());
    EXPECT_EQ(scopes->view()->currentIndex().row(), connected);
    EXPECT_EQ(picked.count(), 0);
    scopes->hidePopup();
    // The registry comes in as a parameter, not a capture: parameters are copied into the
    // coroutine frame, while captures stay in the lambda object.
    syncwait::wait([](HubRegistry *r) -> QCoro::Task<int> {
        co_await r->shutdown();
        co_return 0;
    }(&registry));
}
