#pragma once
// What the workspace and the hub window use of the hub registry, named as the registry names
// those calls. The composition root adapts the real registry to it; tests give fakes.
#include "BrindleApp/hublink/HubConnectionConfiguration.h"
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/platform/Result.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

class HubBrowserStore;
class SearchCenter;

class WorkspaceHubRegistry {
public:
    virtual ~WorkspaceHubRegistry() = default;

    // Every hub store, in the registry's order.
    virtual QList<HubBrowserStore *> stores() const = 0;
    // The stores that hold a helper session, in the registry's order.
    virtual QList<HubBrowserStore *> connectedStores() const = 0;
    // The store whose active address has this canonical text.
    virtual HubBrowserStore *store(const QString &address) const = 0;
    // The connected stores whose user list holds the nick (and whose hub is `hub` when given),
    // the active store first.
    virtual QList<HubBrowserStore *> stores(const QString &nick, const std::optional<QString> &hub) const = 0;
    virtual SearchCenter *searches() const = 0;

    // Canonical addresses the user switched off.
    virtual QSet<QString> disabledAddresses() const = 0;
    // Forgets the retry plan, failed attempts, redirect chains, problems and redirection of a hub.
    virtual void forgetAttempts(const QString &address) = 0;
    // Opens a connection at the user's request: made the active hub, allowed to ask about
    // certificates, not remembered among the recent addresses.
    virtual Result<Unit, HubError> open(const HubConnectionConfiguration &configuration) = 0;
    // Asks the window on screen to select that hub.
    virtual void request(const QString &address) = 0;

    virtual void disconnect(HubBrowserStore *store) = 0;
    virtual Result<Unit, QString> reconnect(HubBrowserStore *store) = 0;
    virtual void reconnectWaiting() = 0;
    virtual void startAutoConnect(bool atLaunch) = 0;
    virtual bool autoConnectRunning() const = 0;
    // How many hubs wait for a retry; how many favourites are marked for automatic connection.
    virtual int waitingCount() const = 0;
    virtual int markedCount() const = 0;
    // The registry's problem callback, when one is set.
    virtual void reportProblem(const QString &address, const QString &text) = 0;
};
