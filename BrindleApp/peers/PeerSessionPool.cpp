/*
 * Shares peer sessions between downloads and file list requests, with at most one slot per user,
 * which is reserved while a connection opens, leased while a download holds it, or idle until its
 * time runs out. A caller that finds the slot taken may queue as a waiter; when a slot changes,
 * that user's waiters are answered and look at the map again from the start. File lists either
 * ride as guests on a session that stays in its slot, or take a reservation that does not count
 * towards the maximum. There is no lock: the coroutines interleave at each co_await, so whatever
 * they learned before one is checked again after it.
 */
#include "BrindleApp/peers/PeerSessionPool.h"

#include "BrindleApp/peers/OneShot.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

// Expiry record of one idle period. The slot owns it and m_idles refers to it weakly, so replacing
// the slot lets the record go. A session that is leased and given back gets a new record instead
// of the old one revived.
struct PeerSessionPool::Idle {
    Lease lease;
    QDeadlineTimer due; // looked at once this has passed
    bool listed = false; // in m_idles
    bool stopped = false;
};

// One suspended waitForUser call. The id lets a cancellation find this waiter among others queued
// for the same user.
struct PeerSessionPool::Waiter {
    QUuid id;
    OneShot<bool> resume; // true: woken; false: cancelled
};

// By default two sources are the same person when their nicknames match, whatever their hubs, so
// one nickname on two hubs gets one session at a time.
PeerSessionPool::PeerSessionPool(int maximum, std::chrono::milliseconds idleTime, std::chrono::milliseconds recheck)
    : maximum(maximum), idleTime(idleTime),
      samePerson([](const DownloadSource &a, const DownloadSource &b) { return a.nickname == b.nickname; }),
      m_recheck(recheck), m_idleTimer(new QTimer(this))
{
    // One timer serves all idle sessions. It is single-shot because armIdle and idleTimeout set it
    // each time for the earliest deadline still ahead.
    m_idleTimer->setSingleShot(true);
    m_idleTimer->setTimerType(Qt::PreciseTimer);
    connect(m_idleTimer, &QTimer::timeout, this, &PeerSessionPool::idleTimeout);
}

// Only marks the idle records as stopped. Closing a session has to be awaited, which is the work
// of closeAll.
PeerSessionPool::~PeerSessionPool()
{
    for (Slot &slot : m_slots)
        if (slot.timer)
            stop(slot.timer);
}

PeerSessionPool &PeerSessionPool::shared()
{
    // Never deleted, so no destructor of the shared pool runs at exit.
    static auto *pool = new PeerSessionPool;
    return *pool;
}

void PeerSessionPool::setMaximum(int places)
{
    // A limit of 0 or less becomes 1. Lowering the limit closes nothing by itself: sessions above
    // it stay until they are given up, and only new places are refused or made by eviction.
    places = std::max(places, 1);
    if (places == maximum)
        return;
    maximum = places;
    emit changed();
}

// Places in use against the maximum. Two leased, one idle and one uncounted reservation for a file
// list give 3, not 4.
int PeerSessionPool::count() const
{
    int n = 0;
    for (const Slot &slot : m_slots)
        if (slot.kind != Slot::Kind::reserved || slot.counted)
            ++n;
    return n;
}

// Looks for the same person under a different key. One slot that is not idle, or is idle with
// guests, settles the answer as busy; otherwise an idle slot is returned with its key and lease so
// that the caller can close it.
std::optional<PeerSessionPool::OtherRoute> PeerSessionPool::otherRoute(const DownloadSource &user) const
{
    std::optional<OtherRoute> remembered;
    for (auto it = m_slots.cbegin(); it != m_slots.cend(); ++it) {
        if (it.key() == user || !samePerson(it.key(), user))
            continue;
        const Slot &slot = it.value();
        if (slot.kind != Slot::Kind::idle || slot.lease->guests > 0)
            return OtherRoute{true, {}, {}};
        remembered = OtherRoute{false, it.key(), slot.lease};
    }
    return remembered;
}

