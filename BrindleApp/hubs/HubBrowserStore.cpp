// Set-up, the derived state, connecting, and the hub directory operations of the hub store.
#include "BrindleApp/hubs/HubBrowserStore.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/TrimBlanks.h"
#include "BrindleApp/hubs/StoreOwners.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QDebug>

HubBrowserStore::HubBrowserStore(UserDefaults &defaults, FavoriteHubStore *favorites, HubPinStore *pins,
                                 SessionMaker makeSession, QObject *parent)
    : QObject(parent), m_drafts(new HubChatDrafts(this)), m_recentRepository(defaults),
      m_makeSession(std::move(makeSession))
{
    if (!favorites) {
        m_ownFavorites = std::make_unique<FavoriteHubStore>(defaults);
        favorites = m_ownFavorites.get();
    }
    m_favoriteHubs = favorites;
    if (!pins) {
        m_ownPins = std::make_unique<HubPinStore>(defaults);
        pins = m_ownPins.get();
    }
    m_pins = pins;
    m_preferencesError = m_favoriteHubs->error();
    // Views of a hub show whether it is a favourite, so they redraw with the favourites.
    QObject::connect(m_favoriteHubs, &FavoriteHubStore::aboutToChange, this, &HubBrowserStore::aboutToChange);
    QObject::connect(m_drafts, &HubChatDrafts::aboutToChange, this, &HubBrowserStore::aboutToChange);
    const auto loaded = m_recentRepository.load();
    if (loaded.ok()) {
        m_recentAddresses = loaded.value();
    } else {
        m_recentAddressesError = loaded.error();
        m_canWriteRecentAddresses = false;
    }
    StoreOwners::add(m_identity, this);
}

HubBrowserStore::~HubBrowserStore()
{
    // Whatever still runs finds the store gone; a session left here is stopped by its own owner
    // list (HubSession::sessions) when the application quits.
    if (m_polling)
        m_polling->cancel();
    if (m_operation)
        m_operation->cancel();
    if (m_peerCancellation)
        m_peerCancellation->cancel();
    if (m_session)
        m_session->setOnFailure({});
}

// ---- observable fields ----

void HubBrowserStore::setBusy(bool busy)
{
    if (m_isBusy == busy)
        return;
    announce();
    m_isBusy = busy;
}

void HubBrowserStore::setHasSession(bool value)
{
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
    if (m_chatError == text)
        return;
    announce();
    m_chatError = std::move(text);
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
    if (m_queuedSearchCount == int(m_searchQueue.size()))
        return;
    announce();
    m_queuedSearchCount = int(m_searchQueue.size());
}

void HubBrowserStore::emptySearchQueue()
{
    m_searchQueue.clear();
    setQueuedSearchCount();
}

// ---- derived state ----

HubBrowserStore::Split HubBrowserStore::split(const QString &text)
{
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
    if (m_snapshot && !m_snapshot->hubName.isEmpty())
        return split(m_snapshot->hubName).name;
    if (m_activeAddress)
        return m_activeAddress->host();
    return L10n::tr(ru("Хабы"));
}

QString HubBrowserStore::status() const
{
    if (m_error)
        return *m_error;
    if (m_hasSession) {
        if (m_snapshot && !m_snapshot->message.isEmpty())
            return m_snapshot->displayMessage();
        return m_isBusy ? L10n::tr(ru("Подключение…")) : L10n::tr(ru("Ожидание ответа хаба…"));
    }
    if (m_snapshot && !m_snapshot->message.isEmpty() &&
        (m_snapshot->phase == HubSnapshot::Phase::disconnected || m_snapshot->phase == HubSnapshot::Phase::error))
        return m_snapshot->displayMessage();
    return m_activeAddress ? L10n::tr(ru("Отключён")) : L10n::tr(ru("Нет подключения"));
}

