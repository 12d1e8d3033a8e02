// Set-up, the derived state, connecting, and the hub directory operations of the hub store.
#include "BrindleApp/hubs/HubBrowserStore.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/TrimBlanks.h"
#include "BrindleApp/hubs/StoreOwners.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QDeadlineTimer>
#include <QDebug>

#include <QCoro/QCoroTimer>

#include <memory>

// The favourite store outlives no assumption here: its changes arrive by signal, forwarded as this
// store's own aboutToChange, so a view needs to listen to one object.
HubBrowserStore::HubBrowserStore(UserDefaults &defaults, FavoriteHubStore *favorites, HubPinStore *pins,
                                 SessionMaker makeSession, QObject *parent)
    : QObject(parent), m_addresses(defaults, favorites, pins)
{
    m_tasks.makeSession = std::move(makeSession);
    // The drafts object is a child of the store and is deleted with it. connect() clears it
    // instead of replacing it, so the signal connection made below holds for every later hub.
    m_chatState.drafts = new HubChatDrafts(this);
    // A failure the favourites already have at start is taken over once. Later calls of
    // rememberFavorite() and removeFavorite() replace or clear this text.
    m_preferencesError = m_addresses.favoriteHubs->error();
    // Views of a hub show whether it is a favourite, so they redraw with the favourites.
    QObject::connect(m_addresses.favoriteHubs, &FavoriteHubStore::aboutToChange, this, &HubBrowserStore::aboutToChange);
    QObject::connect(m_chatState.drafts, &HubChatDrafts::aboutToChange, this, &HubBrowserStore::aboutToChange);
    StoreOwners::add(m_identity, this);
}

// Cancelling does not wait. connectTask() holds its own reference to its task and a QPointer to
// the store, and checks both after a wait before it goes on with a session.
HubBrowserStore::~HubBrowserStore()
{
    // Whatever still runs finds the store gone; a session left here is stopped by its own owner
    // list (HubSession::sessions) when the application quits.
    if (m_tasks.polling)
        m_tasks.polling->cancel();
    if (m_tasks.operation)
        m_tasks.operation->cancel();
    if (m_tasks.peerCancellation)
        m_tasks.peerCancellation->cancel();
    // The session can outlive the store, since others may hold a reference, so its callback is
    // taken off.
    if (m_tasks.session)
        m_tasks.session->setOnFailure({});
}

// ---- observable fields ----

void HubBrowserStore::setBusy(bool busy)
{
    // The setters in this section share two rules: an equal value returns without a redraw, and
    // announce() comes before the assignment, because listeners are told of a change that is about
    // to happen.
    if (m_isBusy == busy)
        return;
    announce();
    m_isBusy = busy;
}

void HubBrowserStore::setHasSession(bool value)
{
    // Only a real change is announced, but the user list is ended on each call with false, even
    // when the flag was false already.
    if (m_hasSession != value) {
        announce();
        m_hasSession = value;
    }
    // A connection that ends takes its user list with it, whoever ends it.
    if (!value)
        m_users.end();
}

void HubBrowserStore::setError(std::optional<QString> text)
{
    if (m_error == text)
        return;
    announce();
    m_error = std::move(text);
}

void HubBrowserStore::setChatError(std::optional<QString> text)
{
    if (m_chatState.error == text)
        return;
    announce();
    m_chatState.error = std::move(text);
}

void HubBrowserStore::setNotice(std::optional<QString> text)
{
    if (m_notice == text)
        return;
    announce();
    m_notice = std::move(text);
}

void HubBrowserStore::setQueuedSearchCount()
{
    // publishedCount is the number last announced, kept apart from the queue itself. Code that
    // changes the queue calls this afterwards. With 3 waiting and the queue cleared, the sizes 3
    // and 0 differ, so one announcement goes out and the count becomes 0.
    if (m_search.publishedCount == int(m_search.waiting.size()))
        return;
    announce();
    m_search.publishedCount = int(m_search.waiting.size());
}

void HubBrowserStore::emptySearchQueue()
{
    m_search.waiting.clear();
    setQueuedSearchCount();
}

// ---- derived state ----

HubBrowserStore::Split HubBrowserStore::split(const QString &text)
{
    // Divides at the first " - " only. "Nord - Chat - 24h" gives the name "Nord" and the topic
    // "Chat - 24h"; "Nord - " gives "Nord" and no topic. When nothing stands before the separator,
    // as in " - Chat", the whole text comes back unchanged as the name.
    const qsizetype at = text.indexOf(QStringLiteral(" - "));
    if (at < 0)
        return {text, std::nullopt};
    const QString name = TrimBlanks::spacesAndTabs(QStringView(text).left(at)).toString();
    const QString topic = TrimBlanks::spacesAndTabs(QStringView(text).mid(at + 3)).toString();
    if (name.isEmpty())
        return {text, std::nullopt};
    return {name, topic.isEmpty() ? std::nullopt : std::optional(topic)};
}

