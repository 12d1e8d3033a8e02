#pragma once
// A hub registry for tests of what the workspace asks of it: no hubs, nothing switched off, and
// every request taken without effect. Fakes override what their test reads.
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"

namespace workspacetest {

class IdleHubRegistry : public WorkspaceHubRegistry {
public:
    QList<HubBrowserStore *> stores() const override { return {}; }
    QList<HubBrowserStore *> connectedStores() const override { return {}; }
    HubBrowserStore *store(const QString &) const override { return nullptr; }
    QList<HubBrowserStore *> stores(const QString &, const std::optional<QString> &) const override { return {}; }
    SearchCenter *searches() const override { return nullptr; }
    QSet<QString> disabledAddresses() const override { return {}; }
    void forgetAttempts(const QString &) override {}
    Result<Unit, HubError> open(const HubConnectionConfiguration &) override { return Unit{}; }
    void request(const QString &) override {}
    void disconnect(HubBrowserStore *) override {}
    Result<Unit, QString> reconnect(HubBrowserStore *) override { return Unit{}; }
    void reconnectWaiting() override {}
    void startAutoConnect(bool) override {}
    bool autoConnectRunning() const override { return false; }
    int waitingCount() const override { return 0; }
    int markedCount() const override { return 0; }
    void reportProblem(const QString &, const QString &) override {}
};

} // namespace workspacetest
