// Auto-connect at launch and the reserve hubs that rotate in while it is on.
#include "BrindleApp/hubs/HubRegistry.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/platform/LogCategories.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <algorithm>

// Connects the favourites marked for auto-connect when the app starts and later tries reserve hubs
// in free or freed slots. A launch run is one coroutine tied to m_autoConnectTask: it waits out
// holds and the share, orders the candidates, then opens them one by one while updating the
// progress. Reserve rounds stay idle until that run has ended. A round fills a free slot, or swaps
// out one idle hub when the slots are full; visit times, attempted addresses and revisit times
// decide which hub comes next.
KX_LOGGING_CATEGORY(lcHubDiscovery, "HubDiscovery")

namespace {

using std::chrono::milliseconds;


// Limits for swapping hubs, in seconds: a hub swapped out may return after 30 minutes, swaps are
// at least a minute apart, and a hub must have been open for 10 minutes before it can be swapped
// out.
constexpr qint64 revisitSeconds = 1800;
constexpr qint64 rotationSeconds = 60;
constexpr qint64 settledSeconds = 600;

} // namespace

// --- auto-connect ---

void HubRegistry::autoConnectAtLaunch()
{
    if (m_launchHandled)
        return;
    m_launchHandled = true;
    // Active mode goes first, so the launch hubs are opened after the attempt to listen has
    // finished. Auto-connect follows whether or not listening succeeded.
    if (m_activeAtLaunch && m_connectivity.kind != ActiveModeListener::State::Kind::listening) {
        launchWithActiveMode(QPointer(this));
        return;
    }
    if (m_autoConnectEnabled)
        startAutoConnect(true);
}

QCoro::Task<> HubRegistry::launchWithActiveMode(QPointer<HubRegistry> self)
{
    co_await self->startActiveMode();
    if (self && self->m_autoConnectEnabled)
        self->startAutoConnect(true);
}

std::vector<HubFavorite> HubRegistry::launchHubs() const
{
    auto hubs = m_favorites->autoConnectHubs();
    // No stored choice means every auto-connect favourite; an empty set means none of them.
    if (m_launchHubAddresses)
        std::erase_if(hubs, [this](const HubFavorite &f) { return !m_launchHubAddresses->contains(f.address); });
    return hubs;
}

std::vector<HubFavorite> HubRegistry::orderedForConnection(const std::vector<HubFavorite> &favorites) const
{
    const auto weights = queuedHubWeights ? queuedHubWeights() : QHash<QString, qint64>();
    struct Entry {
        bool password;
        qint64 weight;
        size_t position;
    };
    std::vector<Entry> entries;
    for (size_t i = 0; i < favorites.size(); ++i) {
        const HubFavorite &f = favorites[i];
        const bool password = remembersPassword && remembersPassword(f.address, f.nickname);
        entries.push_back({password, weights.value(f.address, 0), i});
    }
    // Hubs with a remembered password come first, then higher weight, then the given order. With A
    // (no password, weight 5), B (password, 0) and C (no password, 9) the result is B, C, A. The
    // position settles ties, which std::sort alone would leave in unspecified order.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.password != b.password)
            return a.password;
        if (a.weight != b.weight)
            return a.weight > b.weight;
        return a.position < b.position;
    });
    std::vector<HubFavorite> out;
    for (const Entry &e : entries)
        out.push_back(favorites[e.position]);
    return out;
}