QString HubBrowserStore::title() const
{
    // connect() drops the old snapshot, so the title falls back to the address's host until the
    // new hub sends a name.
    if (m_snapshot && !m_snapshot->hubName.isEmpty())
        return split(m_snapshot->hubName).name;
    if (m_connection.address)
        return m_connection.address->host();
    return L10n::tr(ru("Хабы"));
}

QString HubBrowserStore::status() const
{
    // An error outranks whatever the hub said last. connect() clears it, otherwise it would cover
    // the progress texts of the new attempt.
    if (m_error)
        return *m_error;
    if (m_hasSession) {
        if (m_snapshot && !m_snapshot->message.isEmpty())
            return m_snapshot->displayMessage();
        return m_isBusy ? L10n::tr(ru("Подключение…")) : L10n::tr(ru("Ожидание ответа хаба…"));
    }
    // Without a session, the last message is shown only if it belongs to a final phase. A snapshot
    // left from a connected phase may still carry a message, which would look current here.
    if (m_snapshot && !m_snapshot->message.isEmpty() &&
        (m_snapshot->phase == HubSnapshot::Phase::disconnected || m_snapshot->phase == HubSnapshot::Phase::error))
        return m_snapshot->displayMessage();
    return m_connection.address ? L10n::tr(ru("Отключён")) : L10n::tr(ru("Нет подключения"));
}

bool HubBrowserStore::isConnected() const
{
    // True implies that m_snapshot is set. canSearch() and canRequestPeer() rely on this and
    // dereference the snapshot right after their first check.
    return !m_closing && !m_disconnecting && m_hasSession && m_tasks.session && m_tasks.session->isRunning() && m_snapshot &&
           m_snapshot->phase == HubSnapshot::Phase::connected;
}

bool HubBrowserStore::canConnect() const
{
    // A session still held does not rule out a new connection: it is allowed once the snapshot
    // says disconnected or error. A held session with no snapshot yet counts as still starting and
    // refuses.
    if (m_closing || m_isBusy || m_tasks.peerCancellation)
        return false;
    if (!m_hasSession)
        return true;
    return m_snapshot &&
           (m_snapshot->phase == HubSnapshot::Phase::disconnected || m_snapshot->phase == HubSnapshot::Phase::error);
}

bool HubBrowserStore::canSearch() const
{
    if (m_closing || !isConnected() || m_isBusy || m_tasks.peerCancellation)
        return false;
    // A finished search still blocks the next one until its cooldown is exactly 0; 1 ms left is
    // enough to refuse.
    if (m_snapshot->search &&
        (m_snapshot->search->phase == HubSearchSnapshot::Phase::searching || m_snapshot->search->remainingCooldownMs != 0))
        return false;
    return m_snapshot->mode != HubConnectivityMode::pending;
}

bool HubBrowserStore::needsPassword() const
{
    // The three password flags cover the whole life of a saved password: reader handed over,
    // keyring being read, password sent. While one of them holds, the user is not asked.
    // submitPassword() tests this method too, so an automatic answer must clear the reading flag
    // before it submits.
    return m_hasSession && m_snapshot && m_snapshot->phase == HubSnapshot::Phase::passwordRequired &&
           !m_connection.savedPassword && !m_connection.readingSavedPassword && !m_connection.sentSavedPassword;
}

bool HubBrowserStore::canRequestPeer() const
{
    // The peer request has its own waiting time, separate from the search cooldown. A request that
    // is no longer pending still blocks until remainingMs is 0.
    if (m_closing || !isConnected() || m_isBusy || m_tasks.peerCancellation)
        return false;
    if (m_snapshot->peerRequest && (m_snapshot->peerRequest->isPending() || m_snapshot->peerRequest->remainingMs != 0))
        return false;
    return m_snapshot->mode != HubConnectivityMode::pending;
}

bool HubBrowserStore::awaitsPeer() const
{
    return m_snapshot && m_snapshot->peerRequest && m_snapshot->peerRequest->isPending();
}

