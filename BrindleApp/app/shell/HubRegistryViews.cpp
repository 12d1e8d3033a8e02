/*
 * Passes the calls of the shell, the workspace, the download queue, the settings window and the
 * import on to one HubRegistry, and turns its types into the ones each caller declares. The shell,
 * workspace and queue views test a weak pointer before they use the registry and fall back to an
 * empty, zero or "stopped" answer. The settings and import views go through a plain reference
 * instead. Nothing is cached, so an answer describes the registry at the moment of the call.
 * HistoryUploads stands apart: it carries finished uploads to the transfer history.
 */
#include "BrindleApp/app/shell/HubRegistryViews.h"

#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/search/center/SearchCenter.h"

#include <QUuid>

namespace {
// Copies the pointers, not the stores: the list stays as it was when the registry's own vector
// changes later, but it does not keep a store alive.
QList<HubBrowserStore *> listOf(const std::vector<HubBrowserStore *> &stores)
{
    return QList<HubBrowserStore *>(stores.begin(), stores.end());
}

// The registry's active-mode and TLS steps, awaited only while the registry lives.
QCoro::Task<> run(QPointer<HubRegistry> registry, QCoro::Task<> (HubRegistry::*step)())
{
    // A registry that is already gone gives a finished task, so callers can await the result
    // without a test of their own. `step` is a pointer to a member function, which needs the raw
    // pointer from data() because QPointer has no `->*`.
    if (!registry)
        co_return;
    // Awaited through a named task: g++ 12 mishandles temporaries inside a co_await expression.
    QCoro::Task<> running = (registry.data()->*step)();
    co_await std::move(running);
}
}

// --- the shell's hooks

RegistryShellView::RegistryShellView(HubRegistry *registry) : m_registry(registry) {}

// Gives nothing both when the registry is gone and when it has no store for the address; the shell
// sees one and the same "unknown hub".
std::optional<ShellHubRegistry::HubFacts> RegistryShellView::hub(const QString &address) const
{
    HubBrowserStore *store = m_registry ? m_registry->store(address) : nullptr;
    if (!store)
        return std::nullopt;
    return HubFacts{store->title(), store->activeNickname()};
}

std::optional<HubFavorite> RegistryShellView::favorite(const QString &address) const
{
    return m_registry ? m_registry->favorites().hub(address) : std::nullopt;
}

std::vector<HubFavorite> RegistryShellView::favoriteHubs() const
{
    return m_registry ? m_registry->favorites().hubs() : std::vector<HubFavorite>();
}

QString RegistryShellView::defaultNickname() const
{
    return m_registry ? m_registry->favorites().defaultNickname() : QString();
}

int RegistryShellView::uploadLimit() const
{
    // Zero is also the answer once the registry is gone.
    return m_registry ? int(m_registry->uploadLimit()) : 0;
}

// Setting and publishing are separate calls of this view: this one hands over the number, and
// publishUploadLimit() is passed on by itself.
void RegistryShellView::setUploadLimit(int limit)
{
    if (m_registry)
        m_registry->setUploadLimit(limit);
}

void RegistryShellView::publishUploadLimit()
{
    if (m_registry)
        m_registry->publishUploadLimit();
}

// --- the workspace and hub window

RegistryWorkspaceView::RegistryWorkspaceView(HubRegistry *registry, SearchCenter *searches)
    : m_registry(registry), m_searches(searches)
{
}

// Independent of the registry: it turns null when the search centre is destroyed, even if the
// registry still lives.
SearchCenter *RegistryWorkspaceView::searches() const
{
    return m_searches;
}

QList<HubBrowserStore *> RegistryWorkspaceView::stores() const
{
    return m_registry ? listOf(m_registry->stores()) : QList<HubBrowserStore *>();
}

// Passes the registry's list on unfiltered, so it can hold a hub that is still logging in.
// RegistryQueueHubs::connectedHubs() and RegistrySettingsView::connectedHubs() ask each store
// isConnected() on top of this.
QList<HubBrowserStore *> RegistryWorkspaceView::connectedStores() const
{
    return m_registry ? listOf(m_registry->connectedStores()) : QList<HubBrowserStore *>();
}

HubBrowserStore *RegistryWorkspaceView::store(const QString &address) const
{
    return m_registry ? m_registry->store(address) : nullptr;
}

QList<HubBrowserStore *> RegistryWorkspaceView::stores(const QString &nick, const std::optional<QString> &hub) const
{
    return m_registry ? listOf(m_registry->stores(nick, hub)) : QList<HubBrowserStore *>();
}

QSet<QString> RegistryWorkspaceView::disabledAddresses() const
{
    return m_registry ? m_registry->disabledAddresses() : QSet<QString>();
}

