// Reconnect retries, hub status, user disconnects and reconnects, and redirects.
#include "BrindleApp/hubs/HubRegistry.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HubHelperText.h"

#include <QRandomGenerator>

namespace {

using std::chrono::milliseconds;

// Decides what happens to a hub after its connection ends: wait for a retry, go back at the user's
// request, follow a redirect, or be dropped. A waiting hub has an entry in m_retryPlans, which a
// single pump coroutine works through, and a matching one in m_retries, from which its status is
// read; the two are added and removed together. A user's reconnect takes the plan out and parks it
// in m_heldRetries, so a failed attempt can put it back. Redirects keep a chain under the target's
// address, which later retries use for the mark, the password and the notice.
QString keyOf(const HubBrowserStore *store)
{
    return store->activeAddress() ? store->activeAddress()->canonicalURL() : QString();
}

bool retriable(HubFailure failure)
{
    switch (failure) {
    case HubFailure::transport:
    case HubFailure::protocol:
    case HubFailure::nickname:
    case HubFailure::full:
    case HubFailure::helper:
        return true;
    default:
        return false;
    }
}

QString disabledText() { return L10n::tr(ru("Хаб отключён. Включите его в списке хабов.")); }

} // namespace

// --- retries ---

void HubRegistry::scheduleRetry(const HubSessionEnding &ending, HubBrowserStore *store)
{
    const QString key = ending.configuration.address().canonicalURL();
    const std::optional<HeldRetry> held = m_heldRetries.contains(key) ? std::optional(m_heldRetries.take(key)) : std::nullopt;
    // The connection id ties the hold to the attempt the user asked for, and an empty connectedFor
    // means it ended before connecting. The hold has been taken out of the map either way, so it
    // serves one ending.
    if (held && held->connectionID == ending.connectionID && !ending.connectedFor && retriable(ending.failure) &&
        !m_disabledAddresses.contains(key)) {
        // A reconnect the user asked for failed before it connected: the hub is not given up.
        // The plan it stood in for stands as it was while its time is ahead; otherwise (or with
        // no plan before) the hub waits for the next delay.
        if (held->retry && held->deadline && *held->deadline > Clock::now()) {
            // The old deadline and attempt number are kept; only the message is new. A plan due in
            // 40 seconds, brought forward and failed after 5, waits the remaining 35.
            m_retryPlans.insert_or_assign(key, RetryPlan{ending.configuration, *held->deadline, store, ending.connectionID,
                                                         held->needsMark});
            m_retries.insert(key, Retry{held->retry->attempt, held->retry->due, ending.message});
            if (store)
                store->noteRetry(held->retry->due, ending.connectionID);
            pumpRetries();
            announce();
            return;
        }
        // With no earlier plan needsMark is false: the user asked for this hub, so it may wait
        // even if it is not marked for auto-connect.
        planRetry(ending, store, held->retry && held->needsMark);
        return;
    }
    // A hub that had connected is retried whether marked or not. One that ended before connecting
    // is retried only if marked.
    if (!retriable(ending.failure) || m_disabledAddresses.contains(key) || (!ending.connectedFor && !isMarked(key))) {
        dropPlan(key);
        forgetFailures(key);
        return;
    }
    // True for a hub that did not connect, so retryStep() drops the plan if the mark is gone by
    // then.
    planRetry(ending, store, !ending.connectedFor.has_value());
}

void HubRegistry::planRetry(const HubSessionEnding &ending, HubBrowserStore *store, bool needsMark)
{
    const QString key = ending.configuration.address().canonicalURL();
    const qint64 n = m_failedAttempts.value(key, 0) + 1;
    m_failedAttempts.insert(key, n);
    auto delay = std::chrono::duration_cast<milliseconds>(m_policy.delay(n));
    // Jitter can only lengthen the delay. With a jitter of 0.2, a 10-second delay becomes a value
    // from 10 to just under 12 seconds.
    if (m_policy.jitter > 0) {
        const double u = QRandomGenerator::system()->generateDouble() * m_policy.jitter;
        delay += milliseconds(qint64(double(delay.count()) * u));
    }
    const QDateTime due = QDateTime::currentDateTimeUtc().addMSecs(delay.count());
    m_retryPlans.insert_or_assign(key, RetryPlan{ending.configuration, Clock::now() + delay, store, ending.connectionID, needsMark});
    m_retries.insert(key, Retry{n, due, ending.message});
    if (store)
        store->noteRetry(due, ending.connectionID);
    // Does nothing if the pump is running; that one sleeps at most a second at a time and so finds
    // the new plan itself.
    pumpRetries();
    announce();
}