HubTextEncoding HubBrowserStore::peerEncoding(const QString &nickname) const
{
    // A connection encoding other than UTF-8 applies to every peer. On a UTF-8 connection it is
    // decided per nickname: the current user list answers first, and legacyNicks is asked only for
    // a nickname the list does not hold.
    if (m_connection.encoding != HubTextEncoding::utf8)
        return m_connection.encoding;
    const auto user = m_users.directory().users.constFind(nickname);
    if (user != m_users.directory().users.constEnd())
        return user->isLegacyName ? HubTextEncoding::windows1251 : HubTextEncoding::utf8;
    return m_connection.legacyNicks.contains(nickname) ? HubTextEncoding::windows1251 : HubTextEncoding::utf8;
}

QString HubBrowserStore::toldAddress(const QString &nickname) const
{
    // An empty result means either that the nickname is not in the list or that its entry has no
    // address; callers cannot tell the two apart.
    const auto user = m_users.directory().users.constFind(nickname);
    return user != m_users.directory().users.constEnd() ? user->address : QString();
}

std::optional<HubFavorite> HubBrowserStore::favoriteForCurrentConnection() const
{
    if (!m_connection.address)
        return std::nullopt;
    // Builds a record without storing it. The encoding is the one the user chose, which on an ADC
    // hub may differ from the UTF-8 really used. The hub name stays empty until a snapshot exists.
    return HubFavorite{m_connection.address->canonicalURL(),
                       m_connection.nickname,
                       rawValue(m_connection.encoding),
                       m_snapshot ? m_snapshot->hubName : QString(),
                       {},
                       {},
                       false,
                       false,
                       std::nullopt};
}

// ---- connecting ----

Result<Unit, HubError> HubBrowserStore::connect(const QString &address, const QString &nickname,
                                                const QString &password, HubTextEncoding encoding, bool remember,
                                                bool asks, HubCounts hubCounts, qint64 searchInterval,
                                                const std::optional<HubConnectionConfiguration> &judged)
{
    using R = Result<Unit, HubError>;
    // Every check that can refuse comes before the first change of state, so a failed call leaves
    // the present session, its chat and its searches as they were.
    if (!canConnect())
        return R::failure(HubError::Kind::busy);
    const auto parsed = HubAddress::validating(address);
    if (!parsed.ok())
        return R::failure(parsed.error());
    // ADC connections use UTF-8 whatever was passed in. With windows1251 and an ADC address, the
    // configuration gets UTF-8, while the favourite and m_connection.encoding keep windows1251.
    const HubTextEncoding sent = isADC(parsed->scheme()) ? HubTextEncoding::utf8 : encoding;
    HubConnectionConfiguration made(parsed.value(), nickname, password, sent);
    if (judged)
        made = made.judgedAs(*judged);
    const auto configuration = made.validated();
    if (!configuration.ok())
        return R::failure(configuration.error());
    if (remember) {
        // A favourite that cannot be stored does not stop the connection; the reason ends up in
        // m_preferencesError alone.
        const auto remembered = rememberFavorite(parsed->canonicalURL(), nickname, encoding);
        if (!remembered.ok())
            m_preferencesError = remembered.error();
    }
    // Must run before m_connection.id is replaced below, because the searches are ended under the
    // id of the old connection.
    endRun(L10n::tr(ru("Подключение изменено.")));
    m_tasks.peerCancellation.reset();
    m_tasks.pendingStatus.reset();
    // The old session is moved out, not stopped here, since stopping takes time. connectTask()
    // receives it and waits for it to stop. Its callback goes first, so a late failure of the old
    // session is not reported during the new run.
    SessionRef previous = std::move(m_tasks.session);
    if (previous)
        previous->setOnFailure({});
    m_tasks.session = m_tasks.makeSession();
    m_disconnecting = false;
    announce();
    // Coroutines and callbacks keep a copy of the epoch they started under and compare it later.
    // Renewing it makes everything left from the previous run recognise itself as outdated.
    m_tasks.epoch = QUuid::createUuid();
    m_connection.id = QUuid::createUuid();
    m_chatState.drafts->clear();
    m_tasks.submittedPeerIntent.reset();
    m_connection.address = parsed.value();
    m_connection.nickname = nickname;
    m_connection.encoding = encoding;
    m_connection.configuration = configuration.value();
    // The user list is bound to the new connection id, so the id has to be assigned before this
    // call.
    m_users.begin(m_connection.id, parsed->canonicalURL());
    m_connection.legacyNicks.clear();
    m_connection.connectedAt.reset();
    m_connection.endingReported = false;
    m_connection.retryAt.reset();
    m_connection.savedPassword = {};
    m_connection.readingSavedPassword = false;
    m_connection.sentSavedPassword = false;
    m_notice.reset();
    m_passwordNote.reset();
    m_certificate.tls.reset();
    m_certificate.question.reset();
    m_certificate.asks = asks;
    m_commands.commands.clear();
    m_commands.seenRevision = -1;
    m_protocol.trace = HubProtocolTrace();
    m_protocol.armed = false;
    // The snapshot is taken away first and compared afterwards; a redraw is announced only if
    // losing it changes something visible.
    const std::optional<HubSnapshot> old = std::exchange(m_snapshot, std::nullopt);
    if (HubSnapshot::differsOnScreen(old, std::nullopt))
        announce();
    setError(std::nullopt);
    setBusy(true);
    setHasSession(true);
    // Reconnecting to the same hub keeps the conversations; another hub starts an empty log.
    if (m_chatState.hub == parsed->canonicalURL())
        m_chatState.log.continues = true;
    else
        m_chatState.log = HubChatLog();
    announce();
    // Assigned after the comparison above, which still needs the previous hub. Canonical URLs are
    // compared, so another spelling of the same address keeps the conversations.
    m_chatState.hub = parsed->canonicalURL();
    setChatError(std::nullopt);
    // The counts and the share noted here are the same values that connectTask() gets below and
    // passes on in the connect options.
    m_reports.reportedHubCounts = {hubCounts, std::nullopt};
    m_reports.reportedShare = {m_reports.shareAdvert, std::nullopt};

    const QPointer<HubBrowserStore> self(this);
    // The session stores this callback, so a strong reference inside it would make the session own
    // itself and never be freed. The QPointer likewise turns null when the store is destroyed.
    const std::weak_ptr<HubSessionPort> weakSession = m_tasks.session;
    const QUuid epoch = m_tasks.epoch;
    m_tasks.session->setOnFailure([self, weakSession, epoch](const QString &text) {
        const SessionRef session = weakSession.lock();
        if (self && session)
            self->sessionFailed(session, epoch, text);
    });
    // A QCoro task starts running inside the call that creates it. With no previous session and no
    // TLS wait, connectTask() reaches session->connect() before control returns here, so all state
    // above, this task included, has to be in place first.
    m_tasks.operation = std::make_shared<StoreTask>();
    connectTask(self, std::move(previous), epoch, m_tasks.session, configuration.value(), m_reports.shareAdvert, m_reports.tagPace,
                hubCounts, searchInterval, m_tasks.operation);
    return Unit{};
}