// Chooses which session to give up when the pool is full. Sessions with guests are passed over,
// because closing one would cut off their transfer. Of two idle sessions last used 90 and 20
// seconds ago, the first is returned.
std::optional<std::pair<DownloadSource, PeerSessionPool::Lease>> PeerSessionPool::oldestIdle() const
{
    std::optional<std::pair<DownloadSource, Lease>> oldest;
    for (auto it = m_slots.cbegin(); it != m_slots.cend(); ++it) {
        const Slot &slot = it.value();
        if (slot.kind != Slot::Kind::idle || slot.lease->guests != 0)
            continue;
        // The longest elapsed time is the earliest use.
        if (!oldest || slot.lease->lastUsed.elapsed() > oldest->second->lastUsed.elapsed()
            || (slot.lease->lastUsed.elapsed() == oldest->second->lastUsed.elapsed()
                && slot.lease->lastUsed.msecsSinceReference() < oldest->second->lastUsed.msecsSinceReference()))
            oldest = std::make_pair(it.key(), slot.lease);
    }
    return oldest;
}

// Answers without side effects whether lease() would get past its checks. An idle session on
// another route of the same person does not count against the user, nor does a full pool with a
// guestless idle session, since lease() closes those to make room.
bool PeerSessionPool::isAvailable(const DownloadSource &user) const
{
    auto it = m_slots.find(user);
    if (it != m_slots.end())
        return it->kind == Slot::Kind::idle;
    const auto other = otherRoute(user);
    if (other && other->busy)
        return false;
    return count() < maximum || oldestIdle().has_value();
}

bool PeerSessionPool::hasIdleLease(const DownloadSource &user) const
{
    auto it = m_slots.find(user);
    return it != m_slots.end() && it->kind == Slot::Kind::idle && it->lease->guests == 0;
}

// Compares the lease pointer as well as the kind, so a slot that was emptied and filled again with
// another session during a co_await is not mistaken for the earlier one.
bool PeerSessionPool::holds(const DownloadSource &user, Slot::Kind kind, const Lease &lease) const
{
    auto it = m_slots.find(user);
    return it != m_slots.end() && it->kind == kind && it->lease == lease;
}

// Removes the slot only if it still holds this very lease, so a coroutine that was overtaken
// cannot throw out its successor's session.
void PeerSessionPool::removeIf(const DownloadSource &user, Slot::Kind kind, const Lease &lease)
{
    if (holds(user, kind, lease)) {
        if (m_slots[user].timer)
            stop(m_slots[user].timer);
        m_slots.remove(user);
    }
}

