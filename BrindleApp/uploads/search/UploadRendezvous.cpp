/*
 * Coalesces hub, share and server signals into one update, which publishes the share advert,
 * attaches the searches to the stores and reads the new peer calls from each connected store's
 * snapshot. Connect calls enter the dial line; reverse calls enter the answer line, by client id
 * when they carry a token and a client id, otherwise by nickname. Each line is drained as soon as
 * a call joins it and again by its own single-shot timer. The state of both lines is kept per
 * connection id, so a store whose id has changed counts as another session and its old callers are
 * dropped.
 */
#include "BrindleApp/uploads/search/UploadRendezvous.h"

#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hublink/HubKeyprint.h"
#include "BrindleApp/peers/IPFilterRules.h"
#include "BrindleApp/peers/PeerFileListClient.h"
#include "BrindleApp/peers/PeerFileListProtocol.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/uploads/UploadRequests.h"
#include "BrindleApp/uploads/UploadServer.h"

#include <QTimer>

#include <algorithm>

namespace {

// Accepts 39 characters of unpadded Base32, the fewest that can carry a 192-bit id: 38 × 5 = 190
// bits fall short, 39 × 5 = 195 suffice. Lower case, padding and the digits 0, 1, 8 and 9 fail.
bool isClientId(const QString &text)
{
    // The length is counted in UTF-8 bytes, so a non-ASCII character can't slip through: each of
    // its bytes lies outside both ranges.
    const QByteArray bytes = text.toUtf8();
    return bytes.size() == 39 && std::all_of(bytes.begin(), bytes.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7');
           });
}

// Folds a failed conversion into an absent value, because no caller here uses the reason. Callers
// pass a maximum of 64 for our own nickname and 128 for a peer's.
std::optional<QByteArray> nicknameBytes(const QString &name, HubTextEncoding encoding, int maximum)
{
    auto bytes = PeerFileListProtocol::nickname(name, encoding, maximum);
    if (!bytes.ok())
        return std::nullopt;
    return std::move(bytes).value();
}

QString endpointText(const HubEndpoint &e) { return e.ip() + u':' + QString::number(e.port()); }

// The own CID of the first connected hub (registry order) that gave us one.
std::optional<QString> ownCID(HubRegistry *registry)
{
    // The inbox callbacks pass a weak pointer's target, which is null once the registry is gone.
    if (!registry)
        return std::nullopt;
    for (HubBrowserStore *store : registry->connectedStores())
        if (store->snapshot() && store->snapshot()->ownCID)
            return store->snapshot()->ownCID;
    return std::nullopt;
}

} // namespace

UploadRendezvous::UploadRendezvous(HubRegistry &registry, ShareStore &share, UploadServer &server, QObject *parent)
    : QObject(parent), m_registry(&registry), m_share(share), m_server(server)
{
    // The callbacks given to the responder and the inbox hold weak pointers, so one that runs
    // after the registry or the upload server has been destroyed does nothing with it.
    QPointer<HubRegistry> weakRegistry(&registry);
    m_searches = std::make_unique<ShareSearchResponder>(
        ShareSearchResponder::Sources::of(share, server), [weakRegistry](const QByteArray &bytes, const HubEndpoint &to) {
            if (weakRegistry)
                weakRegistry->listener().send(bytes, to);
        });

    PeerInbox &inbox = registry.peerInbox();
    QPointer<UploadServer> uploads(&server);
    inbox.serveADC = [weakRegistry, uploads](std::shared_ptr<InboundPeer> peer) {
        const std::optional<QString> cid = ownCID(weakRegistry.data());
        // Having a CID also proves that the registry is alive, since `ownCID` gives none for a
        // null one; the dereference below relies on this check. The origin passed on names no hub
        // and no peer, as an inbound ADC connection is not matched to a session here.
        if (!cid || !uploads)
            return false;
        return uploads->serveAdc(peer, *cid, &weakRegistry->peerInbox().adc,
                                 UploadOrigin{QString(), QString(), HubTextEncoding::utf8, std::nullopt},
                                 idleMilliseconds);
    };
    inbox.adcIdentity = [weakRegistry] { return ownCID(weakRegistry.data()); };

    // Single shot, because the handler works out the next delay itself and starts the timer again
    // only while something still waits.
    m_dialTimer.setSingleShot(true);
    connect(&m_dialTimer, &QTimer::timeout, this, &UploadRendezvous::dialWaiting);
    m_answerTimer.setSingleShot(true);
    connect(&m_answerTimer, &QTimer::timeout, this, &UploadRendezvous::answerWaiting);
    connect(&registry, &HubRegistry::changed, this, &UploadRendezvous::schedule);
    // The signals in this list must all have the same signature, or the type of the list can't be
    // deduced; one with other arguments needs its own connect.
    for (auto signal : {&ShareStore::catalogChanged, &ShareStore::outdatedCountChanged, &ShareStore::phaseChanged,
                        &ShareStore::foldersChanged})
        connect(&share, signal, this, &UploadRendezvous::schedule);
    connect(&server, &UploadServer::connectionsChanged, this, &UploadRendezvous::schedule);
    connect(&server, &UploadServer::countersChanged, this, &UploadRendezvous::schedule);
    // Called directly and not through `schedule`, so the advert is set and calls already in the
    // snapshots are handled before the constructor returns.
    update();
}

