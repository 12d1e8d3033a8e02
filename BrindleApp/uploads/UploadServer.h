#pragma once
// The one upload authority: decides what each request of every upload connection is served
// under (no slot for lists and tree leaves, a normal, granted, mini or partial-file slot for
// files) and keeps the uploads list with its totals. Main thread only; slots freed on other
// threads give their permission back through the main thread.
#include "BrindleApp/peers/PeerTLS.h"
#include "BrindleApp/peers/PeerUploadProtocol.h"
#include "BrindleApp/peers/UploadOrigin.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/uploads/UploadConnection.h"
#include "BrindleApp/uploads/UploadHistory.h"
#include "BrindleApp/uploads/UploadSlots.h"
#include "BrindleApp/uploads/UploadTypes.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSslSocket>
#include <QTimer>

#include <functional>
#include <optional>

// What the server needs of the share; `of` takes it from the application's share store.
struct UploadShare {
    std::function<bool()> loaded;
    std::function<std::optional<ShareStore::SharedFile>(const QString &tth)> file;
    std::function<QCoro::Task<std::optional<QByteArray>>(QString tth)> tree;
    std::function<QCoro::Task<std::optional<QByteArray>>()> list;
    std::function<void(const ShareIndex &, const ShareIndex::Entry &, bool wholeFolder)> markOutdated;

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

class UploadServer : public QObject {
    Q_OBJECT
public:
    static constexpr int finishedRecordLimit = 200;

    UploadServer(UploadShare share, std::optional<int> slotCount, UserDefaults *defaults, QObject *parent = nullptr);

    UploadSlots &slotBook() { return m_slots; }
    const UploadSlots &slotBook() const { return m_slots; }
    // The partial-share offer for a TTH root, when the application shares unfinished downloads.
    std::function<std::optional<PartialShare::Offer>(const QString &)> partial;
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

    // Runs one upload connection to its end: its requests are resolved here, its events feed
    // the uploads list, changed files are hidden from the share, and its slots and grants are
    // forgotten when it closes. The summary is logged and returned.
    QCoro::Task<UploadSummary> serve(UploadConnection connection, UploadOrigin origin);
    // A dialled TLS socket for a peer call. ADC checks the keyprint the hub told; NMDC carries
    // none, so any certificate is accepted and the peer is logged as unauthenticated.
    static std::unique_ptr<QSslSocket> dialSecure(PeerWire wire, const std::shared_ptr<const PeerTLSIdentity> &identity,
                                                  const std::optional<HubKeyprint> &keyprint);
    int connections() const { return m_connections; }

    const QList<UploadRecord> &records() const { return m_records; }
    int served() const { return m_served; }
    qint64 bytesSent() const { return m_bytesSent; }
    std::optional<QString> servingFolder(const QUuid &connection) const;
    void clearFinished();

signals:
    void recordsChanged();
    void countersChanged();

private:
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
    int m_connections = 0;
    bool m_quietly = false;
    QTimer m_progressNotice;
};
