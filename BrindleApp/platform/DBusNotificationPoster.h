#pragma once
// Notifications through the freedesktop notification service (org.freedesktop.Notifications on
// the session bus). There is no permission on Linux: notifications are always allowed. When no
// service answers (no session bus yet at an early autostart, a start from ssh or a tty), that
// one notification is skipped and the next one tries again.
#include "BrindleApp/platform/NotificationPoster.h"

#include <QDBusConnection>

class DBusNotificationPoster : public NotificationPoster {
public:
    static QString serviceName() { return QStringLiteral("org.freedesktop.Notifications"); }
    static QString objectPath() { return QStringLiteral("/org/freedesktop/Notifications"); }
    static QString interfaceName() { return QStringLiteral("org.freedesktop.Notifications"); }
    // The application's name shown by the notification service and its desktop entry.
    static QString applicationName() { return QStringLiteral("KestrixDC++"); }
    static QString desktopEntry() { return QStringLiteral("kestrixdc"); }

    // The user's session bus, connected again at a later notification when it was not there.
    DBusNotificationPoster();
    // A fixed connection (tests use a private bus).
    explicit DBusNotificationPoster(QDBusConnection bus);

    void post(const SystemNotification &notification) override;
    void requestAuthorization(std::function<void(bool granted)> completion) override;
    bool hasPermission() const override { return false; }

    // The body as sent to a service: with "body-markup" among its capabilities the service reads
    // markup in the body, so the text (a remote user's, often) has its markup characters escaped.
    // The summary is plain text for every service.
    static QString bodyFor(const QString &body, const QStringList &capabilities);

private:
    bool connected();

    QDBusConnection m_bus;
    bool m_reconnects = false;
};