bool HubBrowserStore::isConnected() const
{
    return !m_closing && !m_disconnecting && m_hasSession && m_session && m_session->isRunning() && m_snapshot &&
           m_snapshot->phase == HubSnapshot::Phase::connected;
}

bool HubBrowserStore::canConnect() const
{
    if (m_closing || m_isBusy || m_peerCancellation)
        return false;
    if (!m_hasSession)
        return true;
    return m_snapshot &&
           (m_snapshot->phase == HubSnapshot::Phase::disconnected || m_snapshot->phase == HubSnapshot::Phase::error);
}

bool HubBrowserStore::canSearch() const
{
    if (m_closing || !isConnected() || m_isBusy || m_peerCancellation)
        return false;
    if (m_snapshot->search &&
        (m_snapshot->search->phase == HubSearchSnapshot::Phase::searching || m_snapshot->search->remainingCooldownMs != 0))
        return false;
    return m_snapshot->mode != HubConnectivityMode::pending;
}

bool HubBrowserStore::needsPassword() const
{
    return m_hasSession && m_snapshot && m_snapshot->phase == HubSnapshot::Phase::passwordRequired;
}

bool HubBrowserStore::canRequestPeer() const
{
    if (m_closing || !isConnected() || m_isBusy || m_peerCancellation)
        return false;
    if (m_snapshot->peerRequest && (m_snapshot->peerRequest->isPending() || m_snapshot->peerRequest->remainingMs != 0))
        return false;
    return m_snapshot->mode != HubConnectivityMode::pending;
}

HubTextEncoding HubBrowserStore::peerEncoding(const QString &nickname) const
{
    if (m_activeEncoding != HubTextEncoding::utf8)
        return m_activeEncoding;
    const auto user = m_users.directory().users.constFind(nickname);
    if (user != m_users.directory().users.constEnd())
        return user->isLegacyName ? HubTextEncoding::windows1251 : HubTextEncoding::utf8;
    return m_legacyNicks.contains(nickname) ? HubTextEncoding::windows1251 : HubTextEncoding::utf8;
}

