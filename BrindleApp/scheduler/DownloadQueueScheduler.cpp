#include "BrindleApp/scheduler/DownloadQueueScheduler.h"

#include "BrindleApp/foundation/NextTurnYield.h"
#include "BrindleApp/foundation/TextPool.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include <QCoro/QCoroTimer>

#include <algorithm>

using namespace std::chrono_literals;

DownloadQueueScheduler::DownloadQueueScheduler(DownloadQueueStore *store, Options options, QObject *parent)
    : QObject(parent), m_store(store), m_options(std::move(options))
{
    if (!m_options.now)
        m_options.now = [] { return Clock::now(); };
    if (!m_options.wallClock)
        m_options.wallClock = [] { return QDateTime::currentDateTimeUtc(); };
    if (!m_options.connectionID)
        m_options.connectionID = [] { return QUuid::createUuid(); };
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        m_nextRetry.reset();
        sourcesMayHaveChanged();
        scheduleSoon(true);
        wakeForRetries();
    });
    m_storageTimer.setSingleShot(true);
    m_storageTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_storageTimer, &QTimer::timeout, this, [this] {
        // Also when every place is taken, so a notice whose cause went leaves the footer.
        lookAtStorage(now());
        scheduleSoon(true);
    });
    QPointer<DownloadQueueScheduler> weak(this);
    if (m_store)
        m_store->m_scheduler = [weak](bool urgent) {
            if (weak)
                weak->scheduleSoon(urgent);
        };
    // A pass asked for while a background restore ran is made once the restored queue is in place.
    if (m_store)
        connect(m_store, &DownloadQueueStore::restoreFinished, this, [this] {
            if (std::exchange(m_passAfterRestore, false))
                scheduleSoon(true);
        });
    if (m_store)
        m_store->m_slowCheck = [weak](bool on) {
            if (!weak)
                return;
            if (on)
                weak->watchForSlowSources();
            else
                weak->stopSlowCheck();
        };
    if (m_store) {
        DownloadQueueStore::RecordKeeper keeper;
        keeper.records = &m_records;
        keeper.now = [weak] { return weak ? weak->now() : Clock::now(); };
        keeper.wallClock = [weak] { return weak ? weak->m_options.wallClock() : QDateTime::currentDateTime(); };
        keeper.hasSource = [weak](const DownloadQueueEntry &entry) {
            return weak && weak->candidate(entry, {}, weak->now(), nullptr).has_value();
        };
        keeper.storageWait = [weak](const DownloadQueueEntry &entry) -> std::optional<SingleDownloadPauseReason> {
            return weak ? weak->storageWait(entry) : std::nullopt;
        };
        m_store->keepRecordsIn(std::move(keeper));
    }
    if (m_store)
        m_store->m_launch.m_sourceAdder = [weak](const std::vector<DownloadSource> &sources, const QUuid &job) {
            return weak ? weak->addSources(sources, job) : 0;
        };
    if (m_store && !m_store->m_launch.m_meetAwaitedPeople) {
        m_ownsMeet = true;
        m_store->m_launch.m_meetAwaitedPeople = [weak] {
            if (weak)
                weak->meetAwaitedPeople();
        };
    }
    // Requests made before the scheduler was attached were only counted.
    scheduleSoon(true);
}

DownloadQueueScheduler::~DownloadQueueScheduler()
{
    if (m_store) {
        m_store->m_scheduler = nullptr;
        m_store->m_slowCheck = nullptr;
        m_store->m_launch.m_sourceAdder = nullptr;
        m_store->keepRecordsIn({});
        if (m_ownsMeet)
            m_store->m_launch.m_meetAwaitedPeople = nullptr;
    }
    // Paused, never cancelled: a cancel throws the partial file away, and a download still
    // running when the application goes keeps its bytes for the next start.
    for (auto &run : m_runs)
        run.download->pause();
}

// --- passes

DownloadQueueScheduler::Instant DownloadQueueScheduler::quietEnd(Instant start, Instant end)
{
    const auto took = end - start;
    return end + std::max<Clock::duration>(4 * took, minimumQuiet);
}

