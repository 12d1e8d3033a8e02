/*
 * Adapters that give each reader of the hub registry the narrow interface it declares, so that
 * none of them depends on HubRegistry itself. Calls run straight through to the registry, and the
 * views keep no copy of its state. The shell, workspace and queue views may outlive the registry,
 * because they watch it through a QPointer; the settings and import views hold a reference and
 * must be destroyed before it. HistoryUploads does the same job between the upload server and the
 * transfer history.
 */
#pragma once
// The hub registry as each of its readers sees it: the shell's hooks, the workspace and hub
// window, the download queue, the settings window and the EiskaltDC++ import. Every view holds
// the registry weakly and answers the "nothing known" value once it is gone. Main thread only.
#include "BrindleApp/app/shell/ShellHubRegistry.h"
#include "BrindleApp/import/flow/LegacyImportCommand.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/settings/SettingsSources.h"
#include "BrindleApp/uploads/UploadHistory.h"
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"

#include <QPointer>

// Declaring the names is enough here because the code that converts or dereferences these pointers
// sits in the .cpp, which includes the full types.
class HubRegistry;
class TransferHistoryStore;

// Handed out through a shared pointer, so a holder can keep it longer than the registry lives; the
// weak member makes late calls harmless no-ops or empty answers.
class RegistryShellView final : public ShellHubRegistry {
public:
    explicit RegistryShellView(HubRegistry *registry);

    std::optional<HubFacts> hub(const QString &address) const override;
    std::optional<HubFavorite> favorite(const QString &address) const override;
    std::vector<HubFavorite> favoriteHubs() const override;
    QString defaultNickname() const override;
    int uploadLimit() const override;
    void setUploadLimit(int limit) override;
    void publishUploadLimit() override;

private:
    QPointer<HubRegistry> m_registry;
};

// Answers for the workspace and hub window. Reads return empty lists, null or zero without a
// registry, while open() and reconnect() report the `stopped` error, so a user's action does not
// fail in silence.
class RegistryWorkspaceView final : public WorkspaceHubRegistry {
public:
    RegistryWorkspaceView(HubRegistry *registry, SearchCenter *searches);

    QList<HubBrowserStore *> stores() const override;
    QList<HubBrowserStore *> connectedStores() const override;
    HubBrowserStore *store(const QString &address) const override;
    QList<HubBrowserStore *> stores(const QString &nick, const std::optional<QString> &hub) const override;
    SearchCenter *searches() const override;
    QSet<QString> disabledAddresses() const override;
    // Does nothing in this view; a call to it before open() is allowed but not needed.
    void forgetAttempts(const QString &address) override;
    Result<Unit, HubError> open(const HubConnectionConfiguration &configuration) override;
    void request(const QString &address) override;
    void disconnect(HubBrowserStore *store) override;
    Result<Unit, QString> reconnect(HubBrowserStore *store) override;
    void reconnectWaiting() override;
    void startAutoConnect(bool atLaunch) override;
    bool autoConnectRunning() const override;
    int waitingCount() const override;
    int markedCount() const override;
    void reportProblem(const QString &address, const QString &text) override;

private:
    QPointer<HubRegistry> m_registry;
    // Watched separately from the registry, since either of the two can go first.
    QPointer<SearchCenter> m_searches;
};

// What the download queue asks about hubs, each time by address. The application and the queue
// share ownership of this object, so it can still be asked after the registry has been destroyed.
class RegistryQueueHubs final : public QueueStoreHubs {
public:
    explicit RegistryQueueHubs(HubRegistry *registry);

    // An empty optional means that the hub has no store, not that it is disconnected.
    std::optional<bool> isConnected(const QString &hub) const override;
    std::optional<QueueStoreHubUser> listedUser(const QString &hub, const QString &nickname) const override;
    QStringList connectedHubs() const override;
    bool hasStore(const QString &hub) const override;
    bool isActiveMode(const QString &hub) const override;
    // Empty for ADC hubs as well as for hubs that are not connected.
    std::optional<QueueStoreHubPeople> nmdcPeople(const QString &hub) const override;
    std::optional<QString> title(const QString &hub) const override;
    bool isFavorite(const QString &hub) const override;
    bool isRetrying(const QString &hub) const override;

private:
    HubBrowserStore *find(const QString &hub) const;
    QPointer<HubRegistry> m_registry;
};

// A QObject, unlike the other views, because it passes the registry's `changed` signal on to the
// settings window.
class RegistrySettingsView final : public SettingsHubRegistry {
    Q_OBJECT
public:
    explicit RegistrySettingsView(HubRegistry &registry, QObject *parent = nullptr);

    Connectivity connectivity() const override;
    int activePort() const override;
    bool setActivePort(int port) override;
    bool activeAtLaunch() const override;
    void setActiveAtLaunch(bool on) override;
    bool requireTLS() const override;
    void setRequireTLS(bool on) override;
    int inboundConnections() const override;
    QCoro::Task<> startActiveMode() override;
    QCoro::Task<> stopActiveMode() override;
    QCoro::Task<> prepareTLS() override;
    bool hasTLSIdentity() const override;
    std::optional<QString> tlsFailure() const override;
    bool tlsCapable() const override;
    std::vector<ConnectedHub> connectedHubs() const override;
    HubPinStore &pins() override;
    bool autoConnectEnabled() const override;
    void setAutoConnect(bool on) override;
    std::optional<QSet<QString>> launchHubAddresses() const override;
    void setLaunchHubs(const std::optional<QSet<QString>> &addresses) override;
    std::vector<Favorite> autoConnectHubs() const override;
    int maximumConnectedHubs() const override;
    void setConnectionLimit(int limit) override;

private:
    // A plain reference without a test for null: this view must not be used after the registry is
    // destroyed.
    HubRegistry &m_registry;
};

// The few registry calls the import makes: the port, the active mode and the two start-up
// switches. It acts on the same registry as the settings view, so its changes take effect there at
// once.
class RegistryImportView final : public LegacyImportRegistry {
public:
    // Can stay inline with HubRegistry only declared, because binding a reference does not need
    // the complete type.
    explicit RegistryImportView(HubRegistry &registry) : m_registry(registry) {}

    int activePort() const override;
    bool listening() const override;
    bool setActivePort(int port) override;
    QCoro::Task<> stopActiveMode() override;
    QCoro::Task<> startActiveMode() override;
    void setActiveAtLaunch(bool on) override;
    void setAutoConnect(bool on) override;

private:
    HubRegistry &m_registry;
};

// Finished uploads entered into the transfer history.
class HistoryUploads final : public UploadHistorySink {
public:
    // The history may be null or may go later; uploads that finish without it are not recorded.
    explicit HistoryUploads(TransferHistoryStore *history);
    void recordUpload(const FinishedUpload &upload) override;

private:
    QPointer<TransferHistoryStore> m_history;
};
