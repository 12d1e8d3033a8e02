#pragma once
// The observable model of one hub connection. It drives that hub's helper session from connect
// to shutdown: the one-second status poll, the user's commands one at a time, the hub-wide
// settings, the search queue, chat, password and certificate questions, peer-connection
// requests, and one report of how the connection ended. Main thread only.
//
// Two tokens guard the asynchronous work: `connectionID` names the current connection to the
// rest of the application and is renewed only by connect; `epoch` is renewed by connect,
// disconnect and shutdown, and every coroutine applies its result only while the epoch (and the
// session object) it started with are still the store's.
#include "BrindleApp/hubs/ChatCommand.h"
#include "BrindleApp/hubs/ChatFilterStore.h"
#include "BrindleApp/hubs/FavoriteHubStore.h"
#include "BrindleApp/hubs/HubCertificateQuestion.h"
#include "BrindleApp/hubs/HubChatDrafts.h"
#include "BrindleApp/hubs/HubChatLog.h"
#include "BrindleApp/hubs/HubRecentAddressesRepository.h"
#include "BrindleApp/hubs/HubSessionEnding.h"
#include "BrindleApp/hubs/HubSessionPort.h"
#include "BrindleApp/hubs/HubStoreAddressBook.h"
#include "BrindleApp/hubs/HubStoreCertificate.h"
#include "BrindleApp/hubs/HubStoreChat.h"
#include "BrindleApp/hubs/HubStoreConnection.h"
#include "BrindleApp/hubs/HubStoreProtocolWatch.h"
#include "BrindleApp/hubs/HubStoreReports.h"
#include "BrindleApp/hubs/HubStoreSearches.h"
#include "BrindleApp/hubs/HubStoreSessionTasks.h"
#include "BrindleApp/hubs/HubStoreUserCommands.h"
#include "BrindleApp/hubs/HubUserCommand.h"
#include "BrindleApp/hubs/HubUserList.h"
#include "BrindleApp/hubs/StoreTask.h"
#include "BrindleApp/hublink/HubPinStore.h"
#include "BrindleApp/hublink/HubProtocolTrace.h"
#include "BrindleApp/hublink/HubTLSReport.h"
#include "BrindleApp/search/HubSearchWorkspace.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QDebug;
class UserDefaults;
class PeerInbox;
class PeerTLSIdentity;

class HubBrowserStore : public QObject {
    Q_OBJECT
public:
    using SessionMaker = std::function<std::shared_ptr<HubSessionPort>()>;
    using Clock = std::chrono::steady_clock;

    static constexpr int maximumQueuedSearches = 32;
    static constexpr int maximumLegacyNicks = 100000;
    static constexpr qint64 maximumSearchGeneration = 9007199254740990LL; // 2^53 - 2
    static constexpr std::chrono::milliseconds pollInterval{1000};
    // While our own request to reach a peer waits for its answer, the helper is looked at this
    // often instead: the peer's address reaches us only through a look, and each transfer's
    // session begins with one such request.
    static constexpr std::chrono::milliseconds peerPollInterval{100};
    static constexpr std::chrono::milliseconds terminationDeadline{12000};

    HubBrowserStore(UserDefaults &defaults, FavoriteHubStore *favorites, HubPinStore *pins, SessionMaker makeSession,
                    QObject *parent = nullptr);
    ~HubBrowserStore() override;

    // --- derived state ---
    QString title() const;
    QString status() const;
    bool isConnected() const;
    bool canConnect() const;
    bool canSearch() const;
    bool needsPassword() const;
    bool canRequestPeer() const;
    // Whether our own request to reach a peer waits for the hub's answer.
    bool awaitsPeer() const;
    HubTextEncoding peerEncoding(const QString &nickname) const;
    // Where the hub told us this user is, by the user list we hold; empty where it told none.
    QString toldAddress(const QString &nickname) const;
    std::optional<HubFavorite> favoriteForCurrentConnection() const;
    struct Split {
        QString name;
        std::optional<QString> topic;
    };
    static Split split(const QString &text);