// Each pass of the loop deals with one obstacle: the user's own slot, another route of the same
// person, then a full pool. After closing a session it starts over, because others may have taken
// the place during the wait. The user is taken by value since the coroutine outlives the call
// expression; the cancel object is only pointed to and must last until the task ends.
QCoro::Task<Result<PeerSessionPool::Lease, PeerLeaseError>>
PeerSessionPool::lease(DownloadSource user, QUuid hubConnection, bool reuseAfterHubReconnect, Opener open,
                       const TaskCancel *cancel)
{
    using R = Result<Lease, PeerLeaseError>;
    QPointer<PeerSessionPool> self(this);
    for (;;) {
        if (!self || (cancel && cancel->isCancelled()))
            co_return R::failure(PeerPoolCancelled{});
        auto it = m_slots.find(user);
        if (it != m_slots.end() && it->kind != Slot::Kind::idle)
            co_return R::failure(PeerSessionPoolError::userBusy);
        if (it != m_slots.end()) {
            const Lease held = it->lease;
            // The slot becomes leased before the first co_await, so a second caller gets userBusy
            // instead of the same session. Guests do not prevent this: the session queues
            // transfers and runs them in order.
            stop(it->timer);
            *it = Slot{Slot::Kind::leased, {}, true, held, {}};
            if (reuseAfterHubReconnect || held->hubConnection == hubConnection) {
                const PeerSessionState state = co_await held->session->state();
                if (!self)
                    co_return R::failure(PeerPoolCancelled{});
                // closeAll may have emptied the slots while the state was awaited, so an open
                // session alone is not enough; the slot must still be ours.
                if (state.open && holds(user, Slot::Kind::leased, held)) {
                    held->lastUsed.restart();
                    co_return held;
                }
            }
            removeIf(user, Slot::Kind::leased, held);
            co_await held->session->close();
            if (self)
                wake(user);
            continue;
        }
        if (const auto other = otherRoute(user)) {
            if (other->busy)
                co_return R::failure(PeerSessionPoolError::userBusy);
            // The slot goes before the close is awaited, so nobody can lease a session that is
            // shutting down. Waiters are woken only after the close has finished.
            removeIf(other->key, Slot::Kind::idle, other->lease);
            co_await other->lease->session->close();
            if (self)
                wake(other->key);
            continue;
        }
        if (count() >= maximum) {
            const auto oldest = oldestIdle();
            if (!oldest)
                co_return R::failure(PeerSessionPoolError::full);
            removeIf(oldest->first, Slot::Kind::idle, oldest->second);
            co_await oldest->second->session->close();
            if (self)
                wake(oldest->first);
            continue;
        }
        // Holds the place while the connection opens, and counts towards the maximum so that
        // parallel calls cannot exceed it. The id tells this reservation from a later one for the
        // same user.
        const QUuid reservation = QUuid::createUuid();
        m_slots.insert(user, Slot{Slot::Kind::reserved, reservation, true, {}, {}});
        auto reservedStill = [&] {
            auto s = m_slots.find(user);
            return s != m_slots.end() && s->kind == Slot::Kind::reserved && s->id == reservation;
        };
        auto opened = co_await open();
        // The pool went away during the opening. The new session belongs to nobody else yet, so it
        // is closed here before returning.
        if (!self) {
            if (opened)
                co_await opened.value()->session->close();
            co_return R::failure(PeerPoolCancelled{});
        }
        if (opened && !(cancel && cancel->isCancelled())) {
            const Lease made = opened.value();
            if (reservedStill()) {
                m_slots[user] = Slot{Slot::Kind::leased, {}, true, made, {}};
                wake(user);
                co_return made;
            }
            // The reservation disappeared while opening, for example through closeAll, so the
            // session may not enter the pool.
            co_await made->session->close();
            co_return R::failure(PeerPoolCancelled{});
        }
        if (self && reservedStill())
            m_slots.remove(user);
        if (self)
            wake(user);
        if (opened) { // cancelled while opening: the new session is not kept
            co_await opened.value()->session->close();
            co_return R::failure(PeerPoolCancelled{});
        }
        co_return R::failure(opened.error());
    }
}

// Ends a lease. If the slot no longer holds it, the pool has already let go of the session, which
// is just shut down. A reusable session becomes idle with a fresh expiry; otherwise its place is
// freed at once and the shutdown runs on without being awaited.
void PeerSessionPool::giveBack(const Lease &lease, bool reusable)
{
    if (!holds(lease->user, Slot::Kind::leased, lease)) {
        lease->session->cancel();
        return;
    }
    if (reusable) {
        lease->lastUsed.restart();
        m_slots[lease->user] = Slot{Slot::Kind::idle, {}, true, lease, startIdleTimer(lease)};
    } else {
        m_slots.remove(lease->user);
        lease->session->cancel();
    }
    wake(lease->user);
}

// Counterpart of the guest count raised by routeForList; call it once for each ride. Waiters are
// woken when the last guest leaves, as the session may then be closed to make way for another
// route.
void PeerSessionPool::endGuest(const Lease &lease)
{
    lease->guests = std::max(lease->guests - 1, 0);
    lease->lastUsed.restart();
    if (lease->guests == 0)
        wake(lease->user);
}

std::shared_ptr<PeerSessionPool::Idle> PeerSessionPool::startIdleTimer(const Lease &lease)
{
    auto idle = std::make_shared<Idle>();
    idle->lease = lease;
    armIdle(idle, idleTime);
    return idle;
}

