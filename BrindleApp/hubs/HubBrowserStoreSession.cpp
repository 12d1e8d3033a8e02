// The hub store's traffic with its session: installing snapshots, the status poll, the two
// command runners, and stopping (disconnect, shutdown, quitting).
#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/StoreOwners.h"
#include "BrindleApp/platform/LogCategories.h"

#include <QTimer>

namespace {
// Phases with which a connection is over: install() closes the search workspace on them, and
// pollLoop stops the session and leaves.
bool ended(HubSnapshot::Phase phase)
{
    return phase == HubSnapshot::Phase::disconnected || phase == HubSnapshot::Phase::error;
}
}

// What one poll takes along and brings back. pollLoop copies the store's wishes in,
// statusPollSteps fills in the findings, and the loop moves these into the store once it has
// checked that the connection is still the same. It is shared because both coroutines hold it
// across suspensions.
struct HubBrowserStore::StatusPoll {
    QUuid connectionID;
    qint64 seenCommandRevision = -1;
    bool watches = false;
    bool takeSearches = false;
    std::vector<HubIncomingSearch> searches;
    std::vector<HubUserPage> pages;
    // Set when the session rejects a page request; the pages gathered so far are then passed over
    // and the list is reloaded.
    bool reloadUsers = false;
    // No value means the commands were not fetched. An empty vector is an answer too, and replaces
    // the store's list with an empty one.
    std::optional<std::vector<HubUserCommandSnapshot>> commands;
    std::optional<HubTracePage> trace;
    // Goes in as the store's record of whether the session is watching the protocol, and comes out
    // false once the watch has been switched off.
    bool armed = false;
};

// ---- snapshots ----

bool HubBrowserStore::install(const HubSnapshot &next)
{
    const std::optional<HubSnapshot> previous = m_snapshot;
    // Replies can reach this point out of order, so an older one is dropped: with revision 7 held,
    // a 6 returns false, while another 7 goes on to the comparison below.
    if (previous && next.revision < previous->revision)
        return false;
    const bool same = previous && *previous == next;
    if (!same) {
        // The latest result for a nick decides: an absent legacy flag counts as false and takes
        // the nick out. Once the set is at its maximum, further nicks are left out until one is
        // removed.
        if (next.search) {
            for (const HubSearchResult &result : next.search->results) {
                if (result.nickLegacy.value_or(false)) {
                    if (m_connection.legacyNicks.size() < maximumLegacyNicks)
                        m_connection.legacyNicks.insert(result.nick);
                } else {
                    m_connection.legacyNicks.remove(result.nick);
                }
            }
        }
        // Installing comes before end(), so results carried by the very snapshot that closes the
        // connection still reach the workspace.
        m_search.workspace.install(next, m_connection.id);
        if (ended(next.phase)) {
            m_search.workspace.end(m_connection.id,
                           next.message.isEmpty() ? L10n::tr(ru("Подключение закрыто.")) : next.displayMessage());
            emptySearchQueue();
        }
        // announce() runs while m_snapshot still holds the old state. A difference that does not
        // show on screen is stored without it.
        if (HubSnapshot::differsOnScreen(previous, next))
            announce();
        m_snapshot = next;
    }
    // The report comes from the transport and not from the snapshot, so it is looked for even when
    // the snapshot is unchanged. Once one is held, this block is skipped.
    if (!m_certificate.tls && m_tasks.session) {
        if (const auto transport = m_tasks.session->transport()) {
            if (const auto report = transport->report()) {
                announce();
                m_certificate.tls = report;
                // With asking off, the first certificate an address shows is the one expected
                // from then on; a later different one ends the session and raises the question.
                if (m_connection.address && m_addresses.pins) {
                    const auto noted = m_addresses.pins->noteFirstUse(*m_connection.address, *report, QDateTime::currentDateTimeUtc());
                    if (!noted.ok())
                        qCWarning(lcDefaults, "The first certificate of a hub could not be saved");
                }
            }
        }
    }
    // An equal snapshot is current, hence true, but the steps below have nothing new to take from
    // it.
    if (same)
        return true;
    if (next.phase == HubSnapshot::Phase::connected) {
        // Comparing ids keeps the lines when further connected snapshots arrive for the same
        // connection. This stands before the chat step so that chat in the first connected
        // snapshot goes into the log begun for it.
        if (m_chatState.log.connectionID != m_connection.id) {
            announce();
            m_chatState.log.begin(m_connection.id);
        }
        if (!m_connection.connectedAt)
            m_connection.connectedAt = Clock::now();
    }
    if (next.chat && m_chatState.log.hasNews(*next.chat, m_connection.id)) {
        // Stays empty when there is no filter store. Otherwise it also counts: each line it hides
        // raises the filter's hidden total by one.
        std::function<bool(const HubChatMessage &)> hides;
        if (ChatFilterStore *filter = chatFilter.data()) {
            hides = [filter](const HubChatMessage &message) {
                if (!filter->hides(message.from, message.text))
                    return false;
                filter->setHidden(filter->hidden() + 1);
                return true;
            };
        }
        announce();
        const auto accepted = m_chatState.log.apply(*next.chat, m_connection.id, hides);
        if (!accepted.empty() && m_connection.address && onChatLines)
            onChatLines(m_connection.address->canonicalURL(), accepted);
    }
    recordConnectedAddress();
    if (next.phase == HubSnapshot::Phase::passwordRequired)
        answerSavedPasswordQuestion();
    // The session flag is part of the test so that an error snapshot installed after the ending
    // was handled does not put its message up again.
    if (next.phase == HubSnapshot::Phase::error && m_hasSession)
        setError(next.message.isEmpty() ? L10n::tr(ru("Хаб закрыл соединение.")) : next.displayMessage());
    if (!next.hubName.isEmpty() && m_connection.address)
        m_addresses.favoriteHubs->adoptHubName(next.hubName, m_connection.address->canonicalURL());
    return true;
}

