#pragma once
// The one upload authority: turns accepted and dialled peers into upload connections (at most
// 32 at once), decides what each request of every connection is served under (no slot for
// lists and tree leaves, a normal, granted, mini or partial-file slot for files) and keeps the
// uploads list with its totals. Main thread only; slots freed on other threads give their
// permission back through the main thread.
#include "BrindleApp/peers/AdcRendezvous.h"
#include "BrindleApp/peers/InboundPeer.h"
#include "BrindleApp/peers/PeerTLS.h"
#include "BrindleApp/peers/PeerTLSSocket.h"
#include "BrindleApp/peers/PeerUploadProtocol.h"
#include "BrindleApp/peers/UploadOrigin.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/uploads/UploadConnection.h"
#include "BrindleApp/uploads/UploadHistory.h"
#include "BrindleApp/uploads/UploadPlaces.h"
#include "BrindleApp/uploads/UploadSlots.h"
#include "BrindleApp/uploads/UploadTypes.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

// What the server needs of the share; `of` takes it from the application's share store.
struct UploadShare {
    std::function<bool()> loaded;
    std::function<std::optional<ShareStore::SharedFile>(const QString &tth)> file;
    std::function<QCoro::Task<std::optional<QByteArray>>(QString tth)> tree;
    std::function<QCoro::Task<std::optional<QByteArray>>()> list;
    std::function<void(const ShareIndex &, const ShareIndex::Entry &, bool wholeFolder)> markOutdated;
    // The root paths of the catalog's folders; none while no catalog is loaded.
    std::function<std::optional<QStringList>()> roots = [] { return std::nullopt; };
    // Calls `changed` on `context`'s thread whenever the share publishes a catalog.
    std::function<void(QObject *context, std::function<void()> changed)> watch = [](QObject *, std::function<void()>) {};

    static UploadShare of(ShareStore &store);
};

struct UploadRecord {
    enum class State { running, done, stopped, failed };
    QUuid id;
    QUuid connection;
    QString peer;
    QString hub;
    QString hubAddress;
    std::optional<QString> path;
    std::optional<QString> root;
    bool secure = false;
    qint64 fileSize = 0;
    qint64 offset = 0;
    qint64 length = 0;
    qint64 sent = 0;
    State state = State::running;
    QString failure; // the error's text when failed
    QDateTime started;
    std::optional<QDateTime> finished;
    std::optional<QDateTime> reported;
    double speed = 0;
    bool granted = false;
    bool miniSlot = false;
    friend bool operator==(const UploadRecord &, const UploadRecord &) = default;
};

class TaskCancel;
class TransferThrottle;

class UploadServer : public QObject {
    Q_OBJECT
public:
    static constexpr int finishedRecordLimit = 200;
    // The places and their give-way rule are the place book's (`UploadPlaces`).
    static constexpr int connectionLimit = UploadPlaces::connectionLimit;
    static constexpr int connectionsPerAddress = UploadPlaces::connectionsPerAddress;
    static constexpr int connectionsPerUser = UploadPlaces::connectionsPerUser;
    static constexpr int giveWayMilliseconds = UploadPlaces::giveWayMilliseconds;
    // What the rendezvous passes as the idle time of every connection.
    static constexpr int idleMilliseconds = 60000;

    UploadServer(UploadShare share, std::optional<int> slotCount, UserDefaults *defaults,
                 std::shared_ptr<TransferThrottle> throttle = nullptr, QObject *parent = nullptr);
    ~UploadServer() override;

    UploadSlots &slotBook() { return m_slots; }
    const UploadSlots &slotBook() const { return m_slots; }
    // The partial-share offer for a TTH root, when the application shares unfinished downloads.
    std::function<std::optional<PartialShare::Offer>(const QString &)> partial;
    // The checked tree leaves of a file offered that way, for peers that ask for them first.
    std::function<QCoro::Task<std::optional<QByteArray>>(QString)> partialTree;
    UploadHistorySink *history = nullptr;
    // The current time; tests set their own.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    // The grant key of a peer: its nickname (told by the hub, or decoded from the peer's bytes)
    // on the hub's address. None without an address or a readable nickname.
    static std::optional<FavoriteUserKey> user(const std::optional<QByteArray> &peer, const UploadOrigin &origin);

    QCoro::Task<UploadTarget> resolve(PeerUploadProtocol::Request request, UploadPeerInfo peer, UploadOrigin origin,
                                      QUuid connection);
    // A shared file no longer matches the index: hidden until it is indexed again.
    void outdated(const ShareIndex &index, const ShareIndex::Entry &entry, ShareFileAccessError error);
    void apply(const UploadEvent &event, const QUuid &connection, const UploadOrigin &origin, bool secure);
    void connectionEnded(const QUuid &connection);