    // --- observable state ---
    const QStringList &recentAddresses() const { return m_addresses.recentAddresses; }
    const std::optional<QString> &recentAddressesError() const { return m_addresses.recentAddressesError; }
    const std::optional<HubSnapshot> &snapshot() const { return m_snapshot; }
    const std::optional<HubAddress> &activeAddress() const { return m_connection.address; }
    const QString &activeNickname() const { return m_connection.nickname; }
    HubTextEncoding activeEncoding() const { return m_connection.encoding; }
    QUuid connectionID() const { return m_connection.id; }
    QUuid identity() const { return m_identity; }
    bool isBusy() const { return m_isBusy; }
    bool hasSession() const { return m_hasSession; }
    // The session is being taken down (the store closes or disconnects).
    bool isStopping() const { return m_closing || m_disconnecting; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &preferencesError() const { return m_preferencesError; }
    const HubChatLog &chat() const { return m_chatState.log; }
    HubChatDrafts &drafts() { return *m_chatState.drafts; }
    const std::optional<QString> &chatError() const { return m_chatState.error; }
    const std::optional<HubTLSReport> &tls() const { return m_certificate.tls; }
    const std::optional<HubCertificateQuestion> &certificateQuestion() const { return m_certificate.question; }
    HubSearchWorkspace &searches() { return m_search.workspace; }
    HubUserList &users() { return m_users; }
    const std::vector<HubUserCommand> &userCommands() const { return m_commands.commands; }
    bool watchesProtocol() const { return m_protocol.watches; }
    const HubProtocolTrace &protocolTrace() const { return m_protocol.trace; }
    int queuedSearchCount() const { return m_search.publishedCount; }
    const std::optional<QDateTime> &retryAt() const { return m_connection.retryAt; }
    const std::optional<QString> &notice() const { return m_notice; }
    void setNotice(std::optional<QString> text);
    const std::optional<HubConnectionConfiguration> &activeConfiguration() const { return m_connection.configuration; }
    FavoriteHubStore &favoriteHubs() { return *m_addresses.favoriteHubs; }
    HubPinStore &pins() { return *m_addresses.pins; }
    HubSessionPort *session() const { return m_tasks.session.get(); }

    // --- wiring by the registry and other subsystems ---
    std::function<QCoro::Task<>()> awaitTLS;
    std::function<void(HubBrowserStore *, const std::vector<HubIncomingSearch> &)> onIncomingSearches;
    QPointer<ChatFilterStore> chatFilter;
    std::function<void(const QString &hub, const std::vector<HubChatMessage> &)> onChatLines;
    std::function<void(HubBrowserStore *, const HubSessionEnding &)> onSessionEnded;
    // Where peers we asked the hub for arrive, held weakly (it may be gone), and this run's TLS
    // identity for peer connections we dial; both set by whoever wires the application.
    QPointer<PeerInbox> peerInbox;
    std::shared_ptr<const PeerTLSIdentity> tlsIdentity;

    // --- connecting and the hub directory ---
    // `judged`: a configuration whose judgement of the address (public-only, the judged address)
    // the connection keeps.
    Result<Unit, HubError> connect(const QString &address, const QString &nickname, const QString &password,
                                   HubTextEncoding encoding, bool remember, bool asks, HubCounts hubCounts,
                                   qint64 searchInterval, const std::optional<HubConnectionConfiguration> &judged = std::nullopt);
    Result<HubFavorite, QString> rememberFavorite(const QString &address, const QString &nickname,
                                                  HubTextEncoding encoding);
    Result<Unit, QString> removeFavorite(const QString &address);
    Result<Unit, QString> clearRecentAddresses();

    // --- snapshots ---
    bool install(const HubSnapshot &snapshot);
    void apply(const std::vector<HubUserCommandSnapshot> &commands, qint64 revision);
    void watchProtocol(bool on);
    // Forgets the lines shown; watching goes on.
    void clearProtocolTrace();

    // --- search queue ---
    bool queueSearch(const HubSearchRequest &request, const QUuid &documentID);
    void cancelQueuedSearch(const QUuid &documentID);
    void pumpSearchQueue();
    // Answers a searcher through the hub; while we are passive only a searcher that listens
    // (`searcherListens`) is answered, as two passive users can never connect. True when the
    // answers went to the hub session.
    bool answerSearch(const QString &nickname, std::vector<HubSearchAnswer> answers, bool legacy,
                      bool searcherListens);

    // --- settings reported to the hub ---
    void reportHubCounts(const HubCounts &counts);
    void reportListening(qint64 port);
    void reportShare(std::optional<HubShareAdvert> advert);
    void reportTLS(const HubTLSState &state);
    void reportUploadLimit(qint64 limit);

    // --- disconnecting and quitting ---
    void disconnect();
    QCoro::Task<> shutdown();
    static bool hasPendingWork();
    // Stops every live store's session at once and returns when all have stopped or the overall
    // deadline has passed, whichever is first.
    static QCoro::Task<> prepareAllForTermination(std::chrono::milliseconds deadline = terminationDeadline);

    // --- chat ---
    void send(const QString &text, const QString &scope);
    QString run(const ChatCommand &command, const QString &scope);
    void openConversation(const QString &nickname);
    void closeConversation(const QString &scope);
    void markChatRead(const QString &scope);

    // --- hub user commands ---
    void run(const HubUserCommand &command, const HubUserCommandSubject &subject);
    // A command without prompts is run at once (nothing returned); otherwise the request its
    // prompts are asked with, an empty answer for every prompt the subject does not answer yet.
    std::optional<HubUserCommandRequest> runOrAsk(const HubUserCommand &command, const HubUserCommandSubject &subject);

    // --- password and certificate questions ---
    Result<Unit, HubError> submitPassword(const QString &password, const QUuid &connectionID);
    // How long the hub's password question waits for the keyring to give the remembered password.
    static constexpr std::chrono::seconds savedPasswordWait{5};
    // The current connection answers the hub's password question with the remembered password
    // that `read` fetches then; the question is not shown while it reads, for at most
    // `savedPasswordWait`. A keyring that holds no such password leaves the question to the user
    // at once; one that gives no answer in time, with a note that it did not answer.
    void useSavedPassword(std::function<QCoro::Task<SavedPasswordRead>()> read);
    // Whether the remembered password went to the hub on that connection.
    bool sentSavedPassword(const QUuid &connectionID) const;
    // Why the user is asked for the password (the keyring did not answer, the hub refused the
    // remembered one); cleared by the next connection.
    const std::optional<QString> &passwordNote() const { return m_passwordNote; }
    void setPasswordNote(std::optional<QString> text);
    Result<std::optional<HubConnectionConfiguration>, QString> trustCertificate();
    // The user dismissed the certificate question without trusting it: it is dropped (a new
    // failure asks again).
    void dismissCertificateQuestion();

    // --- peer connections ---
    bool requestPeerConnection(const QString &nickname, const QUuid &intentID,
                               std::function<void(const QString &)> onFailure);
    void cancelPeerConnection(const QUuid &intentID, const QUuid &forConnection);
    // `token`: the ADC request's own, so each request is answered with it. `done` is told
    // whether the hub helper sent the answer (false also when it could not be asked).
    void answerPeer(const QString &nickname, const QString &token = {}, std::function<void(bool)> done = {});

    // --- session ending, written back by the registry ---
    void explainEnding(const QString &message, const QUuid &forConnection);
    void noteRetry(std::optional<QDateTime> at, const QUuid &forConnection);

signals:
    // Raised before the store's published state changes; views re-read the store.
    void aboutToChange();

private:
    using SessionRef = std::shared_ptr<HubSessionPort>;
    using Command = std::function<QCoro::Task<HubSessionPort::Reply>(HubSessionPort &)>;
    using PendingStatus = HubPendingStatus;
    using QueuedSearch = HubQueuedSearch;
    struct StatusPoll;
    template <typename T>
    using Reported = HubReported<T>;
    using ForegroundRun = HubForegroundRun;

    void announce() { emit aboutToChange(); }
    void setBusy(bool busy);
    void setHasSession(bool value);
    void setError(std::optional<QString> text);
    void setChatError(std::optional<QString> text);
    void setQueuedSearchCount();
    void emptySearchQueue();
    // Ends what the current run has under way: its searches, the waiting queue and its tasks.
    void endRun(const QString &message);
    void recordConnectedAddress();
    void sessionFailed(const SessionRef &session, const QUuid &epoch, const QString &text);
    void startPolling(const SessionRef &session, const QUuid &epoch);
    void phaseEnding(const HubSnapshot &snapshot);
    void helperGone(const QString &message);
    bool stillCurrent(const QUuid &epoch, const SessionRef &session) const
    {
        return m_tasks.epoch == epoch && m_tasks.session == session;
    }

    void perform(const SessionRef &session, std::function<void(const HubSnapshot &)> accepted,
                 std::function<void(const QString &)> failed, Command command);
    // `afterForeground`: the command also waits for the foreground command running now, instead
    // of meeting it at the session and being refused as busy.
    void performBackground(const SessionRef &session, Command command,
                           std::function<void(bool accepted)> done = {}, bool afterForeground = false);
    bool otherForegroundRunning(const StoreTaskRef &self) const;
    template <typename T>
    void report(Reported<T> &reported, const T &value, std::function<HubCommand(const T &)> command);

    bool search(const HubSearchRequest &request, const QUuid &documentID);
    QDateTime estimatedStart(int position) const;
    void rescheduleQueue();
    bool sendLine(const QString &text, const QString &scope);
    void askAboutCertificate(const HubTransportFailure &failure, const HubAddress &address);
    void reportEnding(HubFailure failure, std::optional<QString> redirect, QString message);

    void answerSavedPasswordQuestion();
    static QCoro::Task<> answerWithSavedPassword(QPointer<HubBrowserStore> self, QUuid connectionID,
                                                 std::function<QCoro::Task<SavedPasswordRead>()> read);
    static QCoro::Task<> connectTask(QPointer<HubBrowserStore> self, SessionRef previous, QUuid epoch,
                                     SessionRef session, HubConnectionConfiguration configuration,
                                     std::optional<HubShareAdvert> share, std::optional<HubTagPace> pace,
                                     HubCounts counts, qint64 searchInterval, StoreTaskRef task);
    static QCoro::Task<> pollLoop(QPointer<HubBrowserStore> self, SessionRef session, QUuid epoch, StoreTaskRef task);
    static QCoro::Task<> runStatusPoll(QPointer<HubBrowserStore> self, SessionRef session,
                                       std::shared_ptr<StatusPoll> poll, StoreTaskRef pending);
    static QCoro::Task<HubSessionPort::Reply> statusPollSteps(QPointer<HubBrowserStore> self, SessionRef session,
                                                              std::shared_ptr<StatusPoll> poll);
    static QCoro::Task<> foregroundTask(QPointer<HubBrowserStore> self, QUuid epoch, SessionRef session,
                                        Command command, std::function<void(const HubSnapshot &)> accepted,
                                        std::function<void(const QString &)> failed, StoreTaskRef task);
    static QCoro::Task<> backgroundCommand(std::vector<StoreTaskRef> predecessors, SessionRef session, Command command,
                                           StoreTaskRef task);
    static QCoro::Task<> backgroundApply(QPointer<HubBrowserStore> self, QUuid epoch, SessionRef session,
                                         StoreTaskRef task, std::function<void(bool)> done);
    static QCoro::Task<> stopTask(QPointer<HubBrowserStore> self, SessionRef session, QUuid epoch, StoreTaskRef task);
    static QCoro::Task<> peerCancellationTask(QPointer<HubBrowserStore> self, StoreTaskRef operation, QUuid epoch,
                                              SessionRef session, QUuid intent, StoreTaskRef task);
    static QCoro::Task<> shutdownInto(QPointer<HubBrowserStore> self, std::function<void()> done);

    HubStoreAddressBook m_addresses;
    HubStoreChat m_chatState;
    HubStoreSearches m_search;
    HubStoreReports m_reports;
    HubStoreProtocolWatch m_protocol;
    HubStoreUserCommands m_commands;
    HubStoreConnection m_connection;
    HubStoreCertificate m_certificate;
    std::optional<HubSnapshot> m_snapshot;
    bool m_isBusy = false;
    std::optional<QString> m_error;
    std::optional<QString> m_preferencesError;
    bool m_hasSession = false;
    HubUserList m_users;
    std::optional<QString> m_notice;
    std::optional<QString> m_passwordNote;
    const QUuid m_identity = QUuid::createUuid();
    HubStoreSessionTasks m_tasks;
    bool m_closing = false;
    bool m_disconnecting = false;
};

// A session ending for logs: the configuration without its password.
QDebug operator<<(QDebug debug, const HubSessionEnding &ending);