bool HubRegistry::isMarked(const QString &key) const
{
    // A favourite's own setting decides. A hub reached by redirect that is no favourite takes the
    // mark of the favourite its chain began at.
    if (const auto favorite = m_favorites->hub(key))
        return favorite->autoConnect;
    if (const auto chain = m_redirectChains.constFind(key); chain != m_redirectChains.cend()) {
        const auto root = m_favorites->hub(chain->root);
        return root && root->autoConnect;
    }
    return false;
}

void HubRegistry::pumpRetries()
{
    if (m_retryPump || m_retryPlans.empty())
        return;
    // The slot is filled before the call because the coroutine starts at once, and a step that
    // plans another retry must find it taken.
    m_retryPump = std::make_shared<StoreTask>();
    pump(QPointer(this), m_retryPump);
}

QCoro::Task<> HubRegistry::pump(QPointer<HubRegistry> self, StoreTaskRef task)
{
    StoreTaskFinisher finisher{task};
    while (!task->isCancelled() && self) {
        const auto wait = self->retryStep();
        // retryStep() has already released the slot in this case.
        if (!wait)
            co_return;
        co_await task->sleep(*wait);
    }
    if (self && self->m_retryPump == task)
        self->m_retryPump.reset();
}

std::optional<std::chrono::milliseconds> HubRegistry::retryStep()
{
    auto earliest = m_retryPlans.end();
    for (auto it = m_retryPlans.begin(); it != m_retryPlans.end(); ++it)
        if (earliest == m_retryPlans.end() || it->second.deadline < earliest->second.deadline)
            earliest = it;
    if (earliest == m_retryPlans.end()) {
        m_retryPump.reset();
        return std::nullopt;
    }
    const auto remaining = earliest->second.deadline - Clock::now();
    // Rounding up avoids a zero wait for a rest below a millisecond. The cap makes the pump look
    // again each second: a plan 5 seconds away is checked after 1, and a nearer one added
    // meanwhile is not missed.
    if (remaining > Clock::duration::zero())
        return std::min(std::chrono::ceil<milliseconds>(remaining), milliseconds(1000));
    // The plan stays in place while too many logins are under way and is looked at again shortly.
    if (logins() > loginsAtOnce)
        return milliseconds(100);
    // Both are copies, because erasing the entry would invalidate references into it.
    const QString key = earliest->first;
    const RetryPlan plan = earliest->second;
    m_retryPlans.erase(earliest);
    m_retries.remove(key);
    // The ended store no longer waits for this plan, whatever becomes of it.
    const auto clearStore = [&plan] {
        if (plan.store)
            plan.store->noteRetry(std::nullopt, plan.connectionID);
    };
    announce();
    // Dropped if the hub was disabled, already has a store, or has lost the mark its plan depends
    // on.
    if (m_disabledAddresses.contains(key) || store(key) || (plan.needsMark && !isMarked(key))) {
        clearStore();
        forgetFailures(key);
        return milliseconds(0);
    }
    if (!canConnect(key)) {
        const QString text = L10n::tr(ru("Открыто наибольшее число хабов"));
        m_problems.insert(key, text);
        // A full registry is treated as a failed attempt: scheduleRetry() gets an ending made up
        // here, which raises the attempt number and plans the next delay.
        HubSessionEnding ending{plan.configuration, plan.connectionID, HubFailure::full, std::nullopt,
                                std::nullopt, std::nullopt, text};
        // A zero duration stands for having been connected, so a plan that did not need the mark
        // is neither dropped for lacking it nor made to need it.
        if (!plan.needsMark)
            ending.connectedFor = Clock::duration::zero();
        scheduleRetry(ending, plan.store);
        return milliseconds(0);
    }
    const auto opened = open(plan.configuration, false, Starter::automaticStart(plan.store, fillsPassword(key, plan)));
    if (!opened.ok()) {
        clearStore();
        forgetFailures(key);
        m_problems.insert(key, opened.error().errorDescription());
        announce();
        return milliseconds(0);
    }
    if (const auto chain = m_redirectChains.constFind(key); chain != m_redirectChains.cend() && chain->root != key)
        opened.value()->setNotice(L10n::tr(ru("Переадресован с {0}", chain->root)));
    // Leaves a gap between openings; the steps that opened nothing return 0 and go straight to the
    // next plan.
    return milliseconds(250);
}

