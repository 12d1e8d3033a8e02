#include "BrindleApp/uploads/UploadServer.h"

#include "BrindleApp/hublink/HubTextEncoding.h"
#include "BrindleApp/peers/PeerGiveWay.h"
#include "BrindleApp/peers/TaskCancel.h"
#include "BrindleApp/peers/TransferThrottle.h"
#include "BrindleApp/uploads/UploadRequests.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QThread>

#include <mutex>

#include <algorithm>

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
        if (!s || !s->catalog())
            return std::nullopt;
        QStringList roots;
        for (const ShareIndex &folder : s->catalog()->folders)
            roots.append(folder.rootPath);
        return roots;
    };
    share.watch = [s](QObject *context, std::function<void()> changed) {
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
    m_readings.setInterval(readingMilliseconds);
    connect(&m_readings, &QTimer::timeout, this, &UploadServer::takeReadings);
    // The slot count is part of what the hubs are told and what the views show.
    m_slots.slotsChanged = [this] { emit countersChanged(); };
    m_share.watch(this, [this] { catalogChanged(); });
}

// Connections never outlive the server's interest in them: their sockets close now and their
// jobs end on their own, uncounted.
UploadServer::~UploadServer() { cancelAll(); }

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
            auto leaves = partialTree ? partialTree(request.target.root) : std::nullopt;
            co_return leaves ? UploadTarget::tree(std::move(*leaves)) : UploadTarget::notAvailable();
        }
        auto bytes = co_await m_share.tree(request.target.root);
        co_return bytes ? UploadTarget::tree(std::move(*bytes)) : UploadTarget::notAvailable();
    }
    const auto found = m_share.loaded() ? m_share.file(request.target.root) : std::nullopt;
    if (!found)
        co_return partialTarget(request.target.root);
    m_servingFolder.insert(connection, found->folder.rootPath);
    const auto kind = m_slots.admitFile(connection, user(peer.nickname, origin), peer.supportsMiniSlots,
                                        found->entry.identity.size, now());
    if (kind == UploadSlots::Kind::none)
        co_return UploadTarget::maxedOut();
    emit countersChanged();
    co_return UploadTarget::file(found->folder, found->entry, slotFor(kind));
}

UploadTarget UploadServer::partialTarget(const QString &root)
{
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
    m_share.markOutdated(index, entry, error == ShareFileAccessError::folderChanged);
}