UploadRendezvous::~UploadRendezvous()
{
    // The inbox belongs to the registry, which can outlive this object, so the handlers installed
    // by the constructor are taken back. With the registry gone there is nothing left to clear.
    if (m_registry) {
        m_registry->peerInbox().serveADC = nullptr;
        m_registry->peerInbox().adcIdentity = nullptr;
    }
}

std::optional<HubShareAdvert> UploadRendezvous::advert() const
{
    if (!m_share.catalog())
        return std::nullopt;
    // Outdated bytes are not offered: a share of 10 GiB with all 10 GiB outdated comes to 0 and
    // gives no advert at all, the same as having no catalog.
    qint64 bytes = m_share.totalBytes() - m_share.outdatedBytes();
    if (bytes <= 0)
        return std::nullopt;
    // A share of 9 TiB is told as 8 TiB. The file count below is raised to at least 1, so an
    // advert with bytes never claims zero files.
    bytes = std::min(bytes, advertCeiling);
    return HubShareAdvert{m_server.slotBook().slotCount(), bytes, std::max<qint64>(1, m_share.fileCount())};
}

bool UploadRendezvous::hasToldHubsItsShare() const
{
    // While the share is still loading its totals are not final, so even an equal advert would not
    // count as told.
    if (m_share.phase().kind == ShareStore::Phase::Kind::loading)
        return false;
    std::optional<HubShareAdvert> ours = advert();
    // Zero slots are compared as no advert, so they match only when the registry holds none
    // either.
    if (ours && ours->slotCount == 0)
        ours.reset();
    const std::optional<HubShareAdvert> told = m_registry ? m_registry->shareAdvert() : std::nullopt;
    return ours == told;
}

void UploadRendezvous::schedule()
{
    // However many signals arrive within one turn, the first one queues the update and the rest
    // find it pending.
    if (m_pending)
        return;
    m_pending = true;
    // Change signals may come before the change lands: the update runs once the turn is over.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the update runs, so a signal raised by the update itself queues another
        // run instead of being swallowed.
        m_pending = false;
        update();
    });
}

void UploadRendezvous::watch(HubBrowserStore *store)
{
    // Peer calls arrive in each store's snapshots, which the registry does not pass on.
    if (m_watched.contains(store))
        return;
    // Remembering the store keeps repeated updates from connecting it twice. The entry goes when
    // the store is destroyed, since a later store may be allocated at the same address and would
    // otherwise never be connected.
    m_watched.insert(store);
    connect(store, &HubBrowserStore::aboutToChange, this, &UploadRendezvous::schedule);
    connect(store, &QObject::destroyed, this, [this, store] { m_watched.remove(store); });
}

void UploadRendezvous::update()
{
    if (!m_registry)
        return;
    ++m_updates;
    m_registry->setShareAdvert(advert());
    m_searches->attach(m_registry->stores());
    // Stores that are not connected are watched too, so that the change that connects them is
    // noticed.
    for (HubBrowserStore *store : m_registry->stores())
        watch(store);
    const std::vector<HubBrowserStore *> connected = m_registry->connectedStores();
    QSet<QUuid> live;
    for (const HubBrowserStore *store : connected)
        live.insert(store->connectionID());
    // The last sequence number is kept only for sessions still connected, which keeps the table
    // from growing with every reconnection.
    m_seen.removeIf([&](const auto &item) { return !live.contains(item.key()); });
    for (HubBrowserStore *store : connected)
        answer(store);
}