bool HubRegistry::fillsPassword(const QString &key, const RetryPlan &plan) const
{
    // A hub reached by leaving TLS behind keeps going without the saved password, as when the
    // redirect was first followed.
    const auto chain = m_redirectChains.constFind(key);
    if (chain == m_redirectChains.cend())
        return true;
    const auto root = HubAddress::validating(chain->root);
    return !(root.ok() && isSecure(root->scheme()) && !isSecure(plan.configuration.address().scheme()));
}

void HubRegistry::dropPlan(const QString &key)
{
    if (const auto it = m_retryPlans.find(key); it != m_retryPlans.end()) {
        if (it->second.store)
            it->second.store->noteRetry(std::nullopt, it->second.connectionID);
        m_retryPlans.erase(it);
    }
    if (m_retries.remove(key) > 0)
        announce();
}

void HubRegistry::cancelRetries()
{
    m_heldRetries.clear();
    // Keys are collected first, because the loop below erases from the map.
    std::vector<QString> keys;
    for (const auto &entry : m_retryPlans)
        keys.push_back(entry.first);
    for (const QString &key : keys) {
        const RetryPlan plan = m_retryPlans.at(key);
        m_retryPlans.erase(key);
        if (plan.store && plan.store->connectionID() == plan.connectionID && !plan.store->hasSession())
            plan.store->noteRetry(std::nullopt, plan.connectionID);
        m_retries.remove(key);
        forgetFailures(key);
        m_problems.remove(key);
        m_redirectedTo.remove(key);
    }
    announce();
}

// --- user disconnect and reconnect ---

void HubRegistry::disconnect(HubBrowserStore *store)
{
    if (store->activeAddress()) {
        const QString key = keyOf(store);
        m_rotatedHubRevisits.remove(key);
        startAfresh(key);
    }
    store->disconnect();
    announce();
}

void HubRegistry::disconnect(const QSet<QString> &addresses)
{
    for (const QString &key : addresses) {
        m_rotatedHubRevisits.remove(key);
        startAfresh(key);
    }
    const auto all = m_storeList;
    for (HubBrowserStore *s : all)
        if (s->hasSession() && s->activeAddress() && addresses.contains(keyOf(s)))
            disconnect(s);
}

Result<HubBrowserStore *, HubError> HubRegistry::connectNow(const HubFavorite &favorite, HubTextEncoding encoding)
{
    using R = Result<HubBrowserStore *, HubError>;
    const auto parsed = HubAddress::validating(favorite.address);
    if (!parsed.ok())
        return R::failure(parsed.error());
    const QString key = parsed->canonicalURL();
    if (m_disabledAddresses.contains(key))
        return R::failure(HubError::rejected(disabledText()));
    startAfresh(key);
    const HubTextEncoding sent = isADC(parsed->scheme()) ? HubTextEncoding::utf8 : encoding;
    return open(HubConnectionConfiguration(parsed.value(), favorite.nickname, QString(), sent), false,
                Starter::direct(false, true));
}

Result<Unit, HubError> HubRegistry::reconnect(HubBrowserStore *store)
{
    using R = Result<Unit, HubError>;
    const auto favorite = store->favoriteForCurrentConnection();
    if (!favorite)
        return Unit{};
    const auto encoding = hubTextEncodingFromRawValue(favorite->encoding);
    if (!encoding)
        return R::failure(HubError::Kind::unsupportedEncoding);
    // A store that can connect is reopened right away, by bringing its waiting plan forward or by
    // a fresh connection. Otherwise it is disconnected first and reopened by reopenLater().
    if (store->canConnect()) {
        if (m_retryPlans.contains(favorite->address) && !m_disabledAddresses.contains(favorite->address))
            return bringForward(favorite->address);
        const auto opened = connectNow(*favorite, *encoding);
        if (!opened.ok())
            return R::failure(opened.error());
        // A hold without a plan makes a failure before connecting wait for the next delay instead
        // of dropping the hub.
        holdRetry(favorite->address, opened.value(), std::nullopt, std::nullopt, false);
        return Unit{};
    }
    disconnect(store);
    // A second request for the same hub replaces the first, so two coroutines do not both open it.
    if (const auto previous = m_reopening.take(favorite->address))
        previous->cancel();
    auto task = std::make_shared<StoreTask>();
    m_reopening.insert(favorite->address, task);
    reopenLater(QPointer(this), QPointer(store), *favorite, *encoding, task);
    return Unit{};
}

