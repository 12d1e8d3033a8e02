/*
 * Runs one hub connection through a confined helper process, exchanging numbered commands and
 * replies over pipes. connect resolves the address, starts the relay and the helper, then sends
 * the setup commands. Operations go through perform, which allows one command at a time and stores
 * only a checked state in m_snapshot. Replies are decoded on the reader's thread and handled in
 * receive on the main thread, where m_pendingWaiter leads to the waiting coroutine. fail wakes
 * that waiter and takes down pipes, relay and process. A static registry holds the session from
 * connect until unregister.
 */
#include "BrindleApp/hublink/HubSession.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HostScope.h"
#include "BrindleApp/hublink/HubEndpointResolver.h"
#include "BrindleApp/hublink/HubHelperInput.h"
#include "BrindleApp/hublink/HubHelperText.h"
#include "BrindleApp/hublink/HubNeighbourChecks.h"
#include "BrindleApp/hublink/HubSessionTransition.h"
#include "BrindleApp/hublink/HubSocketRelay.h"
#include "BrindleApp/hublink/TemporaryProfiles.h"
#include "BrindleApp/peers/identity/AdcIdentityStore.h"
#include "BrindleApp/platform/CoreTestDiagnostics.h"
#include "BrindleApp/platform/CoreTestPipeReader.h"
#include "BrindleApp/platform/HelperLocation.h"
#include "BrindleApp/platform/HelperProcessHandle.h"
#include "BrindleApp/platform/LogCategories.h"
#include "BrindleApp/platform/SandboxLauncher.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHostAddress>
#include <QPromise>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcHubValidation)

using namespace std::chrono_literals;

// The one request that waits for its reply; resumed exactly once, by the reply or by the
// failure that ends the session.
struct HubSessionWaiter {
    QPromise<Result<HubReply, HubError>> promise;
    bool done = false;

    // The promise is started at once, so its future is already valid to wait on when awaitReply
    // takes it.
    HubSessionWaiter() { promise.start(); }
    void resume(const Result<HubReply, HubError> &result)
    {
        // A later call is ignored, so the waiting coroutine sees the first result and the promise
        // is finished once.
        if (done)
            return;
        done = true;
        promise.addResult(result);
        promise.finish();
    }
};

namespace {

// The largest number a command may carry; send and post answer stopped once m_nextID has passed
// it.
constexpr qint64 maximumRequestID = 9007199254740991LL;
constexpr qsizetype maximumReplyBytes = 65536;

template <typename T>
Result<T, HubError> failure(const HubError &error)
{
    return Result<T, HubError>::failure(error);
}

// The isFile test matters because directories commonly carry the execute bit too.
bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Holds the process strongly and the session weakly: waiting for the exit does not keep a session
// alive, and the handle lasts until the wait is over. If the session has gone by then, nobody is
// told.
QCoro::Task<> watchExit(std::weak_ptr<HubSession> weak, std::shared_ptr<HelperProcessHandle> process,
                        std::function<void(HubSession &)> exited)
{
    co_await process->waitForExit();
    if (auto session = weak.lock())
        exited(*session);
}

// Owns the relay for as long as stopping takes, since beginStoppingRelay has already emptied
// m_relay. The promise is finished only after stop has returned, which is what HubSession::stop
// waits for.
QCoro::Task<> stopRelay(std::shared_ptr<HubSocketRelay> relay, std::shared_ptr<QPromise<void>> done)
{
    co_await relay->stop();
    done->finish();
}

// Uses the helper's own text when there is some, otherwise a general one. The kind is rejected in
// both cases, which perform takes as a reason to keep the session.
HubError rejectedByHelper(const HubReply &reply)
{
    if (reply.error && !reply.error->isEmpty())
        return HubError::rejected(HubHelperText::display(*reply.error));
    return HubError::rejected(HubHelperText::display(L10n::tr(ru("Хаб отклонил действие."))));
}

}

std::shared_ptr<HubSession> HubSession::create(std::optional<QString> helperPath, std::optional<QString> launcherPath,
                                               Timing timing)
{
    std::shared_ptr<HubSession> session(
        new HubSession(helperPath.value_or(HelperLocation::helperPath(QStringLiteral("Hubwarden"))),
                       launcherPath.value_or(SandboxLauncher::launcherPath()), timing));
    // Every ADC login presents the one stored private ID, so hubs see the same CID each time
    // (registrations and bans name it). A store failure fails that connect with its text.
    session->adcPrivateID = []() -> Result<QString, HubError> {
        // Runs when connectSteps calls it for an ADC address, so creating a session does not read
        // the identity store.
        auto id = AdcIdentityStore::hubPrivateID();
        if (!id)
            return Result<QString, HubError>::failure(HubError::rejected(L10n::tr(id.error().message())));
        return id.value();
    };
    return session;
}

HubSession::HubSession(QString helperPath, QString launcherPath, Timing timing)
    : m_helperPath(std::move(helperPath)), m_launcherPath(std::move(launcherPath)), m_timing(timing)
{
}