// Needs both sides: we have something to offer, and this session's snapshot shows a share with at
// least one slot and an active endpoint. It is asked when a reverse caller is queued and again
// when its turn comes, as either side can change in between.
bool UploadRendezvous::sharesOn(const HubBrowserStore *store) const
{
    if (!advert() || !store->isConnected())
        return false;
    const auto &snapshot = store->snapshot();
    return snapshot && snapshot->share && snapshot->share->slotCount > 0 && snapshot->activeEndpoint;
}

UploadOrigin UploadRendezvous::originOf(const HubBrowserStore *store, HubTextEncoding encoding,
                                        const std::optional<QString> &peer)
{
    const auto &address = store->activeAddress();
    return UploadOrigin{store->title(), address ? address->canonicalURL() : QString(), encoding, peer};
}

void UploadRendezvous::answer(HubBrowserStore *store)
{
    if (!store->isConnected() || !store->snapshot() || !store->snapshot()->peerCalls)
        return;
    // A copy, so the whole loop works from one view even if handling a call makes the store
    // replace its snapshot.
    const HubSnapshot snapshot = *store->snapshot();
    const qint64 threshold = m_seen.value(store->connectionID(), 0);
    std::vector<HubPeerCall> calls;
    // With a threshold of 5 and calls numbered 4 to 7, only 6 and 7 are taken and the threshold
    // becomes 7. A session not seen before starts at 0.
    for (const HubPeerCall &call : snapshot.peerCalls->calls)
        if (call.seq > threshold)
            calls.push_back(call);
    if (calls.empty())
        return;
    // Marked before the checks below, so calls refused by them are used up and do not come back
    // with a later update. Taking the last number relies on the calls standing in ascending order.
    m_seen.insert(store->connectionID(), calls.back().seq);

    if (!advert() || !snapshot.share || snapshot.share->slotCount == 0) {
        qCInfo(lcSharing, "%ld peer calls ignored: nothing is shared on this session", long(calls.size()));
        return;
    }
    const std::optional<HubFavorite> favorite = store->favoriteForCurrentConnection();
    if (!favorite)
        return;
    const std::optional<HubTextEncoding> encoding = hubTextEncodingFromRawValue(favorite->encoding);
    if (!encoding)
        return;
    // Only a gate: when our nickname can't be written in the hub's encoding, no call of this batch
    // is handled. `dial` and `answerCaller` convert it again for their own use.
    const std::optional<QByteArray> own = nicknameBytes(favorite->nickname, *encoding, 64);
    if (!own)
        return;
    // Only this exact host text counts as a loopback hub; it widens which addresses `dialable`
    // accepts.
    const bool loopbackHub = store->activeAddress() && store->activeAddress()->host() == QStringLiteral("127.0.0.1");

    for (const HubPeerCall &call : calls) {
        const bool connectCall = call.kind == HubPeerCall::Kind::connect;
        qCInfo(lcSharing, "peer call %s from %s at %s", connectCall ? "connect" : "reverse",
               qUtf8Printable(call.nick.value_or(QStringLiteral("?"))),
               qUtf8Printable(call.endpoint ? endpointText(*call.endpoint) : QStringLiteral("-")));
        // Both parts are needed to invite by client id. A reverse call lacking either is answered
        // by nickname, and one without a nickname as well is only logged.
        const bool adc = !call.token.isEmpty() && !call.cid.isEmpty();
        if (connectCall) {
            queueDial(store, call, loopbackHub);
        } else if (adc) {
            adcInvite(call, store);
        } else if (call.nick) {
            invite(*call.nick, store, call.address, call.waited);
        }
    }
}

// Connect calls wait in `ConnectCallDials`' line per hub session and address, dialled round the
// hub sessions within the dial budget.
void UploadRendezvous::queueDial(HubBrowserStore *store, const HubPeerCall &call, bool loopbackHub)
{
    // Checked before the call joins the line, so a refused address takes no place in it and spends
    // none of the budget.
    if (!call.endpoint || !dialable(*call.endpoint, loopbackHub)) {
        qCInfo(lcSharing, "peer call not dialled: address refused");
        return;
    }
    const QUuid session = store->connectionID();
    // The store has to be known before `dialWaiting` runs, which forgets any session it finds no
    // store for.
    m_dialStores.insert(session, store);
    m_dials.called(session, call.endpoint->ip(), call, now());
    dialWaiting();
}

