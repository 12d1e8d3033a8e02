#include "BrindleApp/platform/DBusNotificationPoster.h"

#include "BrindleApp/platform/LogCategories.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

DBusNotificationPoster::DBusNotificationPoster(QDBusConnection bus) : m_bus(std::move(bus)) {}

void DBusNotificationPoster::post(const SystemNotification &notification)
{
    if (!m_bus.isConnected()) {
        qCDebug(lcNotifications) << "no session bus; notification dropped";
        return;
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry());
    hints.insert(QStringLiteral("suppress-sound"), true);
    // What the notification is about, for the service's history and for matching later.
    hints.insert(QStringLiteral("x-kestrixdc-id"), notification.identifier);
    for (auto it = notification.userInfo.cbegin(); it != notification.userInfo.cend(); ++it)
        hints.insert(QStringLiteral("x-kestrixdc-") + it.key(), it.value().toString());

    QDBusMessage call = QDBusMessage::createMethodCall(serviceName(), objectPath(), interfaceName(), QStringLiteral("Notify"));
    call << applicationName() << uint(0) << QString() << notification.title << notification.body << QStringList() << hints
         << int(-1);
    // Fire and forget: errors of showing a notification are of no use to anyone.
    call.setAutoStartService(true);
    m_bus.asyncCall(call);
}

void DBusNotificationPoster::requestAuthorization(std::function<void(bool granted)> completion)
{
    if (!m_bus.isConnected()) {
        completion(false);
        return;
    }
    const QDBusMessage call =
        QDBusMessage::createMethodCall(serviceName(), objectPath(), interfaceName(), QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [completion = std::move(completion)](QDBusPendingCallWatcher *w) {
                         const bool granted = !w->isError();
                         if (!granted)
                             qCInfo(lcNotifications) << "notification service unavailable:" << w->error().message();
                         w->deleteLater();
                         completion(granted);
                     });
}