// A destructor cannot wait, so the relay is cancelled and the process killed outright, without the
// disconnect and quit that stop tries first.
HubSession::~HubSession()
{
    // The start step in connectSteps closes these and sets them to -1. They are still open here
    // when launch made the pipes but the process was never started.
    for (int &fd : m_childEnds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    if (m_reader)
        m_reader->close();
    if (m_diagnostics)
        m_diagnostics->close();
    if (m_relay)
        m_relay->cancel();
    if (m_process && !m_processExited)
        m_process->kill();
}

// Built on first use and shared by the whole program. connect inserts a session and unregister
// removes it, and the strong reference keeps it alive in between.
QHash<QUuid, std::shared_ptr<HubSession>> &HubSession::sessions()
{
    static QHash<QUuid, std::shared_ptr<HubSession>> all;
    return all;
}

qint64 HubSession::launcherPid() const { return m_process ? qint64(m_process->pid()) : -1; }

// The handle exists from launch on, before anything has started, hence the test of the pid;
// m_processExited covers the time after the exit.
bool HubSession::processRunning() const { return m_process && m_process->pid() > 0 && !m_processExited; }

// Turns false as soon as stop sets m_expectedExit, so ordinary commands are refused while stop
// still sends its own through send's shuttingDown flag.
bool HubSession::isRunning() const { return m_ready && processRunning() && !m_stopping && !m_expectedExit; }

// May be called more than once, as fail and childExited both do: a second call finds no registry
// entry to remove.
void HubSession::unregister()
{
    if (m_ownedProfile)
        TemporaryProfiles::markEnded(m_ownedProfile->path());
    // The registry may hold the last reference; let go of it only after this call returns.
    auto it = sessions().find(m_presentationIdentity);
    if (it != sessions().end()) {
        // The reference is moved into a zero timer, so if it is the last one the session is
        // destroyed from the event loop and not inside one of its own methods.
        std::shared_ptr<HubSession> keep = std::move(it.value());
        sessions().erase(it);
        QTimer::singleShot(0, qApp, [keep] {});
    }
}

// ---------------------------------------------------------------- connect

QCoro::Task<Result<HubSnapshot, HubError>> HubSession::connect(HubConnectionConfiguration configuration,
                                                                ConnectOptions options, std::stop_token cancel)
{
    // Keeps the session alive across each suspension, even when the caller drops its reference
    // meanwhile. The other coroutines of this class do the same.
    auto self = shared_from_this();
    const auto valid = configuration.validated();
    if (!valid)
        co_return failure<HubSnapshot>(valid.error());
    // A session connects once; after an attempt a new object is needed. Refusals up to this point
    // and in the checks below leave m_attemptedConnect unset, so they do not use up the attempt.
    if (m_attemptedConnect || m_process || m_stopping)
        co_return failure<HubSnapshot>(HubError::Kind::stopped);
    if (!isExecutableFile(m_launcherPath) || !isExecutableFile(m_helperPath))
        co_return failure<HubSnapshot>(HubError::unavailable(L10n::tr(ru("компонент хабов не включён в сборку"))));
    // Readiness is asked about the standard launcher only; another path given to create has just
    // to be an executable file.
    if (m_launcherPath == SandboxLauncher::launcherPath() &&
        SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready)
        co_return failure<HubSnapshot>(HubError::Kind::launchFailed);
    // A TLS address without its transport settings would reach the hub in the clear.
    if (isSecure(valid.value().address().scheme()) && !options.security)
        co_return failure<HubSnapshot>(
            HubError::unavailable(L10n::tr(ru("для адреса с TLS не заданы настройки защищённого соединения"))));

    // Set before the first suspension, so a second connect made while this one is still resolving
    // is turned away.
    m_attemptedConnect = true;
    sessions().insert(m_presentationIdentity, self);
    auto result = co_await connectSteps(valid.value(), std::move(options), cancel);
    // Failures of the steps are cleaned up in this one place, which is why connectSteps can simply
    // return an error with a relay or process already made.
    if (!result)
        fail(result.error());
    co_return result;
}

QCoro::Task<Result<HubSnapshot, HubError>> HubSession::connectSteps(HubConnectionConfiguration configuration,
                                                                     ConnectOptions options, std::stop_token cancel)
{
    auto self = shared_from_this();
    if (cancel.stop_requested())
        co_return failure<HubSnapshot>(HubError::Kind::stopped);

    // The identity comes first: when it cannot be had, no helper is started for nothing.
    QString privateID;
    if (isADC(configuration.address().scheme()) && adcPrivateID) {
        auto id = adcPrivateID();
        if (!id)
            co_return failure<HubSnapshot>(id.error());
        privateID = id.value();
    }
    // A stop cancels the lookup through the session's own source; the caller's through its token.
    std::stop_callback forward(cancel, [source = m_resolution] () mutable { source.request_stop(); });
    // A name the caller looked up and judged already is connected to where it led then.
    HubEndpointResolver::Outcome resolved = HubEndpointResolver::Outcome::failure({});
    if (configuration.endpoint())
        resolved = *configuration.endpoint();
    else
        resolved = co_await HubEndpointResolver::resolve(configuration.address(), m_resolution.get_token());
    if (!resolved)
        co_return failure<HubSnapshot>(resolved.error().error.value_or(HubError(HubError::Kind::stopped)));
    // stop may have run during the wait, so both signs of it are read again; the same test follows
    // the start of the relay.
    if (cancel.stop_requested() || m_stopping)
        co_return failure<HubSnapshot>(HubError::Kind::stopped);
    // Judged on the one answer that is connected to: a name that first pointed outside may point
    // into the local network by now.
    if (configuration.publicOnly() && HostScope::isInternalAddress(QHostAddress(resolved->ip())))
        co_return failure<HubSnapshot>(HubError::rejected(
            L10n::tr(ru("Адрес {0} ведёт во внутреннюю сеть ({1}), подключение отклонено.",
                        configuration.address().host(), resolved->ip()))));

    // Kept as members because launch passes them to the helper and receive compares later replies
    // with them.
    m_address = configuration.address();
    m_endpoint = resolved.value();
    m_encoding = configuration.encoding();

    auto profile = HubSessionProfile::create();
    if (!profile)
        co_return failure<HubSnapshot>(profile.error());
    // Stored before the second check, so that a failure there still lets unregister mark the
    // profile as ended.
    m_ownedProfile = profile.value();
    if (auto again = m_ownedProfile->validate(); !again)
        co_return failure<HubSnapshot>(again.error());

    m_relay = std::make_shared<HubSocketRelay>(*m_endpoint, m_ownedProfile->token(), options.security);
    // The report is taken now and kept apart, because m_relay is emptied as soon as stopping
    // begins.
    m_transport = m_relay->report();
    // A local reference holds the relay while its start is awaited: a stop in that time takes the
    // member away.
    std::shared_ptr<HubSocketRelay> relay = m_relay;
    const auto port = co_await relay->start(cancel);
    if (!port)
        co_return failure<HubSnapshot>(port.error());
    if (cancel.stop_requested() || m_stopping)
        co_return failure<HubSnapshot>(HubError::Kind::stopped);
    m_relayPort = port.value();

    // launch only prepares pipes and the process handle. The process itself is started by the
    // action passed to awaitReply below.
    if (auto built = launch(); !built)
        co_return failure<HubSnapshot>(built.error());

    std::weak_ptr<HubSession> weak = self;
    // Passed as an action so that the waiter and its timeout are in place before the helper can
    // write its first line.
    std::function<Result<Unit, HubError>()> start = [this, weak]() -> Result<Unit, HubError> {
        // The launcher's child takes on the confinement itself (Landlock's TCP rules keep it to
        // the relay's port), so no thread of ours ever becomes the launcher's parent and then
        // ends: with the launcher's die-with-parent that would kill the helper.
        const auto started = m_process->start();
        if (!started)
            return Result<Unit, HubError>::failure(HubError::Kind::launchFailed);
        // Watching begins only after a successful start, and this call returns at its first wait,
        // so the action is not held up.
        watchExit(weak, m_process, [](HubSession &s) { s.childExited(); });
        // Our copies of the child's ends must go, or we would never see its output end.
        for (int &fd : m_childEnds) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
        return Unit{};
    };
    // Number 0 stands for the helper's first line, which no command asks for. receive reads the
    // helper's process number only while this wait is pending.
    const auto ready = co_await awaitReply(0, m_timing.ready, std::move(start));
    if (!ready)
        co_return failure<HubSnapshot>(ready.error());
    const HubReply &first = ready.value();
    // A new helper must report itself disconnected, with no search and no peer request. The
    // process and m_stopping are tested again since both can change during the wait.
    if (!first.ok || first.state.phase != HubSnapshot::Phase::disconnected || first.state.search ||
        first.state.peerRequest || !processRunning() || m_stopping)
        co_return failure<HubSnapshot>(HubError::Kind::invalidReply);
    m_snapshot = first.state;
    // isRunning needs this flag, so no setup command could be sent before it is set.
    m_ready = true;

    // The connect command goes in last, so the helper has been given share, TLS, port and limits
    // before it is told to log in. Options left at their empty values add no command.
    std::vector<HubCommand> setup;
    if (options.share && options.share->slotCount != 0)
        setup.push_back(HubCommand::share(options.share));
    if (options.tls.capable || options.tls.required || !options.tls.keyprint.isEmpty())
        setup.push_back(HubCommand::tls(options.tls));
    if (options.listeningPort >= 1)
        setup.push_back(HubCommand::listen(options.listeningPort));
    if (options.uploadLimit >= 1)
        setup.push_back(HubCommand::uploadLimit(options.uploadLimit));
    if (options.tagPace)
        setup.push_back(HubCommand::tagPace(*options.tagPace));
    if (options.hubCounts && options.hubCounts->normal + options.hubCounts->registered + options.hubCounts->op > 0)
        setup.push_back(HubCommand::hubCounts(*options.hubCounts));
    if (options.searchInterval >= 1)
        setup.push_back(HubCommand::searchInterval(options.searchInterval));
    setup.push_back(HubCommand::connect(configuration.nickname(), configuration.password(), privateID));

    std::optional<HubSnapshot> last;
    // Sent one by one, because perform answers busy while another command is waiting. The first
    // failure ends the whole connect, including a rejection by the helper.
    for (HubCommand &command : setup) {
        auto state = co_await perform(std::move(command));
        if (!state)
            co_return failure<HubSnapshot>(state.error());
        last = state.value();
    }
    // The connect command is always in the list, so at least one state was stored when the loop
    // ends.
    co_return *last;
}

// Builds everything the helper needs without starting it. The profile, address, endpoint, relay
// port and encoding must be set beforehand, as they are dereferenced without a test.
Result<Unit, HubError> HubSession::launch()
{
    // The files are there (connect saw them): whatever fails from here is a passing shortage.
    const HubError launchFailed = HubError::Kind::launchFailed;
    const HubSessionProfile &profile = *m_ownedProfile;
    QStringList helperArguments{QStringLiteral("--profile"),    profile.path(),
                                QStringLiteral("--token"),      profile.token(),
                                QStringLiteral("--identity"),   profile.identity(),
                                QStringLiteral("--host"),       m_address->host(),
                                QStringLiteral("--ip"),         m_endpoint->ip(),
                                QStringLiteral("--port"),       QString::number(m_endpoint->port()),
                                QStringLiteral("--relay-port"), QString::number(*m_relayPort),
                                QStringLiteral("--encoding"),   rawValue(*m_encoding)};
    if (isADC(m_address->scheme()))
        helperArguments << QStringLiteral("--protocol") << QStringLiteral("adc");
    // The launcher is told of the relay's local port only: with relay port 4111 the endpoint is
    // "localhost:4111", while the hub's own address and port go to the helper as arguments.
    const QMap<QString, QString> parameters{
        {QStringLiteral("PROFILE"), profile.path()},
        {QStringLiteral("HELPER"), m_helperPath},
        {QStringLiteral("HUB_ENDPOINT"), QStringLiteral("localhost:") + QString::number(*m_relayPort)}};

    auto confined = SandboxLauncher::spec(SandboxProfile::hubBrowser, m_launcherPath, m_helperPath, parameters,
                                          helperArguments);
    if (!confined)
        return Result<Unit, HubError>::failure(launchFailed);

    int in[2], out[2], err[2];
    // O_CLOEXEC keeps these descriptors out of other programs started meanwhile. A stray copy of a
    // write end would keep the reader from ever seeing the output end.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return Result<Unit, HubError>::failure(launchFailed);
    // Each later failure closes the pairs made before it, since nothing owns them until the
    // assignments below.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return Result<Unit, HubError>::failure(launchFailed);
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]})
            ::close(fd);
        return Result<Unit, HubError>::failure(launchFailed);
    }
    // From here on the start step or the destructor closes the child's three ends.
    m_childEnds[0] = in[0];
    m_childEnds[1] = out[1];
    m_childEnds[2] = err[1];

    HelperProcessSpec spec = std::move(confined.value());
    spec.workingDirectory = profile.path();
    spec.standardInput = in[0];
    spec.standardOutput = out[1];
    spec.standardError = err[1];
    m_process = HelperProcessHandle::create(spec);
    // The ends kept on this side go to their users: the write end of input here, the read ends of
    // output and errors to the reader and the diagnostics below.
    m_input = std::make_unique<HubHelperInput>(in[1]);

    std::weak_ptr<HubSession> weak = weak_from_this();
    // The callback holds the session weakly, so the reader does not keep it alive.
    m_reader = CoreTestPipeReader::create(out[0], maximumReplyBytes, [weak](Result<QByteArray, CoreTestError> line) {
        // Decoded here, on the reader's thread; only the value crosses to the main thread.
        HubReplyAcceptance::Incoming incoming =
            line.ok() ? HubReplyAcceptance::Incoming::fromLine(line.value())
                      : HubReplyAcceptance::Incoming::failure(line.error().kind == CoreTestError::Kind::stopped);
        // Queued to the main thread, where the session's state is used without a lock. The weak
        // reference is tried only there, and a line that arrives after the session has gone is
        // dropped.
        QMetaObject::invokeMethod(
            qApp,
            [weak, incoming = std::move(incoming)]() mutable {
                if (auto session = weak.lock())
                    session->receive(std::move(incoming));
            },
            Qt::QueuedConnection);
    });
    m_diagnostics = CoreTestDiagnostics::create(err[0]);
    return Unit{};
}