Result<Unit, HubError> HubRegistry::bringForward(const QString &key)
{
    using R = Result<Unit, HubError>;
    // The plan must exist: at() throws for a missing key, and the callers check with contains().
    // The copies let the plan be taken out, tried and put back unchanged.
    const RetryPlan plan = m_retryPlans.at(key);
    const Retry retry = m_retries.value(key);
    m_retryPlans.erase(key);
    m_retries.remove(key);
    const auto opened = open(plan.configuration, false, Starter::automaticStart(plan.store, fillsPassword(key, plan)));
    if (!opened.ok()) {
        // Not opened now: the plan stays as it was, the reason beside it.
        m_retryPlans.insert_or_assign(key, plan);
        m_retries.insert(key, Retry{retry.attempt, retry.due, opened.error().errorDescription()});
        m_problems.insert(key, opened.error().errorDescription());
        announce();
        return R::failure(opened.error());
    }
    // The plan is now held under the new connection's id; scheduleRetry() restores it if this
    // attempt fails to connect before the old deadline.
    holdRetry(key, opened.value(), retry, plan.deadline, plan.needsMark);
    announce();
    return Unit{};
}

void HubRegistry::holdRetry(const QString &key, HubBrowserStore *store, std::optional<Retry> retry,
                            std::optional<Clock::time_point> deadline, bool needsMark)
{
    m_heldRetries.insert(key, HeldRetry{store->connectionID(), std::move(retry), deadline, needsMark});
}

// Arguments are taken by value, as the coroutine goes on after the caller's variables are gone.
// The connection is tried after about 15 seconds even if the store is still busy.
QCoro::Task<> HubRegistry::reopenLater(QPointer<HubRegistry> self, QPointer<HubBrowserStore> store,
                                       HubFavorite favorite, HubTextEncoding encoding, StoreTaskRef task)
{
    StoreTaskFinisher finisher{task};
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (store && !store->canConnect() && Clock::now() < deadline && !task->isCancelled())
        co_await task->sleep(milliseconds(50));
    if (!self || task->isCancelled())
        co_return;
    // Done only when not cancelled: reconnect() replaces the task it cancels, and removing the
    // entry then would take the newer one away.
    self->m_reopening.remove(favorite.address);
    const auto opened = self->connectNow(favorite, encoding);
    if (opened.ok()) {
        self->holdRetry(favorite.address, opened.value(), std::nullopt, std::nullopt, false);
        co_return;
    }
    // The hub stays listed: it waits for a retry, with the reason on its row (the log and
    // notification are off by default).
    const QString text = opened.error().errorDescription();
    self->m_problems.insert(favorite.address, text);
    const auto address = HubAddress::validating(favorite.address);
    if (address.ok() && !self->m_disabledAddresses.contains(favorite.address)) {
        // The zero duration and the false needsMark treat the hub as one that had been connected,
        // so it waits without the auto-connect mark.
        HubSessionEnding ending{HubConnectionConfiguration(address.value(), favorite.nickname, QString(), encoding),
                                store ? store->connectionID() : QUuid(),
                                HubFailure::transport,
                                std::nullopt,
                                Clock::duration::zero(),
                                std::nullopt,
                                text};
        self->planRetry(ending, store, false);
    }
    self->announce();
    if (self->onProblem)
        self->onProblem(favorite.address, text);
}

std::vector<HubRegistry::Failure> HubRegistry::reconnectWaiting()
{
    std::vector<HubFavorite> waiting;
    QStringList others;
    for (const QString &key : m_retries.keys()) { // QMap keys come sorted
        if (const auto favorite = m_favorites->hub(key))
            waiting.push_back(*favorite);
        else
            others.append(key);
    }
    // A waiting hub that is no favourite has its retry made now; one that cannot be opened keeps
    // its plan, the reason beside it.
    for (const QString &key : std::as_const(others))
        if (m_retryPlans.contains(key) && !m_disabledAddresses.contains(key))
            (void)bringForward(key);
    const std::vector<Failure> failures = connect(waiting, true);
    // A favourite that could not be opened says why on its row.
    for (const Failure &failure : failures)
        m_problems.insert(failure.favorite.address, failure.reason);
    if (!failures.empty())
        announce();
    return failures;
}

