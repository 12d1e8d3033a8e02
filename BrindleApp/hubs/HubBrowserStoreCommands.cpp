// What the user and the registry ask of a hub: the search queue, the hub-wide settings, chat,
// hub user commands and peer-connection requests.
#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/HubChat.h"

namespace {
// Seconds each search ahead in the queue adds to the estimate; it shapes only the start time shown
// on a document, not when pumpSearchQueue sends it.
constexpr double secondsPerWaitingSearch = 15;
// Floor for the estimate while something else holds the hub, since a reported cooldown of zero
// would then promise an immediate start.
constexpr double leastWaitWhileNotReady = 15;
}

// ---- search queue ----

bool HubBrowserStore::queueSearch(const HubSearchRequest &request, const QUuid &documentID)
{
    // Every refusal below comes before anything changes, so a false return leaves both the queue
    // and the document as they were.
    if (m_closing || m_disconnecting || !isConnected())
        return false;
    const auto source = favoriteForCurrentConnection();
    if (!source)
        return false;
    HubSearchDocument *document = m_search.workspace.document(documentID);
    if (!document)
        return false;
    const auto state = document->state();
    // A document already under way is refused so that it is not queued twice; cancelQueuedSearch
    // removes only the first match it finds.
    if (state == HubSearchDocument::State::queued || state == HubSearchDocument::State::submitting ||
        state == HubSearchDocument::State::searching)
        return false;
    if (m_search.waiting.size() >= std::size_t(maximumQueuedSearches))
        return false;
    m_search.waiting.push_back({documentID, request});
    // The entry is already in the queue, so its place is the size less one: the first search
    // waiting gets position 0 and no wait for others.
    document->queue(request, *source, m_connection.id, estimatedStart(int(m_search.waiting.size()) - 1));
    setQueuedSearchCount();
    // The search may leave the queue at once here, so true means it was taken on, not that it is
    // still waiting or that the hub accepted it.
    pumpSearchQueue();
    return true;
}

// Estimates when the search at this zero-based place will start, counted from now, which is why
// rescheduleQueue recomputes it whenever places shift.
QDateTime HubBrowserStore::estimatedStart(int position) const
{
    double cooldown = 0;
    if (m_snapshot && m_snapshot->search)
        cooldown = double(m_snapshot->search->remainingCooldownMs) / 1000.0;
    const bool notReady = m_isBusy || m_tasks.peerCancellation ||
                          (m_snapshot && m_snapshot->search &&
                           m_snapshot->search->phase == HubSearchSnapshot::Phase::searching) ||
                          (m_snapshot && m_snapshot->mode == HubConnectivityMode::pending);
    // The floor replaces a shorter cooldown and is not added to it. With a 4 s cooldown, position
    // 2 gives 2 * 15 + 1 + 4 = 35 s when the hub is ready, and 2 * 15 + 1 + 15 = 46 s when it is
    // not.
    const double wait = notReady ? std::max(cooldown, leastWaitWhileNotReady) : cooldown;
    const double seconds = position * secondsPerWaitingSearch + 1 + wait;
    return QDateTime::currentDateTimeUtc().addMSecs(qint64(seconds * 1000));
}

// Sends at most one search per call. Entries whose document is gone are dropped and refused ones
// are failed, and the loop goes on to the next, so a bad entry cannot block those behind it.
void HubBrowserStore::pumpSearchQueue()
{
    while (!m_search.waiting.empty()) {
        if (!canSearch())
            return;
        // Taken as a copy, because pop_front destroys the element a reference would point to.
        const QueuedSearch next = m_search.waiting.front();
        m_search.waiting.pop_front();
        setQueuedSearchCount();
        if (!m_search.workspace.document(next.documentID))
            continue;
        // Once one search is under way the rest moved up a place, so their estimates are renewed
        // before leaving.
        if (search(next.request, next.documentID)) {
            rescheduleQueue();
            return;
        }
        if (HubSearchDocument *document = m_search.workspace.document(next.documentID))
            document->fail(L10n::tr(ru("Хаб не принял запрос.")));
    }
}

