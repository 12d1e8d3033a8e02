#pragma once
// Every hub connection of the application in one place: the hub stores, the active one, the
// connection limit and disabled hubs, auto-connect at launch, reconnect retries with back-off,
// redirects, the reserve hubs that rotate in while auto-connect runs, active mode (one TCP and
// UDP port and this run's peer TLS identity), the routing of UDP search results to their hub,
// and the hub-wide values every session announces. Main thread only.
//
// Stores are made here and never removed: a store whose session ended is reused by the next
// open. Every task and callback holds the registry weakly, so nothing keeps it alive.
#include "BrindleApp/hubs/FavoriteHubStore.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/StoreTask.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubPinStore.h"
#include "BrindleApp/peers/ActiveModeListener.h"
#include "BrindleApp/peers/PeerTLS.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class PeerInbox;
class UserDefaults;

// Where the registry keeps its settings.
namespace HubRegistryKeys {
inline const QString reserveVisits = QStringLiteral("hubBrowser.reserveVisits.v1");
inline const QString maximumConnections = QStringLiteral("hubBrowser.maximumConnections.v1");
inline const QString requireTLS = QStringLiteral("connectivity.requireTLS.v1");
inline const QString autoConnect = QStringLiteral("hubBrowser.autoConnect.enabled.v1");
inline const QString launchHubs = QStringLiteral("hubBrowser.autoConnect.launchHubs.v1");
inline const QString disabled = QStringLiteral("hubBrowser.disabled.v1");
inline const QString activePort = QStringLiteral("hubBrowser.activePort.v1");
inline const QString activeAtLaunch = QStringLiteral("hubBrowser.activeAtLaunch.v1");
}

// Reconnect and redirect limits; built once at start-up.
struct ReconnectPolicy {
    using Duration = std::chrono::milliseconds;
    Duration firstDelay{60000};
    Duration longestDelay{300000};
    Duration stableSession{120000};
    int redirectLimit = 3;
    Duration redirectWindow{600000};
    double jitter = 0.1; // largest random extension, as a fraction of the delay

    // The delay after the given number of failures in a row, before jitter.
    Duration delay(qint64 failures) const;
};

