// Active mode, routing of UDP search results, this run's peer TLS identity, and the hub-wide
// values handed to every hub store.
#include "BrindleApp/hubs/HubRegistry.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HubCommand.h"
#include "BrindleApp/peers/PeerFileListClient.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/search/SearchDatagramRoute.h"

#include <unistd.h>

namespace {


// Switches listening for peers on and off, passes search datagrams to the matching hubs, prepares
// the TLS identity and reports shared values to the hub stores. m_connectivity is this class's
// copy of the listener's state; the reported port, the routing and the TLS state are read from it,
// so a change must reach the copy before the publish calls run. Starting waits for the identity,
// opens the listener, equips the inbox and publishes; stopping tells the hubs first and closes
// afterwards.
bool listening(const ActiveModeListener::State &state)
{
    return state.kind == ActiveModeListener::State::Kind::listening;
}

} // namespace

// --- active mode ---

bool HubRegistry::setActivePort(int port)
{
    // The port is fixed while listening, since the running listener was started with it. The range
    // includes both ends: 1023 is refused, 1024 and 65535 pass. An unchanged port returns true
    // without a save or an announcement.
    if (listening(m_connectivity) || port < 1024 || port > 65535)
        return false;
    if (port != m_activePort) {
        m_activePort = port;
        m_defaults.set(HubRegistryKeys::activePort, qint64(port));
        announce();
    }
    return true;
}

void HubRegistry::setActiveAtLaunch(bool on)
{
    storeSwitch(m_activeAtLaunch, on, HubRegistryKeys::activeAtLaunch);
}

bool HubRegistry::storeSwitch(bool &field, bool on, const QString &key)
{
    if (on == field)
        return false;
    field = on;
    m_defaults.set(key, on);
    announce();
    return true;
}

QCoro::Task<> HubRegistry::startActiveMode()
{
    QPointer<HubRegistry> self(this);
    if (listening(m_connectivity))
        co_return;
    m_inboundConnections = 0;
    co_await prepareTLS();
    // During the wait the registry may have been destroyed, which turns the guarded pointer null,
    // or another start may have got the listener running.
    if (!self || listening(m_connectivity))
        co_return;
    m_listener.start(
        m_activePort,
        [self](ActiveModeListener::Datagram datagram) {
            if (self)
                self->route(datagram);
        },
        [self](qintptr descriptor) {
            // An accepted socket belongs to this callback until the inbox takes it, so with the
            // registry gone it has to be closed here or the descriptor would leak.
            if (!self) {
                ::close(int(descriptor));
                return;
            }
            ++self->m_inboundConnections;
            self->m_peerInbox.accept(descriptor);
            self->announce();
        });
    // The state is copied before anything depends on it: a start that did not end in listening
    // leaves the inbox without an identity and publishes port 0.
    copyConnectivity();
    // Inbound TLS is terminated by the inbox with this run's identity, only while listening.
    m_peerInbox.tlsIdentity = listening(m_connectivity) ? m_tlsIdentity : nullptr;
    publishConnectivity();
    publishTLS();
}

QCoro::Task<> HubRegistry::stopActiveMode()
{
    if (m_listener.state().kind == ActiveModeListener::State::Kind::off) {
        m_connectivity = {};
        announce();
        co_return;
    }
    // Cleared by hand while the listener still runs, because publishConnectivity() takes the port
    // from this copy.
    m_connectivity = {};
    publishConnectivity(); // every hub hears port 0 before the sockets close
    m_listener.stop();
    m_peerInbox.tlsIdentity = nullptr;
    m_peerInbox.closeGreetings();
    copyConnectivity();
    publishTLS();
}

void HubRegistry::copyConnectivity()
{
    m_connectivity = m_listener.state();
    announce();
}

void HubRegistry::listenerChanged()
{
    // The port was lost: hubs stop announcing it, and inbound TLS ends with it.
    copyConnectivity();
    m_peerInbox.tlsIdentity = nullptr;
    m_peerInbox.closeGreetings();
    publishConnectivity();
    publishTLS();
}

void HubRegistry::route(const ActiveModeListener::Datagram &datagram)
{
    if (!listening(m_connectivity))
        return;
    // The endpoint list runs parallel to the connected stores. A store without a known endpoint
    // adds an empty string instead of being skipped; otherwise the indices returned by the route
    // would point at the wrong stores.
    const auto connected = connectedStores();
    QStringList endpoints;
    endpoints.reserve(qsizetype(connected.size()));
    for (HubBrowserStore *s : connected) {
        const auto resolved = s->session() ? s->session()->endpoint() : std::nullopt;
        endpoints.append(resolved ? resolved->ip() + QLatin1Char(':') + QString::number(resolved->port()) : QString());
    }
    for (const qsizetype i : SearchDatagramRoute::route(datagram.bytes, endpoints).hubs) {
        HubBrowserStore *s = connected[size_t(i)];
        if (s->hasSession() && s->isConnected() && s->session())
            (void)s->session()->post(HubCommand::datagram(datagram.bytes));
    }
}