// ---------------------------------------------------------------- failure and exit

void HubSession::fail(const HubError &error)
{
    // Remembered before the flag is set: onFailure is called for the first failure only, and not
    // at all when stop asked for the end.
    const bool wasStopping = m_stopping;
    m_ready = false;
    m_stopping = true;
    m_resolution.request_stop();
    m_timeout.reset();
    // The field is emptied before the waiter is woken, so the failure is delivered once and later
    // calls find nobody waiting.
    if (auto waiter = std::exchange(m_pendingWaiter, nullptr)) {
        m_pendingId = -1;
        waiter->resume(Result<HubReply, HubError>::failure(error));
    }
    if (m_reader)
        m_reader->close();
    if (m_input)
        m_input->close();
    beginStoppingRelay();
    // The process is first asked to end and killed after the set delay. The timer holds the handle
    // itself, so the kill happens even if the session is destroyed in between.
    if (processRunning()) {
        m_process->cancel();
        std::weak_ptr<HubSession> weak = weak_from_this();
        QTimer::singleShot(m_timing.killAfterTerm, qApp, [weak, process = m_process] {
            process->kill();
            if (auto session = weak.lock(); session && session->m_diagnostics)
                session->m_diagnostics->close();
        });
    } else {
        // Without a running process there is no exit to wait for, so the session leaves the
        // registry now; otherwise childExited does that.
        if (m_diagnostics)
            m_diagnostics->close();
        unregister();
    }
    if (!wasStopping && !m_expectedExit && onFailure)
        onFailure(error.errorDescription());
}