std::optional<QString> UploadServer::servingFolder(const QUuid &connection) const
{
    const auto it = m_servingFolder.constFind(connection);
    return it == m_servingFolder.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

void UploadServer::connectionEnded(const QUuid &connection)
{
    m_slots.connectionEnded(connection);
    m_addressOf.remove(connection);
    m_userOf.remove(connection);
    m_activity.remove(connection);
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
    if (!m_progressNotice.isActive())
        m_progressNotice.start();
}

void UploadServer::apply(const UploadEvent &event, const QUuid &connection, const UploadOrigin &origin, bool secure)
{
    const QDateTime at = now();
    if (event.kind == UploadEvent::Kind::began) {
        UploadRecord r;
        r.id = event.record;
        r.connection = connection;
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
        if (event.path) {
            r.granted = m_slots.holdsGrant(connection);
            r.miniSlot = m_slots.holdsMiniSlot(connection);
            m_slots.miniUploadBegan(connection);
        }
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
        if (r.state != UploadRecord::State::running || event.sent <= r.sent)
            return;
        const double interval = std::max(0.001, r.reported.value_or(r.started).msecsTo(at) / 1000.0);
        const double rate = double(event.sent - r.sent) / interval;
        r.speed = r.speed == 0 ? rate : 0.4 * rate + 0.6 * r.speed;
        r.sent = event.sent;
        r.reported = at;
        noticeProgress();
        return;
    }
    // A record ends once: a late second end must neither count again nor reach the history twice.
    if (r.state != UploadRecord::State::running)
        return;
    const int served = event.error ? 0 : 1;
    m_served += served;
    m_bytesSent += event.sent;
    auto &counted = m_counted[connection];
    counted.first += served;
    counted.second += event.sent;
    emit countersChanged();
    r.sent = std::max(r.sent, std::min(r.length, event.sent));
    if (!event.error) {
        r.state = UploadRecord::State::done;
    } else if (*event.error == PeerUploadError::cancelled) {
        r.state = UploadRecord::State::stopped;
    } else {
        r.state = UploadRecord::State::failed;
        r.failure = uploadErrorSummary(*event.error);
    }
    r.finished = at;
    const double elapsed = r.started.msecsTo(at) / 1000.0;
    r.speed = elapsed > 0 ? double(r.sent) / elapsed : 0;
    if (r.state == UploadRecord::State::done && r.path && history) {
        const QString name = r.path->section(QLatin1Char('/'), -1);
        history->recordUpload({name, *r.path, r.fileSize, r.sent,
                               {r.peer, r.hubAddress.isEmpty() ? r.hub : r.hubAddress}, elapsed, r.root, at});
    }
    changed();
    trim();
}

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

namespace {

// Where a connection's requests and records are counted. Starts as the caller's origin; an ADC
// peer's invitation may replace it once, from the connection's own job.
struct IntroducedOrigin {
    explicit IntroducedOrigin(UploadOrigin origin) : stored(std::move(origin)) {}
    UploadOrigin get()
    {
        std::lock_guard guard(lock);
        return stored;
    }
    void set(UploadOrigin origin)
    {
        std::lock_guard guard(lock);
        stored = std::move(origin);
    }
    std::mutex lock;
    UploadOrigin stored;
};

}

bool UploadServer::admits() const { return m_workers.size() < connectionLimit && m_share.loaded(); }

bool UploadServer::makeRoom(const std::optional<QString> &address, const std::optional<QString> &user)
{
    if (!m_share.loaded() || (address && connectionsFrom(*address) >= connectionsPerAddress))
        return false;
    if (admits())
        return true;
    const std::optional<QUuid> victim = idlest(address, user);
    if (!victim)
        return false;
    const Activity gone = m_activity.value(*victim);
    const QDateTime at = now();
    const std::optional<Taken> took = taken(gone, at.addMSecs(-giveWayMilliseconds), at);
    qCInfo(lcSharing,
           "an upload connection %s for %lld s, its peer took %lld bytes in the last %lld s (%lld s of them its own), "
           "gives way to a newcomer",
           gone.answering ? "answering" : "waiting for a request", static_cast<long long>(gone.since.secsTo(at)),
           static_cast<long long>(took ? took->bytes : 0), static_cast<long long>(took ? took->milliseconds / 1000 : 0),
           static_cast<long long>(took ? took->peerMilliseconds / 1000 : 0));
    // Out of every count at once, so the newcomer fits now; the connection's own end follows.
    const std::shared_ptr<TaskCancel> cancel = m_workers.take(*victim);
    m_addressOf.remove(*victim);
    m_userOf.remove(*victim);
    m_activity.remove(*victim);
    cancel->cancel();
    emit connectionsChanged();
    return admits();
}

std::optional<UploadServer::Reading> UploadServer::reading(const Activity &activity, const QDateTime &at) const
{
    const std::shared_ptr<PeerSocket> socket = activity.socket.lock();
    const std::optional<PeerSocket::Delivery> delivery = socket ? socket->delivery() : std::nullopt;
    if (!delivery)
        return std::nullopt;
    return Reading{at, delivery->acknowledged, activity.answering && !delivery->waiting};
}

void UploadServer::takeReadings()
{
    const QDateTime at = now();
    const QDateTime from = at.addMSecs(-giveWayMilliseconds);
    for (Activity &activity : m_activity) {
        if (const std::optional<Reading> r = reading(activity, at))
            activity.readings.push_back(*r);
        auto &readings = activity.readings;
        while (readings.size() >= 2 && readings[1].at <= from)
            readings.pop_front();
    }
    if (m_activity.isEmpty())
        m_readings.stop();
}

std::optional<UploadServer::Taken> UploadServer::taken(const Activity &activity, const QDateTime &from,
                                                       const QDateTime &at) const
{
    // Judged from the newest reading at or before the window's start, never an older one: what
    // the peer took before the window does not speak for it now.
    const auto &readings = activity.readings;
    auto base = readings.cend();
    for (auto it = readings.cbegin(); it != readings.cend() && it->at <= from; ++it)
        base = it;
    const std::optional<Reading> current = reading(activity, at);
    if (base == readings.cend() || !current)
        return std::nullopt;
    // Between two readings the time is the peer's as far as the two say so: a stretch that began
    // or ended with us holding the answer back counts half or wholly as ours.
    Taken out{current->acknowledged - base->acknowledged, base->at.msecsTo(current->at), 0};
    qint64 ours = 0;
    for (auto it = base; it != readings.cend(); ++it) {
        const Reading &next = std::next(it) == readings.cend() ? *current : *std::next(it);
        ours += it->at.msecsTo(next.at) * (int(it->ours) + int(next.ours)) / 2;
    }
    out.peerMilliseconds = std::max<qint64>(0, out.milliseconds - ours);
    return out;
}

qint64 UploadServer::slowBelow() const
{
    const qint64 limit = throttle ? throttle->bytesPerSecond() : 0;
    if (limit <= 0)
        return slowBytes;
    const qint64 share = limit * (giveWayMilliseconds / 1000) / (2 * connectionLimit);
    return std::clamp(share, slowBytesFloor, slowBytes);
}

std::optional<QUuid> UploadServer::idlest(const std::optional<QString> &address, const std::optional<QString> &user) const
{
    QHash<QString, int> byAddress;
    QHash<QString, int> byUser;
    for (const QString &a : m_addressOf)
        ++byAddress[a];
    for (const QString &u : m_userOf)
        ++byUser[u];
    const int newcomer = std::max(address ? byAddress.value(*address) : 0, user ? byUser.value(*user) : 0);
    const QDateTime at = now();
    const QDateTime from = at.addMSecs(-giveWayMilliseconds);
    const qint64 slow = slowBelow();
    std::optional<QUuid> found;
    int most = 0;
    bool foundIdle = false;
    qint64 least = 0;
    QDateTime oldest;
    for (auto it = m_activity.cbegin(); it != m_activity.cend(); ++it) {
        const bool idle = !it->answering && it->since <= from;
        // What an idle connection took is its greeting, whose size varies with the random
        // numbers in it: idle ones rank by how long they have waited, before any that is answering.
        qint64 recent = 0;
        if (!idle) {
            // Only a connection that has run for the whole give-way time can be judged by what its
            // peer took, against the bar for the part of the time that was the peer's own.
            const std::optional<Taken> took = it->began <= from ? taken(*it, from, at) : std::nullopt;
            if (!took || took->bytes * giveWayMilliseconds >= slow * took->peerMilliseconds)
                continue;
            recent = took->bytes;
        }
        const auto a = m_addressOf.constFind(it.key());
        const auto u = m_userOf.constFind(it.key());
        const int held = std::max(a == m_addressOf.cend() ? 0 : byAddress.value(*a), u == m_userOf.cend() ? 0 : byUser.value(*u));
        if (!PeerGiveWay::gives(held, newcomer))
            continue;
        const bool better = held != most      ? held > most
                            : idle != foundIdle ? idle
                            : recent != least   ? recent < least
                                                : it->since < oldest;
        if (!found || better) {
            found = it.key();
            most = held;
            foundIdle = idle;
            least = recent;
            oldest = it->since;
        }
    }
    return found;
}

void UploadServer::answering(const QUuid &connection, bool on)
{
    if (const auto it = m_activity.find(connection); it != m_activity.end()) {
        it->since = now();
        it->answering = on;
    }
}

QString UploadServer::userKey(PeerWire wire, const QString &hubAddress, const QByteArray &name)
{
    // A user is a client id on ADC, and a nickname on the hub it came through on NMDC.
    return wire == PeerWire::adc ? QStringLiteral("adc\n") + QString::fromUtf8(name)
                                 : QStringLiteral("nmdc\n") + hubAddress + QLatin1Char('\n') + QString::fromLatin1(name.toHex());
}

int UploadServer::connectionsFrom(const QString &address) const
{
    return int(std::count(m_addressOf.cbegin(), m_addressOf.cend(), address));
}

bool UploadServer::admitUser(const QUuid &connection, const QString &user)
{
    if (!m_workers.contains(connection))
        return false;
    if (std::count(m_userOf.cbegin(), m_userOf.cend(), user) >= connectionsPerUser) {
        qCInfo(lcSharing, "upload connection refused: the peer holds %d connections already", connectionsPerUser);
        return false;
    }
    m_userOf.insert(connection, user);
    return true;
}

bool UploadServer::adopt(const std::shared_ptr<InboundPeer> &inbound, int idle, UploadConnection connection,
                         const UploadOrigin &origin, AdcRendezvous *introductions, const std::optional<QString> &user)
{
    // Taken first, so that a peer handed in again finds nothing, even when it is turned away.
    auto socket = inbound ? PeerSocket::adopt(*inbound, idle) : nullptr;
    if (!socket)
        return false;
    if (!makeRoom(socket->inboundRemote(), user)) {
        socket->close();
        return false;
    }
    connection.remote = socket->inboundRemote();
    connection.socket = std::move(socket);
    start(std::move(connection), origin, introductions);
    return true;
}

bool UploadServer::serveAdc(const std::shared_ptr<InboundPeer> &inbound, const QString &ownCID, AdcRendezvous *rendezvous,
                            const UploadOrigin &origin, int idle)
{
    UploadConnection connection;
    connection.wire = PeerWire::adc;
    connection.ownCID = ownCID;
    return adopt(inbound, idle, std::move(connection), origin, rendezvous, std::nullopt);
}

bool UploadServer::serveNmdc(const std::shared_ptr<InboundPeer> &inbound, const QByteArray &ownNickname,
                             const UploadOrigin &origin, int idle)
{
    UploadConnection connection;
    connection.wire = PeerWire::nmdc;
    connection.ownNickname = ownNickname;
    std::optional<QString> user;
    if (inbound) {
        connection.expectedPeer = inbound->nickname;
        user = userKey(PeerWire::nmdc, origin.address, inbound->nickname);
    }
    return adopt(inbound, idle, std::move(connection), origin, nullptr, user);
}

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
    auto socket = PeerSocket::dial(endpoint, idle, std::move(tlsSocket));
    if (!makeRoom(endpoint.ip(), expectedPeer ? std::optional(userKey(PeerWire::nmdc, origin.address, *expectedPeer))
                                              : std::nullopt)) {
        socket->close();
        return false;
    }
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

QUuid UploadServer::start(UploadConnection connection, const UploadOrigin &origin, AdcRendezvous *introductions)
{
    const QUuid id = QUuid::createUuid();
    const bool secure = connection.socket->secure();
    auto introduced = std::make_shared<IntroducedOrigin>(origin);
    QPointer<UploadServer> self(this);
    if (introductions) {
        // Runs on the connection's job when the peer names itself. Only an invited client id with
        // its token passes; an invitation that names its hub makes that hub the origin.
        connection.invitation = [introductions, introduced](const QString &cid, const std::optional<QString> &token) {
            const std::optional<UploadOrigin> invited = introductions->take(cid, token);
            if (!invited)
                return false;
            if (!invited->address.isEmpty())
                introduced->set(*invited);
            return true;
        };
    }
    connection.admitPeer = [self, id, introduced, wire = connection.wire](const QByteArray &name) {
        if (!self)
            return false;
        return self->admitUser(id, userKey(wire, introduced->get().address, name));
    };
    connection.serving.resolve = [self, id, introduced](PeerUploadProtocol::Request request, UploadPeerInfo peer)
        -> QCoro::Task<UploadTarget> {
        if (!self)
            co_return UploadTarget::notAvailable();
        co_return co_await self->resolve(request, peer, introduced->get(), id);
    };
    connection.serving.report = [self, id, introduced, secure](const UploadEvent &event) {
        if (self)
            self->apply(event, id, introduced->get(), secure);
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
    const QDateTime at = now();
    Activity activity{at, at, false, connection.socket, {}};
    // The first reading, the base by which the connection is judged once it has run the give-way time.
    if (const std::optional<Reading> first = reading(activity, at))
        activity.readings.push_back(*first);
    m_activity.insert(id, std::move(activity));
    if (!m_readings.isActive())
        m_readings.start();
    if (connection.remote)
        m_addressOf.insert(id, *connection.remote);
    emit connectionsChanged();
    runWorker(self, id, std::move(connection), std::move(cancel));
    return id;
}

QCoro::Task<> UploadServer::runWorker(QPointer<UploadServer> self, QUuid id, UploadConnection connection,
                                      std::shared_ptr<TaskCancel> cancel)
{
    connection.cancel = cancel.get();
    const UploadSummary summary = co_await connection.run();
    // A connection whose server is gone is neither logged nor counted.
    if (self)
        self->finished(id, summary);
}

void UploadServer::finished(const QUuid &connection, const UploadSummary &summary)
{
    const QString peer = summary.peer ? QString::fromUtf8(*summary.peer) : QStringLiteral("?");
    qCInfo(lcSharing, "upload connection with %s ended: served %ld, refused %ld, %lld bytes, %s", qUtf8Printable(peer),
           long(summary.served), long(summary.refused), static_cast<long long>(summary.bytes),
           qUtf8Printable(summary.ending ? uploadErrorSummary(*summary.ending) : QStringLiteral("peer hung up")));
    m_workers.remove(connection);
    // What the finished requests' records counted already, the rest (tree leaves, a request
    // cut short before it ended) is added now, so the totals equal what the connection counted.
    const auto counted = m_counted.value(connection, {0, 0});
    connectionEnded(connection);
    m_served += summary.served - counted.first;
    m_bytesSent += summary.bytes - counted.second;
    emit countersChanged();
    emit connectionsChanged();
}

void UploadServer::cancelAll()
{
    const auto workers = m_workers.values();
    for (const auto &cancel : workers)
        cancel->cancel();
}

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

std::unique_ptr<PeerTLSSocket> UploadServer::dialSecure(PeerWire wire,
                                                       const std::shared_ptr<const PeerTLSIdentity> &identity,
                                                       const std::optional<HubKeyprint> &keyprint)
{
    if (wire == PeerWire::nmdc) {
        // NMDC hubs tell no keyprints: the link is encrypted but the peer is not authenticated.
        qCInfo(lcSharing) << "NMDC upload over TLS: the peer's certificate cannot be checked, the peer is unauthenticated";
        return PeerTLSSocket::client(identity, std::nullopt, PeerTLSSocket::PeerCheck::none);
    }
    return PeerTLSSocket::client(identity, keyprint);
}