// Replaces the whole list. A command's number is its place in the hub's list, counted before
// refused entries are dropped: if the second of three is refused, the kept ones are numbered 0 and
// 2. The revision is noted in any case, so the same list is not fetched again at the next poll.
void HubBrowserStore::apply(const std::vector<HubUserCommandSnapshot> &commands, qint64 revision)
{
    m_commands.seenRevision = revision;
    std::vector<HubUserCommand> kept;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (auto command = HubUserCommand::make(qint64(i), commands[i]))
            kept.push_back(std::move(*command));
    }
    announce();
    m_commands.commands = std::move(kept);
}

// Records the wish alone; the next poll passes it on to the session. The armed flag is left as it
// is, since armed without watches is how statusPollSteps knows that it must switch the session's
// watch off.
void HubBrowserStore::watchProtocol(bool on)
{
    if (on == m_protocol.watches)
        return;
    announce();
    m_protocol.watches = on;
    if (!on)
        m_protocol.trace = HubProtocolTrace();
}

void HubBrowserStore::clearProtocolTrace()
{
    if (m_protocol.trace == HubProtocolTrace())
        return;
    announce();
    m_protocol.trace = HubProtocolTrace();
}

// ---- status polling ----

void HubBrowserStore::startPolling(const SessionRef &session, const QUuid &epoch)
{
    if (m_tasks.polling)
        m_tasks.polling->cancel();
    // Each loop gets its own task, so cancelling the earlier one cannot stop the new one. The
    // earlier loop notices when it next wakes.
    m_tasks.polling = std::make_shared<StoreTask>();
    pollLoop(QPointer<HubBrowserStore>(this), session, epoch, m_tasks.polling);
}