// An exit nobody asked for is a failure of the session. m_processExited is set first, so fail sees
// no running process and skips cancel and kill.
void HubSession::childExited()
{
    m_processExited = true;
    if (!m_stopping && !m_expectedExit)
        fail(HubError::Kind::stopped);
    if (m_input)
        m_input->close();
    unregister();
}

// Taking m_relay out makes a second call return at once, while m_relayStop stays behind for stop
// to wait on. Stopping itself runs on in stopRelay, so fail can use this without suspending.
void HubSession::beginStoppingRelay()
{
    if (!m_relay)
        return;
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    m_relayStop = done->future();
    stopRelay(std::exchange(m_relay, nullptr), done);
}

// Polls every 100 ms, so 50 checks are about five seconds. It returns whether or not the process
// has ended, and callers have to test processRunning again.
QCoro::Task<> HubSession::waitForExit(int checks)
{
    auto self = shared_from_this();
    for (int i = 0; i < checks && processRunning(); ++i)
        co_await QCoro::sleepFor(100ms);
}

// Ends the session in one of three ways: with no process started it only releases what connect had
// built, with a stop already under way it waits for that one, and otherwise it says goodbye to the
// helper before closing down.
QCoro::Task<> HubSession::stop()
{
    auto self = shared_from_this();
    // Ends an address lookup that connect may still be waiting for.
    m_resolution.request_stop();
    if (!m_process || m_process->pid() <= 0) {
        m_stopping = true;
        m_expectedExit = true;
        // A connect under way ends at its next step: its waits see `stopping`.
        if (auto waiter = std::exchange(m_pendingWaiter, nullptr)) {
            m_pendingId = -1;
            waiter->resume(Result<HubReply, HubError>::failure(HubError::Kind::stopped));
        }
        beginStoppingRelay();
        // The relay is waited for here as well, so that when stop returns its shutdown has
        // finished.
        if (m_relayStop)
            co_await *m_relayStop;
        unregister();
        co_return;
    }
    // A second stop gives the first about five seconds, then kills the process and allows two
    // more.
    if (m_expectedExit) {
        co_await waitForExit(50);
        if (processRunning())
            m_process->kill();
        co_await waitForExit(20);
        if (m_relayStop)
            co_await *m_relayStop;
        co_return;
    }
    // Set before anything is sent: new commands are refused from here on, and the coming end is
    // not reported through onFailure.
    m_expectedExit = true;
    // A helper that is not ready or is busy with another command cannot be sent a goodbye, because
    // there is room for one waiter only. It is closed down through fail instead.
    if (!(m_ready && processRunning() && !m_stopping) || m_operationInProgress || m_pendingWaiter) {
        fail(HubError::Kind::stopped);
        co_await waitForExit(30);
    } else {
        // (No co_await inside a condition: each exchange is its own statement.)
        const auto disconnected = co_await send(HubCommand::disconnect(), m_timing.stopCommand, true);
        bool quitOk = false;
        // Quit is sent only when the disconnect was answered; if it was not, trying again would
        // just add another timeout.
        if (disconnected.ok()) {
            const auto quit = co_await send(HubCommand::quit(), m_timing.stopCommand, true);
            quitOk = quit.ok();
        }
        // After an answered quit the helper gets about two seconds to leave by itself, with its
        // input closed.
        if (quitOk) {
            if (m_input)
                m_input->close();
            co_await waitForExit(20);
        }
        // Serves as clean-up here, not as a report: it closes the pipes, stops the relay and asks
        // a process that is still there to end.
        fail(HubError::Kind::stopped);
        co_await waitForExit(30);
    }
    // The last resort for a helper that has outlasted both the request to end and the wait.
    if (processRunning()) {
        m_process->kill();
        co_await waitForExit(20);
    }
    if (m_relayStop)
        co_await *m_relayStop;
    if (m_diagnostics)
        m_diagnostics->close();
    // A process that is still running keeps its session registered; childExited removes the entry
    // later.
    if (!processRunning())
        unregister();
}