void RegistryWorkspaceView::forgetAttempts(const QString &)
{
    // The registry forgets a hub's retry plan, failed attempts and redirect chain itself
    // whenever the user opens it (`open` below), so nothing is left to do ahead of that.
}

Result<Unit, HubError> RegistryWorkspaceView::open(const HubConnectionConfiguration &configuration)
{
    if (!m_registry)
        return Result<Unit, HubError>::failure(HubError(HubError::Kind::stopped));
    // The address goes in its canonical form, the same form connectedHubs() below reports.
    auto opened = m_registry->connect(configuration.address().canonicalURL(), configuration.nickname(),
                                      configuration.password(), configuration.encoding(), false, true);
    // Only the error is passed on. What connect() returns on success is dropped for Unit, and the
    // caller can look the store up with store().
    if (!opened.ok())
        return Result<Unit, HubError>::failure(opened.error());
    return Unit{};
}

void RegistryWorkspaceView::request(const QString &address)
{
    // The fresh UUID makes two requests for the same address different values, so asking for a hub
    // a second time can be told from the first request.
    if (m_registry)
        m_registry->setRequested(HubRegistry::HubRequest{address, QUuid::createUuid()});
}

void RegistryWorkspaceView::disconnect(HubBrowserStore *store)
{
    if (m_registry)
        m_registry->disconnect(store);
}

// The workspace gets the error as text here, not as a HubError like open() gives. A registry that
// is gone produces the text of the same `stopped` error, so both methods report that case alike.
Result<Unit, QString> RegistryWorkspaceView::reconnect(HubBrowserStore *store)
{
    if (!m_registry)
        return Result<Unit, QString>::failure(HubError(HubError::Kind::stopped).errorDescription());
    auto done = m_registry->reconnect(store);
    if (!done.ok())
        return Result<Unit, QString>::failure(done.error().errorDescription());
    return Unit{};
}

void RegistryWorkspaceView::reconnectWaiting()
{
    if (m_registry)
        m_registry->reconnectWaiting();
}

void RegistryWorkspaceView::startAutoConnect(bool atLaunch)
{
    if (m_registry)
        m_registry->startAutoConnect(atLaunch);
}

bool RegistryWorkspaceView::autoConnectRunning() const
{
    return m_registry && m_registry->autoConnectRunning();
}

// Counts the entries of the registry's retry plan, the same collection isRetrying() below looks an
// address up in.
int RegistryWorkspaceView::waitingCount() const
{
    return m_registry ? int(m_registry->retries().size()) : 0;
}

int RegistryWorkspaceView::markedCount() const
{
    return m_registry ? int(m_registry->favorites().autoConnectHubs().size()) : 0;
}

void RegistryWorkspaceView::reportProblem(const QString &address, const QString &text)
{
    // onProblem is a hook that may not be set, and calling an empty std::function throws
    // std::bad_function_call, so it is tested together with the registry.
    if (m_registry && m_registry->onProblem)
        m_registry->onProblem(address, text);
}

// --- the download queue

RegistryQueueHubs::RegistryQueueHubs(HubRegistry *registry) : m_registry(registry) {}

// The one lookup the queue's questions about a single store go through. Null means either no
// registry or no store for this address, so the methods below need one test for both.
HubBrowserStore *RegistryQueueHubs::find(const QString &hub) const
{
    return m_registry ? m_registry->store(hub) : nullptr;
}

// Three answers: nothing when there is no store for the hub, false when the store exists but is
// not connected, true when it is. Callers must not read the empty optional as "disconnected".
std::optional<bool> RegistryQueueHubs::isConnected(const QString &hub) const
{
    const HubBrowserStore *store = find(hub);
    return store ? std::optional<bool>(store->isConnected()) : std::nullopt;
}

std::optional<QueueStoreHubUser> RegistryQueueHubs::listedUser(const QString &hub, const QString &nickname) const
{
    HubBrowserStore *store = find(hub);
    // A store that is not connected answers nothing, without a look at its user directory; a
    // listed user is therefore one on a live connection.
    if (!store || !store->isConnected())
        return std::nullopt;
    const auto &users = store->users().directory().users;
    // The nickname has to equal the directory's key exactly, letter case included.
    const auto it = users.constFind(nickname);
    if (it == users.constEnd())
        return std::nullopt;
    return QueueStoreHubUser{it->share, it->isPassive, it->tag};
}

// Canonical addresses in the registry's own order, which is not sorted; whoever compares two of
// these lists as sets has to sort them first.
QStringList RegistryQueueHubs::connectedHubs() const
{
    QStringList out;
    if (!m_registry)
        return out;
    for (const HubBrowserStore *store : m_registry->connectedStores()) {
        // The registry's connected stores may include one still logging in, so isConnected() is
        // asked again. The active address is optional and is tested before it is dereferenced.
        if (store->isConnected() && store->activeAddress())
            out.append(store->activeAddress()->canonicalURL());
    }
    return out;
}