void PeerSessionPool::armIdle(const std::shared_ptr<Idle> &idle, std::chrono::milliseconds wait)
{
    if (idle->stopped)
        return;
    // The deadline lives in the record, not in the timer, since the timer may be set for a
    // different session.
    idle->due = QDeadlineTimer(wait, Qt::PreciseTimer);
    if (!idle->listed) {
        // Sessions taken again before their time leave their entries behind: they go here, or
        // when the timer fires.
        if (m_idles.size() > 64)
            std::erase_if(m_idles, [](const std::weak_ptr<Idle> &weak) {
                const auto other = weak.lock();
                return !other || other->stopped;
            });
        m_idles.push_back(idle);
        idle->listed = true;
    }
    // Restarts the timer only if this deadline comes first. With the timer due in 10 seconds, a
    // session due in 30 is just listed, and idleTimeout sets the timer for it later.
    if (!m_idleTimer->isActive() || idle->due.deadlineNSecs() < m_idleTimerDue.deadlineNSecs()) {
        m_idleTimerDue = idle->due;
        m_idleTimer->start(wait);
    }
}

void PeerSessionPool::idleTimeout()
{
    // Expired records are collected first and checked after the sweep, because checkIdle can reach
    // armIdle, which changes m_idles and the timer.
    std::vector<std::shared_ptr<Idle>> due;
    std::optional<QDeadlineTimer> next;
    std::erase_if(m_idles, [&](const std::weak_ptr<Idle> &weak) {
        const auto idle = weak.lock();
        if (!idle || idle->stopped)
            return true;
        if (idle->due.hasExpired()) {
            idle->listed = false;
            due.push_back(idle);
            return true;
        }
        if (!next || idle->due.deadlineNSecs() < next->deadlineNSecs())
            next = idle->due;
        return false;
    });
    if (next) {
        m_idleTimerDue = *next;
        // Rearmed for the nearest remaining deadline: with records due now and in 30 seconds, the
        // first is checked and the timer runs for 30 more. The minimum of 1 ms prevents a zero
        // wait when the remainder rounds down.
        m_idleTimer->start(int(std::max<qint64>(next->remainingTime(), 1)));
    }
    for (const auto &idle : due)
        checkIdle(idle);
}

// Sets a flag only. The entry in m_idles is dropped at a later sweep, and a checkIdle that is
// suspended sees the flag when it resumes.
void PeerSessionPool::stop(const std::shared_ptr<Idle> &idle)
{
    if (idle)
        idle->stopped = true;
}

QCoro::Task<> PeerSessionPool::checkIdle(std::shared_ptr<Idle> idle)
{
    QPointer<PeerSessionPool> self(this);
    const Lease lease = idle->lease;
    if (idle->stopped || !holds(lease->user, Slot::Kind::idle, lease))
        co_return;
    const PeerSessionState state = co_await lease->session->state();
    // While the state was awaited the session may have been leased, which sets stopped, or
    // removed. Closing it then would break the new holder's transfer.
    if (!self || idle->stopped || !holds(lease->user, Slot::Kind::idle, lease))
        co_return;
    // A session that is no longer open is closed even with guests. An open one is closed only if
    // it has no transfer and no guest; otherwise it is looked at again after m_recheck.
    if (!state.open || (state.quiet && lease->guests < 1)) {
        removeIf(lease->user, Slot::Kind::idle, lease);
        co_await lease->session->close();
        if (self)
            wake(lease->user);
        co_return;
    }
    armIdle(idle, m_recheck);
}

QCoro::Task<> PeerSessionPool::closeAll()
{
    QPointer<PeerSessionPool> self(this);
    QHash<DownloadSource, Slot> taken;
    // Takes all slots out before the first co_await, so that calls arriving meanwhile see an empty
    // pool and cannot lease a session about to close.
    taken.swap(m_slots);
    for (Slot &slot : taken) {
        // A reservation has no session yet. Removing it is enough: its opener finds it gone, and
        // lease() then closes what it opened.
        if (slot.kind == Slot::Kind::reserved)
            continue;
        stop(slot.timer);
        co_await slot.lease->session->close();
    }
    if (!self)
        co_return;
    const auto users = m_waiters.keys();
    for (const DownloadSource &user : users) {
        auto waiters = m_waiters.take(user);
        for (auto &w : waiters)
            w->resume.answer(true);
        emit changed();
    }
}