// Runs until cancelled, the epoch moves on or the session ends. The store may be destroyed during
// any suspension, so it is held through a QPointer and tested again before use after a co_await.
QCoro::Task<> HubBrowserStore::pollLoop(QPointer<HubBrowserStore> self, SessionRef session, QUuid epoch,
                                        StoreTaskRef task)
{
    while (!task->isCancelled()) {
        co_await task->sleep(self && self->awaitsPeer() ? peerPollInterval : pollInterval);
        if (task->isCancelled() || !self)
            co_return;
        if (!self->stillCurrent(epoch, session) || !self->m_hasSession)
            co_return;
        // A foreground command installs the snapshot its own reply brings, so this round is
        // skipped and the loop sleeps again.
        if (self->m_isBusy || self->m_tasks.peerCancellation)
            continue;
        // A command in the background stands in for this poll only when the store takes the
        // state its reply carries; the helper's refusal carries none the store takes. So the
        // poll takes its place behind that command at once (commands made meanwhile go after
        // it) and runs unless the reply was taken: answers the helper refuses one after another
        // would otherwise keep every new call and state from the store while they come.
        const std::optional<StoreTaskRef> before =
            self->m_tasks.pendingStatus ? std::optional(self->m_tasks.pendingStatus->task) : std::nullopt;
        auto pending = std::make_shared<StoreTask>();
        // From here on performBackground and foregroundTask find this task in the slot and wait
        // for it. It therefore has to be finished on the skipped rounds too, or they would stay
        // suspended.
        self->m_tasks.pendingStatus = PendingStatus{epoch, session, pending};
        if (before) {
            co_await (*before)->joined();
            const bool gone = task->isCancelled() || !self || !self->stillCurrent(epoch, session) || !self->m_hasSession;
            const bool taken = (*before)->result() && (*before)->result()->ok();
            if (gone || taken) {
                // A command made during the wait may have put its own task into the slot; clearing
                // it then would let later commands overtake that one. The task is compared first
                // for this reason.
                if (self && self->m_tasks.pendingStatus && self->m_tasks.pendingStatus->task == pending)
                    self->m_tasks.pendingStatus.reset();
                pending->finish();
                if (gone)
                    co_return;
                continue;
            }
        }
        auto poll = std::make_shared<StatusPoll>();
        // Searches are taken only when there is a share with a slot count other than zero and a
        // handler to answer them; otherwise a plain status command is sent.
        poll->takeSearches = self->m_snapshot && self->m_snapshot->share && self->m_snapshot->share->slotCount != 0 &&
                             bool(self->onIncomingSearches);
        // Copied after the wait above, so the poll starts from the store's present values. They
        // may change again while it runs, which is why some are checked once more below.
        poll->connectionID = self->m_connection.id;
        poll->seenCommandRevision = self->m_commands.seenRevision;
        poll->watches = self->m_protocol.watches;
        poll->armed = self->m_protocol.armed;
        runStatusPoll(self, session, poll, pending);
        co_await pending->joined();
        if (!self)
            co_return;
        const HubSessionPort::Reply result = *pending->result();
        const bool holdsThis = self->m_tasks.pendingStatus && self->m_tasks.pendingStatus->task == pending;
        if (result.ok()) {
            // Searches are handed over before the snapshot is installed. The handler is outside
            // code that may destroy the store or change the connection, so both are tested again
            // right after it.
            if (!poll->searches.empty() && self->m_tasks.epoch == epoch && self->onIncomingSearches)
                self->onIncomingSearches(self, poll->searches);
            if (!self || self->m_tasks.epoch != epoch || task->isCancelled())
                co_return;
            if (self->m_tasks.pendingStatus && self->m_tasks.pendingStatus->task == pending)
                self->m_tasks.pendingStatus.reset();
            const HubSnapshot &snapshot = result.value();
            self->install(snapshot);
            if (poll->commands)
                self->apply(*poll->commands, snapshot.commandRevision.value_or(0));
            // With a trace page the session's own word counts, otherwise what the poll left. After
            // a switch-off that is false, so the next poll sends no protocol call.
            self->m_protocol.armed = poll->trace ? poll->trace->watching : poll->armed;
            // Watching may have been switched off while the poll ran. The page is then dropped,
            // and with armed still set the next poll tells the session to stop.
            if (poll->trace && self->m_protocol.watches) {
                self->announce();
                self->m_protocol.trace.apply(*poll->trace);
            }
            if (poll->reloadUsers)
                self->m_users.reload();
            else
                self->m_users.apply(poll->pages, poll->connectionID);
            self->pumpSearchQueue();
            // The session is stopped before the ending is reported. If the epoch changed during
            // the stop, the store belongs to another run and nothing is reported.
            if (ended(snapshot.phase)) {
                auto stopping = session->stop();
                co_await std::move(stopping);
                if (self && self->m_tasks.epoch == epoch)
                    self->phaseEnding(snapshot);
                co_return;
            }
            continue;
        }
        const HubError error = result.error();
        if (self->m_tasks.epoch != epoch)
            co_return;
        if (holdsThis)
            self->m_tasks.pendingStatus.reset();
        if (error.kind() == HubError::Kind::busy) {
            // Another command had the session; the searches taken are still answered.
            if (!poll->searches.empty() && self->onIncomingSearches)
                self->onIncomingSearches(self, poll->searches);
            if (task->isCancelled())
                co_return;
            continue;
        }
        // Any failure other than busy ends the session. The store is settled before the stop is
        // awaited, so nothing touches it afterwards and no further check is needed.
        const QString text = error.errorDescription();
        self->m_search.workspace.end(self->m_connection.id, text);
        self->setError(text);
        self->setBusy(false);
        self->setHasSession(false);
        self->reportEnding(HubFailure::helper, std::nullopt, text);
        auto stopping = session->stop();
        co_await std::move(stopping);
        co_return;
    }
}

