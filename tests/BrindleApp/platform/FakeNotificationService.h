#pragma once
// Stands in for the desktop's notification service (org.freedesktop.Notifications) on a bus the
// test chose, and records the notifications it is asked to show.
#include "BrindleApp/platform/DBusNotificationPoster.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QMutexLocker>

class FakeNotificationService : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    // Called on the bus connection's own thread.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        QMutexLocker lock(&m_mutex);
        if (message.member() == QLatin1String("Notify")) {
            m_notifies.append(message.arguments());
            connection.send(message.createReply(QVariant::fromValue(uint(m_notifies.size()))));
            return true;
        }
        if (message.member() == QLatin1String("GetCapabilities")) {
            connection.send(message.createReply(capabilities));
            return true;
        }
        return false;
    }
    // The arguments of every Notify call so far, oldest first.
    QList<QVariantList> notifies() const
    {
        QMutexLocker lock(&m_mutex);
        return m_notifies;
    }
    QStringList capabilities{QStringLiteral("body")};

private:
    mutable QMutex m_mutex;
    QList<QVariantList> m_notifies;
};

// The fake service on `connection`, for as long as it lives.
struct RunningNotificationService {
    explicit RunningNotificationService(QDBusConnection bus) : connection(std::move(bus))
    {
        registered = connection.registerVirtualObject(DBusNotificationPoster::objectPath(), &fake) &&
                     connection.registerService(DBusNotificationPoster::serviceName());
    }
    ~RunningNotificationService()
    {
        connection.unregisterService(DBusNotificationPoster::serviceName());
        connection.unregisterObject(DBusNotificationPoster::objectPath());
    }
    QDBusConnection connection;
    FakeNotificationService fake;
    bool registered = false;
};
