#include "BrindleApp/platform/DBusNotificationPoster.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QProcess>
#include <gtest/gtest.h>

namespace {
// A private session bus for the test, so nothing reaches the desktop running the tests.
class PrivateBus {
public:
    PrivateBus()
    {
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address=1")});
        if (!daemon.waitForStarted(5000))
            return;
        const QDeadlineTimer deadline(5000);
        while (!daemon.canReadLine() && !deadline.hasExpired())
            daemon.waitForReadyRead(100);
        address = QString::fromUtf8(daemon.readLine().trimmed());
    }
    ~PrivateBus()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        daemon.kill();
        daemon.waitForFinished(5000);
    }
    QDBusConnection connect(const QString &name) { return QDBusConnection::connectToBus(address, name); }

    QProcess daemon;
    QString address;
};

// Stands in for the desktop's notification service and records the calls it gets.
class FakeNotificationService : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() == QLatin1String("Notify")) {
            notifies.append(message.arguments());
            connection.send(message.createReply(QVariant::fromValue(uint(notifies.size()))));
            return true;
        }
        if (message.member() == QLatin1String("GetCapabilities")) {
            connection.send(message.createReply(QStringList{QStringLiteral("body")}));
            return true;
        }
        return false;
    }
    QList<QVariantList> notifies;
};

template <typename F>
bool waitFor(F condition, int ms = 5000)
{
    const QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}
}

TEST(DBusNotificationPoster, PostsToTheNotificationServiceAndAsksIt)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    QDBusConnection client = bus.connect(QStringLiteral("client"));
    ASSERT_TRUE(client.isConnected());
    DBusNotificationPoster poster(client);

    // No service yet: not allowed.
    std::optional<bool> answer;
    poster.requestAuthorization([&](bool granted) { answer = granted; });
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);

    QDBusConnection service = bus.connect(QStringLiteral("service"));
    FakeNotificationService fake;
    ASSERT_TRUE(service.registerVirtualObject(DBusNotificationPoster::objectPath(), &fake));
    ASSERT_TRUE(service.registerService(DBusNotificationPoster::serviceName()));

    answer.reset();
    poster.requestAuthorization([&](bool granted) { answer = granted; });
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);

    poster.post({QStringLiteral("3f0c"), QStringLiteral("Личное сообщение"), QStringLiteral("<b>hi</b>"),
                 {{QStringLiteral("kind"), QStringLiteral("privateMessage")}, {QStringLiteral("hub"), QStringLiteral("adc://h:1")}}});
    ASSERT_TRUE(waitFor([&] { return fake.notifies.size() == 1; }));
    const QVariantList args = fake.notifies.first();
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[0].toString(), QStringLiteral("KestrixDC++"));
    EXPECT_EQ(args[3].toString(), QStringLiteral("Личное сообщение"));
    EXPECT_EQ(args[4].toString(), QStringLiteral("<b>hi</b>"));
    const QVariantMap hints = qdbus_cast<QVariantMap>(args[6]);
    EXPECT_EQ(hints.value(QStringLiteral("x-kestrixdc-kind")).toString(), QStringLiteral("privateMessage"));
    EXPECT_EQ(hints.value(QStringLiteral("x-kestrixdc-hub")).toString(), QStringLiteral("adc://h:1"));
    EXPECT_EQ(hints.value(QStringLiteral("x-kestrixdc-id")).toString(), QStringLiteral("3f0c"));
    EXPECT_TRUE(hints.value(QStringLiteral("suppress-sound")).toBool());
    service.unregisterObject(DBusNotificationPoster::objectPath());
}