// Runs the slow part of connect(): stop the old session, wait for TLS, connect, then either
// install the reply or report the ending. Parameters are taken by value because the coroutine goes
// on after its caller has returned, and references could dangle.
QCoro::Task<> HubBrowserStore::connectTask(QPointer<HubBrowserStore> self, SessionRef previous, QUuid epoch,
                                           SessionRef session, HubConnectionConfiguration configuration,
                                           std::optional<HubShareAdvert> share, std::optional<HubTagPace> pace,
                                           HubCounts counts, qint64 searchInterval, StoreTaskRef task)
{
    // Lives in the coroutine's frame, so it is destroyed on each way out, early returns included.
    StoreTaskFinisher finisher{task};
    // The old session is stopped even if the store has gone meanwhile, and the new one does not
    // connect until that is done.
    if (previous) {
        auto stopping = previous->stop();
        co_await std::move(stopping);
    }
    // During any wait the store may be destroyed, connect() called again or the task cancelled.
    // The pointer is tested first because the epoch is read through it. An outdated run still has
    // to stop the session it was given.
    if (!self || self->m_tasks.epoch != epoch || task->isCancelled()) {
        auto stopping = session->stop();
        co_await std::move(stopping);
        co_return;
    }
    if (self->awaitTLS) {
        auto prepared = self->awaitTLS();
        co_await std::move(prepared);
    }
    if (!self || self->m_tasks.epoch != epoch || task->isCancelled()) {
        auto stopping = session->stop();
        co_await std::move(stopping);
        co_return;
    }
    // Read after the TLS wait, not in connect(), since these values may change meanwhile. What is
    // noted as reported matches what goes into the options below.
    self->m_reports.reportedTLS = {self->m_reports.tlsState, std::nullopt};
    self->m_reports.reportedListening = {self->m_reports.listeningPort, std::nullopt};
    self->m_reports.reportedUploadLimit = {self->m_reports.uploadLimit, std::nullopt};
    HubSession::ConnectOptions options;
    options.share = share;
    options.tls = self->m_reports.tlsState;
    options.listeningPort = self->m_reports.listeningPort;
    options.uploadLimit = self->m_reports.uploadLimit;
    options.security = self->m_addresses.pins->security(configuration.address());
    options.hubCounts = counts;
    options.searchInterval = searchInterval;
    options.tagPace = pace;
    auto connecting = session->connect(configuration, options);
    auto reply = co_await std::move(connecting);
    if (reply.ok()) {
        // A connection that succeeded too late is closed again instead of being installed over a
        // newer one.
        if (!self || self->m_tasks.epoch != epoch || task->isCancelled()) {
            auto stopping = session->stop();
            co_await std::move(stopping);
            co_return;
        }
        // The reply is installed before busy is cleared, so there is a snapshot to judge by when
        // commands become possible again; polling begins last.
        self->install(reply.value());
        self->setBusy(false);
        self->startPolling(session, epoch);
        co_return;
    }
    // Copied out before the wait below, so the text chosen afterwards does not depend on what the
    // session keeps once stopped.
    std::optional<HubTransportFailure> reason;
    if (const auto transport = session->transport())
        reason = transport->reason();
    auto stopping = session->stop();
    co_await std::move(stopping);
    // Cancellation is not tested here: a cancelled task of the same epoch still has to clear the
    // busy and session flags, or the store would stay busy.
    if (!self || self->m_tasks.epoch != epoch)
        co_return;
    const QString message = reason ? L10n::tr(reason->message()) : reply.error().errorDescription();
    self->setError(message);
    self->setBusy(false);
    self->setHasSession(false);
    // For example, stopped without a transport reason reports nothing, stopped with one is
    // reported as a transport ending, and launchFailed without one as a helper ending.
    const auto kind = reply.error().kind();
    // A helper that is not there, or was stopped, is no ending of a hub connection; one that
    // could not be started this time is a helper's ending, tried again like the others.
    if (!reason && kind == HubError::Kind::launchFailed)
        self->reportEnding(HubFailure::helper, std::nullopt, message);
    else if (reason || (kind != HubError::Kind::unavailable && kind != HubError::Kind::stopped &&
                        kind != HubError::Kind::unsafeProfile))
        self->reportEnding(HubFailure::transport, std::nullopt, message);
}

