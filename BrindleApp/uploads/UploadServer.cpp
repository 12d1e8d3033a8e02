/*
 * Admits peer connections for uploading, decides what their requests get and keeps the records and
 * totals. A connection enters through serveAdc, serveNmdc or dial and reaches start, which gives
 * it an id, wires its callbacks and launches runWorker. While it runs, those callbacks come back
 * to admitUser, resolve, apply and answering; finished then settles the totals and clears what was
 * kept under the id. A place must be found before m_places takes a connection, and closures that
 * can outlive the server hold it through a QPointer.
 */
#include "BrindleApp/uploads/UploadServer.h"

#include "BrindleApp/hublink/HubTextEncoding.h"
#include "BrindleApp/peers/PeerGreeting.h"
#include "BrindleApp/peers/TaskCancel.h"
#include "BrindleApp/peers/TransferThrottle.h"
#include "BrindleApp/uploads/UploadRequests.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QThread>

#include <tuple>

#include <algorithm>

// Wraps the store in closures so the server depends on functions alone. They hold a QPointer, so
// once the store is destroyed they answer "nothing" instead of touching freed memory.
UploadShare UploadShare::of(ShareStore &store)
{
    QPointer<ShareStore> s(&store);
    UploadShare share;
    share.loaded = [s] { return s && s->catalog().has_value(); };
    share.file = [s](const QString &tth) -> std::optional<ShareStore::SharedFile> {
        return s ? s->file(tth) : std::nullopt;
    };
    share.tree = [s](QString tth) -> QCoro::Task<std::optional<QByteArray>> {
        if (!s)
            co_return std::nullopt;
        co_return co_await s->tree(std::move(tth));
    };
    share.list = [s]() -> QCoro::Task<std::optional<QByteArray>> {
        if (!s)
            co_return std::nullopt;
        co_return co_await s->listForPeer();
    };
    share.markOutdated = [s](const ShareIndex &index, const ShareIndex::Entry &entry, bool wholeFolder) {
        if (s)
            s->markOutdated(index, entry, wholeFolder);
    };
    share.roots = [s]() -> std::optional<QStringList> {
        // No list and an empty list differ: without a catalog catalogChanged cancels all workers,
        // while an empty list cancels those noted as serving from a folder.
        if (!s || !s->catalog())
            return std::nullopt;
        QStringList roots;
        for (const ShareIndex &folder : s->catalog()->folders)
            roots.append(folder.rootPath);
        return roots;
    };
    share.watch = [s](QObject *context, std::function<void()> changed) {
        // With context as the receiver, Qt drops the connection when context is destroyed, so the
        // callback cannot fire into a dead server.
        if (s)
            QObject::connect(s.data(), &ShareStore::catalogChanged, context, std::move(changed));
    };
    return share;
}

UploadServer::UploadServer(UploadShare share, std::optional<int> slotCount, UserDefaults *defaults,
                           std::shared_ptr<TransferThrottle> throttle, QObject *parent)
    : QObject(parent)
    , throttle(std::move(throttle))
    , m_share(std::move(share))
    , m_slots(slotCount, defaults)
{
    m_progressNotice.setSingleShot(true);
    m_progressNotice.setInterval(500);
    connect(&m_progressNotice, &QTimer::timeout, this, &UploadServer::recordsChanged);
    // A stalled answer is told from a moving one by what its peer took between two looks: the
    // kernel counts what the peer acknowledged but gives no word when that changes.
    m_progressLook.setInterval(1000);
    connect(&m_progressLook, &QTimer::timeout, this, &UploadServer::noteProgress);
    // The slot count is part of what the hubs are told and what the views show.
    m_slots.slotsChanged = [this] { emit countersChanged(); };
    m_share.watch(this, [this] { catalogChanged(); });
}

// Connections never outlive the server's interest in them: their sockets close now and their
// jobs end on their own, uncounted.
UploadServer::~UploadServer() { cancelAll(); }