void DownloadQueueScheduler::scheduleSoon(bool urgent)
{
    if (!m_store || m_store->stopped())
        return;
    if (urgent) {
        m_quietUntil.reset();
        m_quietWake = false;
        ++m_quietGeneration; // a sleeping wake sees another generation and ends
    }
    if (!urgent && m_quietUntil && now() < *m_quietUntil) {
        if (!m_quietWake) {
            m_quietWake = true;
            quietWake(this, *m_quietUntil, m_quietGeneration);
        }
        return;
    }
    if (m_passTask) {
        // A pass that has not begun yet covers this request; one under way runs once more.
        if (urgent && m_passRunning)
            m_requestedAgain = true;
        return;
    }
    m_passTask = true;
    passTask(this);
}

QCoro::Task<> DownloadQueueScheduler::quietWake(QPointer<DownloadQueueScheduler> self, Instant until,
                                                quint64 generation)
{
    while (self && self->m_quietGeneration == generation) {
        const auto left = until - self->now();
        if (left <= Clock::duration::zero())
            break;
        // The clock may be a test's; look again at least every 50 ms.
        const auto wait = std::min<Clock::duration>(left, 50ms);
        co_await QCoro::sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(wait) + 1ms);
    }
    if (!self || self->m_quietGeneration != generation)
        co_return;
    self->m_quietWake = false;
    self->m_quietUntil.reset();
    self->scheduleSoon(true);
}

QCoro::Task<> DownloadQueueScheduler::passTask(QPointer<DownloadQueueScheduler> self)
{
    // Everything asked for during the current main-thread turn is covered by this one pass.
    co_await nextTurn();
    if (!self)
        co_return;
    self->m_passRunning = true;
    auto passing = self->schedule();
    co_await std::move(passing);
    if (!self)
        co_return;
    self->m_passTask = false;
    self->m_passRunning = false;
    if (self->m_requestedAgain) {
        self->m_requestedAgain = false;
        self->scheduleSoon(true);
    }
}

QCoro::Task<> DownloadQueueScheduler::settled()
{
    QPointer<DownloadQueueScheduler> self(this);
    while (self && (self->m_passTask || self->m_endsToSettle > 0))
        co_await QCoro::sleepFor(5ms);
}

QCoro::Task<> DownloadQueueScheduler::schedule()
{
    QPointer<DownloadQueueScheduler> self(this);
    if (!m_store || m_store->stopped())
        co_return;
    // Nothing starts while a background restore reads the saved queue: a file started now could be
    // merged into a restored entry for the same target while its download goes on.
    if (m_store->restoring()) {
        m_passAfterRestore = true;
        co_return;
    }
    const qint64 free = qint64(m_store->filesAtOnce()) - counted();
    // With every place taken, a pass still makes ready the next files of people whose sessions
    // carry transfers.
    if (free <= 0 && !carriesTransfer())
        co_return;
    ++m_passes;
    HubReach reach;
    const Instant start = now();
    lookAtStorage(start);
    if (!m_waiting.isEmpty())
        releaseToFreeSources(reach);
    auto picking = pick(free, reach, start);
    std::vector<QUuid> picked = co_await std::move(picking);
    if (!self || !m_store || m_store->stopped())
        co_return;
    if (picked.empty()) {
        // Only a pass with places to give goes quiet: a full one looked at carried sessions only.
        if (free > 0)
            m_quietUntil = quietEnd(start, now());
        co_return;
    }
    // Each launch starts a run (its first steps, its row): with many picked at once, the main
    // thread is given back between launches once a slice has gone, so that one pass never
    // makes one long turn. Everything a launch relies on is read again after the pause.
    Clock::time_point launching = Clock::now();
    for (const QUuid &id : picked) {
        if (!m_store)
            break;
        if (Clock::now() - launching >= launchSliceLength) {
            co_await nextTurn();
            if (!self || !m_store || m_store->stopped())
                co_return;
            launching = Clock::now();
        }
        const bool behind = m_following.contains(id);
        if (!behind && counted() >= m_store->filesAtOnce())
            continue;
        // Eligibility is read in place; the entry is unpacked only to weigh a storage block (and
        // by the launch itself).
        if (!m_store->queue().schedulePick(id))
            continue;
        if (!m_blocks.isEmpty()) {
            const auto entry = m_store->queue().entry(id);
            if (!entry || !entry->isEligible() || !storageLets(*entry, now()))
                continue;
        }
        launch(id);
    }
    m_following.clear();
}

// --- picking

