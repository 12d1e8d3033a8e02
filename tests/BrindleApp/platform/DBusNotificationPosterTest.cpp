/*
 * Runs the poster against a dbus-daemon started for the test, with a recording service on a second
 * connection to the same bus. A post travels from the poster to the service, whose handler runs on
 * another thread, so the tests wait with waitFor() and read the recorded arguments afterwards.
 * settle() gives a message that should not arrive the time to do so. Each test checks the bus
 * address before it connects, since the address stays empty when the daemon did not start.
 */
#include "BrindleApp/platform/DBusNotificationPoster.h"
#include "tests/BrindleApp/platform/FakeNotificationService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// A private session bus for the test, so nothing reaches the desktop running the tests.
class PrivateBus {
public:
    // `address` empty: the daemon picks one.
    explicit PrivateBus(const QString &listen = QString())
    {
        // --nofork keeps the daemon in the process that QProcess started, so kill() reaches it;
        // --print-address=1 writes its address to standard output, where it is read below.
        QStringList arguments{QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")};
        if (!listen.isEmpty())
            arguments << QStringLiteral("--address=") + listen;
        daemon.start(QStringLiteral("dbus-daemon"), arguments);
        if (!daemon.waitForStarted(5000))
            return;
        const QDeadlineTimer deadline(5000);
        while (!daemon.canReadLine() && !deadline.hasExpired())
            daemon.waitForReadyRead(100);
        address = QString::fromUtf8(daemon.readLine().trimmed());
    }
    // Qt keeps connections by name for the whole process, so both names must be freed before
    // another test uses them for a different bus.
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

template <typename F>
bool waitFor(F condition, int ms = 5000)
{
    // The event loop runs during the wait; without it, replies queued to this thread would not be
    // handled. The condition is evaluated once more at the end, so one that turns true at the
    // deadline still counts.
    const QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// Lets queued replies arrive, for checks that nothing happened.
void settle() { waitFor([] { return false; }, 300); }

SystemNotification notification(const QString &body)
{
    return {QStringLiteral("3f0c"), QStringLiteral("Личное сообщение <b>"), body,
            {{QStringLiteral("kind"), QStringLiteral("privateMessage")}, {QStringLiteral("hub"), QStringLiteral("adc://h:1")}}};
}
}

TEST(DBusNotificationPoster, NotificationsAreAllowedAndGoToTheServiceWhenItIsThere)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    QDBusConnection client = bus.connect(QStringLiteral("client"));
    ASSERT_TRUE(client.isConnected());
    DBusNotificationPoster poster(client);

    // There is no permission to ask for, so no service does not mean "refused".
    EXPECT_FALSE(poster.hasPermission());
    // Stays empty until the callback runs, so a refusal and no answer at all remain distinct.
    std::optional<bool> answer;
    poster.requestAuthorization([&](bool granted) { answer = granted; });
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);

    // No service yet: that notification is skipped; the next one, with a service, is shown.
    poster.post(notification(QStringLiteral("lost")));
    // Without this pause the service could register while the first post is still on its way, and
    // that post could be counted as well.
    settle();
    RunningNotificationService service(bus.connect(QStringLiteral("service")));
    ASSERT_TRUE(service.registered);
    poster.post(notification(QStringLiteral("<b>hi</b>")));
    ASSERT_TRUE(waitFor([&] { return service.fake.notifies().size() == 1; }));
    settle();
    ASSERT_EQ(service.fake.notifies().size(), 1);
    const QVariantList args = service.fake.notifies().first();
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[0].toString(), QStringLiteral("KestrixDC++"));
    EXPECT_EQ(args[3].toString(), QStringLiteral("Личное сообщение <b>"));
    EXPECT_EQ(args[4].toString(), QStringLiteral("<b>hi</b>")) << "a service without body markup shows the text as it is";
    // The hints cross the bus as a D-Bus dictionary, which arrives wrapped and has to be cast to a
    // map. The id and each data entry are found there under prefixed keys.
    const QVariantMap hints = qdbus_cast<QVariantMap>(args[6]);
    EXPECT_EQ(hints.value(QStringLiteral("x-kestrixdc-kind")).toString(), QStringLiteral("privateMessage"));
    EXPECT_EQ(hints.value(QStringLiteral("x-kestrixdc-hub")).toString(), QStringLiteral("adc://h:1"));
    EXPECT_EQ(hints.value(QStringLiteral("x-kestrixdc-id")).toString(), QStringLiteral("3f0c"));
    EXPECT_TRUE(hints.value(QStringLiteral("suppress-sound")).toBool());
}

TEST(DBusNotificationPoster, ABodyIsEscapedForServicesThatReadMarkup)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    RunningNotificationService service(bus.connect(QStringLiteral("service")));
    ASSERT_TRUE(service.registered);
    // The fake reads this list on the bus connection's thread, so it is set before a poster exists
    // that could ask for it.
    service.fake.capabilities = {QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")};
    DBusNotificationPoster poster(bus.connect(QStringLiteral("client")));
    poster.post(notification(QStringLiteral("<a href=\"x\">look</a> & <img src=\"y\"/> 1<2")));
    ASSERT_TRUE(waitFor([&] { return service.fake.notifies().size() == 1; }));
    const QVariantList args = service.fake.notifies().first();
    EXPECT_EQ(args[3].toString(), QStringLiteral("Личное сообщение <b>")) << "the summary is plain text";
    EXPECT_EQ(args[4].toString(), QStringLiteral("&lt;a href=\"x\"&gt;look&lt;/a&gt; &amp; &lt;img src=\"y\"/&gt; 1&lt;2"));

    struct Case {
        const char *body;
        QStringList capabilities;
        const char *sent;
    };
    // Only "body-markup" turns escaping on; "body-hyperlinks" does not. Text that already looks
    // escaped is escaped again, since a body is plain text: "&amp;" becomes "&amp;amp;".
    const Case cases[] = {
        {"a&b<c>d", {QStringLiteral("body-markup")}, "a&amp;b&lt;c&gt;d"},
        {"a&b<c>d", {QStringLiteral("body"), QStringLiteral("body-hyperlinks")}, "a&b<c>d"},
        {"&amp;", {QStringLiteral("body-markup")}, "&amp;amp;"},
        {"", {QStringLiteral("body-markup")}, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DBusNotificationPoster::bodyFor(QString::fromUtf8(c.body), c.capabilities), QString::fromUtf8(c.sent))
            << c.body;
}

TEST(DBusNotificationPoster, ASessionBusThatComesLaterIsUsed)
{
    // An autostart before the session bus is up: the first notification finds no bus.
    QTemporaryDir folder;
    const QString listen = QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("bus"));
    // The session bus address comes from this variable, so it is set before the poster is made.
    // Nothing listens at that path yet.
    qputenv("DBUS_SESSION_BUS_ADDRESS", listen.toUtf8());
    DBusNotificationPoster poster;
    poster.post(notification(QStringLiteral("too early")));
    settle();

    PrivateBus bus(listen);
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    RunningNotificationService service(bus.connect(QStringLiteral("service")));
    ASSERT_TRUE(service.registered);
    poster.post(notification(QStringLiteral("later")));
    // One notification arrives, and it is the later one: the early post was dropped, not kept for
    // the new bus.
    ASSERT_TRUE(waitFor([&] { return service.fake.notifies().size() == 1; }));
    EXPECT_EQ(service.fake.notifies().first()[4].toString(), QStringLiteral("later"));
}