// ---------------------------------------------------------------- command channel

QCoro::Task<Result<HubReply, HubError>> HubSession::awaitReply(qint64 id, std::chrono::milliseconds timeout,
                                                               std::function<Result<Unit, HubError>()> action)
{
    auto self = shared_from_this();
    // There is one pending slot, so a second wait is refused as busy and the first is left
    // untouched.
    if (m_pendingWaiter)
        co_return failure<HubReply>(HubError::Kind::busy);
    auto waiter = std::make_shared<HubSessionWaiter>();
    // Taken before the action runs, because a failing action can finish the promise and clear the
    // member before this method goes on.
    QFuture<Result<HubReply, HubError>> future = waiter->promise.future();
    m_pendingId = id;
    m_pendingWaiter = waiter;
    m_timeout = std::make_unique<QTimer>();
    m_timeout->setSingleShot(true);
    std::weak_ptr<HubSession> weak = self;
    // A timeout ends the whole session and not just the command; fail then wakes this coroutine
    // with that error.
    QObject::connect(m_timeout.get(), &QTimer::timeout, qApp, [weak] {
        if (auto session = weak.lock())
            session->fail(HubError::Kind::timeout);
    });
    m_timeout->start(timeout);
    // A failed action needs no return of its own: fail resumes this same waiter, so the future
    // below already holds the error.
    if (auto done = action(); !done)
        fail(done.error());
    co_return co_await future;
}