void HubBrowserStore::endRun(const QString &message)
{
    // Ends the searches under the current connection id and asks the running tasks to cancel. It
    // neither stops the session nor drops the task references; the caller deals with those.
    m_search.workspace.end(m_connection.id, message);
    emptySearchQueue();
    for (const StoreTaskRef &task : {m_tasks.polling, m_tasks.operation, m_tasks.peerCancellation}) {
        if (task)
            task->cancel();
    }
}

void HubBrowserStore::sessionFailed(const SessionRef &session, const QUuid &epoch, const QString &text)
{
    // Both must match, so a report from a replaced session or an earlier run changes nothing.
    if (session != m_tasks.session || epoch != m_tasks.epoch)
        return;
    setError(text);
    m_search.workspace.end(m_connection.id, text);
    emptySearchQueue();
    setHasSession(false);
    setBusy(false);
    if (m_tasks.polling)
        m_tasks.polling->cancel();
    // Comes last, after the session flag is cleared: a handler that calls explainEnding() or
    // noteRetry() is ignored while the store still has a session.
    reportEnding(HubFailure::helper, std::nullopt, text);
}

void HubBrowserStore::recordConnectedAddress()
{
    if (m_closing || m_disconnecting || !m_hasSession || !m_snapshot || m_snapshot->phase != HubSnapshot::Phase::connected)
        return;
    // Each connection is recorded once, however often this is called.
    if (m_addresses.recordedRecentConnectionID == m_connection.id || !m_connection.address)
        return;
    // Marked before the write is tried, so a list that cannot be written is not tried again for
    // the same connection.
    m_addresses.recordedRecentConnectionID = m_connection.id;
    if (!m_addresses.canWriteRecentAddresses)
        return;
    // Yields a new list and leaves the one in memory alone. If storing fails, the old list stays
    // and only the error text changes.
    const auto recorded = m_addresses.recentRepository.recording(m_connection.address->canonicalURL(), m_addresses.recentAddresses);
    announce();
    if (recorded.ok()) {
        m_addresses.recentAddresses = recorded.value();
        m_addresses.recentAddressesError.reset();
    } else {
        m_addresses.recentAddressesError = recorded.error();
    }
}

Result<Unit, QString> HubBrowserStore::clearRecentAddresses()
{
    if (!m_addresses.canWriteRecentAddresses)
        return Result<Unit, QString>::failure(
            HubRecentAddressesRepository::message(HubRecentAddressesRepository::Failure::invalidData));
    // Storage is emptied before memory, so after a failure the list on screen still agrees with
    // what is stored.
    const auto stored = m_addresses.recentRepository.storeEmpty();
    announce();
    if (!stored.ok()) {
        m_addresses.recentAddressesError = stored.error();
        return stored;
    }
    m_addresses.recentAddresses.clear();
    m_addresses.recentAddressesError.reset();
    return Unit{};
}