// A plain disconnect just clears the session flag; an error is also reported. A failure value that
// is absent or not recognised is reported as transport.
void HubBrowserStore::phaseEnding(const HubSnapshot &snapshot)
{
    setHasSession(false);
    if (snapshot.phase != HubSnapshot::Phase::error)
        return;
    const HubFailure failure =
        snapshot.failure ? hubFailureFromRawValue(*snapshot.failure).value_or(HubFailure::transport) : HubFailure::transport;
    reportEnding(failure, snapshot.redirect,
                 snapshot.message.isEmpty() ? L10n::tr(ru("Хаб закрыл соединение.")) : snapshot.displayMessage());
}

// Gives the many exits of statusPollSteps one place where the waiting task is finished with their
// reply.
QCoro::Task<> HubBrowserStore::runStatusPoll(QPointer<HubBrowserStore> self, SessionRef session,
                                             std::shared_ptr<StatusPoll> poll, StoreTaskRef pending)
{
    auto steps = statusPollSteps(self, session, poll);
    auto result = co_await std::move(steps);
    pending->finish(std::move(result));
}

// Asks for the status first, then for what its revisions show to be outdated. Each reply's
// snapshot replaces current, so the result is the latest one. A failed step fails the whole poll,
// yet searches already taken stay in poll, where the loop can still hand them on after a busy
// refusal.
QCoro::Task<HubSessionPort::Reply> HubBrowserStore::statusPollSteps(QPointer<HubBrowserStore> self, SessionRef session,
                                                                    std::shared_ptr<StatusPoll> poll)
{
    using R = HubSessionPort::Reply;
    HubSnapshot current;
    if (poll->takeSearches) {
        auto taking = session->takeSearches();
        auto taken = co_await std::move(taking);
        if (!taken.ok())
            co_return R::failure(taken.error());
        current = taken->snapshot;
        poll->searches = std::move(taken->searches);
    } else {
        auto asking = session->perform(HubCommand::status());
        auto status = co_await std::move(asking);
        if (!status.ok())
            co_return status;
        current = status.value();
    }
    if (current.phase != HubSnapshot::Phase::connected)
        co_return current;

    // User pages, paced by the list's allowance.
    auto attached = [&self, &poll] { return self && self->m_users.connectionID() == poll->connectionID; };
    if (attached() && current.userRevision && *current.userRevision != self->m_users.directory().revision) {
        const int allowance = self->m_users.pageAllowance(Clock::now());
        // The store's list is not changed until the poll is over, so the position is carried along
        // in locals. With the list at 10, the hub at 14 and an allowance of 3, a page ending at 12
        // makes the next request start from 12; if that ends at 14, the loop stops after two. What
        // the allowance does not cover is left to a later poll.
        qint64 since = self->m_users.directory().revision;
        qint64 skip = self->m_users.directory().skip;
        for (int fetched = 0; fetched < allowance;) {
            auto asking = session->users(since, skip);
            auto page = co_await std::move(asking);
            if (!page.ok()) {
                // A rejected position does not fail the poll: the steps below go on with the last
                // good snapshot.
                if (page.error().kind() == HubError::Kind::rejected) {
                    poll->reloadUsers = true;
                    break;
                }
                co_return R::failure(page.error());
            }
            poll->pages.push_back(page->page);
            current = page->snapshot;
            since = page->page.next;
            skip = page->page.skip;
            ++fetched;
            // The list may have been attached to another connection during the request, so this is
            // asked again after every page.
            const bool more = current.phase == HubSnapshot::Phase::connected && attached() && current.userRevision &&
                              *current.userRevision != page->page.next;
            if (!more)
                break;
        }
    }

    // current may come from a user page by now, so a revision that rose during the poll is noticed
    // in the same round.
    if (current.commandRevision && *current.commandRevision != poll->seenCommandRevision) {
        auto asking = session->userCommands();
        auto commands = co_await std::move(asking);
        if (!commands.ok())
            co_return R::failure(commands.error());
        current = commands->snapshot;
        poll->commands = std::move(commands->commands);
        if (current.phase != HubSnapshot::Phase::connected)
            co_return current;
    }

    if (poll->watches || poll->armed) {
        const bool off = !poll->watches;
        // Wanted and armed takes the next page; wanted but not armed starts the watch; armed but
        // no longer wanted stops it. The page returned by a stop is not kept.
        auto asking = poll->watches && poll->armed ? session->takeProtocol() : session->watchProtocol(poll->watches);
        auto page = co_await std::move(asking);
        if (!page.ok())
            co_return R::failure(page.error());
        if (off) {
            poll->armed = false;
        } else {
            poll->trace = page.value();
            poll->armed = true;
        }
    }
    co_return current;
}