void HubRegistry::startAutoConnect(bool atLaunch)
{
    if (m_autoConnectTask)
        return;
    // Set before the early return below, so the reserve is switched on even when there is nothing
    // to connect at once.
    m_reserveEnabled = true;
    // statuses() lists hubs that are connected, connecting, retrying or disabled, and those are
    // left out; what remains is offline.
    const auto table = statuses();
    std::vector<HubFavorite> candidates;
    for (const HubFavorite &f : atLaunch ? launchHubs() : m_favorites->autoConnectHubs())
        if (!table.contains(f.address))
            candidates.push_back(f);
    if (candidates.empty())
        return;
    m_autoConnectProgress = AutoConnectProgress{int(candidates.size()), 0, 0, std::nullopt, true, std::nullopt};
    // Stored before the coroutine is called, because QCoro tasks start running at once and the end
    // of the run compares this member with its own task.
    m_autoConnectTask = std::make_shared<StoreTask>();
    announce();
    runAutoConnect(QPointer(this), std::move(candidates), m_autoConnectTask);
}

QCoro::Task<> HubRegistry::runAutoConnect(QPointer<HubRegistry> self, std::vector<HubFavorite> candidates,
                                          StoreTaskRef task)
{
    StoreTaskFinisher finisher{task};
    const auto waitFor = [&self](std::optional<QString> text) {
        // Announces only when the text differs, so polling every 200 ms does not cause a stream of
        // updates.
        if (self && self->m_autoConnectProgress && self->m_autoConnectProgress->waitingFor != text) {
            self->m_autoConnectProgress->waitingFor = std::move(text);
            self->announce();
        }
    };
    // A hold has no time limit; the run stays here until the reason is gone or the task is
    // cancelled.
    while (self && !task->isCancelled()) {
        const auto reason = self->holdsAutoConnect ? self->holdsAutoConnect() : std::nullopt;
        if (!reason)
            break;
        waitFor(reason);
        co_await task->sleep(milliseconds(2000));
    }
    // The share is waited for at most two minutes, after which the hubs are connected anyway.
    const auto shareDeadline = Clock::now() + std::chrono::seconds(120);
    while (self && !task->isCancelled() && Clock::now() < shareDeadline && self->shareSettled &&
           !self->shareSettled()) {
        waitFor(L10n::tr(ru("раздача ещё читается")));
        co_await task->sleep(milliseconds(200));
    }
    if (self && self->prepareAutoConnect) {
        // Copied so that the callable outlives the registry if that is destroyed during the await.
        const auto prepare = self->prepareAutoConnect;
        co_await prepare();
    }
    waitFor(std::nullopt);
    const auto order = self ? self->orderedForConnection(candidates) : std::vector<HubFavorite>();
    for (const HubFavorite &favorite : order) {
        if (!self || task->isCancelled())
            co_return;
        while (self && self->logins() > loginsAtOnce && !task->isCancelled())
            co_await task->sleep(milliseconds(100));
        // A cancelled run leaves without touching the progress: stopAutoConnect() has already
        // marked it as ended, and a newer run may own it.
        if (!self || task->isCancelled())
            co_return;
        // Counts a candidate as started whether it was opened, skipped or failed, so the figure
        // reaches the total. Only the first failure text is kept.
        const auto count = [&self](bool failed, std::optional<QString> failure) {
            auto &progress = self->m_autoConnectProgress;
            if (!progress)
                return;
            ++progress->started;
            if (failed) {
                ++progress->failed;
                if (!progress->firstFailure)
                    progress->firstFailure = failure;
            }
            self->announce();
        };
        // The candidates are a snapshot; a favourite removed or no longer marked since then is
        // counted and skipped.
        const auto current = self->m_favorites->hub(favorite.address);
        if (!current || !current->autoConnect) {
            count(false, std::nullopt);
            co_await task->sleep(milliseconds(250));
            continue;
        }
        // An address that cannot be a hub gets its own error below, not the reserve text.
        const auto parsed = HubAddress::validating(favorite.address);
        if (parsed.ok() && !self->canConnect(favorite.address) &&
            !self->m_disabledAddresses.contains(parsed->canonicalURL())) {
            self->m_problems.insert(favorite.address,
                                    L10n::tr(ru("В резерве: лимит {0} подключений",
                                                QString::number(self->m_maximumConnectedHubs))));
            count(false, std::nullopt);
            continue;
        }
        const auto failures = self->connect(std::vector<HubFavorite>{favorite}, false);
        if (!failures.empty()) {
            const auto &f = failures.front();
            if (!parsed.ok())
                self->m_problems.insert(favorite.address, f.reason);
            count(true, f.favorite.displayName() + QStringLiteral(": ") + f.reason);
        } else {
            count(false, std::nullopt);
        }
        co_await task->sleep(milliseconds(250));
    }
    // If the run was stopped and another begun, the member holds the newer task and must not be
    // cleared here.
    if (self && self->m_autoConnectTask == task) {
        self->m_autoConnectTask.reset();
        if (self->m_autoConnectProgress)
            self->m_autoConnectProgress->isRunning = false;
        self->announce();
    }
}