// Sends one search now. False means nothing was sent, and pumpSearchQueue then fails the document;
// after true, the outcome reaches the workspace through one of the two callbacks below.
bool HubBrowserStore::search(const HubSearchRequest &request, const QUuid &documentID)
{
    if (!canSearch() || !m_tasks.session)
        return false;
    const auto source = favoriteForCurrentConnection();
    if (!source)
        return false;
    const QUuid connection = m_connection.id;
    // The generation known before sending goes to the workspace with the submission; a connection
    // without a search snapshot yet counts as generation 0.
    const qint64 generation = m_snapshot && m_snapshot->search ? m_snapshot->search->generation : 0;
    if (generation < 0)
        return false;
    // The workspace refuses a second unconfirmed search on the connection, a generation out of
    // range and a document already under way; it marks the document as being sent.
    const auto submitted = m_search.workspace.submit(request, documentID, *source, connection, generation);
    if (!submitted)
        return false;
    // Both callbacks name this submission and not the document, so a late reply is matched to the
    // search it belongs to.
    const QUuid submissionID = *submitted;
    const QPointer<HubBrowserStore> self(this);
    perform(
        m_tasks.session,
        [self, submissionID, connection](const HubSnapshot &reply) {
            // A successful reply is not enough: the workspace must also recognise it as the answer
            // to this submission, otherwise the search is failed instead of being left
            // unconfirmed.
            if (self && !self->m_search.workspace.accept(reply, submissionID, connection))
                self->m_search.workspace.fail(submissionID, L10n::tr(ru("Не удалось подтвердить новый поиск.")));
        },
        [self, submissionID](const QString &message) {
            if (self)
                self->m_search.workspace.fail(submissionID, message);
        },
        [request](HubSessionPort &s) { return s.search(request); });
    return true;
}

void HubBrowserStore::cancelQueuedSearch(const QUuid &documentID)
{
    // Only searches still waiting are found here; one that pumpSearchQueue has already taken out
    // is left to run.
    const auto found = std::find_if(m_search.waiting.begin(), m_search.waiting.end(),
                                    [&documentID](const QueuedSearch &q) { return q.documentID == documentID; });
    if (found == m_search.waiting.end())
        return;
    m_search.waiting.erase(found);
    setQueuedSearchCount();
    rescheduleQueue();
}

void HubBrowserStore::rescheduleQueue()
{
    for (std::size_t i = 0; i < m_search.waiting.size(); ++i) {
        if (HubSearchDocument *document = m_search.workspace.document(m_search.waiting[i].documentID))
            document->reschedule(estimatedStart(int(i)));
    }
}

bool HubBrowserStore::answerSearch(const QString &nickname, std::vector<HubSearchAnswer> answers, bool legacy,
                                   bool searcherListens)
{
    // The next test dereferences m_snapshot unchecked, so isConnected() has to be false while
    // there is no snapshot.
    if (!m_tasks.session || !isConnected())
        return false;
    if ((!m_snapshot->activeEndpoint && !searcherListens) || !m_snapshot->share || m_snapshot->share->slotCount == 0
        || answers.empty())
        return false;
    // No completion callback is given, so the caller learns that the answers were handed over but
    // not whether the helper then accepted them.
    performBackground(m_tasks.session, [nickname, answers = std::move(answers), legacy](HubSessionPort &s) {
        return s.sendSearchResults(nickname, answers, legacy);
    });
    return true;
}

// ---- settings reported to the hub ----

template <typename T>
void HubBrowserStore::report(Reported<T> &reported, const T &value, std::function<HubCommand(const T &)> command)
{
    // The value is not remembered here when there is no connection; callers that need it later
    // store it in m_reports first.
    if (!m_tasks.session || !isConnected())
        return;
    // While a report is on its way, the value that counts is the one being sent: a change back to
    // the last accepted value (a port lost while its announcement travels) must still be sent.
    if (reported.sending ? *reported.sending == value : value == reported.value)
        return;
    // A busy store offers the value again with the registry's next publication.
    if (m_isBusy || m_tasks.peerCancellation)
        return;
    // Marked as travelling before the command starts, so the same value offered again meanwhile is
    // not sent twice.
    reported.sending = value;
    const QPointer<HubBrowserStore> self(this);
    const QUuid epoch = m_tasks.epoch;
    // The pointer refers to a member of m_reports and lives as long as the store, so the callback
    // may use it only after it has checked self.
    Reported<T> *slot = &reported;
    // Only a value the helper accepted counts as reported; a failed one is sent again.
    performBackground(
        m_tasks.session, [line = command(value)](HubSessionPort &s) { return s.perform(line); },
        [self, epoch, slot, value](bool accepted) {
            // An answer from an earlier connection must not mark the value as reported on the
            // current one.
            if (!self || self->m_tasks.epoch != epoch)
                return;
            // A newer value may have replaced this one. If port 4000 was accepted, then 0 and 4000
            // are sent in turn, the answer for 0 finds 4000 travelling and leaves it; only the
            // answer for 4000 clears the mark.
            if (slot->sending == value)
                slot->sending.reset();
            if (accepted)
                slot->value = value;
        });
}