// ---- the command runners ----

bool HubBrowserStore::otherForegroundRunning(const StoreTaskRef &self) const
{
    // Runs from an earlier epoch may still be in the list after a disconnect; they do not count as
    // rivals of the present connection.
    for (const ForegroundRun &run : m_tasks.foreground) {
        if (run.epoch == m_tasks.epoch && run.task != self && !run.task->isFinished())
            return true;
    }
    return false;
}

// Returns at once; the reply arrives through the callbacks. Busy is set here and not in the
// coroutine, so polls are held off from the moment of the call. The task is listed before the
// coroutine starts because performBackground and otherForegroundRunning look for it there.
void HubBrowserStore::perform(const SessionRef &session, std::function<void(const HubSnapshot &)> accepted,
                              std::function<void(const QString &)> failed, Command command)
{
    setBusy(true);
    setError(std::nullopt);
    std::erase_if(m_tasks.foreground, [](const ForegroundRun &run) { return run.task->isFinished(); });
    auto task = std::make_shared<StoreTask>();
    m_tasks.foreground.push_back({m_tasks.epoch, task});
    m_tasks.operation = task;
    foregroundTask(QPointer<HubBrowserStore>(this), m_tasks.epoch, session, std::move(command), std::move(accepted),
                   std::move(failed), task);
}

QCoro::Task<> HubBrowserStore::foregroundTask(QPointer<HubBrowserStore> self, QUuid epoch, SessionRef session,
                                              Command command, std::function<void(const HubSnapshot &)> accepted,
                                              std::function<void(const QString &)> failed, StoreTaskRef task)
{
    // Finishes the task on whichever co_return is taken; shutdown() and queued background commands
    // wait for that.
    StoreTaskFinisher finisher{task};
    if (self && self->m_tasks.pendingStatus && self->m_tasks.pendingStatus->epoch == epoch &&
        self->m_tasks.pendingStatus->session == session) {
        const StoreTaskRef pending = self->m_tasks.pendingStatus->task;
        co_await pending->joined();
        // The earlier reply is installed before the command is sent. Its own coroutine may install
        // it as well, which install() treats as an unchanged snapshot.
        if (pending->result() && pending->result()->ok()) {
            if (!self || !self->stillCurrent(epoch, session) || task->isCancelled())
                co_return;
            self->install(pending->result()->value());
        }
    }
    if (!self || !self->stillCurrent(epoch, session) || task->isCancelled())
        co_return;
    auto sending = command(*session);
    auto reply = co_await std::move(sending);
    // After a change of epoch neither callback is called, and the busy state is left to whoever
    // changed it.
    if (!self || !self->stillCurrent(epoch, session))
        co_return;
    if (reply.ok()) {
        // Runs before install(), so the callback still sees the store with its former snapshot. It
        // may also destroy the store, hence the check after it.
        if (accepted)
            accepted(reply.value());
        if (!self)
            co_return;
        self->install(reply.value());
        self->setBusy(false);
        self->pumpSearchQueue();
        co_return;
    }
    const QString message = reply.error().errorDescription();
    if (failed)
        failed(message);
    if (!self)
        co_return;
    self->setError(message);
    // A command the session refused because another one of ours had it first leaves that one's
    // busy state alone: clearing it here would let polls and settings collide with it.
    const bool refusedForAnother =
        reply.error().kind() == HubError::Kind::busy && self->otherForegroundRunning(task);
    if (!refusedForAnother)
        self->setBusy(false);
    // With the session still running, just this command failed and polling goes on. Otherwise the
    // connection is over.
    if (session->isRunning())
        co_return;
    self->helperGone(message);
}