std::optional<HubFavorite> HubBrowserStore::favoriteForCurrentConnection() const
{
    if (!m_activeAddress)
        return std::nullopt;
    return HubFavorite{m_activeAddress->canonicalURL(),
                       m_activeNickname,
                       rawValue(m_activeEncoding),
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
                                                bool asks, HubCounts hubCounts, qint64 searchInterval)
{
    using R = Result<Unit, HubError>;
    if (!canConnect())
        return R::failure(HubError::Kind::busy);
    const auto parsed = HubAddress::validating(address);
    if (!parsed.ok())
        return R::failure(parsed.error());
    const HubTextEncoding sent = isADC(parsed->scheme()) ? HubTextEncoding::utf8 : encoding;
    const auto configuration = HubConnectionConfiguration(parsed.value(), nickname, password, sent).validated();
    if (!configuration.ok())
        return R::failure(configuration.error());
    if (remember) {
        const auto remembered = rememberFavorite(parsed->canonicalURL(), nickname, encoding);
        if (!remembered.ok())
            m_preferencesError = remembered.error();
    }
    endRun(L10n::tr(ru("Подключение изменено.")));
    m_peerCancellation.reset();
    m_pendingStatus.reset();
    SessionRef previous = std::move(m_session);
    if (previous)
        previous->setOnFailure({});
    m_session = m_makeSession();
    m_disconnecting = false;
    announce();
    m_epoch = QUuid::createUuid();
    m_connectionID = QUuid::createUuid();
    m_drafts->clear();
    m_submittedPeerIntent.reset();
    m_activeAddress = parsed.value();
    m_activeNickname = nickname;
    m_activeEncoding = encoding;
    m_activeConfiguration = configuration.value();
    m_users.begin(m_connectionID, parsed->canonicalURL());
    m_legacyNicks.clear();
    m_connectedAt.reset();
    m_endingReported = false;
    m_retryAt.reset();
    m_notice.reset();
    m_tls.reset();
    m_certificateQuestion.reset();
    m_asksAboutCertificate = asks;
    m_userCommands.clear();
    m_seenCommandRevision = -1;
    m_protocolTrace = HubProtocolTrace();
    m_protocolArmed = false;
    const std::optional<HubSnapshot> old = std::exchange(m_snapshot, std::nullopt);
    if (HubSnapshot::differsOnScreen(old, std::nullopt))
        announce();
    setError(std::nullopt);
    setBusy(true);
    setHasSession(true);
    // Reconnecting to the same hub keeps the conversations; another hub starts an empty log.
    if (m_chatHub == parsed->canonicalURL())
        m_chat.continues = true;
    else
        m_chat = HubChatLog();
    announce();
    m_chatHub = parsed->canonicalURL();
    setChatError(std::nullopt);
    m_reportedHubCounts = {hubCounts, std::nullopt};
    m_reportedShare = {m_shareAdvert, std::nullopt};

    const QPointer<HubBrowserStore> self(this);
    const std::weak_ptr<HubSessionPort> weakSession = m_session;
    const QUuid epoch = m_epoch;
    m_session->setOnFailure([self, weakSession, epoch](const QString &text) {
        const SessionRef session = weakSession.lock();
        if (self && session)
            self->sessionFailed(session, epoch, text);
    });
    m_operation = std::make_shared<StoreTask>();
    connectTask(self, std::move(previous), epoch, m_session, configuration.value(), m_shareAdvert, m_tagPace,
                hubCounts, searchInterval, m_operation);
    return Unit{};
}

QCoro::Task<> HubBrowserStore::connectTask(QPointer<HubBrowserStore> self, SessionRef previous, QUuid epoch,
                                           SessionRef session, HubConnectionConfiguration configuration,
                                           std::optional<HubShareAdvert> share, std::optional<HubTagPace> pace,
                                           HubCounts counts, qint64 searchInterval, StoreTaskRef task)
{
    StoreTaskFinisher finisher{task};
    if (previous) {
        auto stopping = previous->stop();
        co_await std::move(stopping);
    }
    if (!self || self->m_epoch != epoch || task->isCancelled()) {
        auto stopping = session->stop();
        co_await std::move(stopping);
        co_return;
    }
    if (self->awaitTLS) {
        auto prepared = self->awaitTLS();
        co_await std::move(prepared);
    }
    if (!self || self->m_epoch != epoch || task->isCancelled()) {
        auto stopping = session->stop();
        co_await std::move(stopping);
        co_return;
    }
    self->m_reportedTLS = {self->m_tlsState, std::nullopt};
    self->m_reportedListening = {self->m_listeningPort, std::nullopt};
    self->m_reportedUploadLimit = {self->m_uploadLimit, std::nullopt};
    HubSession::ConnectOptions options;
    options.share = share;
    options.tls = self->m_tlsState;
    options.listeningPort = self->m_listeningPort;
    options.uploadLimit = self->m_uploadLimit;
    options.security = self->m_pins->security(configuration.address());
    options.hubCounts = counts;
    options.searchInterval = searchInterval;
    options.tagPace = pace;
    auto connecting = session->connect(configuration, options);
    auto reply = co_await std::move(connecting);
    if (reply.ok()) {
        if (!self || self->m_epoch != epoch || task->isCancelled()) {
            auto stopping = session->stop();
            co_await std::move(stopping);
            co_return;
        }
        self->install(reply.value());
        self->setBusy(false);
        self->startPolling(session, epoch);
        co_return;
    }
    std::optional<HubTransportFailure> reason;
    if (const auto transport = session->transport())
        reason = transport->reason();
    auto stopping = session->stop();
    co_await std::move(stopping);
    if (!self || self->m_epoch != epoch)
        co_return;
    const QString message = reason ? L10n::tr(reason->message()) : reply.error().errorDescription();
    self->setError(message);
    self->setBusy(false);
    self->setHasSession(false);
    const auto kind = reply.error().kind();
    // A helper that could not run at all, or was stopped, is no ending of a hub connection.
    if (reason || (kind != HubError::Kind::unavailable && kind != HubError::Kind::stopped &&
                   kind != HubError::Kind::unsafeProfile))
        self->reportEnding(HubFailure::transport, std::nullopt, message);
}

void HubBrowserStore::endRun(const QString &message)
{
    m_searches.end(m_connectionID, message);
    emptySearchQueue();
    for (const StoreTaskRef &task : {m_polling, m_operation, m_peerCancellation}) {
        if (task)
            task->cancel();
    }
}

void HubBrowserStore::sessionFailed(const SessionRef &session, const QUuid &epoch, const QString &text)
{
    if (session != m_session || epoch != m_epoch)
        return;
    setError(text);
    m_searches.end(m_connectionID, text);
    emptySearchQueue();
    setHasSession(false);
    setBusy(false);
    if (m_polling)
        m_polling->cancel();
    reportEnding(HubFailure::helper, std::nullopt, text);
}

void HubBrowserStore::recordConnectedAddress()
{
    if (m_closing || m_disconnecting || !m_hasSession || !m_snapshot || m_snapshot->phase != HubSnapshot::Phase::connected)
        return;
    if (m_recordedRecentConnectionID == m_connectionID || !m_activeAddress)
        return;
    m_recordedRecentConnectionID = m_connectionID;
    if (!m_canWriteRecentAddresses)
        return;
    const auto recorded = m_recentRepository.recording(m_activeAddress->canonicalURL(), m_recentAddresses);
    announce();
    if (recorded.ok()) {
        m_recentAddresses = recorded.value();
        m_recentAddressesError.reset();
    } else {
        m_recentAddressesError = recorded.error();
    }
}

Result<Unit, QString> HubBrowserStore::clearRecentAddresses()
{
    if (!m_canWriteRecentAddresses)
        return Result<Unit, QString>::failure(
            HubRecentAddressesRepository::message(HubRecentAddressesRepository::Failure::invalidData));
    const auto stored = m_recentRepository.storeEmpty();
    announce();
    if (!stored.ok()) {
        m_recentAddressesError = stored.error();
        return stored;
    }
    m_recentAddresses.clear();
    m_recentAddressesError.reset();
    return Unit{};
}

Result<HubFavorite, QString> HubBrowserStore::rememberFavorite(const QString &address, const QString &nickname,
                                                               HubTextEncoding encoding)
{
    auto remembered = m_favoriteHubs->remember(address, nickname, rawValue(encoding));
    announce();
    if (remembered.ok())
        m_preferencesError.reset();
    else
        m_preferencesError = remembered.error();
    return remembered;
}

Result<Unit, QString> HubBrowserStore::removeFavorite(const QString &address)
{
    const auto parsed = HubAddress::validating(address);
    if (!parsed.ok())
        return Result<Unit, QString>::failure(parsed.error().errorDescription());
    const auto removed = m_favoriteHubs->remove({parsed->canonicalURL()});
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
    if (connectionID != m_connectionID)
        return R::failure(HubError::Kind::stopped);
    if (m_closing || !needsPassword() || m_isBusy || m_peerCancellation || !m_session)
        return R::failure(HubError::Kind::busy);
    if (const auto checked = HubConnectionConfiguration::validatePassword(password); !checked.ok())
        return checked;
    if (const auto writable = HubTextEncodings::validate(m_activeEncoding, password); !writable.ok())
        return writable;
    if (m_activeConfiguration) {
        const HubAddress address = m_activeConfiguration->address();
        const HubTextEncoding encoding =
            isADC(address.scheme()) ? HubTextEncoding::utf8 : m_activeConfiguration->encoding();
        m_activeConfiguration = HubConnectionConfiguration(address, m_activeConfiguration->nickname(), password, encoding);
    }
    perform(m_session, {}, {}, [password](HubSessionPort &s) { return s.submitPassword(password); });
    return Unit{};
}

void HubBrowserStore::askAboutCertificate(const HubTransportFailure &failure, const HubAddress &address)
{
    if (!m_asksAboutCertificate || address.keyprint())
        return;
    std::optional<HubCertificateQuestion> question;
    switch (failure.kind()) {
    case HubTransportFailure::Kind::handshake:
    case HubTransportFailure::Kind::noTLS:
        return;
    case HubTransportFailure::Kind::untrusted:
        question = HubCertificateQuestion{QUuid::createUuid(), address, *failure.certificate(), std::nullopt,
                                          failure.wrongName()};
        break;
    case HubTransportFailure::Kind::keyprintMismatch:
        if (!failure.origin() || !failure.origin()->isConfirmed())
            return;
        question = HubCertificateQuestion{QUuid::createUuid(), address, *failure.certificate(), failure.expected(), false};
        break;
    }
    announce();
    m_certificateQuestion = question;
}

Result<std::optional<HubConnectionConfiguration>, QString> HubBrowserStore::trustCertificate()
{
    using R = Result<std::optional<HubConnectionConfiguration>, QString>;
    if (!m_certificateQuestion || !m_activeConfiguration)
        return std::optional<HubConnectionConfiguration>();
    if (!(m_activeConfiguration->address() == m_certificateQuestion->address))
        return std::optional<HubConnectionConfiguration>();
    const auto trusted = m_pins->trust(m_certificateQuestion->certificate.keyprint(), m_certificateQuestion->address,
                                       QDateTime::currentDateTimeUtc());
    if (!trusted.ok())
        return R::failure(L10n::tr(HubPinStore::message(trusted.error())));
    announce();
    m_certificateQuestion.reset();
    return m_activeConfiguration;
}

void HubBrowserStore::dismissCertificateQuestion()
{
    if (!m_certificateQuestion)
        return;
    announce();
    m_certificateQuestion.reset();
}

// ---- session ending ----

void HubBrowserStore::reportEnding(HubFailure failure, std::optional<QString> redirect, QString message)
{
    if (m_closing || m_disconnecting || m_endingReported || !m_activeConfiguration)
        return;
    if (m_session) {
        if (const auto transport = m_session->transport()) {
            // A recorded TLS failure says more than what the caller saw (a closed connection).
            if (const auto reason = transport->reason()) {
                failure = reason->failure();
                message = L10n::tr(reason->message());
                setError(message);
                askAboutCertificate(*reason, m_activeConfiguration->address());
            }
        }
    }
    m_endingReported = true;
    HubSessionEnding ending{*m_activeConfiguration, m_connectionID, failure, std::move(redirect),
                            std::nullopt,           std::nullopt,   message};
    if (m_connectedAt)
        ending.connectedFor = Clock::now() - *m_connectedAt;
    if (m_session) {
        if (const auto endpoint = m_session->endpoint()) {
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
    if (forConnection == m_connectionID && !m_hasSession)
        setError(message);
}

void HubBrowserStore::noteRetry(std::optional<QDateTime> at, const QUuid &forConnection)
{
    if (forConnection != m_connectionID || m_hasSession || m_retryAt == at)
        return;
    announce();
    m_retryAt = std::move(at);
}

QDebug operator<<(QDebug debug, const HubSessionEnding &ending)
{
    // The password stays out of every log line.
    QDebugStateSaver saver(debug);
    debug.nospace() << "HubSessionEnding(" << ending.configuration.address().canonicalURL() << ", nick "
                    << ending.configuration.nickname() << ", password "
                    << (ending.configuration.password().isEmpty() ? "none" : "<hidden>") << ", failure "
                    << int(ending.failure) << ", " << ending.message << ')';
    return debug;
}