bool UploadRendezvous::dialable(const HubEndpoint &endpoint, bool loopbackHub)
{
    // Port 1023 is refused and 1024 passes, on loopback as well.
    if (endpoint.port() < 1024)
        return false;
    // A hub on our own machine names its users at any of the machine's loopback addresses.
    if (loopbackHub && endpoint.ip().startsWith(QLatin1String("127.")))
        return !IPFilterRules::shared().blocks(endpoint.ip());
    return PeerFileListClient::validateEndpoint(endpoint, loopbackHub).ok();
}

void UploadRendezvous::dialWaiting()
{
    const Clock::time_point at = now();
    for (const QUuid &session : m_dials.sessions()) {
        const QPointer<HubBrowserStore> store = m_dialStores.value(session);
        // Dead sessions are cleared first, so their calls are not handed out as due below and use
        // up no budget.
        if (!store || !store->isConnected() || store->connectionID() != session) {
            m_dials.forget(session);
            m_dialStores.remove(session);
        }
    }
    // The store is looked up for each dial and held weakly, so one that vanished while an earlier
    // dial ran is skipped.
    for (const ConnectCallDials::Dial &due : m_dials.dialWaiting(at))
        if (const QPointer<HubBrowserStore> store = m_dialStores.value(due.session))
            dialer(store, due.call);
    // A timer already running is left to fire, and its handler works out the next wait. The delay
    // is rounded up so that it does not wake just short of the room: 3.2 ms becomes 4, then the
    // minimum of 10.
    if (const auto free = m_dials.untilRoom(at); free && !m_dialTimer.isActive())
        m_dialTimer.start(dialWake(*free));
}

void UploadRendezvous::dial(HubBrowserStore *store, const HubPeerCall &call)
{
    if (!store->snapshot())
        return;
    const HubSnapshot snapshot = *store->snapshot();
    const std::optional<HubFavorite> favorite = store->favoriteForCurrentConnection();
    const std::optional<HubTextEncoding> encoding =
        favorite ? hubTextEncodingFromRawValue(favorite->encoding) : std::nullopt;
    // The favorite and its encoding are read again here, since the call may have waited in line
    // while they changed.
    const std::optional<QByteArray> own = encoding ? nicknameBytes(favorite->nickname, *encoding, 64) : std::nullopt;
    if (!own)
        return;
    // Stays empty when the call names no nickname or the name can't be converted; the dial then
    // goes ahead without an expected name.
    std::optional<QByteArray> expected;
    if (call.nick)
        expected = nicknameBytes(*call.nick, call.legacy ? HubTextEncoding::windows1251 : *encoding, 128);
    const UploadOrigin origin = originOf(store, *encoding, call.nick);
    // The ADC dial needs the caller's token and client id and a CID of our own on this session;
    // short of any of them the nickname dial is used.
    if (!call.token.isEmpty() && !call.cid.isEmpty() && snapshot.ownCID) {
        const bool started = adcDial(call, snapshot, origin);
        qCInfo(lcSharing, "ADC dial %s", started ? "started" : "not started");
    } else {
        const bool started = m_server.dial(*call.endpoint, *own, expected, origin, idleMilliseconds, call.secure,
                                           m_registry->tlsIdentity());
        qCInfo(lcSharing, "dial %s", started ? "started" : "not started");
    }
}

bool UploadRendezvous::adcDial(const HubPeerCall &call, const HubSnapshot &snapshot, const UploadOrigin &origin)
{
    if (!isClientId(call.cid) || !snapshot.ownCID || !isClientId(*snapshot.ownCID) || !call.endpoint)
        return false;
    std::unique_ptr<PeerTLSSocket> tls;
    if (call.secure) {
        // A keyprint the hub named but we cannot read is not "no keyprint": the peer would then
        // be taken with any certificate.
        const std::optional<HubKeyprint> keyprint = HubKeyprint::fromText(call.keyprint);
        // An empty text means that the hub named no keyprint, and the dial goes on without one to
        // compare. Text that does not parse ends it.
        if (!call.keyprint.isEmpty() && !keyprint) {
            qCWarning(lcSharing, "ADC dial refused: the hub names the peer's keyprint in a form we cannot read");
            return false;
        }
        tls = UploadServer::dialSecure(PeerWire::adc, m_registry->tlsIdentity(), keyprint);
        if (!tls)
            return false; // never plain where the peer asked for TLS
    }
    // The peer takes a place only once it has greeted (`UploadServer::start`).
    if (!m_share.catalog() || !m_server.mayDialTo(call.endpoint->ip()))
        return false;
    // The socket is opened only after every refusal above, so a refused call makes no connection.
    auto socket = PeerSocket::dial(*call.endpoint, idleMilliseconds, std::move(tls));
    UploadConnection connection;
    connection.remote = call.endpoint->ip();
    connection.socket = std::move(socket);
    connection.dialledByUs = true;
    connection.wire = PeerWire::adc;
    connection.ownCID = *snapshot.ownCID;
    connection.token = call.token;
    // The peer is expected by client id, where the nickname dial expects the nickname bytes.
    connection.expectedPeer = call.cid.toUtf8();
    m_server.start(std::move(connection), origin);
    return true;
}

