#pragma once
// One run of the sandboxed hub helper Hubwarden for one hub connection. The session owns the
// helper process and its pipes, the helper's private profile folder, the loopback relay that
// carries the real hub connection, and the last hub state it accepted. It is used once: connect,
// commands, stop. Main thread only.
#include "BrindleApp/hublink/HubCommand.h"
#include "BrindleApp/hublink/HubConnectionConfiguration.h"
#include "BrindleApp/hublink/HubEndpoint.h"
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/hublink/HubIncomingSearch.h"
#include "BrindleApp/hublink/HubReply.h"
#include "BrindleApp/hublink/HubReplyAcceptance.h"
#include "BrindleApp/hublink/HubSearchAnswer.h"
#include "BrindleApp/hublink/HubSearchRequest.h"
#include "BrindleApp/hublink/HubSessionProfile.h"
#include "BrindleApp/hublink/HubSnapshot.h"
#include "BrindleApp/hublink/HubTracePage.h"
#include "BrindleApp/hublink/HubTransportReport.h"
#include "BrindleApp/hublink/HubTransportSecurity.h"
#include "BrindleApp/hublink/HubUserCommandSnapshot.h"
#include "BrindleApp/hublink/HubUserPage.h"
#include "BrindleApp/platform/Result.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class CoreTestDiagnostics;
class CoreTestPipeReader;
class HelperProcessHandle;
class HubHelperInput;
class HubSocketRelay;
class QTimer;
struct HubSessionWaiter;

// How long the session waits; the defaults are the product's, tests shorten them.
struct HubSessionTiming {
    std::chrono::milliseconds ready{15000};
    std::chrono::milliseconds command{10000};
    std::chrono::milliseconds stopCommand{3000};
    std::chrono::milliseconds killAfterTerm{2000};
};

class HubSession : public std::enable_shared_from_this<HubSession> {
public:
    using Timing = HubSessionTiming;

    // The settings sent to the helper after it is ready, each only when it says something.
    struct ConnectOptions {
        std::optional<HubShareAdvert> share;
        HubTLSState tls;
        qint64 listeningPort = 0;
        qint64 uploadLimit = 0;
        std::optional<HubTransportSecurity> security;
        std::optional<HubCounts> hubCounts;
        qint64 searchInterval = 0;
        std::optional<HubTagPace> tagPace;
    };

    // `helperPath` defaults to the installed Hubwarden; `launcherPath` to the sandbox launcher.
    static std::shared_ptr<HubSession> create(std::optional<QString> helperPath = std::nullopt,
                                              std::optional<QString> launcherPath = std::nullopt,
                                              Timing timing = Timing());
    ~HubSession();
    HubSession(const HubSession &) = delete;
    HubSession &operator=(const HubSession &) = delete;

    // Every session from the start of its connect until it has ended; the application stops
    // those still here when it quits.
    static QHash<QUuid, std::shared_ptr<HubSession>> &sessions();
    QUuid presentationIdentity() const { return m_presentationIdentity; }

    // Resolves the hub, makes the profile folder and the relay, launches the helper, waits for
    // it, sends the set-up commands and connect. Returns the state of the connect reply.
    QCoro::Task<Result<HubSnapshot, HubError>> connect(HubConnectionConfiguration configuration,
                                                        ConnectOptions options, std::stop_token cancel = {});
    // Ends the session in order; returns when the helper has gone or the escalation ran out.
    QCoro::Task<> stop();

    bool isRunning() const;
    // Told once when the session fails on its own (not after stop()).
    std::function<void(const QString &)> onFailure;
    // Supplies the ADC private identity for the connect command; `create` installs the stored
    // one (an empty text would make the helper invent a new identity for this login only).
    std::function<Result<QString, HubError>()> adcPrivateID;

    const std::optional<HubEndpoint> &endpoint() const { return m_endpoint; }
    const std::shared_ptr<HubTransportReport> &transport() const { return m_transport; }
    const std::optional<HubSnapshot> &snapshot() const { return m_snapshot; }
    // The helper's profile folder once made (it outlives the session until a later sweep).
    const std::optional<HubSessionProfile> &profile() const { return m_ownedProfile; }
    // The helper's process number as the sandbox launcher sees it (for diagnostics and tests).
    qint64 launcherPid() const;

    // --- the command channel ---
    using ReplyHandler = std::function<Result<Unit, HubError>(const HubReply &)>;
    // One command, its reply checked and its state kept. A helper refusal is `rejected` and the
    // session goes on; any other error after sending ends the session.
    QCoro::Task<Result<HubSnapshot, HubError>> perform(HubCommand command, ReplyHandler handler = {});
    // Writes a command that gets no reply (datagram). Errors do not end the session.
    Result<Unit, HubError> post(const HubCommand &command);