// --- status ---

HubRegistry::Status HubRegistry::status(const QString &address) const
{
    // Disabled outranks a live session, and a session outranks a waiting retry.
    if (m_disabledAddresses.contains(address))
        return Status::disabled;
    for (const HubBrowserStore *s : m_storeList)
        if (s->hasSession() && s->activeAddress() && keyOf(s) == address)
            return s->isConnected() ? Status::connected : Status::connecting;
    return m_retries.contains(address) ? Status::retrying : Status::offline;
}

QHash<QString, HubRegistry::Status> HubRegistry::statuses() const
{
    QHash<QString, Status> out;
    // Written in rising priority, later entries overwriting earlier ones, to give the same ranking
    // as status(). Offline hubs are absent, which startAutoConnect() and connectNextReserve() use
    // as the test for offline.
    for (auto it = m_retries.cbegin(); it != m_retries.cend(); ++it)
        out.insert(it.key(), Status::retrying);
    for (const HubBrowserStore *s : m_storeList)
        if (s->hasSession() && s->activeAddress())
            out.insert(keyOf(s), s->isConnected() ? Status::connected : Status::connecting);
    for (const QString &key : m_disabledAddresses)
        out.insert(key, Status::disabled);
    return out;
}

// --- redirects ---

void HubRegistry::refuseRedirect(const QString &from, const QString &text, HubBrowserStore *store,
                                 const QUuid &connectionID)
{
    m_problems.insert(from, text);
    if (store)
        store->explainEnding(text, connectionID);
    announce();
}

void HubRegistry::follow(const HubSessionEnding &ending, HubBrowserStore *store)
{
    followTask(QPointer(this), ending, QPointer(store));
}