bool UploadRendezvous::adcInvite(const HubPeerCall &call, HubBrowserStore *store)
{
    // A call we cannot answer records nothing: an invitation the peer never hears of only holds
    // room in the table.
    if (!store || !call.nick || !sharesOn(store)) {
        qCInfo(lcSharing, "ADC invitation not recorded: the address cannot be named on this session");
        return false;
    }
    const QUuid session = store->connectionID();
    const Clock::time_point at = now();
    // Turns are counted per session and client id, so the same client can still be answered on
    // another hub.
    if (!m_turns.mayAnswer(session, call.cid, at)) {
        qCInfo(lcSharing, "ADC reverse call not answered: %s is still invited (answered less than %lld s ago)",
               qUtf8Printable(call.cid), static_cast<long long>(turnClosedFor.count()));
        return false;
    }
    // The caller waits in line with the other callers of its session, its newest call kept; it
    // is invited as its answer goes out.
    m_answers.called(session, call.cid, at, CallerAnswers::Call{*call.nick, call.token, call.address, call.waited},
                     m_turns.missedLast(session, call.cid, at));
    // Stored before the line is drained, because `answerWaiting` drops sessions without a live
    // store.
    m_answerStores.insert(session, store);
    answerWaiting();
    return true;
}

CallerAnswers::Outcome UploadRendezvous::answerAdc(HubBrowserStore *store, const QString &cid, quint64 serial)
{
    // Asked again because the caller may have waited: the share or the session's endpoint can have
    // gone since `adcInvite` accepted it.
    if (!sharesOn(store))
        return CallerAnswers::Outcome::dropped;
    return m_answering.answerAdc(m_registry->peerInbox(), store->connectionID(), cid, serial,
                                 originOf(store, HubTextEncoding::utf8, std::nullopt), answerThrough(store));
}

bool UploadRendezvous::invite(const QString &nickname, HubBrowserStore *store, const QString &address,
                              std::chrono::milliseconds waited)
{
    if (!store || !sharesOn(store) || !store->peerInbox)
        return false;
    const std::optional<HubFavorite> favorite = store->favoriteForCurrentConnection();
    if (!favorite)
        return false;
    const std::optional<HubTextEncoding> encoding = hubTextEncodingFromRawValue(favorite->encoding);
    // Both names are converted only to see that they can be, so a caller that could not be
    // answered is turned away before it takes a place. The bytes are made again in `answerCaller`.
    if (!encoding || !nicknameBytes(favorite->nickname, *encoding, 64) ||
        !nicknameBytes(nickname, store->peerEncoding(nickname), 128))
        return false;
    const QUuid session = store->connectionID();
    const Clock::time_point at = now();
    if (!m_turns.mayAnswer(session, nickname, at)) {
        qCInfo(lcSharing, "reverse call not answered: %s is still expected (answered less than %lld s ago)",
               qUtf8Printable(nickname), static_cast<long long>(turnClosedFor.count()));
        return false;
    }
    // The empty token marks a nickname caller: `answerWaiting` uses it to choose `answerCaller`
    // over `answerAdc`. The line's key is the nickname here and the client id for ADC.
    m_answers.called(session, nickname, at, CallerAnswers::Call{QString(), QString(), address, waited},
                     m_turns.missedLast(session, nickname, at));
    m_answerStores.insert(session, store);
    answerWaiting();
    return true;
}