// Returns true when woken, false when cancelled. Being woken promises nothing about the slot, so
// callers must look it up again.
QCoro::Task<bool> PeerSessionPool::waitForUser(DownloadSource user, const TaskCancel *cancel)
{
    auto waiter = std::make_shared<Waiter>();
    waiter->id = QUuid::createUuid();
    m_waiters[user].push_back(waiter);
    const QUuid id = waiter->id;
    // The cancellation is posted to the pool rather than run in place, and carries the user and id
    // instead of the waiter, which may have been answered by then.
    TaskCancelScope scope(cancel, postTo(this, [this, user, id] { cancelWaiter(user, id); }));
    const OneShot<bool> resume = waiter->resume;
    waiter.reset();
    co_return co_await resume;
}

QCoro::Task<bool> PeerSessionPool::untilFree(DownloadSource user, const TaskCancel *cancel)
{
    QPointer<PeerSessionPool> self(this);
    for (;;) {
        if (!self || (cancel && cancel->isCancelled()))
            co_return false;
        const auto it = m_slots.constFind(user);
        if (it == m_slots.cend() || it->kind == Slot::Kind::idle)
            co_return true;
        // Every change of the user's slot wakes its waiters.
        auto waiting = waitForUser(user, cancel);
        if (!co_await std::move(waiting))
            co_return false;
    }
}

void PeerSessionPool::cancelWaiter(const DownloadSource &user, const QUuid &id)
{
    auto it = m_waiters.find(user);
    if (it == m_waiters.end())
        return;
    auto &list = *it;
    auto w = std::find_if(list.begin(), list.end(), [&](const auto &x) { return x->id == id; });
    // Already woken, so the wake stands. Taking a waiter off the list before answering it is what
    // ensures one answer each.
    if (w == list.end())
        return;
    const auto waiter = *w;
    list.erase(w);
    if (list.empty())
        m_waiters.erase(it);
    waiter->resume.answer(false);
}

void PeerSessionPool::wake(const DownloadSource &user)
{
    // Takes the whole list out before answering, since a resumed coroutine may queue again for the
    // same user; it then joins a new list and is not answered twice.
    const auto waiters = m_waiters.take(user);
    for (const auto &w : waiters)
        w->resume.answer(true);
    emit changed();
}

// Yields either a session to ride on, which the caller ends with endGuest, or a reservation id,
// which the caller settles with keepOpened or releaseReservation. With waitForBusyPeer false it
// answers busy instead of queueing behind another transfer or touching another route.
QCoro::Task<Result<PeerSessionPool::ListRoute, PeerListRouteError>>
PeerSessionPool::routeForList(DownloadSource user, QUuid hubConnection, bool reuseAfterHubReconnect,
                              bool waitForBusyPeer, const TaskCancel *cancel)
{
    using R = Result<ListRoute, PeerListRouteError>;
    QPointer<PeerSessionPool> self(this);
    auto mayReuse = [&](const Lease &l) { return reuseAfterHubReconnect || l->hubConnection == hubConnection; };
    // A ride leaves the slot's kind as it is. The guest count alone keeps an idle session from
    // eviction and expiry while it is open.
    auto ride = [](const Lease &l) {
        ++l->guests;
        l->lastUsed.restart();
        return ListRoute{l, std::nullopt};
    };
    for (;;) {
        if (!self || (cancel && cancel->isCancelled()))
            co_return R::failure(PeerListRouteError::cancelled);
        if (!waitForBusyPeer) {
            auto it = m_slots.find(user);
            if (it != m_slots.end()) {
                if (it->kind == Slot::Kind::reserved)
                    co_return R::failure(PeerListRouteError::busy);
                const Lease l = it->lease;
                if (l->guests != 0)
                    co_return R::failure(PeerListRouteError::busy);
                const PeerSessionState state = co_await l->session->state();
                if (!self)
                    co_return R::failure(PeerListRouteError::cancelled);
                if (!state.quiet)
                    co_return R::failure(PeerListRouteError::busy);
            }
        }
        // Looked up afresh because the map may have changed during the co_await above, which would
        // leave the earlier iterator invalid.
        auto it = m_slots.find(user);
        if (it != m_slots.end()) {
            if (it->kind == Slot::Kind::idle) {
                const Lease l = it->lease;
                if (mayReuse(l)) {
                    const PeerSessionState state = co_await l->session->state();
                    if (!self)
                        co_return R::failure(PeerListRouteError::cancelled);
                    if (state.open && holds(user, Slot::Kind::idle, l))
                        co_return ride(l);
                }
                if (holds(user, Slot::Kind::idle, l)) {
                    removeIf(user, Slot::Kind::idle, l);
                    co_await l->session->close();
                    if (self)
                        wake(user);
                }
                continue;
            }
            if (it->kind == Slot::Kind::leased && mayReuse(it->lease)) {
                const Lease l = it->lease;
                const PeerSessionState state = co_await l->session->state();
                if (!self)
                    co_return R::failure(PeerListRouteError::cancelled);
                if (state.open)
                    co_return ride(l);
            }
            if (!waitForBusyPeer)
                co_return R::failure(PeerListRouteError::busy);
            if (!co_await waitForUser(user, cancel))
                co_return R::failure(PeerListRouteError::cancelled);
            continue;
        }
        std::optional<DownloadSource> other;
        for (auto s = m_slots.cbegin(); s != m_slots.cend() && !other; ++s)
            if (!(s.key() == user) && samePerson(s.key(), user))
                other = s.key();
        if (!other) {
            const QUuid id = QUuid::createUuid();
            // Not counted, so a list can be fetched when the pool is full: with a maximum of 3 and
            // three leased sessions, this still succeeds and count() stays 3.
            m_slots.insert(user, Slot{Slot::Kind::reserved, id, false, {}, {}});
            co_return ListRoute{nullptr, id};
        }
        if (!waitForBusyPeer)
            co_return R::failure(PeerListRouteError::busy);
        const Slot &slot = m_slots[*other];
        if (slot.kind == Slot::Kind::idle && slot.lease->guests == 0) {
            // The lease is copied first, as removing the slot ends the life of the reference to
            // it.
            const Lease l = slot.lease;
            removeIf(*other, Slot::Kind::idle, l);
            co_await l->session->close();
            if (self)
                wake(*other);
            continue;
        }
        if (!co_await waitForUser(*other, cancel))
            co_return R::failure(PeerListRouteError::cancelled);
    }
}