// The key for grants needs a name and a hub address, so either one missing gives nothing. A name
// already known from the origin wins over decoding the greeted bytes, which may fail.
std::optional<FavoriteUserKey> UploadServer::user(const std::optional<QByteArray> &peer, const UploadOrigin &origin)
{
    if (origin.address.isEmpty())
        return std::nullopt;
    std::optional<QString> nick = origin.peer;
    if (!nick && peer)
        nick = HubTextEncodings::peerText(origin.encoding, *peer);
    if (!nick)
        return std::nullopt;
    return FavoriteUserKey{*nick, origin.address};
}

// Takes nothing itself: the caller must have been admitted by m_slots for the same kind first.
// From then on the returned object carries the duty to give that permission back, and dropping its
// last reference does so.
std::shared_ptr<UploadSlot> UploadServer::slotFor(UploadSlots::Kind kind)
{
    // Freed on any thread; the permission goes back on the main thread, if the server still exists.
    // Freed on the main thread it goes back at once: the same connection's next request, often
    // waiting already, is resolved before a queued return would run and would find no free slot.
    QPointer<UploadServer> self(this);
    return std::make_shared<UploadSlot>([self, kind] {
        const auto giveBack = [self, kind] {
            if (self) {
                self->m_slots.release(kind);
                emit self->countersChanged();
            }
        };
        if (QThread::currentThread() == qApp->thread())
            giveBack();
        else
            QMetaObject::invokeMethod(qApp, giveBack, Qt::QueuedConnection);
    });
}

// Takes its arguments by value because it can suspend while a list or tree is fetched. Lists and
// trees return before any admission call, so they are answered even when the upload slots are
// full.
QCoro::Task<UploadTarget> UploadServer::resolve(PeerUploadProtocol::Request request, UploadPeerInfo peer,
                                                UploadOrigin origin, QUuid connection)
{
    using Kind = PeerUploadProtocol::Target::Kind;
    if (request.target.kind == Kind::fileList) {
        auto bytes = co_await m_share.list();
        co_return bytes ? UploadTarget::list(std::move(*bytes)) : UploadTarget::notAvailable();
    }
    if (request.target.kind == Kind::tree) {
        // A file we only offer in part, while it downloads, has its leaves from that download.
        if (!m_share.loaded() || !m_share.file(request.target.root)) {
            std::optional<QByteArray> leaves;
            if (partialTree)
                leaves = co_await partialTree(request.target.root);
            co_return leaves ? UploadTarget::tree(std::move(*leaves)) : UploadTarget::notAvailable();
        }
        auto bytes = co_await m_share.tree(request.target.root);
        co_return bytes ? UploadTarget::tree(std::move(*bytes)) : UploadTarget::notAvailable();
    }
    // Without a loaded catalog the root is still offered to partialTarget, so a running download
    // can be shared before the catalog is there.
    const auto found = m_share.loaded() ? m_share.file(request.target.root) : std::nullopt;
    if (!found)
        co_return partialTarget(request.target.root);
    // Noted before the slot is decided and overwritten by the connection's next shared file.
    // catalogChanged therefore judges a connection by the last folder it asked for.
    m_servingFolder.insert(connection, found->folder.rootPath);
    // The admitted kind must be the one handed to slotFor below, or the wrong counter would be
    // given back.
    const auto kind = m_slots.admitFile(connection, user(peer.nickname, origin), peer.supportsMiniSlots,
                                        found->entry.identity.size, now());
    if (kind == UploadSlots::Kind::none)
        co_return UploadTarget::maxedOut();
    emit countersChanged();
    co_return UploadTarget::file(found->folder, found->entry, slotFor(kind));
}

UploadTarget UploadServer::partialTarget(const QString &root)
{
    // The offer is looked up before a slot is asked for, so an unknown root is answered "not
    // available" and uses no permission.
    const auto offer = partial ? partial(root) : std::nullopt;
    if (!offer)
        return UploadTarget::notAvailable();
    if (m_slots.admitPartial() == UploadSlots::Kind::none)
        return UploadTarget::maxedOut();
    emit countersChanged();
    return UploadTarget::partial(*offer, slotFor(UploadSlots::Kind::partial));
}