bool RegistryQueueHubs::hasStore(const QString &hub) const
{
    return find(hub) != nullptr;
}

bool RegistryQueueHubs::isActiveMode(const QString &hub) const
{
    const HubBrowserStore *store = find(hub);
    // A hub without a store or without a snapshot counts as not active, and so does one whose mode
    // is still pending.
    return store && store->snapshot() && store->snapshot()->mode == HubConnectivityMode::active;
}

// The whole user list of one connected hub that does not speak ADC, with a revision string to tell
// two lists apart. Nothing is returned for an ADC hub or one that is not connected, which differs
// from a connected hub whose list is empty. With directory revision 42 the string ends in "/42",
// and after a reconnect the same 42 follows another connection ID, so the two strings differ.
std::optional<QueueStoreHubPeople> RegistryQueueHubs::nmdcPeople(const QString &hub) const
{
    HubBrowserStore *store = find(hub);
    if (!store || !store->isConnected() || !store->activeAddress() || isADC(store->activeAddress()->scheme()))
        return std::nullopt;
    const HubUserDirectory &directory = store->users().directory();
    QueueStoreHubPeople people;
    // A new connection starts its user revisions again, so the connection is part of the revision.
    people.revision = store->connectionID().toString(QUuid::WithoutBraces) + QLatin1Char('/') + QString::number(directory.revision);
    // Copies each user down to the three facts the queue uses, so the result stays valid when the
    // directory changes afterwards.
    for (auto it = directory.users.constBegin(); it != directory.users.constEnd(); ++it)
        people.users.insert(it.key(), QueueStoreHubUser{it->share, it->isPassive, it->tag});
    return people;
}

std::optional<QString> RegistryQueueHubs::title(const QString &hub) const
{
    const HubBrowserStore *store = find(hub);
    return store ? std::optional<QString>(store->title()) : std::nullopt;
}

// Asks the favourites alone; the hub needs neither a store nor a connection.
bool RegistryQueueHubs::isFavorite(const QString &hub) const
{
    return m_registry && m_registry->favorites().hub(hub).has_value();
}

bool RegistryQueueHubs::isRetrying(const QString &hub) const
{
    return m_registry && m_registry->retries().contains(hub);
}

// --- the settings window

RegistrySettingsView::RegistrySettingsView(HubRegistry &registry, QObject *parent)
    : SettingsHubRegistry(parent), m_registry(registry)
{
    // Signal to signal: a change of the registry is announced again as this view's own `changed`.
    // Qt drops the connection when either object is destroyed.
    connect(&registry, &HubRegistry::changed, this, &SettingsHubRegistry::changed);
}

SettingsHubRegistry::Connectivity RegistrySettingsView::connectivity() const
{
    const ActiveModeListener::State &state = m_registry.connectivity();
    Connectivity out;
    // Translates the listener's states one by one and has no default branch, so a compiler that
    // warns about unhandled enum values points here when a state is added.
    switch (state.kind) {
    case ActiveModeListener::State::Kind::off: out.kind = Connectivity::Kind::off; break;
    case ActiveModeListener::State::Kind::listening: out.kind = Connectivity::Kind::listening; break;
    case ActiveModeListener::State::Kind::failed: out.kind = Connectivity::Kind::failed; break;
    }
    // Port and reason are copied whatever the state is, so `kind` has to be read first to know
    // what they mean.
    out.port = state.port;
    out.reason = state.reason;
    return out;
}

int RegistrySettingsView::activePort() const { return m_registry.activePort(); }
bool RegistrySettingsView::setActivePort(int port) { return m_registry.setActivePort(port); }
bool RegistrySettingsView::activeAtLaunch() const { return m_registry.activeAtLaunch(); }
void RegistrySettingsView::setActiveAtLaunch(bool on) { m_registry.setActiveAtLaunch(on); }
bool RegistrySettingsView::requireTLS() const { return m_registry.requireTLS(); }
void RegistrySettingsView::setRequireTLS(bool on) { m_registry.setRequireTLS(on); }
int RegistrySettingsView::inboundConnections() const { return m_registry.inboundConnections(); }

QCoro::Task<> RegistrySettingsView::startActiveMode()
{
    // The address of the referenced registry becomes the weak pointer run() tests before it starts
    // the step. The stop and TLS steps go the same way.
    return run(&m_registry, &HubRegistry::startActiveMode);
}