void HubBrowserStore::helperGone(const QString &message)
{
    m_search.workspace.end(m_connection.id, message);
    setHasSession(false);
    if (m_tasks.polling)
        m_tasks.polling->cancel();
    reportEnding(HubFailure::helper, std::nullopt, message);
}

// Sends a command without setting the busy state. Commands form a chain through the pending slot:
// B made while A is pending waits for A and takes its place, so C waits for B. With
// afterForeground it also waits for unfinished foreground runs of this epoch and for a running
// peer cancellation.
void HubBrowserStore::performBackground(const SessionRef &session, Command command, std::function<void(bool)> done,
                                        bool afterForeground)
{
    // Collected before the slot is overwritten below; read afterwards, the slot would make the
    // command wait for itself.
    std::vector<StoreTaskRef> predecessors;
    if (m_tasks.pendingStatus && m_tasks.pendingStatus->epoch == m_tasks.epoch && m_tasks.pendingStatus->session == session)
        predecessors.push_back(m_tasks.pendingStatus->task);
    if (afterForeground) {
        for (const ForegroundRun &run : m_tasks.foreground) {
            if (run.epoch == m_tasks.epoch && !run.task->isFinished())
                predecessors.push_back(run.task);
        }
        if (m_tasks.peerCancellation && !m_tasks.peerCancellation->isFinished())
            predecessors.push_back(m_tasks.peerCancellation);
    }
    auto task = std::make_shared<StoreTask>();
    m_tasks.pendingStatus = PendingStatus{m_tasks.epoch, session, task};
    backgroundCommand(std::move(predecessors), session, std::move(command), task);
    backgroundApply(QPointer<HubBrowserStore>(this), m_tasks.epoch, session, task, std::move(done));
}

// Holds the session but not the store, so the command is sent even if the store has moved on
// meanwhile. backgroundApply decides whether the reply still counts.
QCoro::Task<> HubBrowserStore::backgroundCommand(std::vector<StoreTaskRef> predecessors, SessionRef session,
                                                 Command command, StoreTaskRef task)
{
    for (const StoreTaskRef &before : predecessors)
        co_await before->joined();
    auto sending = command(*session);
    auto reply = co_await std::move(sending);
    task->finish(std::move(reply));
}

// A refusal reaches the caller through done(false) and does not set the store's error. If the
// connection has changed, done gets false even for an accepted command; if the store is gone, done
// is not called.
QCoro::Task<> HubBrowserStore::backgroundApply(QPointer<HubBrowserStore> self, QUuid epoch, SessionRef session,
                                               StoreTaskRef task, std::function<void(bool)> done)
{
    co_await task->joined();
    const bool accepted = task->result() && task->result()->ok();
    if (!self || !self->stillCurrent(epoch, session)) {
        if (done && self)
            done(false);
        co_return;
    }
    if (self->m_tasks.pendingStatus && self->m_tasks.pendingStatus->task == task)
        self->m_tasks.pendingStatus.reset();
    if (accepted)
        self->install(task->result()->value());
    if (done)
        done(accepted);
}

// ---- disconnecting and quitting ----

