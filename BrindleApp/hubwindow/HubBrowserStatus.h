#pragma once
// The texts of the hub status bar: how the window's hub connection stands (connected with how
// many users, retrying at what time, failing, connecting, waiting for a password, not
// connected), its tooltip of details and notices, and whether a spinner shows.
#include "BrindleApp/hublink/HubSnapshot.h"

#include <QDateTime>
#include <QString>

#include <optional>

class HubBrowserStore;

struct HubBrowserStatus {
    QString connectionText;
    QString connectionHelp;
    bool showsConnectionProgress = false;

    HubBrowserStatus(const std::optional<HubSnapshot> &snapshot, bool hasSession, bool isConnected,
                     const std::optional<QString> &error, const std::optional<QDateTime> &retryAt,
                     const std::optional<QString> &notice, const std::optional<QString> &hub);

    // The bar under a section of the window: `chat` under the messages section, where the
    // chat filter's hidden-lines notice replaces the store's notice and a waiting hub is unnamed.
    static HubBrowserStatus observed(HubBrowserStore &store, bool chat);
    // "Скрыто строк фильтрами: n" while the chat filter hid lines; none otherwise.
    static std::optional<QString> chatNotice(HubBrowserStore &store);

    friend bool operator==(const HubBrowserStatus &, const HubBrowserStatus &) = default;
};