QCoro::Task<> HubRegistry::followTask(QPointer<HubRegistry> self, HubSessionEnding ending,
                                      QPointer<HubBrowserStore> endingStore)
{
    // Refers into the coroutine's own copy of the ending, so it stays valid across the lookup
    // below.
    const HubAddress &fromAddress = ending.configuration.address();
    const QString from = fromAddress.canonicalURL();
    self->dropPlan(from);
    // The chain is moved, not copied: it stays stored under the target only if that opens, so a
    // refusal ends it.
    RedirectChain chain = self->m_redirectChains.take(from);
    if (chain.root.isEmpty())
        chain.root = from;
    QString suffix;
    if (const auto reason = HubHelperText::redirectReason(ending.message))
        suffix = QLatin1Char('\n') + *reason;

    const auto parsed = ending.redirect ? HubAddress::validating(*ending.redirect)
                                        : Result<HubAddress, HubError>::failure(HubError::Kind::invalidAddress);
    if (!parsed.ok()) {
        self->refuseRedirect(from,
                             L10n::tr(ru("Хаб переадресует на «{0}», такой адрес не поддерживается.",
                                         ending.redirect.value_or(QString()))) +
                                 suffix,
                             endingStore, ending.connectionID);
        co_return;
    }
    HubAddress target = parsed.value();
    const bool leavesTLS = isSecure(fromAddress.scheme()) && !isSecure(target.scheme());
    if (leavesTLS) {
        // When a secure hub points to a plain address, the nmdcs form of the same host and port is
        // used instead if it is a favourite, so TLS is kept where the user has a secure entry.
        const auto secure = HubAddress::validating(QStringLiteral("nmdcs://") + target.host() + QLatin1Char(':') +
                                                   QString::number(target.port()) + QLatin1Char('/'));
        if (secure.ok() && self->m_favorites->hub(secure->canonicalURL()))
            target = secure.value();
    }
    const bool droppingTLS = isSecure(fromAddress.scheme()) && !isSecure(target.scheme());

    // The guard against being sent into a private network looks at where the name really leads:
    // a host text such as "127.1", "2130706433" or a public-looking name can resolve into one.
    // The name is looked up once: the session connects to the very address judged here, and a
    // name that could not be looked up now is judged by the session on its own lookup.
    const bool fromInternal = isInternal(fromAddress.host()) || (ending.hubIP && isInternal(*ending.hubIP));
    bool targetInternal = isInternal(target.host());
    std::optional<HubEndpoint> judged;
    // The lookup is skipped where it cannot change the result: when the redirect starts inside a
    // private network, the target is already known to be internal, or the host is a literal
    // address.
    if (!fromInternal && !targetInternal && !HubAddress::isCanonicalIPv4(target.host())) {
        const auto resolve = self->m_resolveHost;
        const auto resolved = co_await resolve(target);
        if (!self)
            co_return;
        targetInternal = resolved && isInternal(*resolved);
        if (resolved)
            if (const auto endpoint = HubEndpoint::make(*resolved, target.port()); endpoint.ok())
                judged = endpoint.value();
    }

    const QString to = target.canonicalURL();
    const auto now = Clock::now();
    // Old hops expire, and once none remain the visited set goes too, so the loop guard covers one
    // time window. With a limit of 3, a fourth redirect within the window is refused.
    std::erase_if(chain.hops, [&](Clock::time_point hop) { return now - hop > self->m_policy.redirectWindow; });
    if (chain.hops.empty())
        chain.visited.clear();

    // The first matching test gives the reason. An already open target is refused as well, but if
    // the ending hub was the active one, the store holding the target is selected in its place.
    std::optional<QString> refusal;
    if (to == from) {
        refusal = L10n::tr(ru("Хаб переадресует сам на себя."));
    } else if (self->m_disabledAddresses.contains(to)) {
        refusal = L10n::tr(ru("Хаб переадресует на {0}, а этот хаб выключен.", to));
    } else if (HubBrowserStore *holder = self->store(to)) {
        refusal = L10n::tr(ru("Хаб переадресует на {0}, он уже открыт.", to));
        if (endingStore && endingStore.data() == self->m_active)
            self->select(holder);
    } else if (chain.visited.contains(to) || qint64(chain.hops.size()) >= self->m_policy.redirectLimit) {
        refusal = L10n::tr(ru("Хаб переадресует по кругу, переход остановлен."));
    } else if (isADC(fromAddress.scheme()) != isADC(target.scheme())) {
        refusal = L10n::tr(ru("Хаб переадресует на хаб другого протокола ({0}), переход отклонён.", to));
    } else if (targetInternal && !fromInternal) {
        refusal = L10n::tr(ru("Хаб переадресует во внутреннюю сеть ({0}), переход отклонён.", to));
    } else if (!self->canConnect(to)) {
        refusal = L10n::tr(ru("Хаб переадресует на {0}, но открыто наибольшее число хабов.", to));
    }
    if (refusal) {
        self->refuseRedirect(from, *refusal + suffix, endingStore, ending.connectionID);
        co_return;
    }

    chain.hops.push_back(now);
    // After A leads to B, the chain at B contains A, so B sending back to A is refused while the
    // window lasts.
    chain.visited.insert(from);
    QString nickname = ending.configuration.nickname();
    HubTextEncoding encoding = ending.configuration.encoding();
    if (const auto favorite = self->m_favorites->hub(to)) {
        nickname = favorite->nickname;
        encoding = hubTextEncodingFromRawValue(favorite->encoding).value_or(encoding);
    }
    if (isADC(target.scheme()))
        encoding = HubTextEncoding::utf8;
    // Stored before open(), so that the chain is in place for whatever the new connection leads
    // to, and removed again if opening fails.
    self->m_redirectChains.insert(to, chain);
    self->m_failedAttempts.remove(to);
    HubConnectionConfiguration configuration(target, nickname, QString(), encoding);
    // For a redirect that starts outside a private network the session is held to public addresses
    // too; the next step adds the address already looked up.
    if (!fromInternal)
        configuration = configuration.onlyPublic();
    if (judged)
        configuration = configuration.at(*judged);
    // The saved password is left out when TLS is dropped on the way; fillsPassword() makes the
    // same kind of decision for later retries.
    const auto opened = self->open(configuration, false, Starter::automaticStart(endingStore, !droppingTLS));
    if (!opened.ok()) {
        self->m_redirectChains.remove(to);
        self->refuseRedirect(from, opened.error().errorDescription() + suffix, endingStore, ending.connectionID);
        co_return;
    }
    QString notice = L10n::tr(ru("Переадресован с {0}", from));
    if (droppingTLS)
        notice += L10n::tr(ru(", дальше без TLS"));
    opened.value()->setNotice(notice + suffix);
    self->m_problems.remove(from);
    self->m_redirectedTo.insert(from, to);
    self->announce();
}