void UploadServer::outdated(const ShareIndex &index, const ShareIndex::Entry &entry, ShareFileAccessError error)
{
    // A changed folder sets the wholeFolder argument; other errors concern the one entry.
    m_share.markOutdated(index, entry, error == ShareFileAccessError::folderChanged);
}

std::optional<QString> UploadServer::servingFolder(const QUuid &connection) const
{
    const auto it = m_servingFolder.constFind(connection);
    return it == m_servingFolder.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

// Forgets what is kept under the id, apart from the worker entry and the records. finished must
// read m_gaveWay and m_counted before calling this, as their entries are gone afterwards.
void UploadServer::connectionEnded(const QUuid &connection)
{
    m_slots.connectionEnded(connection);
    m_places.release(connection);
    m_dialled.remove(connection);
    m_gaveWay.remove(connection);
    m_servingFolder.remove(connection);
    m_counted.remove(connection);
}

void UploadServer::changed()
{
    if (!m_quietly)
        emit recordsChanged();
}

void UploadServer::noticeProgress()
{
    // A running timer is left alone, so a steady stream of reports gives one notice per 500 ms.
    // Restarting it would push the notice back with each report.
    if (!m_progressNotice.isActive())
        m_progressNotice.start();
}

// Takes one event of a request's life: "began" creates the record, "sent" moves its progress, and
// anything else ends it. The latter two find their record by id and are dropped when it is gone.
void UploadServer::apply(const UploadEvent &event, const QUuid &connection, const UploadOrigin &origin, bool secure)
{
    // Read once, so the record's end, its duration and the history entry agree.
    const QDateTime at = now();
    if (event.kind == UploadEvent::Kind::began) {
        UploadRecord r;
        r.id = event.record;
        r.connection = connection;
        // The origin's name comes first, then the bytes decoded in the hub's encoding, then the
        // same bytes as UTF-8, so undecodable names still show something.
        if (origin.peer)
            r.peer = *origin.peer;
        else if (event.peer)
            r.peer = HubTextEncodings::peerText(origin.encoding, *event.peer).value_or(QString::fromUtf8(*event.peer));
        r.hub = origin.hub;
        r.hubAddress = origin.address;
        r.path = event.path;
        r.root = event.root;
        r.secure = secure;
        r.fileSize = event.fileSize;
        r.offset = event.offset;
        r.length = event.length;
        r.started = at;
        // Records without a path claim no grant or mini slot. The two flags are read before
        // m_slots is told that the upload began.
        if (event.path) {
            r.granted = m_slots.holdsGrant(connection);
            r.miniSlot = m_slots.holdsMiniSlot(connection);
            m_slots.miniUploadBegan(connection);
        }
        // Newest first; trim relies on this order to drop the oldest.
        m_records.prepend(r);
        changed();
        trim();
        return;
    }
    const auto it = std::find_if(m_records.begin(), m_records.end(), [&](const UploadRecord &r) { return r.id == event.record; });
    if (it == m_records.end())
        return;
    UploadRecord &r = *it;
    if (event.kind == UploadEvent::Kind::sent) {
        // event.sent is a running total for the request, so a report that brings nothing new is
        // ignored and the speed cannot turn negative.
        if (r.state != UploadRecord::State::running || event.sent <= r.sent)
            return;
        // The first report measures from the start, later ones from the report before. The floor
        // of one millisecond avoids dividing by zero when two arrive together.
        const double interval = std::max(0.001, r.reported.value_or(r.started).msecsTo(at) / 1000.0);
        const double rate = double(event.sent - r.sent) / interval;
        // Smooths out jumps: at 1000 bytes/s a new rate of 2000 gives 0.4 * 2000 + 0.6 * 1000 =
        // 1400. The first rate is taken whole, as there is nothing to blend with.
        r.speed = r.speed == 0 ? rate : 0.4 * rate + 0.6 * r.speed;
        r.sent = event.sent;
        r.reported = at;
        noticeProgress();
        return;
    }
    // A record ends once: a late second end must neither count again nor reach the history twice.
    if (r.state != UploadRecord::State::running)
        return;
    // A connection ended to make room for a newcomer was cancelled by us, not stopped by the user.
    const std::optional<PeerUploadError> error = event.error == PeerUploadError::cancelled && m_gaveWay.contains(connection)
        ? std::optional(PeerUploadError::gaveWay)
        : event.error;
    // A failed request still adds its bytes to the totals but not to the served count.
    const int served = error ? 0 : 1;
    m_served += served;
    m_bytesSent += event.sent;
    // Remembers what this connection's records have added so far; finished subtracts it so that
    // nothing is counted twice.
    auto &counted = m_counted[connection];
    counted.first += served;
    counted.second += event.sent;
    emit countersChanged();
    // Never goes below what was already reported, nor lets this event push it past the length:
    // with 60 reported, length 100 and an event of 130 it becomes 100.
    r.sent = std::max(r.sent, std::min(r.length, event.sent));
    if (!error) {
        r.state = UploadRecord::State::done;
    } else if (*error == PeerUploadError::cancelled) {
        // Only a plain cancel counts as stopped. Giving way was turned into its own error above,
        // so it lands in failed with a reason to show.
        r.state = UploadRecord::State::stopped;
    } else {
        r.state = UploadRecord::State::failed;
        r.failure = uploadErrorSummary(*error);
    }
    r.finished = at;
    const double elapsed = r.started.msecsTo(at) / 1000.0;
    // The smoothed rate gives way to the average over the whole request, or 0 when it ended within
    // the same millisecond.
    r.speed = elapsed > 0 ? double(r.sent) / elapsed : 0;
    // The history takes completed files alone: lists, trees and other records without a path stay
    // out, as do stopped and failed ones.
    if (r.state == UploadRecord::State::done && r.path && history) {
        const QString name = r.path->section(QLatin1Char('/'), -1);
        history->recordUpload({name, *r.path, r.fileSize, r.sent,
                               {r.peer, r.hubAddress.isEmpty() ? r.hub : r.hubAddress}, elapsed, r.root, at});
    }
    changed();
    trim();
}

// Walks from the newest record and keeps the first finishedRecordLimit ended ones; running records
// are skipped before the count goes up. With a limit of 2, "done, running, done, done" loses its
// last. Records move or vanish here, so apply must not use its reference to one after this call.
void UploadServer::trim()
{
    int finished = 0;
    const auto before = m_records.size();
    m_records.removeIf([&](const UploadRecord &r) {
        return r.state != UploadRecord::State::running && ++finished > finishedRecordLimit;
    });
    if (m_records.size() != before)
        changed();
}

void UploadServer::clearFinished()
{
    m_records.removeIf([](const UploadRecord &r) { return r.state != UploadRecord::State::running; });
    emit recordsChanged();
}

// A free address is no promise of a place: the limit per user and the overall room are judged in
// place, once the name is known.
bool UploadServer::mayDialTo(const QString &address) const
{
    return m_share.loaded() && connectionsFrom(address) < connectionsPerAddress;
}

// Finds room but does not book it: the caller must follow with m_places.take, directly or through
// start. It may end another connection on the way, so call it after the checks that could still
// refuse the newcomer.
bool UploadServer::place(const QString &address, const std::optional<QString> &user)
{
    if (!mayDialTo(address))
        return false;
    const std::optional<UploadPlaces::Room> room = m_places.room(address, user, now());
    if (!room)
        return false;
    if (room->gives)
        endForNewcomer(*room->gives);
    return true;
}

void UploadServer::noteProgress()
{
    // With nothing left to watch the timer rests; answering starts it again.
    if (!m_places.look(now()))
        m_progressLook.stop();
}

// Ends one connection so that another can have its place. Its state is read first, for the log,
// because release forgets it.
void UploadServer::endForNewcomer(const QUuid &connection)
{
    const auto gone = m_places.state(connection).value_or(std::pair{false, now()});
    qCInfo(lcSharing, "an upload connection %s for %lld s gives way to a newcomer",
           gone.first ? "answering" : "waiting for a request", static_cast<long long>(gone.second.secsTo(now())));
    // Out of every count at once, so the newcomer fits now; the connection's own end follows.
    m_gaveWay.insert(connection);
    // Taking it out of m_workers makes admitUser refuse this id from now on, while the local
    // pointer keeps the token alive for the cancel below. finished removes the same key again,
    // which does nothing.
    const std::shared_ptr<TaskCancel> cancel = m_workers.take(connection);
    m_places.release(connection);
    if (cancel)
        cancel->cancel();
    emit connectionsChanged();
}

void UploadServer::answering(const QUuid &connection, bool on)
{
    m_places.answering(connection, on, now());
    // A connection that m_places has already released starts no timer, so a late call after giving
    // way has no effect here.
    if (on && m_places.state(connection) && !m_progressLook.isActive())
        m_progressLook.start();
}

// Hex keeps the name free of line breaks, so no name can imitate the separators and pass for
// another key. "Ann" at the end becomes 416e6e. The protocol is part of the key, so equal names on
// NMDC and ADC stay apart.
QString UploadServer::userKey(PeerWire wire, const QString &address, const QByteArray &name)
{
    return (wire == PeerWire::adc ? QStringLiteral("adc\n") : QStringLiteral("nmdc\n")) + address + QLatin1Char('\n')
        + QString::fromLatin1(name.toHex());
}

int UploadServer::connectionsFrom(const QString &address) const
{
    return m_places.from(address);
}

// Called once the peer has given its name; false turns it away. Which path it takes depends on how
// the connection came in: already named, dialled and still without a place, or placed by address
// alone.
bool UploadServer::admitUser(const QUuid &connection, const QString &user)
{
    // Its worker entry is gone once it has ended or given way, so a greeting that arrives later is
    // refused.
    if (!m_workers.contains(connection))
        return false;
    // Counted as it reached us: the name it gives now was checked against that already.
    if (const std::optional<QString> named = m_places.userOf(connection))
        return *named == user;
    // A dialled peer has greeted only now: it looks for its place under the name it gave.
    if (const auto dialled = m_dialled.constFind(connection); dialled != m_dialled.cend()) {
        // Copied, because the remove below destroys the entry the iterator points to.
        const QString address = *dialled;
        if (!place(address, user)) {
            qCInfo(lcSharing, "dialled upload connection ended: no place for its peer");
            return false;
        }
        // Moves from waiting to placed only after success. On refusal the entry stays until
        // connectionEnded clears it.
        m_dialled.remove(connection);
        m_places.take(connection, address, user);
        emit connectionsChanged();
        return true;
    }
    // This connection has its place by address already, so only the limit per user is left to
    // check before the name is attached.
    if (m_places.ofUser(user) >= connectionsPerUser) {
        qCInfo(lcSharing, "upload connection refused: the peer holds %d connections already", connectionsPerUser);
        return false;
    }
    m_places.name(connection, user);
    return true;
}

// Shared path for inbound peers that need no invitation. False means that the peer was absent or
// already taken, or that no place was found; in the last case the socket is closed here. On
// success start owns the connection.
bool UploadServer::adopt(const std::shared_ptr<InboundPeer> &inbound, int idle, UploadConnection connection,
                         const UploadOrigin &origin, const std::optional<QString> &user)
{
    // Taken first, so that a peer handed in again finds nothing, even when it is turned away.
    auto socket = inbound ? PeerSocket::adopt(*inbound, idle) : nullptr;
    if (!socket)
        return false;
    // The address the socket reports comes first; the one noted with the inbound peer is the
    // fallback.
    const QString address = socket->inboundRemote().value_or(inbound->remote.ip());
    if (!place(address, user)) {
        socket->close();
        return false;
    }
    connection.remote = address;
    connection.socket = std::move(socket);
    start(std::move(connection), origin, user);
    return true;
}

// With a rendezvous, an inbound ADC peer must hold an invitation, and it is placed under its
// client id from the start. Without one it is adopted unnamed, and admitUser names it at its
// greeting.
bool UploadServer::serveAdc(const std::shared_ptr<InboundPeer> &inbound, const QString &ownCID, AdcRendezvous *rendezvous,
                            const UploadOrigin &origin, int idle)
{
    UploadConnection connection;
    connection.wire = PeerWire::adc;
    connection.ownCID = ownCID;
    if (!rendezvous || !inbound)
        return adopt(inbound, idle, std::move(connection), origin, std::nullopt);
    // The client id and token its greeting gave must match a live invitation, taken before any
    // place is looked for: a stranger ends nobody's connection, and an invited peer turned away
    // for want of a place is not left "still invited" when it calls again.
    const std::optional<QString> cid = AdcDoor::client(inbound->prefix);
    const std::optional<QString> token = AdcDoor::token(inbound->prefix);
    auto socket = PeerSocket::adopt(*inbound, idle);
    // A peer that was already taken leaves here, before the invitation is touched, so a second
    // hand-in cannot use one up.
    if (!socket)
        return false;
    const std::optional<UploadOrigin> invited = cid && token ? rendezvous->take(*cid, *token) : std::nullopt;
    const QString address = socket->inboundRemote().value_or(inbound->remote.ip());
    // A missing client id gives an empty name here, but such a peer has no invitation either and
    // is refused before the key is used.
    const QString user = userKey(PeerWire::adc, address, cid.value_or(QString()).toUtf8());
    if (!invited) {
        qCInfo(lcSharing, "ADC upload connection refused: no live invitation for its client id and token");
        socket->close();
        return false;
    }
    if (!place(address, user)) {
        socket->close();
        return false;
    }
    // Checks the client id and token given later against those that matched the invitation, so a
    // peer cannot switch identity midway. Both dereferences hold because an invitation is taken
    // only when both values exist.
    connection.invitation = [cid = *cid, token = *token](const QString &named, const std::optional<QString> &given) {
        return named == cid && given == token;
    };
    connection.remote = address;
    connection.socket = std::move(socket);
    // An invitation that names no hub address falls back to the caller's origin.
    start(std::move(connection), invited->address.isEmpty() ? origin : *invited, user);
    return true;
}

// The user key is built from the expected nickname before the greeting, so the place is booked
// under it. admitUser later compares the greeted name with that key and refuses a different one.
bool UploadServer::serveNmdc(const std::shared_ptr<InboundPeer> &inbound, const QByteArray &ownNickname,
                             const UploadOrigin &origin, int idle)
{
    UploadConnection connection;
    connection.wire = PeerWire::nmdc;
    connection.ownNickname = ownNickname;
    std::optional<QString> user;
    if (inbound) {
        // The inbox handed it over under the nickname we expected; it must keep to it.
        connection.expectedPeer = inbound->nickname;
        user = userKey(PeerWire::nmdc, inbound->remote.ip(), inbound->nickname);
    }
    return adopt(inbound, idle, std::move(connection), origin, user);
}

// Opens a connection to a peer. Its limit per user is not checked here: the peer has not greeted
// yet, so start gets no user and admitUser looks for the place once the name is known.
bool UploadServer::dial(const HubEndpoint &endpoint, const QByteArray &ownNickname,
                        const std::optional<QByteArray> &expectedPeer, const UploadOrigin &origin, int idle, bool secure,
                        const std::shared_ptr<const PeerTLSIdentity> &tls)
{
    // Only a dotted IPv4 address is dialled, never a name to look up.
    QHostAddress address;
    if (!address.setAddress(endpoint.ip()) || address.protocol() != QAbstractSocket::IPv4Protocol
        || address.toString() != endpoint.ip() || endpoint.port() < 1 || endpoint.port() > 65535)
        return false;
    std::unique_ptr<PeerTLSSocket> tlsSocket;
    if (secure) {
        tlsSocket = dialSecure(PeerWire::nmdc, tls, std::nullopt);
        if (!tlsSocket) {
            // Never plain where the peer asked for TLS.
            qCInfo(lcSharing, "dial refused: the peer asked for TLS and no TLS connection could be made");
            return false;
        }
    }
    // Probes the address limit without booking anything, so a dial with no chance opens no
    // connection.
    if (!mayDialTo(endpoint.ip()))
        return false;
    // An empty tlsSocket means a plain connection, which is reached only when secure was not asked
    // for.
    auto socket = PeerSocket::dial(endpoint, idle, std::move(tlsSocket));
    UploadConnection connection;
    connection.remote = endpoint.ip();
    connection.socket = std::move(socket);
    connection.dialledByUs = true;
    connection.wire = PeerWire::nmdc;
    connection.ownNickname = ownNickname;
    connection.expectedPeer = expectedPeer;
    start(std::move(connection), origin);
    return true;
}

// Enters a connection into the books and sets it running; the socket must be present. An inbound
// one must have passed place already, since its place is taken here without another check.
QUuid UploadServer::start(UploadConnection connection, const UploadOrigin &origin, const std::optional<QString> &user)
{
    const QUuid id = QUuid::createUuid();
    // Read now and captured by value, because the connection is moved into the worker below; wire
    // and address are captured for the same reason.
    const bool secure = connection.socket->secure();
    QPointer<UploadServer> self(this);
    connection.admitPeer = [self, id, wire = connection.wire, address = connection.remote.value_or(QString())](
                               const QByteArray &name) {
        if (!self)
            return false;
        return self->admitUser(id, userKey(wire, address, name));
    };
    connection.serving.resolve = [self, id, origin](PeerUploadProtocol::Request request, UploadPeerInfo peer)
        -> QCoro::Task<UploadTarget> {
        if (!self)
            co_return UploadTarget::notAvailable();
        co_return co_await self->resolve(request, peer, origin, id);
    };
    connection.serving.report = [self, id, origin, secure](const UploadEvent &event) {
        if (self)
            self->apply(event, id, origin, secure);
    };
    connection.serving.outdated = [self](const ShareIndex &index, const ShareIndex::Entry &entry, ShareFileAccessError e) {
        if (self)
            self->outdated(index, entry, e);
    };
    connection.answering = [self, id](bool on) {
        if (self)
            self->answering(id, on);
    };
    connection.serving.throttle = throttle;
    auto cancel = std::make_shared<TaskCancel>();
    m_workers.insert(id, cancel);
    // The weak pointer lets m_places watch the peer's progress without keeping a closed socket
    // alive. Once the socket is gone, the probe returns a default Link.
    m_places.follow(id, now(), [socket = std::weak_ptr<PeerSocket>(connection.socket)] {
        const std::shared_ptr<PeerSocket> link = socket.lock();
        return link ? UploadPlaces::Link{link->peerClosed(), link->acknowledged()} : UploadPlaces::Link{};
    });
    // A dialled connection only waits in m_dialled until its peer greets. An inbound one takes its
    // place now under its address, and one without an address can at most be named.
    if (connection.remote && connection.dialledByUs)
        m_dialled.insert(id, *connection.remote);
    else if (connection.remote)
        m_places.take(id, *connection.remote, user);
    else if (user && !connection.dialledByUs)
        m_places.name(id, *user);
    emit connectionsChanged();
    // Comes last because a QCoro task begins to run at once: its first callbacks may need the
    // worker and place entries made above.
    runWorker(self, id, std::move(connection), std::move(cancel));
    return id;
}

QCoro::Task<> UploadServer::runWorker(QPointer<UploadServer> self, QUuid id, UploadConnection connection,
                                      std::shared_ptr<TaskCancel> cancel)
{
    // A raw pointer is enough: the shared pointer is a parameter of this coroutine and lives until
    // it ends, even after m_workers has dropped its own.
    connection.cancel = cancel.get();
    const UploadSummary summary = co_await connection.run();
    // A connection whose server is gone is neither logged nor counted.
    if (self)
        self->finished(id, summary);
}

// Closes the books of a connection. The reason and the counted share are read before
// connectionEnded wipes them; the signals go out after everything is settled.
void UploadServer::finished(const QUuid &connection, const UploadSummary &summary)
{
    const QString peer = summary.peer ? QString::fromUtf8(*summary.peer) : QStringLiteral("?");
    const std::optional<PeerUploadError> ending = summary.ending == PeerUploadError::cancelled && m_gaveWay.contains(connection)
        ? std::optional(PeerUploadError::gaveWay)
        : summary.ending;
    qCInfo(lcSharing, "upload connection with %s ended: served %ld, refused %ld, %lld bytes, %s", qUtf8Printable(peer),
           long(summary.served), long(summary.refused), static_cast<long long>(summary.bytes),
           qUtf8Printable(ending ? uploadErrorSummary(*ending) : QStringLiteral("peer hung up")));
    m_workers.remove(connection);
    // What the finished requests' records counted already, the rest (tree leaves, a request
    // cut short before it ended) is added now, so the totals equal what the connection counted.
    const auto counted = m_counted.value(connection, {0, 0});
    connectionEnded(connection);
    // Adds just the difference: if the connection served 3 requests and 5000 bytes while its
    // records counted 2 and 4200, this adds 1 and 800.
    m_served += summary.served - counted.first;
    m_bytesSent += summary.bytes - counted.second;
    emit countersChanged();
    emit connectionsChanged();
}

void UploadServer::cancelAll()
{
    // values() returns a copy, so the loop keeps its tokens even if a worker leaves m_workers
    // meanwhile.
    const auto workers = m_workers.values();
    for (const auto &cancel : workers)
        cancel->cancel();
}

// Ends uploads from folders that are no longer shared. Without a catalog all workers are
// cancelled. Otherwise a connection that has asked for no shared file is absent from
// m_servingFolder and carries on.
void UploadServer::catalogChanged()
{
    const std::optional<QStringList> roots = m_share.roots();
    if (!roots) {
        cancelAll();
        return;
    }
    const QSet<QString> kept(roots->begin(), roots->end());
    for (auto it = m_servingFolder.cbegin(); it != m_servingFolder.cend(); ++it) {
        if (kept.contains(*it))
            continue;
        if (const auto worker = m_workers.value(it.key()))
            worker->cancel();
    }
}

// Stops whole connections, not single requests. The set makes two running records on one
// connection cancel it once, and records that have ended are passed over.
void UploadServer::stop(const QSet<QUuid> &records)
{
    QSet<QUuid> connections;
    for (const UploadRecord &r : std::as_const(m_records))
        if (records.contains(r.id) && r.state == UploadRecord::State::running)
            connections.insert(r.connection);
    for (const QUuid &connection : std::as_const(connections))
        if (const auto worker = m_workers.value(connection))
            worker->cancel();
}

// The protocol decides how the peer is checked. dial takes an empty result as a refusal.
std::unique_ptr<PeerTLSSocket> UploadServer::dialSecure(PeerWire wire,
                                                       const std::shared_ptr<const PeerTLSIdentity> &identity,
                                                       const std::optional<HubKeyprint> &keyprint)
{
    if (wire == PeerWire::nmdc) {
        // NMDC hubs tell no keyprints: the link is encrypted but the peer is not authenticated.
        qCInfo(lcSharing) << "NMDC upload over TLS: the peer's certificate cannot be checked, the peer is unauthenticated";
        return PeerTLSSocket::client(identity, std::nullopt, PeerTLSSocket::PeerCheck::none);
    }
    // For ADC the keyprint is passed on, and the kind of check is left to the default of client.
    return PeerTLSSocket::client(identity, keyprint);
}
