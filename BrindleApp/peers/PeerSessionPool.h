#pragma once
// Lends one outgoing peer session per remote user and takes it back after a transfer, so the
// next download from that user reuses the open connection. At most `maximum` counted places;
// a session given back stays idle for `idleTime` before it is checked and closed; the least
// recently used idle session is evicted when all places are taken. File-list fetches ride on
// pooled sessions as guests or reserve the user while they open their own, which they may leave
// to the pool as the user's idle session. Main thread only.
#include "BrindleApp/peers/PeerFileListError.h"
#include "BrindleApp/peers/PeerOffer.h"
#include "BrindleApp/peers/PeerSessionControl.h"
#include "BrindleApp/peers/TaskCancel.h"
#include "BrindleApp/platform/Result.h"
#include "BrindleApp/queue/DownloadSource.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QTimer;

// One pooled session. Compared by identity everywhere in the pool.
class PeerLease {
public:
    PeerLease(DownloadSource user, std::shared_ptr<PeerSessionControl> session, QUuid hubConnection)
        : user(std::move(user)), session(std::move(session)), hubConnection(hubConnection)
    {
        lastUsed.start();
    }
    const DownloadSource user;
    const std::shared_ptr<PeerSessionControl> session;
    const QUuid hubConnection;
    QElapsedTimer lastUsed; // monotonic; restarted whenever the lease is used
    int guests = 0;
    // The offer the session was opened for (without a lease of its own), when a download made it.
    std::shared_ptr<const PeerOffer> offer;
};

enum class PeerSessionPoolError { userBusy, full };
struct PeerPoolCancelled {
    friend bool operator==(PeerPoolCancelled, PeerPoolCancelled) = default;
};
// Why a lease was not given: the pool's refusal, cancellation, or the opener's own error.
using PeerLeaseError = std::variant<PeerSessionPoolError, PeerPoolCancelled, PeerFileListError>;
// Why a file-list route was not given: the user is in use (the file-list service shows its
// busy text), or the caller was cancelled.
enum class PeerListRouteError { busy, cancelled };

class PeerSessionPool : public QObject {
    Q_OBJECT
public:
    using Lease = std::shared_ptr<PeerLease>;
    using Opener = std::function<QCoro::Task<Result<Lease, PeerFileListError>>()>;

    struct ListRoute {
        Lease shared;      // ride as a guest; end it with endGuest
        std::optional<QUuid> own; // the user is reserved (uncounted) under this id
    };

    explicit PeerSessionPool(int maximum = 8, std::chrono::milliseconds idleTime = std::chrono::seconds(30),
                             std::chrono::milliseconds recheck = std::chrono::seconds(1));
    ~PeerSessionPool() override;
    static PeerSessionPool &shared();

    // Counted places; the download settings raise or lower it while the pool runs (at least 1).
    int maximum;
    const std::chrono::milliseconds idleTime;
    std::function<bool(const DownloadSource &, const DownloadSource &)> samePerson;

    // A lower limit takes no session away; it only refuses new places until enough end.
    void setMaximum(int places);
    int count() const;
    bool isAvailable(const DownloadSource &user) const;
    bool hasIdleLease(const DownloadSource &user) const;

    QCoro::Task<Result<Lease, PeerLeaseError>> lease(DownloadSource user, QUuid hubConnection,
                                                     bool reuseAfterHubReconnect, Opener open,
                                                     const TaskCancel *cancel = nullptr);
    void giveBack(const Lease &lease, bool reusable);
    void endGuest(const Lease &lease);
    QCoro::Task<> closeAll();

    QCoro::Task<Result<ListRoute, PeerListRouteError>> routeForList(DownloadSource user, QUuid hubConnection,
                                                                     bool reuseAfterHubReconnect, bool waitForBusyPeer,
                                                                     const TaskCancel *cancel = nullptr);
    // Ends an own route: removes the user's reservation if it is still this one, then wakes.
    void releaseReservation(const DownloadSource &user, const QUuid &id);
    // Ends an own route by keeping the session it opened: the reservation becomes the user's idle
    // session, which the user's next download or list takes up without a new connection through
    // the hub. False, and nothing kept (the caller closes the session), when the reservation is
    // no longer this one or every place is taken.
    bool keepOpened(const DownloadSource &user, const QUuid &id, const Lease &lease);
    bool usesHub(const QString &hubAddress) const;

    // false when cancelled.
    QCoro::Task<bool> waitForUser(DownloadSource user, const TaskCancel *cancel = nullptr);
    // Resolves once the user's session is not in use (idle, or none at all) and nothing is
    // being opened for the user; false when cancelled or the pool went away.
    QCoro::Task<bool> untilFree(DownloadSource user, const TaskCancel *cancel = nullptr);
    void wake(const DownloadSource &user);

    // For tests: the slot of a user ("reserved", "leased", "idle" or empty) and its lease.
    QString slotState(const DownloadSource &user) const;
    int waiterCount(const DownloadSource &user) const;

signals:
    // A user's place may have changed.
    void changed();

private:
    struct Idle;
    struct Slot {
        enum class Kind { reserved, leased, idle } kind;
        QUuid id;
        bool counted = true;
        Lease lease;
        std::shared_ptr<Idle> timer;
    };
    struct Waiter;
    struct OtherRoute {
        bool busy = false;
        DownloadSource key;
        Lease lease;
    };

    std::optional<OtherRoute> otherRoute(const DownloadSource &user) const;
    std::optional<std::pair<DownloadSource, Lease>> oldestIdle() const;
    bool holds(const DownloadSource &user, Slot::Kind kind, const Lease &lease) const;
    void removeIf(const DownloadSource &user, Slot::Kind kind, const Lease &lease);
    std::shared_ptr<Idle> startIdleTimer(const Lease &lease);
    void armIdle(const std::shared_ptr<Idle> &idle, std::chrono::milliseconds wait);
    void idleTimeout();
    QCoro::Task<> checkIdle(std::shared_ptr<Idle> idle);
    static void stop(const std::shared_ptr<Idle> &idle);
    void cancelWaiter(const DownloadSource &user, const QUuid &id);

    std::chrono::milliseconds m_recheck;
    // One timer for every idle session, due when the first of them is: a session is given back
    // after every file, and a timer of its own each time would be one more started and stopped
    // per file on the thread's timer list.
    QTimer *m_idleTimer = nullptr;
    QDeadlineTimer m_idleTimerDue;
    std::vector<std::weak_ptr<Idle>> m_idles;
    QHash<DownloadSource, Slot> m_slots;
    QHash<DownloadSource, std::vector<std::shared_ptr<Waiter>>> m_waiters;
};