    // --- hub operations ---
    QCoro::Task<Result<HubSnapshot, HubError>> search(HubSearchRequest request);
    QCoro::Task<Result<HubSnapshot, HubError>> sendChat(QString text, std::optional<QString> recipient = std::nullopt);
    QCoro::Task<Result<HubSnapshot, HubError>> submitPassword(QString password);
    QCoro::Task<Result<HubSnapshot, HubError>> requestPeerConnection(QString nickname, QUuid intentID);
    QCoro::Task<Result<HubSnapshot, HubError>> cancelPeerConnection(QUuid intentID);
    QCoro::Task<Result<HubSnapshot, HubError>> answerPeer(QString nickname, QString token = {});
    QCoro::Task<Result<HubSnapshot, HubError>> sendSearchResults(QString nickname, std::vector<HubSearchAnswer> results,
                                                                  bool legacy);
    QCoro::Task<Result<HubTracePage, HubError>> watchProtocol(bool watch);
    QCoro::Task<Result<HubTracePage, HubError>> takeProtocol();
    struct UsersAnswer {
        HubSnapshot snapshot;
        HubUserPage page;
    };
    QCoro::Task<Result<UsersAnswer, HubError>> users(qint64 since, qint64 skip);
    struct CommandsAnswer {
        HubSnapshot snapshot;
        std::vector<HubUserCommandSnapshot> commands;
    };
    QCoro::Task<Result<CommandsAnswer, HubError>> userCommands();
    struct SearchesAnswer {
        HubSnapshot snapshot;
        std::vector<HubIncomingSearch> searches;
    };
    QCoro::Task<Result<SearchesAnswer, HubError>> takeSearches();

private:
    HubSession(QString helperPath, QString launcherPath, Timing timing);

    QCoro::Task<Result<HubSnapshot, HubError>> connectSteps(HubConnectionConfiguration configuration,
                                                             ConnectOptions options, std::stop_token cancel);
    Result<Unit, HubError> launch();
    QCoro::Task<Result<HubReply, HubError>> awaitReply(qint64 id, std::chrono::milliseconds timeout,
                                                       std::function<Result<Unit, HubError>()> action);
    QCoro::Task<Result<HubReply, HubError>> send(HubCommand command, std::chrono::milliseconds timeout,
                                                 bool shuttingDown);
    QCoro::Task<Result<HubTracePage, HubError>> tracePage(HubCommand command);
    void receive(HubReplyAcceptance::Incoming incoming);
    void fail(const HubError &error);
    void childExited();
    void beginStoppingRelay();
    bool processRunning() const;
    QCoro::Task<> waitForExit(int checks);
    void unregister();
    Result<Unit, HubError> encodingPresent() const;
    Result<Unit, HubError> encodable(const QString &text) const;

    const QUuid m_presentationIdentity = QUuid::createUuid();
    const QString m_helperPath;
    const QString m_launcherPath;
    const Timing m_timing;

    std::shared_ptr<HelperProcessHandle> m_process;
    bool m_processExited = false;
    std::unique_ptr<HubHelperInput> m_input;
    std::shared_ptr<CoreTestPipeReader> m_reader;
    std::shared_ptr<CoreTestDiagnostics> m_diagnostics;
    int m_childEnds[3] = {-1, -1, -1};
    std::optional<HubSearchSnapshot> m_receivedSearch;
    qint64 m_pendingId = -1;
    std::shared_ptr<HubSessionWaiter> m_pendingWaiter;
    std::unique_ptr<QTimer> m_timeout;
    std::stop_source m_resolution;
    std::shared_ptr<HubSocketRelay> m_relay;
    std::optional<QFuture<void>> m_relayStop;
    std::shared_ptr<HubTransportReport> m_transport;
    std::optional<int> m_relayPort;
    std::optional<HubAddress> m_address;
    std::optional<HubEndpoint> m_endpoint;
    std::optional<HubTextEncoding> m_encoding;
    std::optional<qint64> m_helperPid;
    qint64 m_nextID = 1;
    bool m_attemptedConnect = false;
    bool m_ready = false;
    bool m_stopping = false;
    bool m_expectedExit = false;
    bool m_operationInProgress = false;
    std::optional<HubSessionProfile> m_ownedProfile;
    std::optional<HubSnapshot> m_snapshot;
};