void HubBrowserStore::disconnect()
{
    if (!m_tasks.session)
        return;
    m_disconnecting = true;
    announce();
    endRun(L10n::tr(ru("Подключение закрыто.")));
    // The new epoch makes suspended coroutines of the old connection fail their stillCurrent()
    // checks, so late replies change nothing. stopTask is given this new value.
    m_tasks.epoch = QUuid::createUuid();
    m_tasks.peerCancellation.reset();
    m_tasks.pendingStatus.reset();
    m_tasks.session->setOnFailure({});
    setBusy(true);
    m_tasks.operation = std::make_shared<StoreTask>();
    stopTask(QPointer<HubBrowserStore>(this), m_tasks.session, m_tasks.epoch, m_tasks.operation);
}

// The session stays in the store until its stop is complete. If the epoch changes meanwhile, as
// shutdown() does, the state is left to the newer run.
QCoro::Task<> HubBrowserStore::stopTask(QPointer<HubBrowserStore> self, SessionRef session, QUuid epoch,
                                        StoreTaskRef task)
{
    StoreTaskFinisher finisher{task};
    auto stopping = session->stop();
    co_await std::move(stopping);
    if (!self || self->m_tasks.epoch != epoch)
        co_return;
    self->m_tasks.session.reset();
    self->setHasSession(false);
    self->setBusy(false);
    self->setError(std::nullopt);
}

QCoro::Task<> HubBrowserStore::shutdown()
{
    const QPointer<HubBrowserStore> self(this);
    m_closing = true;
    announce();
    endRun(L10n::tr(ru("Приложение завершает работу.")));
    m_tasks.epoch = QUuid::createUuid();
    if (m_tasks.pendingStatus)
        m_tasks.pendingStatus->task->cancel();
    // Copied before the first suspension, because the store may be gone after it and its members
    // are not to be read until self has been tested.
    const StoreTaskRef operation = m_tasks.operation;
    const StoreTaskRef peerCancellation = m_tasks.peerCancellation;
    if (const SessionRef session = m_tasks.session) {
        session->setOnFailure({});
        auto stopping = session->stop();
        co_await std::move(stopping);
    }
    // Waited for after the stop, so that a command still expecting a reply is not waited for while
    // its session runs on.
    if (operation)
        co_await operation->joined();
    if (peerCancellation)
        co_await peerCancellation->joined();
    if (!self)
        co_return;
    self->m_tasks.session.reset();
    self->setHasSession(false);
    self->setBusy(false);
    self->m_tasks.pendingStatus.reset();
    self->m_tasks.polling.reset();
    self->m_tasks.operation.reset();
    self->m_tasks.peerCancellation.reset();
}

bool HubBrowserStore::hasPendingWork()
{
    for (HubBrowserStore *store : StoreOwners::live()) {
        // Busy counts as well, since a disconnecting store stays busy until its session has
        // stopped.
        if (store->m_hasSession || store->m_isBusy)
            return true;
    }
    return false;
}

QCoro::Task<> HubBrowserStore::shutdownInto(QPointer<HubBrowserStore> self, std::function<void()> done)
{
    if (self) {
        auto stopping = self->shutdown();
        co_await std::move(stopping);
    }
    // Called even when the store is already gone, so the count in prepareAllForTermination can
    // reach zero.
    done();
}

QCoro::Task<> HubBrowserStore::prepareAllForTermination(std::chrono::milliseconds deadline)
{
    const std::vector<HubBrowserStore *> stores = StoreOwners::live();
    StoreOwners::prune();
    if (stores.empty())
        co_return;
    // Every helper is stopped at once: one after another, hundreds of hung helpers would each
    // take their whole stop escalation in turn.
    auto all = std::make_shared<StoreTask>();
    // Starts at the full number, so a store that finishes at once cannot bring it to zero before
    // the others have begun: with three stores it goes 3, 2, 1, 0 and the last one finishes the
    // wait. It is shared because shutdowns that outlast the deadline still count down after this
    // coroutine has returned.
    auto remaining = std::make_shared<std::size_t>(stores.size());
    for (HubBrowserStore *store : stores) {
        shutdownInto(QPointer<HubBrowserStore>(store), [all, remaining] {
            if (--*remaining == 0 && !all->isFinished())
                all->finish();
        });
    }
    // Whichever comes first ends the wait, the last store or the deadline; the isFinished() tests
    // keep the later one from finishing the task twice.
    QTimer::singleShot(deadline, [all] {
        if (!all->isFinished())
            all->finish();
    });
    co_await all->joined();
}