void PeerSessionPool::releaseReservation(const DownloadSource &user, const QUuid &id)
{
    auto it = m_slots.find(user);
    if (it == m_slots.end() || it->kind != Slot::Kind::reserved || it->id != id)
        return;
    m_slots.erase(it);
    wake(user);
}

// Turns a list's reservation into an idle session, if there is room: with a maximum of 3 and two
// places in use it becomes the third, with three in use it is refused. On false nothing has
// changed, so the caller still has the reservation to release and the session to close.
bool PeerSessionPool::keepOpened(const DownloadSource &user, const QUuid &id, const Lease &lease)
{
    auto it = m_slots.find(user);
    // The reservation of a list's own route is not counted; the idle session it becomes is.
    if (!lease || it == m_slots.end() || it->kind != Slot::Kind::reserved || it->id != id || count() >= maximum)
        return false;
    lease->lastUsed.restart();
    *it = Slot{Slot::Kind::idle, {}, true, lease, startIdleTimer(lease)};
    wake(user);
    return true;
}

// Waiters count too, so a hub is in use even when a user is only queued and has no slot.
bool PeerSessionPool::usesHub(const QString &hubAddress) const
{
    for (auto it = m_slots.cbegin(); it != m_slots.cend(); ++it)
        if (it.key().hubAddress == hubAddress)
            return true;
    for (auto it = m_waiters.cbegin(); it != m_waiters.cend(); ++it)
        if (it.key().hubAddress == hubAddress)
            return true;
    return false;
}

// Gives a null string when the user has no slot.
QString PeerSessionPool::slotState(const DownloadSource &user) const
{
    auto it = m_slots.find(user);
    if (it == m_slots.end())
        return {};
    switch (it->kind) {
    case Slot::Kind::reserved:
        return QStringLiteral("reserved");
    case Slot::Kind::leased:
        return QStringLiteral("leased");
    case Slot::Kind::idle:
        return QStringLiteral("idle");
    }
    return {};
}

int PeerSessionPool::waiterCount(const DownloadSource &user) const { return int(m_waiters.value(user).size()); }
