#pragma once
// Where user notifications go: the desktop's notification service in the application, a fake
// in tests. Callers decide whether to notify; a poster only delivers.
#include <QString>
#include <QVariantMap>

#include <functional>

struct SystemNotification {
    QString identifier; // unique per notification (a fresh UUID text)
    QString title;
    QString body;
    QVariantMap userInfo; // what the notification is about, e.g. {"kind": "mention", "hub": ...}
};

class NotificationPoster {
public:
    virtual ~NotificationPoster() = default;
    // Shows the notification at once, without sound; delivery errors are not reported.
    virtual void post(const SystemNotification &notification) = 0;
    // Asks whether notifications may be shown; `completion` is called once with the answer, on
    // the thread that asked, possibly after this call returned.
    virtual void requestAuthorization(std::function<void(bool granted)> completion) = 0;
    // Whether the system keeps a permission to show notifications at all. Where it keeps none,
    // notifications are always allowed and no answer is asked for or stored.
    virtual bool hasPermission() const { return true; }
};
