#include "BrindleApp/uploads/UploadServer.h"

#include "BrindleApp/hublink/HubTextEncoding.h"
#include "BrindleApp/uploads/UploadRequests.h"

#include <QCoreApplication>
#include <QPointer>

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
    return share;
}

UploadServer::UploadServer(UploadShare share, std::optional<int> slotCount, UserDefaults *defaults, QObject *parent)
    : QObject(parent)
    , m_share(std::move(share))
    , m_slots(slotCount, defaults)
{
    m_progressNotice.setSingleShot(true);
    m_progressNotice.setInterval(500);
    connect(&m_progressNotice, &QTimer::timeout, this, &UploadServer::recordsChanged);
}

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
    QPointer<UploadServer> self(this);
    return std::make_shared<UploadSlot>([self, kind] {
        QMetaObject::invokeMethod(qApp, [self, kind] {
            if (self) {
                self->m_slots.release(kind);
                emit self->countersChanged();
            }
        }, Qt::QueuedConnection);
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
        if (!m_share.loaded())
            co_return UploadTarget::notAvailable();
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

QCoro::Task<UploadSummary> UploadServer::serve(UploadConnection connection, UploadOrigin origin)
{
    const QUuid id = QUuid::createUuid();
    const bool secure = connection.socket->secure();
    QPointer<UploadServer> self(this);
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
    ++m_connections;
    const UploadSummary summary = co_await connection.run();
    if (self) {
        --self->m_connections;
        self->connectionEnded(id);
    }
    qCInfo(lcSharing).noquote() << "upload connection ended:" << summary.served << "served," << summary.refused
                                << "refused," << summary.bytes << "bytes"
                                << (summary.ending ? uploadErrorSummary(*summary.ending) : QStringLiteral("closed by the peer"));
    co_return summary;
}

std::unique_ptr<QSslSocket> UploadServer::dialSecure(PeerWire wire, const std::shared_ptr<const PeerTLSIdentity> &identity,
                                                    const std::optional<HubKeyprint> &keyprint)
{
    auto socket = std::make_unique<QSslSocket>();
    if (wire == PeerWire::nmdc) {
        // NMDC hubs tell no keyprints: the link is encrypted but the peer is not authenticated.
        QSslConfiguration c = PeerTLS::clientConfiguration(identity);
        c.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->setSslConfiguration(c);
        qCInfo(lcSharing) << "NMDC upload over TLS: the peer's certificate cannot be checked, the peer is unauthenticated";
    } else {
        PeerTLS::secure(*socket, identity, keyprint);
    }
    return socket;
}