void HubRegistry::stopAutoConnect()
{
    m_reserveEnabled = false;
    // The coroutine notices the cancellation at its next check; the member is released now, so a
    // new run can start without waiting for it.
    if (m_autoConnectTask) {
        m_autoConnectTask->cancel();
        m_autoConnectTask.reset();
    }
    if (m_autoConnectProgress)
        m_autoConnectProgress->isRunning = false;
    announce();
}

void HubRegistry::clearAutoConnectProgress()
{
    if (m_autoConnectTask)
        return;
    m_autoConnectProgress.reset();
    announce();
}

void HubRegistry::setAutoConnect(bool on)
{
    storeSwitch(m_autoConnectEnabled, on, HubRegistryKeys::autoConnect);
}

void HubRegistry::setLaunchHubs(std::optional<QSet<QString>> addresses)
{
    m_launchHubAddresses = std::move(addresses);
    // The list is sorted because QSet has no fixed order, so equal sets are saved alike. An absent
    // key and an empty list differ: the first means no choice was made.
    if (m_launchHubAddresses) {
        QStringList list(m_launchHubAddresses->begin(), m_launchHubAddresses->end());
        list.sort();
        m_defaults.set(HubRegistryKeys::launchHubs, list);
    } else {
        m_defaults.remove(HubRegistryKeys::launchHubs);
    }
    announce();
}

// --- reserve ---

bool HubRegistry::reserveAllowed() const
{
    // A missing hook does not block: without holdsAutoConnect nothing holds, without shareSettled
    // the share counts as ready.
    return m_reserveEnabled && m_autoConnectEnabled && !m_autoConnectTask &&
           !(holdsAutoConnect && holdsAutoConnect()) && (!shareSettled || shareSettled());
}