class HubRegistry : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    using Identity = std::shared_ptr<const PeerTLSIdentity>;
    using IdentityMaker = std::function<QCoro::Task<Result<Identity, PeerTLSError>>()>;
    // The IPv4 text a hub name resolves to, as a session would reach it; nothing when it does not.
    using HostResolver = std::function<QCoro::Task<std::optional<QString>>(HubAddress)>;

    static constexpr int defaultConnectionLimit = 300;
    static constexpr int largestConnectionLimit = 512;
    static constexpr int defaultActivePort = 3002;
    static constexpr int loginsAtOnce = 3;
    static constexpr int reserveVisitLimit = 20000;
    static constexpr qint64 largestUploadLimit = 1000000;
    static constexpr std::chrono::milliseconds coalescing{250};

    struct HubRequest {
        QString address;
        QUuid id;
        bool operator==(const HubRequest &) const = default;
    };
    struct Retry {
        qint64 attempt = 0;
        QDateTime due;
        QString reason;
        bool operator==(const Retry &) const = default;
    };
    enum class Status { connected, connecting, retrying, offline, disabled };
    struct AutoConnectProgress {
        int total = 0;
        int started = 0;
        int failed = 0;
        std::optional<QString> firstFailure;
        bool isRunning = false;
        std::optional<QString> waitingFor;
        bool operator==(const AutoConnectProgress &) const = default;
    };
    struct Failure {
        HubFavorite favorite;
        QString reason;
    };

    struct Options {
        std::optional<int> maximumConnectedHubs;
        ReconnectPolicy reconnectPolicy;
        IdentityMaker makeTLSIdentity;          // default: PeerTLSIdentity::make()
        HubBrowserStore::SessionMaker makeSession; // default: the installed helper
        HostResolver resolveHost;               // default: the system resolver
    };

    HubRegistry(UserDefaults &defaults, PeerInbox &peerInbox, Options options = {}, QObject *parent = nullptr);
    ~HubRegistry() override;

    // --- wiring by the application ---
    std::function<QCoro::Task<>()> prepareAutoConnect;
    std::function<std::vector<HubFavorite>()> publicDiscoveryHubs;
    std::function<QHash<QString, qint64>()> queuedHubWeights;
    std::function<bool(const QString &address)> canRotateIdleHub;
    std::function<bool()> shareSettled;
    std::function<std::optional<QString>()> holdsAutoConnect;
    // Whether a password is remembered for a hub address and nickname.
    std::function<bool(const QString &address, const QString &nickname)> remembersPassword;
    // The remembered password, read when the hub asks for it (see SavedPasswordRead).
    std::function<QCoro::Task<SavedPasswordRead>(QString address, QString nickname)> readSavedPassword;
    // The hub refused the remembered password of this address and nickname.
    std::function<void(const QString &address, const QString &nickname)> savedPasswordRefused;
    std::function<void(const QString &hub, const QString &message)> onProblem;
    void setChatFilter(ChatFilterStore *filter);
    void setOnChatLines(std::function<void(const QString &, const std::vector<HubChatMessage> &)> callback);
    void setOnUserChange(std::function<void(const QString &, const HubUserDirectory::Delta &)> callback);

    // --- stores ---
    const std::vector<HubBrowserStore *> &stores() const { return m_storeList; }
    HubBrowserStore *active() const { return m_active; }
    const std::optional<HubRequest> &requested() const { return m_requested; }
    void setRequested(std::optional<HubRequest> request);
    std::vector<HubBrowserStore *> connectedStores() const;
    HubBrowserStore *store(const QString &address);
    HubBrowserStore *storeForConnection(const QUuid &connectionID);
    // The store connected at `address`: the one of `connectionID` while that connection lasts,
    // else whichever connection now runs there.
    HubBrowserStore *storeFor(const QUuid &connectionID, const QString &address);
    std::vector<HubBrowserStore *> stores(const QString &nickname, const std::optional<QString> &hub) const;
    bool canConnect(const QString &address);
    int maximumConnectedHubs() const { return m_maximumConnectedHubs; }
    void setConnectionLimit(int limit);
    HubCounts hubCounts(const HubBrowserStore *excluding = nullptr) const;
    void select(HubBrowserStore *store);
    const QSet<QString> &disabledAddresses() const { return m_disabledAddresses; }
    void setDisabled(const QString &address, bool disabled);
    FavoriteHubStore &favorites() { return *m_favorites; }
    HubPinStore &pins() { return *m_pins; }

    // --- opening hubs ---
    Result<HubBrowserStore *, HubError> connect(const QString &address, const QString &nickname,
                                                const QString &password, HubTextEncoding encoding, bool remember,
                                                bool selects);
    std::vector<Failure> connect(const std::vector<HubFavorite> &favorites, bool asks);

    // --- auto-connect ---
    void autoConnectAtLaunch();
    void startAutoConnect(bool atLaunch);
    void stopAutoConnect();
    void setAutoConnect(bool on);
    void setLaunchHubs(std::optional<QSet<QString>> addresses);
    bool autoConnectEnabled() const { return m_autoConnectEnabled; }
    const std::optional<QSet<QString>> &launchHubAddresses() const { return m_launchHubAddresses; }
    const std::optional<AutoConnectProgress> &autoConnectProgress() const { return m_autoConnectProgress; }
    void clearAutoConnectProgress();
    bool autoConnectRunning() const { return m_autoConnectTask != nullptr; }
    std::vector<HubFavorite> launchHubs() const;
    std::vector<HubFavorite> orderedForConnection(const std::vector<HubFavorite> &favorites) const;

    // --- retries and status ---
    const QMap<QString, Retry> &retries() const { return m_retries; }
    // Whether the hub at this address is being reopened after its session was ended on purpose.
    bool isReopening(const QString &address) const { return m_reopening.contains(address); }
    const QMap<QString, QString> &problems() const { return m_problems; }
    const QMap<QString, QString> &redirectedTo() const { return m_redirectedTo; }
    const ReconnectPolicy &reconnectPolicy() const { return m_policy; }
    qint64 failedAttempts(const QString &address) const { return m_failedAttempts.value(address, 0); }
    bool hasRedirectChain(const QString &address) const { return m_redirectChains.contains(address); }
    void cancelRetries();
    void disconnect(HubBrowserStore *store);
    void disconnect(const QSet<QString> &addresses);
    Result<Unit, HubError> reconnect(HubBrowserStore *store);
    std::vector<Failure> reconnectWaiting();
    Status status(const QString &address) const;
    QHash<QString, Status> statuses() const;

    // --- reserve hubs ---
    QCoro::Task<> exploreReserve(QDateTime now);
    std::optional<QString> connectNextReserve(const QDateTime &now);
    std::vector<HubFavorite> reserveCandidates() const;
    bool mayExplore(const QString &address, const QDateTime &now) const;
    const QHash<QString, double> &reserveVisits() const { return m_reserveVisits; }

    // --- active mode ---
    const ActiveModeListener::State &connectivity() const { return m_connectivity; }
    int activePort() const { return m_activePort; }
    bool setActivePort(int port);
    bool activeAtLaunch() const { return m_activeAtLaunch; }
    void setActiveAtLaunch(bool on);
    int inboundConnections() const { return m_inboundConnections; }
    QCoro::Task<> startActiveMode();
    QCoro::Task<> stopActiveMode();
    void route(const ActiveModeListener::Datagram &datagram);
    ActiveModeListener &listener() { return m_listener; }
    PeerInbox &peerInbox() { return m_peerInbox; }
    // Local or private by its text alone: localhost, *.local, *.localhost and the private,
    // loopback, link-local and shared IPv4 ranges.
    static bool isLocal(const QString &host);
    // isLocal, or a name spelt in another letter case, or any IPv4 literal a peer may not be
    // dialled at (the blocks of the peer endpoint check).
    static bool isInternal(const QString &host);

    // --- peer TLS ---
    QCoro::Task<> prepareTLS();
    bool requireTLS() const { return m_requireTLS; }
    void setRequireTLS(bool on);
    const Identity &tlsIdentity() const { return m_tlsIdentity; }
    const std::optional<QString> &tlsFailure() const { return m_tlsFailure; }
    HubTLSState tlsState() const;

    // --- hub-wide values ---
    const std::optional<HubShareAdvert> &shareAdvert() const { return m_shareAdvert; }
    void setShareAdvert(std::optional<HubShareAdvert> advert);
    qint64 uploadLimit() const { return m_uploadLimit; }
    void setUploadLimit(qint64 limit);
    void publishHubCount();
    void publishShare();
    void publishTLS();
    void publishUploadLimit();
    void publishConnectivity();
    void publishSoon();
    void refreshSoon();
    // Publish passes run so far (for the coalescing guarantees).
    qint64 publishPasses() const { return m_publishPasses; }

    // --- quitting ---
    // Stops every task of the registry, active mode and every session; returns when all have
    // stopped or the deadline has passed.
    QCoro::Task<> shutdown(std::chrono::milliseconds deadline = HubBrowserStore::terminationDeadline);