void HubBrowserStore::reportHubCounts(const HubCounts &counts)
{
    // Nothing is stored besides the report itself, as connect receives the counts from its caller.
    report<HubCounts>(m_reports.reportedHubCounts, counts, [](const HubCounts &c) { return HubCommand::hubCounts(c); });
}

void HubBrowserStore::reportListening(qint64 port)
{
    // Stored before report, which may turn back when the store is busy or not connected, so the
    // latest port is known either way.
    m_reports.listeningPort = port;
    report<qint64>(m_reports.reportedListening, port, [](const qint64 &p) { return HubCommand::listen(p); });
}

void HubBrowserStore::reportShare(std::optional<HubShareAdvert> advert)
{
    // An advert without slots is the same as no share, as answerSearch and answerPeer also treat
    // it; folding both into an empty optional keeps a change between them from being sent.
    if (advert && advert->slotCount == 0)
        advert.reset();
    m_reports.shareAdvert = advert;
    report<std::optional<HubShareAdvert>>(m_reports.reportedShare, advert,
                                          [](const std::optional<HubShareAdvert> &a) { return HubCommand::share(a); });
}

void HubBrowserStore::reportTLS(const HubTLSState &state)
{
    m_reports.tlsState = state;
    report<HubTLSState>(m_reports.reportedTLS, state, [](const HubTLSState &s) { return HubCommand::tls(s); });
}

void HubBrowserStore::reportUploadLimit(qint64 limit)
{
    m_reports.uploadLimit = limit;
    report<qint64>(m_reports.reportedUploadLimit, limit, [](const qint64 &l) { return HubCommand::uploadLimit(l); });
}

// ---- chat ----

bool HubBrowserStore::sendLine(const QString &text, const QString &scope)
{
    if (!m_tasks.session || !isConnected())
        return false;
    // Checked before the draft is touched, so a refused line stays in the composer.
    if (const auto checked = HubChat::validateText(text); !checked.ok()) {
        setChatError(checked.error().errorDescription());
        return false;
    }
    if (m_isBusy || (m_snapshot->chat && m_snapshot->chat->cooldownMs != 0)) {
        setChatError(L10n::tr(ru("Подождите интервал между сообщениями.")));
        return false;
    }
    setChatError(std::nullopt);
    // Cleared before the command starts, so that the failure callback, which puts the text back,
    // is not undone by a later clearing.
    m_chatState.drafts->set(QString(), scope);
    const QPointer<HubBrowserStore> self(this);
    // An empty scope stands for the hub's main chat, which is sent without a recipient; any other
    // scope is the nickname of a private conversation.
    const std::optional<QString> recipient = scope.isEmpty() ? std::nullopt : std::optional(scope);
    perform(
        m_tasks.session, {},
        [self, text, scope](const QString &message) {
            if (!self)
                return;
            // The line goes back to the composer so it can be sent again.
            self->setChatError(message);
            self->m_chatState.drafts->set(text, scope);
        },
        [text, recipient](HubSessionPort &s) { return s.sendChat(text, recipient); });
    return true;
}

// The result is dropped because a refused text or a cooldown is shown through chatError.
void HubBrowserStore::send(const QString &text, const QString &scope) { sendLine(text, scope); }

