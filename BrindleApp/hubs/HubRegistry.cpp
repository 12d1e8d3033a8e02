/*
 * Opens hub sessions, each in its own HubBrowserStore, and keeps them within the connection limit.
 * connect checks an address, wipes the state of earlier failures and calls open, which picks an
 * idle store or makes one and starts the session. forward wires each store made, so the end of a
 * session comes back to sessionEnded, which records the problem and then follows a redirect or
 * hands over to scheduleRetry. Hubs are keyed by canonical address throughout, and retry plans can
 * hold slots just as sessions do. shutdown stops the automatic work before it ends the sessions.
 */
#include "BrindleApp/hubs/HubRegistry.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HubEndpointResolver.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QTimer>

#include <algorithm>

namespace {


QSet<QString> setOf(const QStringList &list) { return QSet<QString>(list.begin(), list.end()); }

// A fixed order, so the stored list does not change with the hash order of the set.
QStringList sorted(const QSet<QString> &set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

// Empty for a store without an active address, so it matches no real key.
QString keyOf(const HubBrowserStore *store)
{
    return store->activeAddress() ? store->activeAddress()->canonicalURL() : QString();
}

} // namespace

ReconnectPolicy::Duration ReconnectPolicy::delay(qint64 failures) const
{
    // The first failure waits firstDelay and each further one doubles it. With 5 s first and 60 s
    // longest, failures 1 to 5 give 5, 10, 20, 40 and 60 s, the last cut down from 80. Zero
    // failures count like one.
    const qint64 k = std::clamp<qint64>(failures - 1, 0, 16);
    // Never below firstDelay, even if longestDelay is set smaller.
    const auto cap = std::max(firstDelay, longestDelay);
    // 2^16 times any sane first delay fits easily; the cap bounds it anyway.
    const Duration d = firstDelay * (qint64(1) << k);
    return std::min<Duration>(d, cap);
}

HubRegistry::HubRegistry(UserDefaults &defaults, PeerInbox &peerInbox, Options options, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_peerInbox(peerInbox), m_policy(options.reconnectPolicy)
{
    // Neutral defaults, so these callbacks can be called before an owner replaces them.
    prepareAutoConnect = []() -> QCoro::Task<> { co_return; };
    publicDiscoveryHubs = [] { return std::vector<HubFavorite>(); };
    queuedHubWeights = [] { return QHash<QString, qint64>(); };
    canRotateIdleHub = [](const QString &) { return false; };
    shareSettled = [] { return true; };
    holdsAutoConnect = [] { return std::optional<QString>(); };
    m_lastReserveRotation = QDateTime::currentDateTimeUtc();

    if (const auto visits = m_defaults.dictionary(HubRegistryKeys::reserveVisits)) {
        // Taken whole or not at all: one entry of another type and none of the stored visits are
        // used.
        bool allNumbers = true;
        QHash<QString, double> read;
        for (auto it = visits->begin(); it != visits->end(); ++it) {
            const auto type = it.value().typeId();
            if (type != QMetaType::Double && type != QMetaType::LongLong && type != QMetaType::Int) {
                allNumbers = false;
                break;
            }
            read.insert(it.key(), it.value().toDouble());
        }
        if (allNumbers)
            m_reserveVisits = read;
    }

    // A stored limit is held to the same range the setter allows, so a damaged or hand-edited
    // setting cannot open more hubs than the settings pane ever could.
    const qint64 limit = options.maximumConnectedHubs
                             ? *options.maximumConnectedHubs
                             : m_defaults.integer(HubRegistryKeys::maximumConnections).value_or(defaultConnectionLimit);
    m_maximumConnectedHubs = int(std::clamp<qint64>(limit, 1, largestConnectionLimit));

    m_makeTLSIdentity = options.makeTLSIdentity;
    if (!m_makeTLSIdentity)
        m_makeTLSIdentity = [] { return PeerTLSIdentity::make(); };
    m_makeSession = options.makeSession;
    if (!m_makeSession)
        m_makeSession = [] { return HubSessionAdapter::make(); };
    m_resolveHost = options.resolveHost;
    if (!m_resolveHost) {
        // The address is taken by value because the coroutine goes on after a suspension, when the
        // caller's own object may be gone. A failed lookup becomes nullopt and its error text is
        // dropped.
        m_resolveHost = [](HubAddress address) -> QCoro::Task<std::optional<QString>> {
            const auto outcome = co_await HubEndpointResolver::resolve(address);
            if (!outcome.ok())
                co_return std::nullopt;
            co_return outcome->ip();
        };
    }

    m_requireTLS = m_defaults.boolValue(HubRegistryKeys::requireTLS).value_or(false);
    m_autoConnectEnabled = m_defaults.boolValue(HubRegistryKeys::autoConnect).value_or(false);
    if (const auto launch = m_defaults.stringList(HubRegistryKeys::launchHubs))
        m_launchHubAddresses = setOf(*launch);

    // Both must exist before makeStore below, which hands their raw pointers to the store.
    m_favorites = std::make_unique<FavoriteHubStore>(m_defaults);
    m_pins = std::make_unique<HubPinStore>(m_defaults);

    // There is an active store from the start; open uses m_active without a null check.
    m_active = makeStore();

    if (const auto disabled = m_defaults.stringList(HubRegistryKeys::disabled))
        m_disabledAddresses = setOf(*disabled);
    const qint64 port = m_defaults.integer(HubRegistryKeys::activePort).value_or(defaultActivePort);
    // An out-of-range port is replaced by the default, not moved to the nearest bound: a stored 80
    // gives defaultActivePort, not 1024.
    m_activePort = (port >= 1024 && port <= 65535) ? int(port) : defaultActivePort;
    m_activeAtLaunch = m_defaults.boolValue(HubRegistryKeys::activeAtLaunch).value_or(false);

    m_peerInbox.requireTLS = m_requireTLS;
    QObject::connect(m_favorites.get(), &FavoriteHubStore::aboutToChange, this, [this] { announce(); });
    QObject::connect(&m_listener, &ActiveModeListener::stateChanged, this, [this] { listenerChanged(); });
}

HubRegistry::~HubRegistry()
{
    for (const auto &task : {m_autoConnectTask, m_retryPump, m_pendingHubCount, m_refreshPending})
        if (task)
            task->cancel();
    for (const auto &task : std::as_const(m_reopening))
        task->cancel();
    // The stores go first, while everything their callbacks might reach still exists.
    for (const auto &store : m_owned) {
        // Destroying a store can end its session, and these callbacks would then run into a
        // registry that is half torn down.
        store->onSessionEnded = {};
        store->users().onChange = {};
        store->awaitTLS = {};
        QObject::disconnect(store.get(), nullptr, this, nullptr);
    }
    // The raw pointers go before the objects they point to.
    m_storeList.clear();
    m_owned.clear();
}

// m_owned keeps the store alive while m_storeList holds the plain pointer in order of creation, so
// the two lists must change together.
HubBrowserStore *HubRegistry::makeStore()
{
    m_owned.push_back(std::make_unique<HubBrowserStore>(m_defaults, m_favorites.get(), m_pins.get(), m_makeSession));
    HubBrowserStore *store = m_owned.back().get();
    m_storeList.push_back(store);
    forward(store);
    return store;
}

// --- wiring ---

void HubRegistry::forward(HubBrowserStore *store)
{
    store->users().onChange = watchPeople();
    store->onChatLines = m_onChatLines;
    store->chatFilter = m_chatFilter;
    // These callbacks hold a guarded pointer, so a call that comes after the registry is gone does
    // nothing.
    store->awaitTLS = [self = QPointer(this)]() -> QCoro::Task<> {
        if (self)
            co_await self->prepareTLS();
    };
    store->onSessionEnded = [self = QPointer(this)](HubBrowserStore *s, const HubSessionEnding &ending) {
        if (self)
            self->sessionEnded(s, ending);
    };
    // A new store has missed earlier reports, so it gets the current share, TLS state and upload
    // limit now.
    store->reportShare(m_shareAdvert);
    store->reportTLS(tlsState());
    store->reportUploadLimit(m_uploadLimit);
    QObject::connect(store, &HubBrowserStore::aboutToChange, this, [this] {
        refreshSoon();
        publishSoon();
    });
}

std::function<void(const QString &, const HubUserDirectory::Delta &)> HubRegistry::watchPeople()
{
    // m_onUserChange is read at the time of the call, so the callback set last is the one used.
    // The refresh happens with or without it.
    return [self = QPointer(this)](const QString &hub, const HubUserDirectory::Delta &delta) {
        if (!self)
            return;
        if (self->m_onUserChange)
            self->m_onUserChange(hub, delta);
        self->refreshSoon();
    };
}

void HubRegistry::setChatFilter(ChatFilterStore *filter)
{
    // Remembered as well as passed on, because forward gives it to stores made later.
    m_chatFilter = filter;
    for (HubBrowserStore *store : m_storeList)
        store->chatFilter = filter;
}

void HubRegistry::setOnChatLines(std::function<void(const QString &, const std::vector<HubChatMessage> &)> callback)
{
    m_onChatLines = std::move(callback);
    for (HubBrowserStore *store : m_storeList)
        store->onChatLines = m_onChatLines;
}

void HubRegistry::setOnUserChange(std::function<void(const QString &, const HubUserDirectory::Delta &)> callback)
{
    m_onUserChange = std::move(callback);
    for (HubBrowserStore *store : m_storeList)
        store->users().onChange = watchPeople();
}

void HubRegistry::sessionEnded(HubBrowserStore *store, const HubSessionEnding &ending)
{
    // Taken from the ended configuration, since the store may no longer name that hub.
    const QString key = ending.configuration.address().canonicalURL();
    QString text = ending.message;
    if (ending.failure == HubFailure::password)
        text += L10n::tr(ru("\nПроверьте регистрацию, ник и пароль этого хаба."));
    m_problems.insert(key, text);
    if (onProblem)
        onProblem(key, text);
    m_redirectedTo.remove(key);
    // Must come before the retry is planned: after a session that lasted long enough, the waiting
    // times start again from the shortest. A shorter session leaves the count as it is, so a hub
    // that keeps dropping the user is tried ever more rarely.
    if (ending.connectedFor && *ending.connectedFor >= m_policy.stableSession)
        forgetFailures(key);
    if (ending.failure == HubFailure::redirect)
        follow(ending, store);
    else
        scheduleRetry(ending, store);
    // Asked once the ended session's own handling is over, so the new one starts clean.
    if (ending.failure == HubFailure::password && store && store->sentSavedPassword(ending.connectionID))
        QTimer::singleShot(0, this, [this, store = QPointer(store), ending] {
            // By the time the timer fires the store may be gone or already have a session again;
            // in both cases no question is asked.
            if (store && !store->hasSession())
                askAfterRefusal(store, ending);
        });
    announce();
}

// Opens the hub again with an empty password after it refused the saved one. The owner is told of
// the refusal even if the hub is disabled, but a disabled hub is not reopened.
void HubRegistry::askAfterRefusal(HubBrowserStore *store, const HubSessionEnding &ending)
{
    const HubConnectionConfiguration &configuration = ending.configuration;
    const QString key = configuration.address().canonicalURL();
    if (savedPasswordRefused)
        savedPasswordRefused(key, configuration.nickname());
    if (m_disabledAddresses.contains(key))
        return;
    const auto opened = open(HubConnectionConfiguration(configuration.address(), configuration.nickname(), QString(),
                                                        configuration.encoding())
                                 .judgedAs(configuration),
                             false, Starter::automaticStart(store, false));
    if (!opened.ok())
        return;
    opened.value()->setPasswordNote(L10n::tr(ru("Хаб не принял сохранённый пароль: {0}", ending.message)));
    // The note on the store now tells what went wrong, so the problem sessionEnded recorded is
    // taken back. The fresh id below makes a second request for the same hub differ from the
    // first.
    m_problems.remove(key);
    // The window on screen shows the hub again, with its question.
    setRequested(HubRequest{key, QUuid::createUuid()});
}

// --- stores ---

void HubRegistry::setRequested(std::optional<HubRequest> request)
{
    m_requested = std::move(request);
    announce();
}

std::vector<HubBrowserStore *> HubRegistry::connectedStores() const
{
    std::vector<HubBrowserStore *> out;
    for (HubBrowserStore *store : m_storeList)
        if (store->hasSession())
            out.push_back(store);
    return out;
}

HubBrowserStore *HubRegistry::store(const QString &address)
{
    // The lookup is only a shortcut: a store can lose its session or move to another hub, so a
    // cached pointer is checked again before use and replaced after a full search.
    const auto holds = [&address](const HubBrowserStore *s) {
        return s && s->hasSession() && s->activeAddress() && s->activeAddress()->canonicalURL() == address;
    };
    if (const auto cached = m_addressLookup.value(address); holds(cached))
        return cached;
    for (HubBrowserStore *s : m_storeList) {
        if (holds(s)) {
            m_addressLookup.insert(address, s);
            return s;
        }
    }
    m_addressLookup.remove(address);
    return nullptr;
}

HubBrowserStore *HubRegistry::storeForConnection(const QUuid &connectionID)
{
    const auto holds = [](const HubBrowserStore *s, const QUuid &id) {
        return s && s->hasSession() && s->connectionID() == id;
    };
    if (const auto cached = m_connectionLookup.value(connectionID); holds(cached, connectionID))
        return cached;
    // A miss is the moment to drop all dead entries. IDs are new for every connection, so old ones
    // would otherwise pile up.
    m_connectionLookup.removeIf([&holds](const auto &entry) { return !holds(entry.value(), entry.key()); });
    for (HubBrowserStore *s : m_storeList) {
        if (holds(s, connectionID)) {
            m_connectionLookup.insert(connectionID, s);
            return s;
        }
    }
    m_connectionLookup.remove(connectionID);
    return nullptr;
}

HubBrowserStore *HubRegistry::storeFor(const QUuid &connectionID, const QString &address)
{
    // keyOf is empty for a store without an address, so an empty address could match the wrong
    // store.
    if (address.isEmpty())
        return nullptr;
    // Every connect makes a new connection ID, so a source remembered from an earlier connection
    // (a search result, a list tab opened before the reconnect) names its hub by address; the ID
    // only picks the store faster while that connection lasts.
    if (HubBrowserStore *s = storeForConnection(connectionID); s && keyOf(s) == address)
        return s;
    return store(address);
}

std::vector<HubBrowserStore *> HubRegistry::stores(const QString &nickname, const std::optional<QString> &hub) const
{
    std::vector<HubBrowserStore *> out;
    for (HubBrowserStore *s : connectedStores()) {
        // A session that is still logging in does not count here, unlike in connectedStores.
        if (!s->isConnected() || !s->users().directory().users.contains(nickname))
            continue;
        if (hub && keyOf(s) != *hub)
            continue;
        out.push_back(s);
    }
    // The active hub comes first and the others keep their order: A, B, C with C active gives C,
    // A, B.
    std::stable_partition(out.begin(), out.end(), [this](HubBrowserStore *s) { return s == m_active; });
    return out;
}

bool HubRegistry::canConnect(const QString &address)
{
    const auto parsed = HubAddress::validating(address);
    if (!parsed.ok())
        return false;
    const QString key = parsed->canonicalURL();
    if (m_disabledAddresses.contains(key))
        return false;
    // A hub that already has a session needs no new slot, so it passes even at the limit.
    if (store(key))
        return true;
    const auto connected = connectedStores();
    // Keeps a hub that has both a session and a plan from being counted twice.
    QSet<QString> open;
    for (HubBrowserStore *s : connected)
        if (s->activeAddress())
            open.insert(keyOf(s));
    // Slots held by others: sessions, retry plans without needsMark, and the reserved discovery
    // address. The hub's own plan is left out. With a limit of 3, two sessions and a plan for X, a
    // new hub Y finds 3 taken and is refused, while X finds 2 and may connect.
    qint64 taken = qint64(connected.size());
    for (const auto &[planKey, plan] : m_retryPlans)
        if (!plan.needsMark && planKey != key && !open.contains(planKey))
            ++taken;
    if (m_reservedDiscoveryAddress && *m_reservedDiscoveryAddress != key && !open.contains(*m_reservedDiscoveryAddress))
        ++taken;
    return taken < m_maximumConnectedHubs;
}

void HubRegistry::setConnectionLimit(int limit)
{
    // Clamped before it is stored. A lower limit closes no session here; it only holds back new
    // ones.
    m_maximumConnectedHubs = std::clamp(limit, 1, largestConnectionLimit);
    m_defaults.set(HubRegistryKeys::maximumConnections, qint64(m_maximumConnectedHubs));
    announce();
}

HubCounts HubRegistry::hubCounts(const HubBrowserStore *excluding) const
{
    HubCounts counts;
    for (const HubBrowserStore *s : m_storeList) {
        // The store about to connect is left out, as open passes it here while working out the
        // counts for that very connection.
        if (s == excluding || !s->isConnected())
            continue;
        const auto &snapshot = s->snapshot();
        // Operator status wins over registration, so a hub is counted once. Without a snapshot, or
        // with both flags unset, it counts as normal.
        if (snapshot && snapshot->op.value_or(false))
            ++counts.op;
        else if (snapshot && snapshot->registered.value_or(false))
            ++counts.registered;
        else
            ++counts.normal;
    }
    return counts;
}

void HubRegistry::select(HubBrowserStore *store)
{
    // Ignores a pointer that is not in the list, null included, so m_active stays one of the
    // registry's stores.
    if (std::find(m_storeList.begin(), m_storeList.end(), store) == m_storeList.end())
        return;
    m_active = store;
    announce();
}

// The address must be canonical, since it is compared with canonical keys elsewhere. Enabling only
// lifts the ban and does not connect.
void HubRegistry::setDisabled(const QString &address, bool disabled)
{
    if (disabled) {
        m_rotatedHubRevisits.remove(address);
        m_disabledAddresses.insert(address);
        m_heldRetries.remove(address);
        dropPlan(address);
        forgetFailures(address);
    } else {
        m_disabledAddresses.remove(address);
    }
    m_defaults.set(HubRegistryKeys::disabled, sorted(m_disabledAddresses));
    // Disconnected last, when the address is already marked and its plan is gone, so whatever runs
    // at the end of the session finds the hub disabled.
    if (disabled)
        if (HubBrowserStore *s = store(address))
            s->disconnect();
    announce();
}

void HubRegistry::forgetFailures(const QString &key)
{
    m_failedAttempts.remove(key);
    m_redirectChains.remove(key);
}

// A direct connect begins without waits, redirect history or an old problem text.
void HubRegistry::startAfresh(const QString &key)
{
    m_heldRetries.remove(key);
    dropPlan(key);
    forgetFailures(key);
    m_problems.remove(key);
    m_redirectedTo.remove(key);
}

int HubRegistry::occupiedSlots() const
{
    int taken = int(connectedStores().size());
    // Plans with needsMark set hold no slot, the same rule as in canConnect.
    for (const auto &entry : m_retryPlans)
        if (!entry.second.needsMark)
            ++taken;
    return taken;
}

int HubRegistry::logins() const
{
    int n = 0;
    // A session without a snapshot has not reported yet, so it counts as still logging in.
    for (const HubBrowserStore *s : m_storeList)
        if (s->hasSession() && (!s->snapshot() || s->snapshot()->phase == HubSnapshot::Phase::connecting))
            ++n;
    return n;
}

// --- opening ---

Result<HubBrowserStore *, HubError> HubRegistry::open(HubConnectionConfiguration configuration, bool remember,
                                                      const Starter &starter)
{
    using R = Result<HubBrowserStore *, HubError>;
    const HubAddress &address = configuration.address();
    const QString key = address.canonicalURL();
    // The remembered password is read from the keyring only when the hub asks for one.
    const bool usesSaved = configuration.password().isEmpty() && starter.fillsPassword && remembersPassword &&
                           readSavedPassword && remembersPassword(key, configuration.nickname());
    const QString limit = QString::number(m_maximumConnectedHubs);
    if (m_disabledAddresses.contains(key))
        return R::failure(HubError::rejected(L10n::tr(ru("Хаб отключён. Включите его в списке хабов."))));
    if (!canConnect(key))
        return R::failure(HubError::rejected(L10n::tr(ru("Лимит подключений: {0}. Хаб остаётся в резерве.", limit))));

    // The choice goes from the store that holds this hub, to the idle store an automatic start
    // names, to the idle active store for a direct start, to what idleStore finds, and last to a
    // new one.
    HubBrowserStore *chosen = store(key);
    const bool alreadyOpen = chosen != nullptr;
    if (!chosen && starter.automatic && starter.reusing && !starter.reusing->hasSession() &&
        std::find(m_storeList.begin(), m_storeList.end(), starter.reusing.data()) != m_storeList.end())
        chosen = starter.reusing.data();
    if (!chosen && !starter.automatic && !m_active->hasSession())
        chosen = m_active;
    if (!chosen)
        chosen = idleStore(starter);
    if (!chosen) {
        if (qint64(connectedStores().size()) >= m_maximumConnectedHubs)
            return R::failure(HubError::rejected(
                L10n::tr(ru("Одновременно можно держать не больше {0} хабов. Отключите один из них.", limit))));
        chosen = makeStore();
    }

    m_attemptedHubAddresses.insert(key);
    m_hubOpenedAt.insert(key, QDateTime::currentDateTimeUtc());
    const auto favorite = m_favorites->hub(key);
    // A favourite that hides the share gets no advert. Set at each open, because a reused store
    // may carry the setting of its previous hub.
    chosen->reportShare(favorite && favorite->hidesShare ? std::nullopt : m_shareAdvert);
    qint64 searchInterval = 0;
    // Only 15 to 600 is passed on, multiplied by 1000: 120 becomes 120000. A favourite may store
    // less, such as 10, and then 0 is passed.
    if (favorite && favorite->searchInterval && *favorite->searchInterval >= 15 && *favorite->searchInterval <= 600)
        searchInterval = *favorite->searchInterval * 1000;

    // A hub that is up already stays as it is: connecting it again would only be refused as busy.
    const bool live = alreadyOpen && !chosen->canConnect();
    if (!live) {
        const auto started = chosen->connect(key, configuration.nickname(), configuration.password(),
                                             configuration.encoding(), remember, starter.automatic ? false : starter.asks,
                                             hubCounts(chosen), searchInterval, configuration);
        if (!started.ok()) {
            // Nothing was selected yet, so a failed start leaves the active store as it was.
            announce();
            return R::failure(started.error());
        }
        if (usesSaved)
            chosen->useSavedPassword([read = readSavedPassword, key, nickname = configuration.nickname()] {
                return read(key, nickname);
            });
    }
    // An automatic start never changes the store on screen. A direct one does if it asks to, or if
    // the active store has no session to show.
    if (!starter.automatic && (starter.selects || !m_active->hasSession() || m_active == chosen))
        m_active = chosen;
    announce();
    return chosen;
}

// A direct start takes the first store without a session. An automatic one also passes over the
// active store, so the screen is not taken over, and stores that a retry plan counts on.
HubBrowserStore *HubRegistry::idleStore(const Starter &starter) const
{
    if (!starter.automatic) {
        for (HubBrowserStore *s : m_storeList)
            if (!s->hasSession())
                return s;
        return nullptr;
    }
    QSet<const HubBrowserStore *> planned;
    for (const auto &entry : m_retryPlans)
        if (entry.second.store)
            planned.insert(entry.second.store.data());
    for (HubBrowserStore *s : m_storeList)
        if (!s->hasSession() && s != m_active && !planned.contains(s))
            return s;
    return nullptr;
}

Result<HubBrowserStore *, HubError> HubRegistry::connect(const QString &address, const QString &nickname,
                                                         const QString &password, HubTextEncoding encoding,
                                                         bool remember, bool selects)
{
    using R = Result<HubBrowserStore *, HubError>;
    const auto parsed = HubAddress::validating(address);
    if (!parsed.ok())
        return R::failure(parsed.error());
    const QString key = parsed->canonicalURL();
    // Checked before startAfresh, so a refused call leaves plans and failure counts untouched.
    if (m_disabledAddresses.contains(key))
        return R::failure(HubError::rejected(L10n::tr(ru("Хаб отключён. Включите его в списке хабов."))));
    startAfresh(key);
    // ADC is defined as UTF-8, so the chosen encoding applies to other schemes alone.
    const HubTextEncoding sent = isADC(parsed->scheme()) ? HubTextEncoding::utf8 : encoding;
    return open(HubConnectionConfiguration(parsed.value(), nickname, password, sent), remember,
                Starter::direct(selects, true));
}

std::vector<HubRegistry::Failure> HubRegistry::connect(const std::vector<HubFavorite> &favorites, bool asks)
{
    std::vector<Failure> failures;
    // Taken once before the loop, so hubs opened on the way do not appear in it.
    const auto now = statuses();
    for (const HubFavorite &favorite : favorites) {
        // A hub with any status but retrying is skipped and not reported as a failure. A retrying
        // one is started at once instead of waiting for its turn.
        if (const auto it = now.find(favorite.address); it != now.end() && it.value() != Status::retrying)
            continue;
        const auto encoding = hubTextEncodingFromRawValue(favorite.encoding);
        if (!encoding) {
            failures.push_back({favorite, HubError(HubError::Kind::unsupportedEncoding).errorDescription()});
            continue;
        }
        const auto parsed = HubAddress::validating(favorite.address);
        if (!parsed.ok()) {
            failures.push_back({favorite, parsed.error().errorDescription()});
            continue;
        }
        const QString key = parsed->canonicalURL();
        if (m_disabledAddresses.contains(key)) {
            failures.push_back({favorite, L10n::tr(ru("Хаб отключён. Включите его в списке хабов."))});
            continue;
        }
        startAfresh(key);
        const HubTextEncoding sent = isADC(parsed->scheme()) ? HubTextEncoding::utf8 : *encoding;
        // Neither a password nor a wish to be selected goes along: a saved password may be used by
        // open, and the active store stays unless it has no session. One failure does not stop the
        // rest of the list.
        const auto opened = open(HubConnectionConfiguration(parsed.value(), favorite.nickname, QString(), sent), false,
                                 Starter::direct(false, asks));
        if (!opened.ok())
            failures.push_back({favorite, opened.error().errorDescription()});
    }
    return failures;
}

// --- quitting ---

QCoro::Task<> HubRegistry::shutdown(std::chrono::milliseconds deadline)
{
    // The registry can be destroyed while this coroutine is suspended, so it is checked again
    // after the wait.
    QPointer<HubRegistry> self(this);
    // Everything that could open a hub by itself stops first; otherwise a new session might start
    // while the others are being closed.
    stopAutoConnect();
    m_reserveEnabled = false;
    cancelRetries();
    if (m_retryPump)
        m_retryPump->cancel();
    for (const auto &task : std::as_const(m_reopening))
        task->cancel();
    m_reopening.clear();
    co_await stopActiveMode();
    if (!self)
        co_return;
    // A session that ends while quitting is not a reason to reconnect it.
    for (HubBrowserStore *store : m_storeList)
        store->onSessionEnded = {};
    co_await HubBrowserStore::prepareAllForTermination(deadline);
}