Result<HubFavorite, QString> HubBrowserStore::rememberFavorite(const QString &address, const QString &nickname,
                                                               HubTextEncoding encoding)
{
    auto remembered = m_addresses.favoriteHubs->remember(address, nickname, rawValue(encoding));
    // The favourites announce their own change; this announcement is for m_preferencesError. A
    // success also clears an error left by an earlier operation.
    announce();
    if (remembered.ok())
        m_preferencesError.reset();
    else
        m_preferencesError = remembered.error();
    return remembered;
}

Result<Unit, QString> HubBrowserStore::removeFavorite(const QString &address)
{
    // The canonical form is what gets removed, so the caller may pass another spelling of the
    // address. An invalid address is returned as an error without touching m_preferencesError.
    const auto parsed = HubAddress::validating(address);
    if (!parsed.ok())
        return Result<Unit, QString>::failure(parsed.error().errorDescription());
    const auto removed = m_addresses.favoriteHubs->remove({parsed->canonicalURL()});
    announce();
    if (removed.ok())
        m_preferencesError.reset();
    else
        m_preferencesError = removed.error();
    return removed;
}

// ---- password and certificate questions ----

Result<Unit, HubError> HubBrowserStore::submitPassword(const QString &password, const QUuid &connectionID)
{
    using R = Result<Unit, HubError>;
    // A session that has ended or is ending asks nothing any more: waiting would never help.
    if (connectionID != m_connection.id || m_closing || m_disconnecting || !m_hasSession || !m_tasks.session)
        return R::failure(HubError::Kind::stopped);
    // Busy means the question is not open at this moment or another command is running; unlike
    // stopped, a later try can succeed.
    if (!needsPassword() || m_isBusy || m_tasks.peerCancellation)
        return R::failure(HubError::Kind::busy);
    // Both checks come before the stored configuration changes, so a password that is refused is
    // not kept for later connections.
    if (const auto checked = HubConnectionConfiguration::validatePassword(password); !checked.ok())
        return checked;
    if (const auto writable = HubTextEncodings::validate(m_connection.encoding, password); !writable.ok())
        return writable;
    // The configuration is rebuilt because reportEnding() and trustCertificate() hand it on for
    // connecting again, and it should then hold the password just given. judgedAs() carries over
    // the judgement of the old configuration, which a newly built one lacks.
    if (m_connection.configuration) {
        const HubAddress address = m_connection.configuration->address();
        const HubTextEncoding encoding =
            isADC(address.scheme()) ? HubTextEncoding::utf8 : m_connection.configuration->encoding();
        m_connection.configuration = HubConnectionConfiguration(address, m_connection.configuration->nickname(), password, encoding)
                                         .judgedAs(*m_connection.configuration);
    }
    perform(m_tasks.session, {}, {}, [password](HubSessionPort &s) { return s.submitPassword(password); });
    return Unit{};
}

void HubBrowserStore::useSavedPassword(std::function<QCoro::Task<SavedPasswordRead>()> read)
{
    // The hub may have asked already, so an answer is tried at once. Otherwise the reader is kept,
    // and the question stays hidden as long as it is.
    m_connection.savedPassword = std::move(read);
    answerSavedPasswordQuestion();
}

bool HubBrowserStore::sentSavedPassword(const QUuid &connectionID) const
{
    // The flag belongs to the current connection and is reset by connect(), so an older id gets
    // false.
    return connectionID == m_connection.id && m_connection.sentSavedPassword;
}

void HubBrowserStore::setPasswordNote(std::optional<QString> text)
{
    if (m_passwordNote == text)
        return;
    announce();
    m_passwordNote = std::move(text);
}

void HubBrowserStore::answerSavedPasswordQuestion()
{
    if (!m_connection.savedPassword || !m_hasSession || !m_snapshot ||
        m_snapshot->phase != HubSnapshot::Phase::passwordRequired)
        return;
    // Set before the reader is taken away, so needsPassword() has no moment in which it would show
    // the question. Taking the reader out also means it is used once.
    m_connection.readingSavedPassword = true;
    answerWithSavedPassword(QPointer(this), m_connection.id, std::exchange(m_connection.savedPassword, {}));
}