namespace {

// Keeps `list` ranked, best first, at most `limit` long; equal ranks keep their arrival order.
void offer(std::vector<QueueSchedulePick> &list, const QueueSchedulePick &pick, qsizetype limit)
{
    if (qsizetype(list.size()) >= limit && !QueueSchedulePick::ranksBefore(pick, list.back()))
        return;
    const auto at = std::upper_bound(list.begin(), list.end(), pick, QueueSchedulePick::ranksBefore);
    list.insert(at, pick);
    if (qsizetype(list.size()) > limit)
        list.pop_back();
}

bool hasPerson(const DownloadQueueEntry &entry, const DownloadPerson &person)
{
    return std::any_of(entry.sources.begin(), entry.sources.end(), [&](const DownloadSource &s) {
        return DownloadPerson{s.hubAddress, s.nickname} == person;
    });
}

} // namespace

bool DownloadQueueScheduler::healthBlocks(const QUuid &job, const DownloadPerson &person, Instant at) const
{
    const auto records = m_health.constFind(job);
    if (records == m_health.constEnd())
        return false;
    for (auto it = records->constBegin(); it != records->constEnd(); ++it) {
        if (!(DownloadPerson{it.key().hubAddress, it.key().nickname} == person))
            continue;
        const SourceHealth &h = it.value();
        if (h.bad || h.unavailable || (h.retryAt && *h.retryAt > at))
            return true;
    }
    return false;
}

void DownloadQueueScheduler::storeShortlist(const DownloadPerson &person, ScheduleShortlist list)
{
    if (!m_shortlists.contains(person) && m_shortlists.size() >= shortlistLimit) {
        // Passes visit people in the same order: giving up the list stored last keeps the others
        // for the next pass, where giving up any other one would cost a rescan there that evicts
        // yet another, until every list of a large queue is rebuilt on every pass.
        const auto last = m_lastShortlist ? m_shortlists.find(*m_lastShortlist) : m_shortlists.end();
        m_shortlists.erase(last != m_shortlists.end() ? last : m_shortlists.begin());
    }
    m_shortlists.insert(person, std::move(list));
    m_lastShortlist = person;
}