void UploadRendezvous::answerWaiting()
{
    const Clock::time_point at = now();
    for (const QUuid &session : m_answers.sessions()) {
        const QPointer<HubBrowserStore> store = m_answerStores.value(session);
        // The whole session is given up, with its callers, once its store is gone, disconnected or
        // under another id.
        if (!store || !store->isConnected() || store->connectionID() != session) {
            m_answers.forget(session);
            m_answerStores.remove(session);
            continue;
        }
        m_answers.answerWaiting(session, at, [&](const QString &caller, quint64 serial) {
            // The kind of answer is chosen from the call as it stands at its turn, which may be a
            // newer one than the call that first took the place.
            const CallerAnswers::Call *call = m_answers.call(session, caller);
            return call && !call->token.isEmpty() ? answerAdc(store, caller, serial)
                                                  : answerCaller(store, caller, serial);
        });
    }
    // A store is kept only while callers of its session wait; `adcInvite` and `invite` put it back
    // with the next one.
    m_answerStores.removeIf([&](const auto &item) { return !m_answers.sessions().contains(item.key()); });
    m_answering.forgetEmptyLines();
    // Unlike the dial timer, this one is always set afresh, since the drain may have changed what
    // is waited for; with no next room it stays stopped. Room 5 s away wakes it after 1 s, and
    // room 3 ms away after 10 ms.
    m_answerTimer.stop();
    if (const auto next = m_answers.nextRoom(at)) {
        // Room for an expectation comes when a caller arrives or has had its time to come: the
        // line looks again every second while it waits for that, never sooner than the budget
        // or the room can have changed.
        m_answerTimer.start(answerWake(*next - at));
    }
}

// Repeats the checks of `invite`, as share, favorite and encoding may have changed while the
// caller waited; any that fails now drops the caller.
CallerAnswers::Outcome UploadRendezvous::answerCaller(HubBrowserStore *store, const QString &nickname, quint64 serial)
{
    if (!sharesOn(store) || !store->peerInbox)
        return CallerAnswers::Outcome::dropped;
    const std::optional<HubFavorite> favorite = store->favoriteForCurrentConnection();
    if (!favorite)
        return CallerAnswers::Outcome::dropped;
    const std::optional<HubTextEncoding> encoding = hubTextEncodingFromRawValue(favorite->encoding);
    if (!encoding)
        return CallerAnswers::Outcome::dropped;
    const std::optional<QByteArray> own = nicknameBytes(favorite->nickname, *encoding, 64);
    // The peer's name uses the encoding the store gives for that peer, which may differ from the
    // hub's, used for our own name.
    const std::optional<QByteArray> expected = nicknameBytes(nickname, store->peerEncoding(nickname), 128);
    if (!own || !expected)
        return CallerAnswers::Outcome::dropped;
    const auto &snapshot = store->snapshot();
    // What serves the peer runs later, when the caller connects, so it keeps copies of the name
    // and origin and only a weak hold on the server.
    QPointer<UploadServer> uploads(&m_server);
    const UploadOrigin origin = originOf(store, *encoding, nickname);
    return m_answering
        .answerNmdc(*store->peerInbox, store->connectionID(), nickname, serial,
                    CallerAnswering::Nmdc{*expected,
                                          snapshot && snapshot->activeEndpoint ? snapshot->activeEndpoint->ip : QString(),
                                          hubsAnswering(),
                                          [uploads, own = *own, origin](std::shared_ptr<InboundPeer> peer) {
                                              if (uploads)
                                                  uploads->serveNmdc(peer, own, origin, idleMilliseconds);
                                          }},
                    answerThrough(store))
        .outcome;
}

CallerAnswering::Send UploadRendezvous::answerThrough(HubBrowserStore *store)
{
    // The store is held weakly because the answer may be sent after it has closed, and nothing is
    // sent then.
    return [store = QPointer<HubBrowserStore>(store)](const QString &nickname, const QString &token,
                                                      std::function<void(bool)> done) {
        if (store)
            store->answerPeer(nickname, token, std::move(done));
    };
}

QString UploadRendezvous::greetingAddress(const QString &told, const QString &own)
{
    return PeerInbox::greetingAddress(told, own);
}

int UploadRendezvous::hubsAnswering() const
{
    if (!m_registry)
        return 1;
    // Counted anew for each answer, so a hub that stops sharing no longer counts at the next one.
    const std::vector<HubBrowserStore *> connected = m_registry->connectedStores();
    return int(std::count_if(connected.begin(), connected.end(), [this](const HubBrowserStore *s) { return sharesOn(s); }));
}