std::vector<HubFavorite> HubRegistry::reserveCandidates() const
{
    auto launch = orderedForConnection(launchHubs());
    std::vector<HubFavorite> discovered = publicDiscoveryHubs ? publicDiscoveryHubs() : std::vector<HubFavorite>();
    QSet<QString> favoriteAddresses;
    for (const HubFavorite &f : m_favorites->hubs())
        favoriteAddresses.insert(f.address);
    std::erase_if(discovered, [&](const HubFavorite &f) { return favoriteAddresses.contains(f.address); });
    // Longest unvisited first, with 0 for hubs not visited yet. The stable sort keeps the earlier
    // order among equals: visits A 200, B none, C none give B, C, A.
    const auto byVisit = [this](std::vector<HubFavorite> &group) {
        std::stable_sort(group.begin(), group.end(), [this](const HubFavorite &a, const HubFavorite &b) {
            return m_reserveVisits.value(a.address, 0) < m_reserveVisits.value(b.address, 0);
        });
    };
    byVisit(launch);
    byVisit(discovered);
    auto &first = m_preferPublicReserve ? discovered : launch;
    auto &second = m_preferPublicReserve ? launch : discovered;
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

bool HubRegistry::mayExplore(const QString &address, const QDateTime &now) const
{
    // An attempted hub becomes eligible again only through a revisit time, which exploreReserve()
    // sets on swapping it out. Swapped out at 12:00, it may return from 12:30; one that failed to
    // open has no such entry and is passed over.
    if (!m_attemptedHubAddresses.contains(address))
        return true;
    const auto revisit = m_rotatedHubRevisits.constFind(address);
    return revisit != m_rotatedHubRevisits.cend() && *revisit <= now;
}

std::optional<QString> HubRegistry::connectNextReserve(const QDateTime &now)
{
    if (!reserveAllowed() || occupiedSlots() >= m_maximumConnectedHubs || logins() > loginsAtOnce)
        return std::nullopt;
    const auto table = statuses();
    const auto candidates = reserveCandidates();
    const auto chosen = std::find_if(candidates.begin(), candidates.end(), [&](const HubFavorite &f) {
        return !table.contains(f.address) && mayExplore(f.address, now);
    });
    if (chosen == candidates.end())
        return std::nullopt;
    const HubFavorite candidate = *chosen;
    const QString address = candidate.address;
    // Recorded before the opening is tried, so a hub that fails at once is not picked again in the
    // next round.
    m_rotatedHubRevisits.remove(address);
    m_attemptedHubAddresses.insert(address);
    m_reserveVisits.insert(address, double(now.toMSecsSinceEpoch()) / 1000.0);
    // Pruning drops addresses that are no longer candidates. The address just added is itself a
    // candidate, so its visit survives.
    if (m_reserveVisits.size() > reserveVisitLimit) {
        QSet<QString> keep;
        for (const HubFavorite &f : candidates)
            keep.insert(f.address);
        m_reserveVisits.removeIf([&keep](const auto &entry) { return !keep.contains(entry.key()); });
    }
    QVariantMap stored;
    for (auto it = m_reserveVisits.cbegin(); it != m_reserveVisits.cend(); ++it)
        stored.insert(it.key(), it.value());
    m_defaults.set(HubRegistryKeys::reserveVisits, stored);
    // The two groups take turns: after a favourite the public hubs lead the next round, after a
    // public hub the favourites do.
    m_preferPublicReserve = m_favorites->hub(address).has_value();

    const auto fail = [&](const HubError &error) -> std::optional<QString> {
        m_problems.insert(address, error.errorDescription());
        announce();
        return std::nullopt;
    };
    const auto encoding = hubTextEncodingFromRawValue(candidate.encoding);
    if (!encoding)
        return fail(HubError::Kind::unsupportedEncoding);
    const auto parsed = HubAddress::validating(address);
    if (!parsed.ok())
        return fail(parsed.error());
    const HubTextEncoding sent = isADC(parsed->scheme()) ? HubTextEncoding::utf8 : *encoding;
    HubConnectionConfiguration configuration(parsed.value(), candidate.nickname, QString(), sent);
    // A hub from the public lists was judged by an earlier lookup of its name; the session
    // judges the address it connects to again.
    if (!m_favorites->hub(address))
        configuration = configuration.onlyPublic();
    const auto opened = open(configuration, false, Starter::automaticStart(nullptr));
    if (!opened.ok())
        return fail(opened.error());
    m_problems.remove(address);
    qCInfo(lcHubDiscovery).nospace() << "Trying reserve hub; connected=" << connectedStores().size()
                                     << " limit=" << m_maximumConnectedHubs
                                     << " attempted=" << m_attemptedHubAddresses.size();
    announce();
    return address;
}

bool HubRegistry::rotatable(HubBrowserStore *store, const QDateTime &now) const
{
    // The tests from here on keep a hub that is in use or whose state is unclear; an unknown
    // opening time counts as not settled, and a missing canRotateIdleHub hook rules out swapping
    // altogether.
    if (store == m_active || !store->isConnected() || !store->activeAddress())
        return false;
    const QString address = store->activeAddress()->canonicalURL();
    const auto favorite = m_favorites->hub(address);
    // A connected hub that is neither an auto-connect favourite nor publicly listed is left alone.
    bool wanted = favorite && favorite->autoConnect;
    if (!wanted && publicDiscoveryHubs)
        for (const HubFavorite &f : publicDiscoveryHubs())
            wanted = wanted || f.address == address;
    if (!wanted)
        return false;
    if (queuedHubWeights && queuedHubWeights().value(address, 0) != 0)
        return false;
    const auto opened = m_hubOpenedAt.constFind(address);
    if (opened == m_hubOpenedAt.cend() || opened->secsTo(now) < settledSeconds)
        return false;
    if (remembersPassword && remembersPassword(address, store->activeNickname()))
        return false;
    if (!canRotateIdleHub || !canRotateIdleHub(address))
        return false;
    if (store->queuedSearchCount() != 0)
        return false;
    for (const auto &document : store->searches().documents()) {
        using S = HubSearchDocument::State;
        const auto state = document->state();
        if (state == S::queued || state == S::submitting || state == S::searching)
            return false;
    }
    return true;
}

QCoro::Task<> HubRegistry::exploreReserve(QDateTime now)
{
    QPointer<HubRegistry> self(this);
    qCInfo(lcHubDiscovery).nospace() << "Reserve round: enabled=" << m_reserveEnabled
                                     << " auto=" << m_autoConnectEnabled << " startup=" << bool(m_autoConnectTask)
                                     << " held=" << bool(holdsAutoConnect && holdsAutoConnect())
                                     << " shareReady=" << (!shareSettled || shareSettled())
                                     << " connected=" << connectedStores().size();
    if (!reserveAllowed())
        co_return;
    if (occupiedSlots() < m_maximumConnectedHubs) {
        connectNextReserve(now);
        co_return;
    }
    if (m_lastReserveRotation.secsTo(now) < rotationSeconds)
        co_return;
    // The replacement is looked for before a hub is given up, so no slot is emptied without a
    // candidate for it.
    const auto candidates = reserveCandidates();
    const auto incoming = std::find_if(candidates.begin(), candidates.end(), [&](const HubFavorite &f) {
        return status(f.address) == Status::offline && mayExplore(f.address, now);
    });
    if (incoming == candidates.end())
        co_return;
    HubBrowserStore *outgoing = nullptr;
    for (HubBrowserStore *s : connectedStores()) {
        if (rotatable(s, now)) {
            outgoing = s;
            break;
        }
    }
    if (!outgoing) {
        qCInfo(lcHubDiscovery) << "Reserve waiting: no idle hub eligible for rotation";
        co_return;
    }
    m_reservedDiscoveryAddress = incoming->address;
    m_lastReserveRotation = now;
    qCInfo(lcHubDiscovery).nospace() << "Rotating unused hub; connected=" << connectedStores().size()
                                     << " limit=" << m_maximumConnectedHubs;
    const QString outgoingAddress = outgoing->activeAddress()->canonicalURL();
    disconnect(outgoing);
    // disconnect() removes the hub's revisit time, so the new one has to be written after it.
    m_rotatedHubRevisits.insert(outgoingAddress, now.addSecs(revisitSeconds));

    auto waiting = std::make_shared<StoreTask>();
    StoreTaskFinisher finisher{waiting};
    QPointer<HubBrowserStore> leaving(outgoing);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Waits up to 30 seconds for the old session to end and for logins to ease;
    // connectNextReserve() does nothing while the slots are full or too many logins are under way.
    while (self && Clock::now() < deadline && ((leaving && leaving->hasSession()) || self->logins() > loginsAtOnce))
        co_await waiting->sleep(milliseconds(50));
    if (!self)
        co_return;
    // Chooses again from fresh lists, so the hub opened may differ from the one found before the
    // wait. The time passed is still that of the round's start.
    connectNextReserve(now);
    m_reservedDiscoveryAddress.reset();
}