    // The three ways a peer becomes an upload connection. Each returns at once: true when the
    // connection now runs by itself, false when the peer was turned away (no place for it, while
    // the share has no catalog, or a peer whose connection was taken already) and its socket closed.
    // A peer that connected to us greeted already and takes its place at once, when `place` finds
    // one; nothing is ended for a peer that is then refused. An ADC peer that connected to us
    // must name a client id and token we invited through `rendezvous` (the inbox's book, which
    // outlives every connection): the invitation is taken before any place is looked for, and its
    // hub then stands for the connection.
    bool serveAdc(const std::shared_ptr<InboundPeer> &inbound, const QString &ownCID, AdcRendezvous *rendezvous,
                  const UploadOrigin &origin, int idle = idleMilliseconds);
    // An NMDC peer that connected to us after we invited it; it must name itself as it greeted.
    bool serveNmdc(const std::shared_ptr<InboundPeer> &inbound, const QByteArray &ownNickname, const UploadOrigin &origin,
                   int idle = idleMilliseconds);
    // An NMDC peer that asked through its hub to be dialled, over TCP or TLS. A dialled peer
    // holds no place until it has greeted: only then is a place looked for (and made) for the
    // name it gave, and without one the connection ends. The dials in flight come on top of the
    // places, as many as the dial budget lets out.
    bool dial(const HubEndpoint &endpoint, const QByteArray &ownNickname, const std::optional<QByteArray> &expectedPeer,
              const UploadOrigin &origin, int idle, bool secure, const std::shared_ptr<const PeerTLSIdentity> &tls);
    // Whether a greeted peer at `address`, counted as `user`, may take a place now: with a
    // catalog loaded, while its address and user hold fewer than their shares, and below the
    // limit, or else in place of a connection as `giveWay` allows, which is ended at once.
    bool place(const QString &address, const std::optional<QString> &user);
    // How a user is counted: its client id (ADC) or nickname bytes (NMDC) with the address the
    // peer itself connects from, so a peer naming itself as someone else spends nothing of theirs.
    static QString userKey(PeerWire wire, const QString &address, const QByteArray &name);
    // The places now held from `address`.
    int connectionsFrom(const QString &address) const;
    int places() const { return m_places.held(); }
    // Whether a peer at `address` may be dialled: a catalog loaded and the address below its share.
    bool mayDialTo(const QString &address) const;
    // Runs `connection` (socket and protocol fields set) to its end: its requests are resolved
    // here, its events feed the uploads list, changed files are hidden from the share, and at
    // its end it is logged and its slots, grants and totals settled. A connection that reached us
    // takes its place as it starts (callers ask `place` first); one we dialled looks for its
    // place once its peer names itself. `introductions`: the invitations an ADC peer must match.
    // `user`: the user a connection that reached us is counted as from its start, when known.
    QUuid start(UploadConnection connection, const UploadOrigin &origin, const std::optional<QString> &user = std::nullopt);
    // Stops the running uploads among these records (the connections they run on end).
    void stop(const QSet<QUuid> &records);
    // A dialled TLS socket for a peer call. ADC checks the keyprint the hub told; NMDC carries
    // none, so any certificate is accepted and the peer is logged as unauthenticated.
    // Nothing when our identity cannot be used.
    static std::unique_ptr<PeerTLSSocket> dialSecure(PeerWire wire,
                                                     const std::shared_ptr<const PeerTLSIdentity> &identity,
                                                     const std::optional<HubKeyprint> &keyprint);
    int connections() const { return int(m_workers.size()); }
    std::shared_ptr<TransferThrottle> throttle;

    const QList<UploadRecord> &records() const { return m_records; }
    int served() const { return m_served; }
    qint64 bytesSent() const { return m_bytesSent; }
    std::optional<QString> servingFolder(const QUuid &connection) const;
    void clearFinished();

signals:
    void recordsChanged();
    void countersChanged();
    void connectionsChanged();

private:
    static QCoro::Task<> runWorker(QPointer<UploadServer> self, QUuid id, UploadConnection connection,
                                   std::shared_ptr<TaskCancel> cancel);
    bool admitUser(const QUuid &connection, const QString &user);
    void answering(const QUuid &connection, bool on);
    void endForNewcomer(const QUuid &connection);
    bool adopt(const std::shared_ptr<InboundPeer> &inbound, int idle, UploadConnection connection, const UploadOrigin &origin,
               const std::optional<QString> &user);
    void finished(const QUuid &connection, const UploadSummary &summary);
    void cancelAll();
    void catalogChanged();
    std::shared_ptr<UploadSlot> slotFor(UploadSlots::Kind kind);
    UploadTarget partialTarget(const QString &root);
    void changed();
    void noticeProgress();
    void trim();

    UploadShare m_share;
    UploadSlots m_slots;
    QHash<QUuid, QString> m_servingFolder;
    QHash<QUuid, std::pair<int, qint64>> m_counted;
    QList<UploadRecord> m_records;
    int m_served = 0;
    qint64 m_bytesSent = 0;
    QHash<QUuid, std::shared_ptr<TaskCancel>> m_workers;
    UploadPlaces m_places;             // connections holding a place, and what each does
    QHash<QUuid, QString> m_dialled;   // dialled connections whose peer has not greeted yet
    QSet<QUuid> m_gaveWay;             // ended to make room, their end not yet settled
    // Looks at what each answering connection's peer took since the last look.
    void noteProgress();
    QTimer m_progressLook;
    bool m_quietly = false;
    QTimer m_progressNotice;
};