QString HubBrowserStore::run(const ChatCommand &command, const QString &scope)
{
    // The returned text is for the user. Branches that carry the command out clear the composer,
    // while those that refuse it leave the typed line there to be corrected.
    switch (command.kind) {
    case ChatCommand::Kind::privateMessage: {
        if (!isConnected())
            return L10n::tr(ru("Хаб не подключён."));
        openConversation(command.nick);
        const QString opened = L10n::tr(ru("Переписка с {0} открыта в «Сообщениях».", command.nick));
        if (command.text.isEmpty()) {
            // Without a text the command only opens the conversation, so there is nothing to send
            // and the typed line is finished with.
            m_chatState.drafts->set(QString(), scope);
            return opened;
        }
        // The typed line stays in the composer until it has really gone out, and the notice says why not.
        if (!sendLine(command.text, command.nick))
            return m_chatState.error.value_or(opened);
        // This clears the composer the command was typed in; sendLine cleared the one of the
        // recipient. If sending fails later, the message text comes back in the recipient's
        // composer, without the /pm prefix.
        m_chatState.drafts->set(QString(), scope);
        return opened;
    }
    case ChatCommand::Kind::unsupported:
        return L10n::tr(ru("Команды /{0} в KestrixDC++ пока нет. Строка не отправлена.", command.name));
    case ChatCommand::Kind::clear:
        announce();
        m_chatState.log.clear(scope);
        m_chatState.drafts->set(QString(), scope);
        return L10n::tr(ru("Чат очищен."));
    case ChatCommand::Kind::favorite: {
        // Only an address is needed to remember the hub, so this tests the address and not whether
        // the hub is connected.
        if (!m_connection.address)
            return L10n::tr(ru("Хаб не подключён."));
        const auto remembered = rememberFavorite(m_connection.address->canonicalURL(), m_connection.nickname, m_connection.encoding);
        if (!remembered.ok())
            return remembered.error();
        m_chatState.drafts->set(QString(), scope);
        return L10n::tr(ru("Хаб в избранном."));
    }
    case ChatCommand::Kind::help:
        m_chatState.drafts->set(QString(), scope);
        return L10n::tr(ru("Команды: /me текст (действие), /pm ник [текст] (личное сообщение), /clear (очистить чат), ")) +
               L10n::tr(ru("/fav (хаб в избранное), /close (закрыть личную переписку), /help (эта подсказка)."));
    case ChatCommand::Kind::close:
        if (scope.isEmpty())
            return L10n::tr(ru("/close закрывает личную переписку; хаб отключается в меню «Хаб»."));
        // Drafts are kept apart from the chat log, and closeConversation removes only the log's
        // entries, so the draft is cleared separately.
        m_chatState.drafts->set(QString(), scope);
        closeConversation(scope);
        return L10n::tr(ru("Переписка закрыта."));
    }
    return QString();
}

void HubBrowserStore::openConversation(const QString &nickname)
{
    // A private conversation with ourselves is refused, as is a nickname that could not be used in
    // a peer request.
    if (!isConnected() || !HubPeerRequest::validateNickname(nickname).ok() || nickname == m_connection.nickname)
        return;
    announce();
    m_chatState.log.begin(m_connection.id);
    // Announced again because this is a second change, and aboutToChange has to come before each
    // one.
    announce();
    m_chatState.log.ensure(nickname);
}

void HubBrowserStore::closeConversation(const QString &scope)
{
    announce();
    // The main chat has the empty scope and cannot be closed. The map and the order list must lose
    // the entry together, or the order would name a conversation that no longer exists.
    if (!scope.isEmpty()) {
        m_chatState.log.conversations.remove(scope);
        m_chatState.log.order.removeAll(scope);
    }
}

void HubBrowserStore::markChatRead(const QString &scope)
{
    auto it = m_chatState.log.conversations.find(scope);
    // Leaves without announcing when nothing is unread, so repeated calls do not make the views
    // re-read the store.
    if (it == m_chatState.log.conversations.end() || it->unread <= 0)
        return;
    announce();
    it->unread = 0;
}

// ---- hub user commands ----

std::optional<HubUserCommandRequest> HubBrowserStore::runOrAsk(const HubUserCommand &command,
                                                               const HubUserCommandSubject &subject)
{
    const QStringList prompts = command.prompts();
    if (prompts.isEmpty()) {
        run(command, subject);
        return std::nullopt;
    }
    // Works on a copy and adds only absent keys. With prompts A and B and only A answered, A keeps
    // its answer and B gets an empty one; an answer that is present but empty also counts as
    // given.
    HubUserCommandSubject asked = subject;
    for (const QString &prompt : prompts)
        if (!asked.answers.contains(prompt))
            asked.answers.insert(prompt, QString());
    return HubUserCommandRequest{QUuid::createUuid(), command, asked, title(), activeNickname(),
                                 favoriteForCurrentConnection()};
}

