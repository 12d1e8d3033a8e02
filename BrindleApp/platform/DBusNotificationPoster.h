#pragma once
// Notifications through the freedesktop notification service (org.freedesktop.Notifications on
// the session bus). There is no permission dialog on Linux: notifications are allowed when the
// service answers.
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

    explicit DBusNotificationPoster(QDBusConnection bus = QDBusConnection::sessionBus());

    void post(const SystemNotification &notification) override;
    void requestAuthorization(std::function<void(bool granted)> completion) override;

private:
    QDBusConnection m_bus;
};
