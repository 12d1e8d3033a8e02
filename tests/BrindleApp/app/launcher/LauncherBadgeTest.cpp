// The badge count as a dock sees it: com.canonical.Unity.LauncherEntry.Update on the session
// bus. Runs only on the private bus ctest starts with dbus-run-session.
#include "BrindleApp/app/DockBadge.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

namespace {
// Plays the receiving side of the bus. It keeps whole messages, so the test can check the object
// path as well as the arguments, and it needs Q_OBJECT because the signal is connected by slot
// name.
class Dock : public QObject {
    Q_OBJECT
public:
    QList<QDBusMessage> updates;
public slots:
    void update(const QDBusMessage &message) { updates.append(message); }
};

// Runs the event loop until the condition holds or ten seconds pass. The last check after the loop
// decides, so a condition met in the final pass still counts.
bool waitFor(const std::function<bool()> &condition)
{
    const QDeadlineTimer deadline(10000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}
}

TEST(LauncherBadge, ThreeTransferringConnectionsShowOneAndZeroHidesIt)
{
    if (qgetenv("KX_PRIVATE_SESSION_BUS") != "1")
        GTEST_SKIP() << "only on a private session bus (ctest runs this under dbus-run-session)";
    // A named connection of its own, so the dock listens to the bus as a separate client.
    QDBusConnection dockBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("dock"));
    ASSERT_TRUE(dockBus.isConnected());
    Dock dock;
    // The empty service and path match any sender; the path is compared with the tile's own
    // afterwards.
    ASSERT_TRUE(dockBus.connect(QString(), QString(), QString::fromLatin1(DockTile::interfaceName), QStringLiteral("Update"), &dock,
                                SLOT(update(QDBusMessage))));

    using Phase = SingleDownloadRunner::Connection::Phase;
    // One entry with three connections, so the badge has to show 1 and not 3.
    std::vector<DockBadge::Connections> live{{{Phase::transferring, 10.0}, {Phase::transferring, 20.0}, {Phase::transferring, 30.0}}};
    QObject registry, queue;
    UserDefaults defaults(kxtest::testHome() + QStringLiteral("/launcher"));
    DockTile tile; // the application's own desktop entry on the session bus
    // live is captured by reference: clearing it below is what the next update() sees.
    DockBadge badge({&registry, &queue, [] { return qint64(0); }, [&] { return live; }}, &tile, defaults);

    badge.update();
    ASSERT_TRUE(waitFor([&] { return dock.updates.size() == 1; }));
    QDBusMessage shown = dock.updates.first();
    EXPECT_EQ(shown.path(), tile.objectPath());
    ASSERT_EQ(shown.arguments().size(), 2);
    EXPECT_EQ(shown.arguments().at(0).toString(), QStringLiteral("application://local.orrery.KestrixDC.desktop"));
    // The nested map arrives as a QDBusArgument and has to be unpacked by qdbus_cast before its
    // keys can be read.
    const QVariantMap props = qdbus_cast<QVariantMap>(shown.arguments().at(1));
    EXPECT_EQ(props.value(QStringLiteral("count")).toLongLong(), 1);
    EXPECT_TRUE(props.value(QStringLiteral("count-visible")).toBool());

    live.clear();
    badge.update();
    ASSERT_TRUE(waitFor([&] { return dock.updates.size() == 2; }));
    const QVariantMap hidden = qdbus_cast<QVariantMap>(dock.updates.at(1).arguments().at(1));
    EXPECT_FALSE(hidden.value(QStringLiteral("count-visible")).toBool());

    badge.update(); // nothing changed: no signal
    // There is no signal to wait for, so pending events are handled for at most 200 ms before the
    // count is compared.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(dock.updates.size(), 2);
}

#include "LauncherBadgeTest.moc"