signals:
    // Raised when the registry's published state has changed; views re-read it.
    void changed();

private:
    struct Starter {
        bool automatic = false;
        bool selects = false;
        bool asks = false;
        QPointer<HubBrowserStore> reusing;
        // Off when the hub is reached without TLS where the user did not choose that: a saved
        // password is then typed by the user, never sent unasked.
        bool fillsPassword = true;
        static Starter direct(bool selects, bool asks) { return {false, selects, asks, {}, true}; }
        static Starter automaticStart(HubBrowserStore *store, bool fillsPassword = true)
        {
            return {true, false, false, store, fillsPassword};
        }
    };
    struct RetryPlan {
        HubConnectionConfiguration configuration;
        Clock::time_point deadline;
        QPointer<HubBrowserStore> store;
        QUuid connectionID;
        bool needsMark = false;
    };
    // A retry plan a user's reconnect stands in for while its connection runs.
    struct HeldRetry {
        QUuid connectionID;
        std::optional<Retry> retry;
        std::optional<Clock::time_point> deadline;
        bool needsMark = false;
    };
    struct RedirectChain {
        QString root;
        std::vector<Clock::time_point> hops;
        QSet<QString> visited;
    };

    void announce() { emit changed(); }
    // Sets a stored switch; false when it already had that value.
    bool storeSwitch(bool &field, bool on, const QString &key);
    HubBrowserStore *makeStore();
    void forward(HubBrowserStore *store);
    std::function<void(const QString &, const HubUserDirectory::Delta &)> watchPeople();
    void sessionEnded(HubBrowserStore *store, const HubSessionEnding &ending);
    // The hub refused the remembered password: the same hub is opened once more so that it asks
    // the user, with its reason beside the question.
    void askAfterRefusal(HubBrowserStore *store, const HubSessionEnding &ending);
    Result<HubBrowserStore *, HubError> open(HubConnectionConfiguration configuration, bool remember,
                                             const Starter &starter);
    HubBrowserStore *idleStore(const Starter &starter) const;
    void startAfresh(const QString &key);
    void forgetFailures(const QString &key);
    int occupiedSlots() const;
    int logins() const;
    bool reserveAllowed() const;

    void scheduleRetry(const HubSessionEnding &ending, HubBrowserStore *store);
    // Records a retry plan for the ending with the next delay of the hub's failure count.
    void planRetry(const HubSessionEnding &ending, HubBrowserStore *store, bool needsMark);
    // The user's reconnect of a hub that waits for its retry: that retry, made now.
    Result<Unit, HubError> bringForward(const QString &key);
    // The connection a user's reconnect opened: should it end before it connects, the hub keeps
    // (or gets) its retry plan and stays listed with the reason.
    void holdRetry(const QString &key, HubBrowserStore *store, std::optional<Retry> retry,
                   std::optional<Clock::time_point> deadline, bool needsMark);
    bool isMarked(const QString &key) const;
    void pumpRetries();
    std::optional<std::chrono::milliseconds> retryStep();
    void dropPlan(const QString &key);
    // Whether a retry of the plan may send the saved password.
    bool fillsPassword(const QString &key, const RetryPlan &plan) const;
    Result<HubBrowserStore *, HubError> connectNow(const HubFavorite &favorite, HubTextEncoding encoding);

    void follow(const HubSessionEnding &ending, HubBrowserStore *store);
    void refuseRedirect(const QString &from, const QString &text, HubBrowserStore *store, const QUuid &connectionID);
    bool rotatable(HubBrowserStore *store, const QDateTime &now) const;
    void copyConnectivity();
    void listenerChanged();

    static QCoro::Task<> runAutoConnect(QPointer<HubRegistry> self, std::vector<HubFavorite> candidates,
                                        StoreTaskRef task);
    static QCoro::Task<> launchWithActiveMode(QPointer<HubRegistry> self);
    static QCoro::Task<> pump(QPointer<HubRegistry> self, StoreTaskRef task);
    static QCoro::Task<> reopenLater(QPointer<HubRegistry> self, QPointer<HubBrowserStore> store, HubFavorite favorite,
                                     HubTextEncoding encoding, StoreTaskRef task);
    static QCoro::Task<> followTask(QPointer<HubRegistry> self, HubSessionEnding ending,
                                    QPointer<HubBrowserStore> store);
    static QCoro::Task<> makeIdentity(QPointer<HubRegistry> self, IdentityMaker maker, StoreTaskRef task);
    // Runs `then` once, a coalescing pause after the first of any number of calls.
    void coalesce(StoreTaskRef HubRegistry::*pending, void (HubRegistry::*then)());
    // Runs `then` once the coalescing pause of the task kept in `pending` is over.
    static QCoro::Task<> afterPause(QPointer<HubRegistry> self, StoreTaskRef task, StoreTaskRef HubRegistry::*pending,
                                    void (HubRegistry::*then)());
    void publishPass();

    UserDefaults &m_defaults;
    PeerInbox &m_peerInbox;
    ReconnectPolicy m_policy;
    IdentityMaker m_makeTLSIdentity;
    HubBrowserStore::SessionMaker m_makeSession;
    HostResolver m_resolveHost;
    std::unique_ptr<FavoriteHubStore> m_favorites;
    std::unique_ptr<HubPinStore> m_pins;

    std::vector<std::unique_ptr<HubBrowserStore>> m_owned;
    std::vector<HubBrowserStore *> m_storeList;
    HubBrowserStore *m_active = nullptr;
    std::optional<HubRequest> m_requested;
    QSet<QString> m_disabledAddresses;
    int m_maximumConnectedHubs = defaultConnectionLimit;
    QHash<QString, QPointer<HubBrowserStore>> m_addressLookup;
    QHash<QUuid, QPointer<HubBrowserStore>> m_connectionLookup;
    QPointer<ChatFilterStore> m_chatFilter;
    std::function<void(const QString &, const std::vector<HubChatMessage> &)> m_onChatLines;
    std::function<void(const QString &, const HubUserDirectory::Delta &)> m_onUserChange;

    // auto-connect
    bool m_autoConnectEnabled = false;
    std::optional<QSet<QString>> m_launchHubAddresses;
    std::optional<AutoConnectProgress> m_autoConnectProgress;
    StoreTaskRef m_autoConnectTask;
    bool m_launchHandled = false;
    bool m_reserveEnabled = false;

    // reserve
    QHash<QString, double> m_reserveVisits;
    bool m_preferPublicReserve = true;
    std::optional<QString> m_reservedDiscoveryAddress;
    QSet<QString> m_attemptedHubAddresses;
    QHash<QString, QDateTime> m_rotatedHubRevisits;
    QHash<QString, QDateTime> m_hubOpenedAt;
    QDateTime m_lastReserveRotation;

    // retries and redirects
    QMap<QString, Retry> m_retries;
    QMap<QString, QString> m_problems;
    QMap<QString, QString> m_redirectedTo;
    std::map<QString, RetryPlan> m_retryPlans;
    QHash<QString, qint64> m_failedAttempts;
    StoreTaskRef m_retryPump;
    QHash<QString, RedirectChain> m_redirectChains;
    QHash<QString, StoreTaskRef> m_reopening;
    QHash<QString, HeldRetry> m_heldRetries; // ends with its connection's ending or a fresh start

    // active mode and TLS
    ActiveModeListener m_listener;
    ActiveModeListener::State m_connectivity;
    int m_activePort = defaultActivePort;
    bool m_activeAtLaunch = false;
    int m_inboundConnections = 0;
    bool m_requireTLS = false;
    Identity m_tlsIdentity;
    std::optional<QString> m_tlsFailure;
    StoreTaskRef m_tlsPreparation;

    // publishing
    std::optional<HubShareAdvert> m_shareAdvert;
    qint64 m_uploadLimit = 0;
    StoreTaskRef m_refreshPending;
    StoreTaskRef m_pendingHubCount;
    qint64 m_publishPasses = 0;
};