namespace {
// A keyring read the question stops waiting for: its answer, kept until the question takes it,
// or wiped when it comes too late.
struct PendingRead {
    std::optional<SavedPasswordRead> answer;
    // Turned off when the asker stops waiting; readInto() then wipes its answer instead of leaving
    // it behind.
    bool waiting = true;
};

void wipe(std::optional<SavedPasswordRead> &answer)
{
    // The characters are overwritten with blanks before the value is dropped. A failed read, or
    // one that found nothing, is simply reset.
    if (answer && answer->ok() && answer->value())
        answer->value()->fill(QLatin1Char(' '));
    answer.reset();
}

// Holds the reader and the shared state by value: the asker may give up first, and the reader's
// captures must live until its own coroutine ends.
QCoro::Task<> readInto(std::function<QCoro::Task<SavedPasswordRead>()> read, std::shared_ptr<PendingRead> pending)
{
    SavedPasswordRead answer = co_await read();
    pending->answer = std::move(answer);
    if (!pending->waiting)
        wipe(pending->answer);
}
} // namespace

// Waits twice, looking every 50 ms: first for the keyring, up to savedPasswordWait, then for a
// running command to finish, at most 200 × 50 ms = 10 s. Both waits stop early if the store is
// destroyed or the connection changes.
QCoro::Task<> HubBrowserStore::answerWithSavedPassword(QPointer<HubBrowserStore> self, QUuid connectionID,
                                                       std::function<QCoro::Task<SavedPasswordRead>()> read)
{
    // The keyring may not answer for long (an unlock prompt nobody answers, a hung service), and
    // the question stays hidden while it is read: it waits only so long, and the hub helper's own
    // time for the answer is never spent waiting on the keyring.
    const auto pending = std::make_shared<PendingRead>();
    // Started but not awaited. It runs on by itself, which lets the loop below give up at the
    // deadline while the keyring is still silent.
    readInto(std::move(read), pending);
    const QDeadlineTimer deadline(savedPasswordWait);
    while (!pending->answer && !deadline.hasExpired() && self && connectionID == self->m_connection.id)
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    // Nothing is awaited between this and taking the answer, so an answer is either taken here or
    // wiped by readInto(), never left over.
    pending->waiting = false;
    std::optional<SavedPasswordRead> answer = std::exchange(pending->answer, std::nullopt);
    // The one copy of the password, wiped once it is sent.
    const QString *password = answer && answer->ok() && answer->value() ? &*answer->value() : nullptr;
    // A command of the store may still be under way (a status poll): the answer waits for it.
    for (int i = 0; i < 200 && password && self && connectionID == self->m_connection.id && self->m_isBusy; ++i)
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    // After a change of connection the reading flag belongs to the new one, so it must not be
    // touched; the answer is only wiped.
    if (!self || connectionID != self->m_connection.id) {
        wipe(answer);
        co_return;
    }
    self->announce();
    // Has to be cleared before submitPassword(), which otherwise refuses because needsPassword()
    // is false.
    self->m_connection.readingSavedPassword = false;
    // Sent, the question stays off screen until the hub answers: a refusal ends the session.
    // The keyring holding no such password leaves the question to the user with no note; so does
    // a store that stayed busy, which is no fault of the keyring.
    if (password && !password->isEmpty() && self->submitPassword(*password, connectionID))
        self->m_connection.sentSavedPassword = true;
    else if (!answer || !answer->ok())
        self->m_passwordNote = L10n::tr(ru("Связка ключей не ответила, сохранённый пароль не получен."));
    // The password pointer looks into this answer, so wiping comes after its last use.
    wipe(answer);
}

void HubBrowserStore::askAboutCertificate(const HubTransportFailure &failure, const HubAddress &address)
{
    // No question is asked if this connection was started without asking, or if the address itself
    // names a keyprint.
    if (!m_certificate.asks || address.keyprint())
        return;
    std::optional<HubCertificateQuestion> question;
    switch (failure.kind()) {
    case HubTransportFailure::Kind::handshake:
    case HubTransportFailure::Kind::noTLS:
        return;
    case HubTransportFailure::Kind::untrusted:
        // Both kinds that lead to a question dereference the certificate, so a failure of these
        // kinds has to carry one. Here no expected keyprint exists to compare with.
        question = HubCertificateQuestion{QUuid::createUuid(), address, *failure.certificate(), std::nullopt,
                                          failure.wrongName()};
        break;
    case HubTransportFailure::Kind::keyprintMismatch:
        // A mismatch is put to the user only if the expected keyprint has a confirmed origin. The
        // question then also carries that keyprint, so old and new can be compared.
        if (!failure.origin() || !failure.origin()->isConfirmed())
            return;
        question = HubCertificateQuestion{QUuid::createUuid(), address, *failure.certificate(), failure.expected(), false};
        break;
    }
    announce();
    m_certificate.question = question;
}