QCoro::Task<> RegistrySettingsView::stopActiveMode()
{
    return run(&m_registry, &HubRegistry::stopActiveMode);
}

QCoro::Task<> RegistrySettingsView::prepareTLS()
{
    return run(&m_registry, &HubRegistry::prepareTLS);
}

// Asked afresh on each call, because the registry may make its identity later than this view.
bool RegistrySettingsView::hasTLSIdentity() const { return m_registry.tlsIdentity() != nullptr; }
std::optional<QString> RegistrySettingsView::tlsFailure() const { return m_registry.tlsFailure(); }
// Inbound TLS ends inside the application, so the identity alone makes peers' TLS possible.
bool RegistrySettingsView::tlsCapable() const { return hasTLSIdentity(); }

// One entry per hub that has finished logging in. With three stores, one of them still logging in
// and one connected without a snapshot, the result has two entries.
std::vector<SettingsHubRegistry::ConnectedHub> RegistrySettingsView::connectedHubs() const
{
    std::vector<ConnectedHub> out;
    for (const HubBrowserStore *store : m_registry.connectedStores()) {
        // A hub still logging in is not counted yet.
        if (!store->isConnected())
            continue;
        ConnectedHub hub;
        // A connected hub without a snapshot is still added; its entry keeps the default values of
        // ConnectedHub.
        if (const std::optional<HubSnapshot> &snapshot = store->snapshot()) {
            // `active` follows from the presence of an endpoint and `awaitsAddress` from the
            // pending mode, so the two are derived independently of each other.
            hub.active = snapshot->activeEndpoint.has_value();
            hub.awaitsAddress = snapshot->mode == HubConnectivityMode::pending;
            hub.externalIP = snapshot->externalIP;
        }
        out.push_back(hub);
    }
    return out;
}

HubPinStore &RegistrySettingsView::pins() { return m_registry.pins(); }
bool RegistrySettingsView::autoConnectEnabled() const { return m_registry.autoConnectEnabled(); }
void RegistrySettingsView::setAutoConnect(bool on) { m_registry.setAutoConnect(on); }
// An absent set and an empty set are different values, and both this getter and the setter below
// pass that difference through unchanged.
std::optional<QSet<QString>> RegistrySettingsView::launchHubAddresses() const { return m_registry.launchHubAddresses(); }
void RegistrySettingsView::setLaunchHubs(const std::optional<QSet<QString>> &addresses) { m_registry.setLaunchHubs(addresses); }

std::vector<SettingsHubRegistry::Favorite> RegistrySettingsView::autoConnectHubs() const
{
    std::vector<Favorite> out;
    // Keeps the address and name of each marked favourite, in the order the registry gives them.
    for (const HubFavorite &favorite : m_registry.favorites().autoConnectHubs())
        out.push_back({favorite.address, favorite.name});
    return out;
}

int RegistrySettingsView::maximumConnectedHubs() const { return m_registry.maximumConnectedHubs(); }
void RegistrySettingsView::setConnectionLimit(int limit) { m_registry.setConnectionLimit(limit); }

// --- the import

int RegistryImportView::activePort() const { return m_registry.activePort(); }

bool RegistryImportView::listening() const
{
    // Off and failed both answer false here; the import does not learn the failure's reason from
    // this call.
    return m_registry.connectivity().kind == ActiveModeListener::State::Kind::listening;
}

bool RegistryImportView::setActivePort(int port) { return m_registry.setActivePort(port); }

// Stops the very listener the settings window controls, so a change made by the import also shows
// in RegistrySettingsView::connectivity().
QCoro::Task<> RegistryImportView::stopActiveMode()
{
    return run(&m_registry, &HubRegistry::stopActiveMode);
}

QCoro::Task<> RegistryImportView::startActiveMode()
{
    return run(&m_registry, &HubRegistry::startActiveMode);
}

void RegistryImportView::setActiveAtLaunch(bool on) { m_registry.setActiveAtLaunch(on); }
void RegistryImportView::setAutoConnect(bool on) { m_registry.setAutoConnect(on); }

// --- finished uploads

HistoryUploads::HistoryUploads(TransferHistoryStore *history) : m_history(history) {}

void HistoryUploads::recordUpload(const FinishedUpload &upload)
{
    // With the history gone, the upload is dropped without a sign to the caller.
    if (!m_history)
        return;
    // The time is when the upload finished, not when this call runs. It is turned from
    // milliseconds into seconds with a fraction: 2,250 ms becomes 2.25.
    m_history->recordUpload(upload.name, upload.path, upload.size, upload.sent, {upload.user.nick, upload.user.hub},
                            upload.elapsed, upload.tth, double(upload.finished.toMSecsSinceEpoch()) / 1000.0);
}