bool HubRegistry::isLocal(const QString &host)
{
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".local")) ||
        host.endsWith(QLatin1String(".localhost")))
        return true;
    if (!HubAddress::isCanonicalIPv4(host))
        return false;
    const QStringList parts = host.split(QLatin1Char('.'));
    const int a = parts[0].toInt();
    const int b = parts[1].toInt();
    return a == 0 || a == 10 || a == 127 || (a == 100 && b >= 64 && b <= 127) || (a == 169 && b == 254) ||
           (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

bool HubRegistry::isInternal(const QString &host)
{
    return isLocal(host) || isLocal(host.toLower()) || PeerFileListClient::isRefusedAddress(host);
}

// --- peer TLS ---

QCoro::Task<> HubRegistry::prepareTLS()
{
    if (m_tlsIdentity)
        co_return;
    // Callers that arrive while an identity is being made join the same attempt instead of
    // starting a second one.
    if (!m_tlsPreparation) {
        m_tlsPreparation = std::make_shared<StoreTask>();
        makeIdentity(QPointer(this), m_makeTLSIdentity, m_tlsPreparation);
    }
    const StoreTaskRef attempt = m_tlsPreparation;
    co_await attempt->joined();
}

QCoro::Task<> HubRegistry::makeIdentity(QPointer<HubRegistry> self, IdentityMaker maker, StoreTaskRef task)
{
    StoreTaskFinisher finisher{task};
    const auto made = co_await maker();
    if (!self)
        co_return;
    if (made.ok() && made.value()) {
        self->m_tlsIdentity = made.value();
        self->m_tlsFailure.reset();
    } else {
        const QString text = made.ok() ? QString() : L10n::tr(made.error().message());
        self->m_tlsFailure = text.isEmpty() ? L10n::tr(ru("Не удалось подготовить TLS.")) : text;
    }
    self->publishTLS();
    self->announce();
}

void HubRegistry::setRequireTLS(bool on)
{
    if (storeSwitch(m_requireTLS, on, HubRegistryKeys::requireTLS))
        publishTLS();
}

HubTLSState HubRegistry::tlsState() const
{
    // While listening, the inbox must hold the same identity, or hubs would be told of TLS that
    // inbound peers could not get. publishTLS() therefore has to follow the change to the inbox.
    const bool capable =
        m_tlsIdentity && (!listening(m_connectivity) || m_peerInbox.tlsIdentity == m_tlsIdentity);
    return HubTLSState{capable, m_requireTLS, capable ? m_tlsIdentity->keyprint() : QString()};
}

// --- hub-wide values ---

void HubRegistry::publishHubCount()
{
    const HubCounts all = hubCounts();
    for (HubBrowserStore *s : m_storeList) {
        if (!s->isConnected())
            continue;
        // Each connected hub is told the counts without itself. With 3 normal, 1 registered and 1
        // op, an op hub hears 3, 1 and 0. The op test comes first, so a hub that is both op and
        // registered is taken off once, as op.
        HubCounts others = all;
        const auto &snapshot = s->snapshot();
        if (snapshot && snapshot->op.value_or(false))
            --others.op;
        else if (snapshot && snapshot->registered.value_or(false))
            --others.registered;
        else
            --others.normal;
        s->reportHubCounts(others);
    }
}

void HubRegistry::publishShare()
{
    for (HubBrowserStore *s : m_storeList) {
        const auto favorite = s->activeAddress() ? m_favorites->hub(s->activeAddress()->canonicalURL()) : std::nullopt;
        s->reportShare(favorite && favorite->hidesShare ? std::nullopt : m_shareAdvert);
    }
}

void HubRegistry::publishTLS()
{
    const HubTLSState state = tlsState();
    m_peerInbox.requireTLS = state.required;
    for (HubBrowserStore *s : m_storeList)
        s->reportTLS(state);
}

void HubRegistry::publishUploadLimit()
{
    for (HubBrowserStore *s : m_storeList)
        s->reportUploadLimit(m_uploadLimit);
}

void HubRegistry::publishConnectivity()
{
    const qint64 port = listening(m_connectivity) ? m_connectivity.port : 0;
    for (HubBrowserStore *s : m_storeList)
        s->reportListening(port);
}

void HubRegistry::setShareAdvert(std::optional<HubShareAdvert> advert)
{
    if (advert && advert->slotCount == 0)
        advert.reset();
    if (advert == m_shareAdvert)
        return;
    m_shareAdvert = advert;
    publishShare();
}

void HubRegistry::setUploadLimit(qint64 limit)
{
    if (limit < 0 || limit > largestUploadLimit || limit == m_uploadLimit)
        return;
    m_uploadLimit = limit;
    publishUploadLimit();
}

void HubRegistry::publishSoon() { coalesce(&HubRegistry::m_pendingHubCount, &HubRegistry::publishPass); }

void HubRegistry::refreshSoon() { coalesce(&HubRegistry::m_refreshPending, &HubRegistry::announce); }

void HubRegistry::coalesce(StoreTaskRef HubRegistry::*pending, void (HubRegistry::*then)())
{
    // Requests made during the pause are absorbed by the waiting task. Hub counts and refreshes
    // use separate slots, so neither holds back the other.
    if (this->*pending)
        return;
    this->*pending = std::make_shared<StoreTask>();
    afterPause(QPointer(this), this->*pending, pending, then);
}

void HubRegistry::publishPass()
{
    ++m_publishPasses;
    publishHubCount();
    publishShare();
    publishTLS();
    publishUploadLimit();
    publishConnectivity();
}


QCoro::Task<> HubRegistry::afterPause(QPointer<HubRegistry> self, StoreTaskRef task, StoreTaskRef HubRegistry::*pending,
                                      void (HubRegistry::*then)())
{
    StoreTaskFinisher finisher{task};
    co_await task->sleep(coalescing);
    // The slot must still hold this very task. It is emptied before the action runs, so a request
    // made by the action itself starts a new pause instead of being lost.
    if (!self || (*self).*pending != task)
        co_return;
    ((*self).*pending).reset();
    ((*self).*then)();
}