QCoro::Task<std::vector<QUuid>> DownloadQueueScheduler::pick(qint64 free, HubReach &reach, Instant at)
{
    QPointer<DownloadQueueScheduler> self(this);
    std::vector<QueueSchedulePick> picks;
    std::vector<QueueSchedulePick> behind; // next files of people whose sessions carry downloads
    QSet<QUuid> chosen;
    m_following.clear();
    bool follows = false; // the person at hand serves downloads over this route now
    qsizetype wanted = 1; // files the person at hand is to give
    const QHash<DownloadPerson, QSet<QUuid>> routes = m_store->queue().routes();
    const bool blocked = !m_blocks.isEmpty();

    auto slice = Clock::now();
    auto startable = [&](const QUuid &id, const DownloadPerson &person, bool checkHealth) {
        if (!m_store || isRunning(id) || chosen.contains(id))
            return false;
        const auto entry = m_store->queue().entry(id);
        if (!entry || !entry->isEligible() || !hasPerson(*entry, person))
            return false;
        if (checkHealth && healthBlocks(id, person, at))
            return false;
        if (blocked && !storageLets(*entry, at))
            return false;
        const auto chosenSource = candidate(*entry, {}, now(), &reach, follows);
        if (!chosenSource)
            return false;
        // A file waits behind a person's session only while no other free source could take it.
        return !chosenSource->behind
            || !candidate(*entry, {pooled(person.hub, person.nickname)}, now(), &reach, false).has_value();
    };
    auto take = [&](const QUuid &id) {
        auto &list = follows ? behind : picks;
        if (const auto p = m_store->queue().schedulePick(id))
            list.push_back(*p);
        else
            list.push_back(QueueSchedulePick{0, 0, id});
        chosen.insert(id);
        if (follows)
            m_following.insert(id);
    };

    for (auto route = routes.constBegin(); route != routes.constEnd(); ++route) {
        if (!self || !m_store)
            co_return std::vector<QUuid>{};
        const DownloadPerson &person = route.key();
        qsizetype carried = 0;
        bool moving = false;
        const PersonUse use = personUse(pooled(person.hub, person.nickname), QUuid(), &carried, &moving);
        follows = use == PersonUse::onRoute;
        // Once every place is taken only people whose sessions carry files are looked at; their
        // ready files are refilled once half of them have gone, in one batch, and only while a
        // transfer holds the session: a file made ready while the session is still being opened
        // could reach the session first and send the one that opens it to rest.
        if ((!follows && free <= 0) || (follows && (!moving || carried - 1 > readyAhead / 2)))
            continue;
        wanted = follows ? 1 + readyAhead - carried : 1;
        if (wanted <= 0 || !personMayServe(person, reach, at))
            continue;
        const quint64 version = m_store->queue().routeScheduleVersion(person);
        const auto cached = m_shortlists.constFind(person);
        bool rescan = true;
        if (cached != m_shortlists.constEnd() && cached->version == version) {
            const ScheduleShortlist list = *cached;
            // Unchanged people cost little each: the main thread is given back once a slice of
            // them has taken its time rather than after every one.
            if (Clock::now() - slice >= sliceLength) {
                co_await nextTurn();
                if (!self || !m_store)
                    co_return std::vector<QUuid>{};
                slice = Clock::now();
            }
            bool found = false;
            qsizetype taken = 0;
            for (const QueueSchedulePick &p : list.picks) {
                if (m_store->queue().routeScheduleVersion(person) != version)
                    break;
                if (startable(p.id, person, true)) {
                    take(p.id);
                    found = true;
                    if (++taken >= wanted)
                        break;
                }
            }
            rescan = !found && !(list.complete && m_store->queue().routeScheduleVersion(person) == version);
            if (!rescan || found)
                continue;
        }
        // A full look at the person's entries, a batch at a time.
        ++m_scans;
        ScheduleShortlist fresh{version, {}, false};
        std::vector<QueueSchedulePick> candidates;
        qint64 eligible = 0;
        std::vector<QUuid> batch;
        batch.reserve(size_t(scanBatch));
        auto scan = [&] {
            for (const QUuid &id : batch) {
                const auto p = m_store->queue().schedulePick(id);
                if (!p)
                    continue;
                ++eligible;
                offer(fresh.picks, *p, shortlistSize);
                if (isRunning(id) || chosen.contains(id) || healthBlocks(id, person, at))
                    continue;
                if (blocked) {
                    const auto entry = m_store->queue().entry(id);
                    if (!entry || !storageLets(*entry, at))
                        continue;
                }
                offer(candidates, *p, candidateSize);
            }
            batch.clear();
        };
        const QSet<QUuid> ids = route.value();
        for (const QUuid &id : ids) {
            batch.push_back(id);
            if (qsizetype(batch.size()) == scanBatch) {
                co_await nextTurn();
                if (!self || !m_store)
                    co_return std::vector<QUuid>{};
                scan();
            }
        }
        if (!batch.empty()) {
            co_await nextTurn();
            if (!self || !m_store)
                co_return std::vector<QUuid>{};
            scan();
        }
        slice = Clock::now();
        fresh.complete = eligible <= shortlistSize;
        if (m_store->queue().routeScheduleVersion(person) == version)
            storeShortlist(person, std::move(fresh));
        qsizetype taken = 0;
        for (const QueueSchedulePick &p : candidates) {
            if (startable(p.id, person, false)) {
                take(p.id);
                if (++taken >= wanted)
                    break;
            }
        }
    }
    // Lists and stand-in connections of people and hubs the queue no longer routes to go.
    if (self && m_store) {
        const auto &live = m_store->queue().routes();
        if (m_shortlists.size() > live.size())
            m_shortlists.removeIf([&](const auto &it) { return !live.contains(it.key()); });
        if (m_standIns.size() > standInSpare) {
            QSet<QString> hubs;
            for (auto it = live.constBegin(); it != live.constEnd(); ++it)
                hubs.insert(it.key().hub);
            m_standIns.removeIf([&](const auto &it) { return !hubs.contains(it.key()); });
        }
        // Records of files that left the queue while not running, and rests that ran out for
        // people nobody is queued for any more.
        if (!m_health.isEmpty())
            m_health.removeIf([&](const auto &it) {
                return !isRunning(it.key()) && !m_store->queue().contains(it.key());
            });
        if (m_rest.size() > live.size())
            m_rest.removeIf([&](const auto &it) {
                return !live.contains(it.key()) && (!it->retryAt || *it->retryAt <= at);
            });
    }
    std::stable_sort(picks.begin(), picks.end(), QueueSchedulePick::ranksBefore);
    std::vector<QUuid> result;
    for (const QueueSchedulePick &p : picks) {
        if (qint64(result.size()) >= free)
            break;
        result.push_back(p.id);
    }
    // Files made ready behind a carried session hold no place of the limit; each person's come in
    // its own order.
    for (const QueueSchedulePick &p : behind)
        result.push_back(p.id);
    co_return result;
}