QCoro::Task<Result<HubReply, HubError>> HubSession::send(HubCommand command, std::chrono::milliseconds timeout,
                                                         bool shuttingDown)
{
    auto self = shared_from_this();
    // shuttingDown lets stop's own commands through after isRunning has turned false. The other
    // conditions still hold for them.
    if (!(isRunning() || shuttingDown) || m_pendingWaiter || !m_input || !m_input->isOpen() || !m_reader ||
        m_nextID > maximumRequestID)
        co_return failure<HubReply>(HubError::Kind::stopped);
    // Encoded before the number is taken, so a command that cannot be encoded uses none.
    const auto line = command.encoded(m_nextID);
    if (!line)
        co_return failure<HubReply>(line.error());
    const qint64 id = m_nextID++;
    // The reader is armed before the write, so it is ready however quickly the helper answers.
    if (auto armed = m_reader->arm(); !armed)
        co_return failure<HubReply>(HubError::Kind::invalidReply);
    std::function<Result<Unit, HubError>()> write = [this, bytes = line.value()]() -> Result<Unit, HubError> {
        // Unlike in post, a full input counts as a failure here: awaitReply would otherwise wait
        // for the answer to a command that was never written.
        if (!m_input || m_input->write(bytes) != HubHelperInput::Outcome::written)
            return Result<Unit, HubError>::failure(HubError::Kind::stopped);
        return Unit{};
    };
    auto reply = co_await awaitReply(id, timeout, std::move(write));
    co_return reply;
}

// Sends without waiting for an answer and touches neither the pending slot nor
// m_operationInProgress, so it also works while a command is waiting. Success does not prove that
// the helper received anything.
Result<Unit, HubError> HubSession::post(const HubCommand &command)
{
    if (!isRunning() || !m_input || !m_input->isOpen() || m_nextID > maximumRequestID)
        return Result<Unit, HubError>::failure(HubError::Kind::stopped);
    const auto line = command.encoded(m_nextID);
    if (!line)
        return Result<Unit, HubError>::failure(line.error());
    // The number is used up even if the write is then dropped, so two commands never share one.
    ++m_nextID;
    // A datagram that finds the helper's input full is dropped rather than waited for.
    switch (m_input->write(line.value())) {
    case HubHelperInput::Outcome::written:
    case HubHelperInput::Outcome::full:
        return Unit{};
    // The caller learns of the broken input, but the session is not failed from here.
    case HubHelperInput::Outcome::broken:
        break;
    }
    return Result<Unit, HubError>::failure(HubError::Kind::stopped);
}

void HubSession::receive(HubReplyAcceptance::Incoming incoming)
{
    // Inside its sandbox the helper has process numbers of its own: the first reply, read from a
    // pipe only this helper holds, names the number every later reply must repeat.
    if (m_pendingId == 0 && !m_helperPid && incoming.kind == HubReplyAcceptance::Incoming::Kind::reply &&
        incoming.reply && incoming.reply->pid > 0)
        m_helperPid = incoming.reply->pid;
    // Gathers what is known of the session into a plain value, so that the judgement in accept
    // does not reach into this object.
    HubReplyAcceptance::Session session;
    session.stopping = m_stopping;
    session.expectedExit = m_expectedExit;
    // Left unset when nobody waits, so a reply that answers no command can be told apart.
    if (m_pendingWaiter)
        session.pendingId = m_pendingId;
    if (m_ownedProfile)
        session.profilePath = m_ownedProfile->path();
    session.address = m_address;
    if (m_endpoint)
        session.endpointIP = m_endpoint->ip();
    if (m_relayPort)
        session.relayPort = *m_relayPort;
    session.encoding = m_encoding;
    session.pid = m_helperPid;
    session.receivedSearch = m_receivedSearch;

    const auto verdict = HubReplyAcceptance::accept(session, std::move(incoming));
    switch (verdict.outcome) {
    case HubReplyAcceptance::Outcome::dropped:
        return;
    case HubReplyAcceptance::Outcome::rejected:
        // One rejected reply ends the session, and the waiting command receives that error through
        // fail.
        fail(verdict.error.value_or(HubError(HubError::Kind::invalidReply)));
        return;
    case HubReplyAcceptance::Outcome::accepted:
        break;
    }
    // Kept for judging the next reply. It follows each accepted one, whether or not perform later
    // takes the state into m_snapshot.
    m_receivedSearch = verdict.reply->state.search;
    // The timer goes first, so an answered command can no longer time out.
    m_timeout.reset();
    m_pendingId = -1;
    // Woken last, with the pending fields already cleared, so the resumed code can send its next
    // command.
    if (auto waiter = std::exchange(m_pendingWaiter, nullptr))
        waiter->resume(*verdict.reply);
}