void HubBrowserStore::run(const HubUserCommand &command, const HubUserCommandSubject &subject)
{
    if (!m_tasks.session || !isConnected() || command.kind == HubUserCommand::Kind::separator)
        return;
    // The menu or question the command came from may be older than the hub's current list, so only
    // a command still listed with the same id and text is run.
    const bool listed = std::any_of(m_commands.commands.begin(), m_commands.commands.end(), [&command](const HubUserCommand &c) {
        return c.id == command.id && c.text == command.text;
    });
    if (!listed)
        return;
    const auto favorite = favoriteForCurrentConnection();
    // An empty result has two causes, told apart below: a value from another user that must not go
    // into the line, or a prompt without an answer.
    const auto line = command.line(m_connection.nickname, favorite, subject);
    if (!line) {
        const QString item = command.path.isEmpty() ? QString() : command.path.last();
        if (command.refusesPeerValues(m_connection.nickname, favorite, subject)) {
            setError(L10n::tr(ru("Команда хаба «{0}» не отправлена: ник или путь другого пользователя содержит «|» или «$».",
                                 item)));
            return;
        }
        setError(L10n::tr(ru("Команда хаба «{0}» требует того, чего нет: {1}", item,
                             command.prompts().join(QStringLiteral(", ")))));
        return;
    }
    const QPointer<HubBrowserStore> self(this);
    const qint64 id = command.id;
    // A command of this kind leaves the list after its first success; if sending fails it stays
    // and can be tried again.
    const bool once = command.kind == HubUserCommand::Kind::rawOnce;
    perform(
        m_tasks.session,
        [self, id, once](const HubSnapshot &) {
            if (!self || !once)
                return;
            self->announce();
            // The list may have changed while the command ran, so the entry is looked up again by
            // id and not through a saved position.
            std::erase_if(self->m_commands.commands, [id](const HubUserCommand &c) { return c.id == id; });
        },
        [self](const QString &message) {
            if (self)
                self->setError(message);
        },
        [text = *line](HubSessionPort &s) { return s.perform(HubCommand::runUserCommand(text)); });
}

// ---- peer connections ----

bool HubBrowserStore::requestPeerConnection(const QString &nickname, const QUuid &intentID,
                                            std::function<void(const QString &)> onFailure)
{
    // This refusal does not call onFailure, so a caller must look at the return value as well.
    if (!canRequestPeer() || !m_tasks.session)
        return false;
    if (const auto checked = HubPeerRequest::validateNickname(nickname); !checked.ok()) {
        if (onFailure)
            onFailure(checked.error().errorDescription());
        return false;
    }
    // Recorded before the request is sent, so cancelPeerConnection can recognise the intent before
    // a snapshot shows the request.
    m_tasks.submittedPeerIntent = intentID;
    // The helper takes the request at once; its answer is looked for sooner from then on.
    const auto lookSooner = [self = QPointer<HubBrowserStore>(this)](const HubSnapshot &) {
        if (self && self->m_tasks.polling)
            self->m_tasks.polling->wake();
    };
    perform(m_tasks.session, lookSooner, std::move(onFailure),
            [nickname, intentID](HubSessionPort &s) { return s.requestPeerConnection(nickname, intentID); });
    return true;
}

void HubBrowserStore::cancelPeerConnection(const QUuid &intentID, const QUuid &forConnection)
{
    // A cancellation meant for an earlier connection is ignored, and only one can be under way at
    // a time.
    if (m_closing || forConnection != m_connection.id || !m_tasks.session || m_tasks.peerCancellation)
        return;
    // The submitted intent takes precedence over the snapshot, which may still show an older
    // request; the snapshot decides only when no submitted intent is recorded.
    if (m_tasks.submittedPeerIntent) {
        if (*m_tasks.submittedPeerIntent != intentID)
            return;
    } else if (!(m_snapshot && m_snapshot->peerRequest &&
                 m_snapshot->peerRequest->id == HubPeerRequest::intentText(intentID))) {
        return;
    }
    // Set before the coroutine is called, since it runs at once up to its first suspension and its
    // ending compares this very task.
    m_tasks.peerCancellation = std::make_shared<StoreTask>();
    peerCancellationTask(QPointer<HubBrowserStore>(this), m_tasks.operation, m_tasks.epoch, m_tasks.session, intentID, m_tasks.peerCancellation);
}