// --- sources

DownloadSource DownloadQueueScheduler::pooled(const QString &hub, const QString &nickname, const QString &path)
{
    return DownloadSource{TextPool::hubs().shared(hub), TextPool::names().shared(nickname), path};
}

DownloadSource DownloadQueueScheduler::selectionSource(const SingleDownloadJob &job) const
{
    const RemoteFileListSource &s = job.selection.source;
    return pooled(s.address, s.nickname, job.selection.remotePath);
}

std::vector<DownloadSource> DownloadQueueScheduler::routeOrder(const DownloadQueueEntry &entry,
                                                               const QHash<DownloadSource, SourceHealth> &health) const
{
    std::vector<DownloadSource> list;
    const RemoteFileListSource &selected = entry.job.selection.source;
    std::optional<DownloadSource> first;
    if (!selected.address.isEmpty()) {
        first = selectionSource(entry.job);
        list.push_back(*first);
    }
    for (const DownloadSource &s : entry.sources)
        if (!first || !(s == *first))
            list.push_back(s);
    QHash<QString, qsizetype> position;
    for (qsizetype i = 0; i < qsizetype(list.size()); ++i)
        if (!position.contains(list[size_t(i)].nickname))
            position.insert(list[size_t(i)].nickname, i);
    std::vector<qsizetype> order(list.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = qsizetype(i);
    auto failures = [&](const DownloadSource &s) { return health.value(s).failures; };
    std::vector<bool> idle(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        idle[i] = hasIdleSession(list[i]);
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const DownloadSource &x = list[size_t(a)];
        const DownloadSource &y = list[size_t(b)];
        if (idle[size_t(a)] != idle[size_t(b)])
            return bool(idle[size_t(a)]);
        const qsizetype px = position.value(x.nickname);
        const qsizetype py = position.value(y.nickname);
        if (px != py)
            return px < py;
        if (failures(x) != failures(y))
            return failures(x) < failures(y);
        return a < b;
    });
    std::vector<DownloadSource> sorted;
    sorted.reserve(list.size());
    for (qsizetype i : order)
        sorted.push_back(list[size_t(i)]);
    return sorted;
}

QUuid DownloadQueueScheduler::uncachedHubConnection(const QString &hub)
{
    if (m_options.hubConnection)
        if (const auto open = m_options.hubConnection(hub))
            return *open;
    const auto standIn = m_standIns.constFind(hub);
    if (standIn != m_standIns.constEnd())
        return *standIn;
    const QUuid made = m_options.connectionID();
    m_standIns.insert(hub, made);
    return made;
}

DownloadQueueScheduler::PersonUse DownloadQueueScheduler::personUse(const DownloadSource &source, const QUuid &job,
                                                                   qsizetype *files, bool *transferring) const
{
    // A file gives its session back as soon as its last bytes are in, before its checks: files of
    // any size are followed, and what waits behind them holds no place of the limit.
    PersonUse use = PersonUse::free;
    qsizetype count = 0;
    bool moving = false;
    for (auto it = m_active.constBegin(); it != m_active.constEnd(); ++it) {
        if (it.key() == job)
            continue;
        for (auto s = it->constBegin(); s != it->constEnd(); ++s) {
            if (!m_store->isSamePerson(s.key(), source))
                continue;
            if (s.key().hubAddress != source.hubAddress || s.key().nickname != source.nickname)
                return PersonUse::busy;
            use = PersonUse::onRoute;
            ++count;
            moving = moving || s->phase == SourceActivity::Phase::transferring;
            break;
        }
    }
    if (files)
        *files = count;
    if (transferring)
        *transferring = moving;
    return use;
}

bool DownloadQueueScheduler::carriesTransfer() const
{
    for (const auto &sources : m_active)
        for (const SourceActivity &activity : sources)
            if (activity.phase == SourceActivity::Phase::transferring)
                return true;
    return false;
}

bool DownloadQueueScheduler::poolHasRoom(const DownloadSource &source) const
{
    return !m_store || !m_store->m_pool || m_store->m_pool->isAvailable(source);
}

bool DownloadQueueScheduler::hasIdleSession(const DownloadSource &source) const
{
    return m_store && m_store->m_pool && m_store->m_pool->hasIdleConnection(source);
}