// The common path of the hub operations: sends the command, checks the new state against the old
// one and the command, then stores it. The optional handler can pick further data out of the
// reply.
QCoro::Task<Result<HubSnapshot, HubError>> HubSession::perform(HubCommand command, ReplyHandler handler)
{
    auto self = shared_from_this();
    if (!isRunning())
        co_return failure<HubSnapshot>(HubError::Kind::stopped);
    // Answers busy without failing the session; commands are not queued.
    if (m_operationInProgress || m_pendingWaiter)
        co_return failure<HubSnapshot>(HubError::Kind::busy);
    m_operationInProgress = true;
    // A copy from before the command, which the transition check compares with the state in the
    // reply.
    const std::optional<HubSnapshot> previous = m_snapshot;

    auto reply = co_await send(command, m_timing.command, false);
    Result<HubSnapshot, HubError> result = failure<HubSnapshot>(HubError::Kind::stopped);
    if (!reply) {
        result = failure<HubSnapshot>(reply.error());
    } else if (!isRunning()) {
        result = failure<HubSnapshot>(HubError::Kind::stopped);
    } else {
        const HubReply &r = reply.value();
        auto checked = HubSessionTransition::validate(r.state, previous, command, r.ok);
        if (!checked)
            qCCritical(lcHubValidation, "Rejected helper reply: stage=transition");
        const auto &c = command.value();
        if (checked) {
            // Extra data is accepted only in answer to the command that asks for it: a user page
            // in the reply to a chat message makes the whole reply invalid.
            if (r.incomingSearches && !std::holds_alternative<HubCommand::Searches>(c))
                checked = Result<Unit, HubError>::failure(HubError::Kind::invalidReply);
            else if (r.commands && !std::holds_alternative<HubCommand::UserCommands>(c))
                checked = Result<Unit, HubError>::failure(HubError::Kind::invalidReply);
            else if (const auto *users = std::get_if<HubCommand::Users>(&c); users && r.ok) {
                if (!r.users)
                    checked = Result<Unit, HubError>::failure(HubError::Kind::invalidReply);
                else
                    checked = r.users->validate(users->since, users->skip, r.state.userRevision);
            } else if (r.users) {
                checked = Result<Unit, HubError>::failure(HubError::Kind::invalidReply);
            }
        }
        // Called only after the checks have passed and before the state is stored; an error from
        // the handler counts like a failed check.
        if (checked && handler)
            checked = handler(r);
        if (!checked) {
            result = failure<HubSnapshot>(checked.error());
        } else {
            // The state is stored even when the helper refused the action, since it has passed the
            // same checks. Only the returned result then says rejected.
            m_snapshot = r.state;
            result = r.ok ? Result<HubSnapshot, HubError>(r.state) : failure<HubSnapshot>(rejectedByHelper(r));
        }
    }
    // Released before fail below, so the session is no longer marked busy when onFailure is
    // called.
    m_operationInProgress = false;
    // A refusal by the helper leaves the session usable; any other error at this point ends it.
    if (!result && result.error().kind() != HubError::Kind::rejected)
        fail(result.error());
    co_return result;
}

// ---------------------------------------------------------------- hub operations

Result<Unit, HubError> HubSession::encodingPresent() const
{
    if (!m_encoding)
        return Result<Unit, HubError>::failure(HubError::Kind::stopped);
    return Unit{};
}

// Without a known encoding, before connect has got that far, nothing can be judged and the answer
// is stopped.
Result<Unit, HubError> HubSession::encodable(const QString &text) const
{
    if (!m_encoding)
        return Result<Unit, HubError>::failure(HubError::Kind::stopped);
    return HubTextEncodings::validate(*m_encoding, text);
}

namespace {
HubError refusal(const LocalizedMessage &text) { return HubError::rejected(L10n::tr(text)); }
}

QCoro::Task<Result<HubSnapshot, HubError>> HubSession::search(HubSearchRequest request)
{
    auto self = shared_from_this();
    // Refusals before perform return straight to the caller and leave the session running; the
    // operations below follow the same pattern.
    if (auto ok = encodable(request.query); !ok)
        co_return failure<HubSnapshot>(ok.error());
    if (!m_snapshot || m_snapshot->phase != HubSnapshot::Phase::connected)
        co_return failure<HubSnapshot>(refusal(ru("Подключитесь к хабу перед поиском.")));
    // A finished search still blocks the next one until its cooldown has reached 0, judged by the
    // last stored snapshot.
    if (m_snapshot->search && (m_snapshot->search->phase != HubSearchSnapshot::Phase::complete ||
                               m_snapshot->search->remainingCooldownMs != 0))
        co_return failure<HubSnapshot>(refusal(ru("Дождитесь окончания текущего поиска и интервала между запросами.")));
    co_return co_await perform(HubCommand::search(std::move(request)));
}

QCoro::Task<Result<HubSnapshot, HubError>> HubSession::sendChat(QString text, std::optional<QString> recipient)
{
    auto self = shared_from_this();
    // Asked first, so a session without an encoding answers stopped whatever the text is like.
    if (auto ok = encodingPresent(); !ok)
        co_return failure<HubSnapshot>(ok.error());
    if (auto ok = hublink::validateChatText(text); !ok)
        co_return failure<HubSnapshot>(ok.error());
    if (auto ok = encodable(text); !ok)
        co_return failure<HubSnapshot>(ok.error());
    if (recipient) {
        // The recipient's name has to be encodable as well, since it is sent along with the text.
        if (auto ok = encodable(*recipient); !ok)
            co_return failure<HubSnapshot>(ok.error());
        co_return co_await perform(HubCommand::privateMessage(*recipient, text));
    }
    co_return co_await perform(HubCommand::say(text));
}

QCoro::Task<Result<HubSnapshot, HubError>> HubSession::submitPassword(QString password)
{
    auto self = shared_from_this();
    if (auto ok = HubConnectionConfiguration::validatePassword(password); !ok)
        co_return failure<HubSnapshot>(ok.error());
    // An empty answer to a password request is refused here, while connectSteps passes on the
    // configuration's password without such a test.
    if (password.isEmpty())
        co_return failure<HubSnapshot>(HubError::Kind::invalidPassword);
    if (auto ok = encodable(password); !ok)
        co_return failure<HubSnapshot>(ok.error());
    if (!m_snapshot || m_snapshot->phase != HubSnapshot::Phase::passwordRequired)
        co_return failure<HubSnapshot>(refusal(ru("Хаб сейчас не запрашивает пароль.")));
    co_return co_await perform(HubCommand::password(password));
}