// Cancels in three steps: wait for the foreground command, take in a status poll already under
// way, then ask the helper if the request still stands. The store may be gone or on another
// connection after each wait, so self, epoch and session are tested again every time.
QCoro::Task<> HubBrowserStore::peerCancellationTask(QPointer<HubBrowserStore> self, StoreTaskRef operation, QUuid epoch,
                                                    SessionRef session, QUuid intent, StoreTaskRef task)
{
    // The destructor runs on every way out of the coroutine, so no early return can leave the
    // store busy or the cancellation marked as running.
    struct Ending {
        QPointer<HubBrowserStore> self;
        QUuid epoch;
        StoreTaskRef task;
        ~Ending()
        {
            // After a reconnect or disconnect the busy flag belongs to the new epoch and must be
            // left alone.
            if (self && self->m_tasks.epoch == epoch) {
                if (self->m_tasks.peerCancellation == task)
                    self->m_tasks.peerCancellation.reset();
                self->setBusy(false);
            }
            // Finished even when the store is gone, so that whoever waits on this task is
            // released.
            task->finish();
        }
    } ending{self, epoch, task};
    // The operation may be the very request being cancelled; the helper has to have dealt with it
    // before there is something to cancel.
    if (operation)
        co_await operation->joined();
    if (!self || !self->stillCurrent(epoch, session) || task->isCancelled())
        co_return;
    self->setBusy(true);
    if (self->m_tasks.pendingStatus && self->m_tasks.pendingStatus->epoch == epoch && self->m_tasks.pendingStatus->session == session) {
        const StoreTaskRef pending = self->m_tasks.pendingStatus->task;
        co_await pending->joined();
        if (!self || !self->stillCurrent(epoch, session) || task->isCancelled())
            co_return;
        // Installing the finished poll first makes the test below judge the newest snapshot; a
        // poll that failed or left no result changes nothing.
        if (pending->result() && pending->result()->ok())
            self->install(pending->result()->value());
    }
    const QString text = HubPeerRequest::intentText(intent);
    // The request may have been answered or replaced during the waits, and then there is nothing
    // left to cancel.
    if (!session->isRunning() || !self->m_snapshot || !self->m_snapshot->peerRequest ||
        self->m_snapshot->peerRequest->id != text)
        co_return;
    auto cancelling = session->cancelPeerConnection(intent);
    auto reply = co_await std::move(cancelling);
    if (!self || !self->stillCurrent(epoch, session))
        co_return;
    if (reply.ok()) {
        self->install(reply.value());
        co_return;
    }
    // An error from a helper that still runs is only a refusal of this command, so the session
    // goes on; the steps below are for a helper that has stopped.
    if (session->isRunning())
        co_return;
    const QString message = reply.error().errorDescription();
    self->setError(message);
    self->setHasSession(false);
    // Polling stops before the ending is reported, as there is no helper left to ask.
    if (self->m_tasks.polling)
        self->m_tasks.polling->cancel();
    self->m_search.workspace.end(self->m_connection.id, message);
    self->reportEnding(HubFailure::helper, std::nullopt, message);
}

void HubBrowserStore::answerPeer(const QString &nickname, const QString &token, std::function<void(bool)> done)
{
    // The same conditions as for search answers, but strict about the endpoint: while we are
    // passive the other side has no address to reach, so done is told false straight away.
    if (!m_tasks.session || !isConnected() || !m_snapshot->activeEndpoint || !m_snapshot->share
        || m_snapshot->share->slotCount == 0) {
        if (done)
            done(false);
        return;
    }
    // Our answer waits for a foreground command running now rather than meeting it at the
    // session, which would refuse it as busy and leave the other user waiting for nothing.
    performBackground(
        m_tasks.session, [nickname, token](HubSessionPort &s) { return s.answerPeer(nickname, token); }, std::move(done),
        true);
}