std::optional<SingleDownloadRunner::Candidate>
DownloadQueueScheduler::candidate(const DownloadQueueEntry &entry, const QSet<DownloadSource> &excluding, Instant at,
                                  HubReach *reach, bool mayWait)
{
    if (!m_store)
        return std::nullopt;
    if (reach) {
        const bool any = std::any_of(entry.sources.begin(), entry.sources.end(), [&](const DownloadSource &s) {
            return s.hasHub() && (hasIdleSession(s) || (reach->connected.value(s.hubAddress, true) &&
                                                         reach->people.value(DownloadPerson{s.hubAddress, s.nickname}, true)));
        });
        if (!any)
            return std::nullopt;
    }
    const auto health = m_health.value(entry.id());
    for (const DownloadSource &source : routeOrder(entry, health)) {
        if (std::any_of(excluding.begin(), excluding.end(),
                        [&](const DownloadSource &x) { return m_store->isSamePerson(x, source); }))
            continue;
        const SourceHealth h = health.value(source);
        if (h.bad || h.unavailable || (h.retryAt && *h.retryAt > at))
            continue;
        // The next file of a person whose session carries one file now makes ready beside it and
        // sends its request on that session as soon as that file's transfer ends.
        bool behind = false;
        qsizetype carried = 0;
        if (const PersonUse use = personUse(source, entry.id(), &carried); use != PersonUse::free) {
            if (!mayWait || use == PersonUse::busy || carried > readyAhead)
                continue;
            behind = true;
        }
        if (!behind && !poolHasRoom(source))
            continue;
        QUuid connection;
        if (reach && reach->connections.contains(source.hubAddress)) {
            connection = reach->connections.value(source.hubAddress);
        } else {
            connection = uncachedHubConnection(source.hubAddress);
            if (reach)
                reach->connections.insert(source.hubAddress, connection);
        }
        const auto live = source.live(connection);
        if (!live)
            continue;
        const DownloadPerson person{source.hubAddress, source.nickname};
        const auto rest = m_rest.constFind(person);
        if (rest != m_rest.constEnd() && rest->retryAt && *rest->retryAt > at)
            continue;
        if (hasIdleSession(source))
            return SingleDownloadRunner::Candidate{source, live.value(), behind};
        bool connected = false;
        bool reachable = false;
        if (reach) {
            const auto known = reach->connected.constFind(source.hubAddress);
            connected = known != reach->connected.constEnd() ? *known : m_store->isConnected(live.value());
            reach->connected.insert(source.hubAddress, connected);
            if (!connected)
                continue;
            const auto met = reach->people.constFind(person);
            reachable = met != reach->people.constEnd() ? *met : m_store->isReachable(source);
            reach->people.insert(person, reachable);
        } else {
            if (!m_store->isConnected(live.value()))
                continue;
            reachable = m_store->isReachable(source);
        }
        if (reachable)
            return SingleDownloadRunner::Candidate{source, live.value(), behind};
    }
    return std::nullopt;
}

bool DownloadQueueScheduler::personMayServe(const DownloadPerson &person, HubReach &reach, Instant at)
{
    const auto rest = m_rest.constFind(person);
    if (rest != m_rest.constEnd() && rest->retryAt && *rest->retryAt > at)
        return false;
    const DownloadSource source = pooled(person.hub, person.nickname);
    // A person serving downloads over this route may take its next files behind them.
    const PersonUse use = personUse(source, QUuid());
    if (use == PersonUse::busy || (use == PersonUse::free && !poolHasRoom(source)))
        return false;
    QUuid connection = reach.connections.value(person.hub);
    if (connection.isNull()) {
        connection = uncachedHubConnection(person.hub);
        reach.connections.insert(person.hub, connection);
    }
    const auto live = source.live(connection);
    if (!live)
        return false;
    if (hasIdleSession(source))
        return true;
    if (!reach.connected.value(person.hub, true) || !reach.people.value(person, true))
        return false;
    const auto known = reach.connected.constFind(person.hub);
    const bool connected = known != reach.connected.constEnd() ? *known : m_store->isConnected(live.value());
    reach.connected.insert(person.hub, connected);
    if (!connected)
        return false;
    const auto met = reach.people.constFind(person);
    const bool reachable = met != reach.people.constEnd() ? *met : m_store->isReachable(source);
    reach.people.insert(person, reachable);
    return reachable;
}
