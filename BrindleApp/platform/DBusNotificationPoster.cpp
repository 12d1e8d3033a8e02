#include "BrindleApp/platform/DBusNotificationPoster.h"

#include "BrindleApp/platform/LogCategories.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
// Our own connection to the session bus, made when the shared one could not connect.
const QString reconnectionName = QStringLiteral("kestrixdc-notifications");
}

DBusNotificationPoster::DBusNotificationPoster() : m_bus(QDBusConnection::sessionBus()), m_reconnects(true) {}

DBusNotificationPoster::DBusNotificationPoster(QDBusConnection bus) : m_bus(std::move(bus)) {}

bool DBusNotificationPoster::connected()
{
    if (m_bus.isConnected() || !m_reconnects)
        return m_bus.isConnected();
    // A connection that failed stays failed under its name: drop it and try the bus afresh.
    QDBusConnection::disconnectFromBus(reconnectionName);
    m_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, reconnectionName);
    return m_bus.isConnected();
}

QString DBusNotificationPoster::bodyFor(const QString &body, const QStringList &capabilities)
{
    if (!capabilities.contains(QStringLiteral("body-markup")))
        return body;
    QString escaped;
    escaped.reserve(body.size());
    for (const QChar c : body) {
        if (c == QLatin1Char('&'))
            escaped += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            escaped += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

void DBusNotificationPoster::post(const SystemNotification &notification)
{
    if (!connected()) {
        qCDebug(lcNotifications) << "no session bus; this notification is skipped";
        return;
    }
    // The service may have changed since the last notification (or be there only now): ask it
    // what it reads before every notification, then send.
    QDBusMessage ask =
        QDBusMessage::createMethodCall(serviceName(), objectPath(), interfaceName(), QStringLiteral("GetCapabilities"));
    ask.setAutoStartService(true);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [bus = m_bus, notification](QDBusPendingCallWatcher *w) {
                         w->deleteLater();
                         const QDBusPendingReply<QStringList> capabilities = *w;
                         if (capabilities.isError()) {
                             qCDebug(lcNotifications) << "no notification service; this notification is skipped:"
                                                      << capabilities.error().message();
                             return;
                         }
                         QVariantMap hints;
                         hints.insert(QStringLiteral("desktop-entry"), desktopEntry());
                         hints.insert(QStringLiteral("suppress-sound"), true);
                         // What the notification is about, for the service's history and for matching later.
                         hints.insert(QStringLiteral("x-kestrixdc-id"), notification.identifier);
                         for (auto it = notification.userInfo.cbegin(); it != notification.userInfo.cend(); ++it)
                             hints.insert(QStringLiteral("x-kestrixdc-") + it.key(), it.value().toString());
                         QDBusMessage call = QDBusMessage::createMethodCall(serviceName(), objectPath(), interfaceName(),
                                                                            QStringLiteral("Notify"));
                         call << applicationName() << uint(0) << QString() << notification.title
                              << bodyFor(notification.body, capabilities.value()) << QStringList() << hints << int(-1);
                         // Errors of showing a notification are of no use to anyone.
                         bus.asyncCall(call);
                     });
}

void DBusNotificationPoster::requestAuthorization(std::function<void(bool granted)> completion)
{
    // Nothing to ask on Linux; whether a service is there is found out per notification.
    completion(true);
}