Result<std::optional<HubConnectionConfiguration>, QString> HubBrowserStore::trustCertificate()
{
    using R = Result<std::optional<HubConnectionConfiguration>, QString>;
    // There are three results: an error text if the pin was not stored, an empty value if there is
    // no question or it concerns another address, and otherwise the configuration to connect with.
    // This method does not connect by itself.
    if (!m_certificate.question || !m_connection.configuration)
        return std::optional<HubConnectionConfiguration>();
    if (!(m_connection.configuration->address() == m_certificate.question->address))
        return std::optional<HubConnectionConfiguration>();
    // The question is dropped only after the pin is stored, so after a failure the user can still
    // answer it.
    const auto trusted = m_addresses.pins->trust(m_certificate.question->certificate.keyprint(), m_certificate.question->address,
                                       QDateTime::currentDateTimeUtc());
    if (!trusted.ok())
        return R::failure(L10n::tr(HubPinStore::message(trusted.error())));
    announce();
    m_certificate.question.reset();
    return m_connection.configuration;
}

void HubBrowserStore::dismissCertificateQuestion()
{
    if (!m_certificate.question)
        return;
    announce();
    m_certificate.question.reset();
}

// ---- session ending ----

void HubBrowserStore::reportEnding(HubFailure failure, std::optional<QString> redirect, QString message)
{
    // The first report of a connection wins, and connect() opens the way for the next. Endings the
    // store brought about itself, by closing or disconnecting, are not reported.
    if (m_closing || m_disconnecting || m_connection.endingReported || !m_connection.configuration)
        return;
    if (m_tasks.session) {
        if (const auto transport = m_tasks.session->transport()) {
            // A recorded TLS failure says more than what the caller saw (a closed connection).
            if (const auto reason = transport->reason()) {
                // A recorded reason replaces the caller's failure kind, message and shown error.
                // An address that was never reached replaces the message only, and the kind stays
                // as passed in.
                failure = reason->failure();
                message = L10n::tr(reason->message());
                setError(message);
                askAboutCertificate(*reason, m_connection.configuration->address());
            } else if (const auto unreached = transport->unreached()) {
                // Nobody took the connection: not a hub that closed it.
                message = unreached->errorDescription();
            }
        }
    }
    // Set before the handler runs, so a second report made from inside it goes no further.
    m_connection.endingReported = true;
    // The ending owns a copy of the configuration, so it stays valid if the handler changes the
    // store's connection.
    HubSessionEnding ending{*m_connection.configuration, m_connection.id, failure, std::move(redirect),
                            std::nullopt,           std::nullopt,   message};
    // connectedFor stays empty for a connection that has no connectedAt.
    if (m_connection.connectedAt)
        ending.connectedFor = Clock::now() - *m_connection.connectedAt;
    if (m_tasks.session) {
        if (const auto endpoint = m_tasks.session->endpoint()) {
            const QStringList parts = (endpoint->ip() + QLatin1Char(':') + QString::number(endpoint->port()))
                                          .split(QLatin1Char(':'), Qt::SkipEmptyParts);
            if (!parts.isEmpty())
                ending.hubIP = parts.first();
        }
    }
    if (onSessionEnded)
        onSessionEnded(this, ending);
}

void HubBrowserStore::explainEnding(const QString &message, const QUuid &forConnection)
{
    // An explanation that arrives after a new connect() carries an old id and is dropped, as is
    // one for a session still held.
    if (forConnection == m_connection.id && !m_hasSession)
        setError(message);
}

void HubBrowserStore::noteRetry(std::optional<QDateTime> at, const QUuid &forConnection)
{
    // An empty time removes the note. The same time given twice causes no redraw.
    if (forConnection != m_connection.id || m_hasSession || m_connection.retryAt == at)
        return;
    announce();
    m_connection.retryAt = std::move(at);
}

QDebug operator<<(QDebug debug, const HubSessionEnding &ending)
{
    // The password stays out of every log line.
    QDebugStateSaver saver(debug);
    // The password appears only as present or absent, and the failure as its enum number. The
    // saver above restores the stream's spacing for whatever the caller writes next.
    debug.nospace() << "HubSessionEnding(" << ending.configuration.address().canonicalURL() << ", nick "
                    << ending.configuration.nickname() << ", password "
                    << (ending.configuration.password().isEmpty() ? "none" : "<hidden>") << ", failure "
                    << int(ending.failure) << ", " << ending.message << ')';
    return debug;
}