QCoro::Task<Result<HubSnapshot, HubError>> HubSession::requestPeerConnection(QString nickname, QUuid intentID)
{
    auto self = shared_from_this();
    if (auto ok = HubPeerRequest::validateNickname(nickname); !ok)
        co_return failure<HubSnapshot>(ok.error());
    if (auto ok = encodable(nickname); !ok)
        co_return failure<HubSnapshot>(ok.error());
    if (!m_snapshot || m_snapshot->phase != HubSnapshot::Phase::connected)
        co_return failure<HubSnapshot>(refusal(ru("Подключитесь к хабу перед получением списка.")));
    // An answered request still holds back the next one until its remaining time is 0.
    if (m_snapshot->peerRequest && (m_snapshot->peerRequest->isPending() || m_snapshot->peerRequest->remainingMs != 0))
        co_return failure<HubSnapshot>(refusal(ru("Дождитесь ответа источника и интервала между запросами списка.")));
    co_return co_await perform(HubCommand::requestPeer(nickname, intentID));
}

QCoro::Task<Result<HubSnapshot, HubError>> HubSession::cancelPeerConnection(QUuid intentID)
{
    auto self = shared_from_this();
    // Compares with the request in the last snapshot, so a late cancel cannot hit a newer request.
    if (!m_snapshot || !m_snapshot->peerRequest || m_snapshot->peerRequest->id != HubPeerRequest::intentText(intentID))
        co_return failure<HubSnapshot>(refusal(ru("Запрос списка уже изменился.")));
    co_return co_await perform(HubCommand::cancelPeer(intentID));
}

QCoro::Task<Result<HubSnapshot, HubError>> HubSession::answerPeer(QString nickname, QString token)
{
    auto self = shared_from_this();
    if (auto ok = encodable(nickname); !ok)
        co_return failure<HubSnapshot>(ok.error());
    co_return co_await perform(HubCommand::answerPeer(nickname, token));
}

QCoro::Task<Result<HubSnapshot, HubError>> HubSession::sendSearchResults(QString nickname,
                                                                          std::vector<HubSearchAnswer> results,
                                                                          bool legacy)
{
    auto self = shared_from_this();
    if (auto ok = encodable(nickname); !ok)
        co_return failure<HubSnapshot>(ok.error());
    co_return co_await perform(HubCommand::searchResults(nickname, std::move(results), legacy));
}

QCoro::Task<Result<HubTracePage, HubError>> HubSession::tracePage(HubCommand command)
{
    auto self = shared_from_this();
    // Shared between this coroutine and the handler, which fills it while perform runs; it is read
    // only after perform has succeeded.
    auto page = std::make_shared<std::optional<HubTracePage>>();
    ReplyHandler keep = [page](const HubReply &r) -> Result<Unit, HubError> {
        *page = r.trace;
        return Unit{};
    };
    auto state = co_await perform(std::move(command), std::move(keep));
    if (!state)
        co_return failure<HubTracePage>(state.error());
    // perform does not look at the trace, so a missing one is noticed only here, and this error
    // leaves the session running.
    if (!*page)
        co_return failure<HubTracePage>(HubError::Kind::invalidReply);
    co_return **page;
}

QCoro::Task<Result<HubTracePage, HubError>> HubSession::watchProtocol(bool watch)
{
    co_return co_await tracePage(HubCommand::watchProtocol(watch));
}

QCoro::Task<Result<HubTracePage, HubError>> HubSession::takeProtocol()
{
    co_return co_await tracePage(HubCommand::takeProtocol());
}

QCoro::Task<Result<HubSession::UsersAnswer, HubError>> HubSession::users(qint64 since, qint64 skip)
{
    auto self = shared_from_this();
    auto page = std::make_shared<std::optional<HubUserPage>>();
    ReplyHandler keep = [page](const HubReply &r) -> Result<Unit, HubError> {
        *page = r.users;
        return Unit{};
    };
    auto state = co_await perform(HubCommand::users(since, skip), std::move(keep));
    if (!state)
        co_return failure<UsersAnswer>(state.error());
    // perform has already refused a successful reply without a user page; this test guards the
    // dereference below.
    if (!*page)
        co_return failure<UsersAnswer>(HubError::Kind::invalidReply);
    co_return UsersAnswer{state.value(), **page};
}

QCoro::Task<Result<HubSession::CommandsAnswer, HubError>> HubSession::userCommands()
{
    auto self = shared_from_this();
    auto list = std::make_shared<std::vector<HubUserCommandSnapshot>>();
    ReplyHandler keep = [list](const HubReply &r) -> Result<Unit, HubError> {
        // A reply without the list is taken as an empty list, not as an error.
        if (r.commands)
            *list = *r.commands;
        return Unit{};
    };
    auto state = co_await perform(HubCommand::userCommands(), std::move(keep));
    if (!state)
        co_return failure<CommandsAnswer>(state.error());
    co_return CommandsAnswer{state.value(), *list};
}

QCoro::Task<Result<HubSession::SearchesAnswer, HubError>> HubSession::takeSearches()
{
    auto self = shared_from_this();
    auto list = std::make_shared<std::vector<HubIncomingSearch>>();
    // Starts out empty and is filled from validIncomingSearches, not from the reply's raw field.
    ReplyHandler keep = [list](const HubReply &r) -> Result<Unit, HubError> {
        *list = r.validIncomingSearches();
        return Unit{};
    };
    auto state = co_await perform(HubCommand::searches(), std::move(keep));
    if (!state)
        co_return failure<SearchesAnswer>(state.error());
    co_return SearchesAnswer{state.value(), *list};
}
