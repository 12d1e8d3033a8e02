/*
 * Carries out what a hub window's menu, panes and sheets ask for, using the window's own store,
 * the tab model and the registry. With a registry, connecting, disconnecting and reconnecting go
 * through it, and hubs are keyed by canonical address; without one the window's store connects and
 * disconnects by itself. Tabs, registry, password store and callbacks may be absent, so they are
 * tested before use. Failures come back as text, go to a callback, or are reported as the hub's
 * problem.
 */
#include "BrindleApp/hubwindow/HubWindowActions.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/app/LinkRouter.h"
#include "BrindleApp/foundation/TextPool.h"
#include "BrindleApp/links/IncomingLink.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/filelists/SourceChecks.h"
#include "BrindleApp/hubdirectory/HubPasswordStore.h"
#include "BrindleApp/remotelists/HubFileListError.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/workspace/WorkspaceFileListPresentation.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QTimer>

namespace HubMenu {
QString disconnectTitle(const std::optional<HubBrowserCommandActions> &actions)
{
    // Both named wordings need a hub title; without one the plain wording is used, whether or not
    // a retry is planned.
    if (actions && actions->hub)
        return actions->retrying ? L10n::tr(ru("Не переподключать «{0}»", *actions->hub))
                                 : L10n::tr(ru("Отключиться от «{0}»", *actions->hub));
    return L10n::tr(ru("Отключиться"));
}

QList<HubMenuItem> items(const std::optional<HubBrowserCommandActions> &a)
{
    using K = HubMenuItem::Kind;
    // Each later read of the actions is guarded by this flag. Without a window the items keep
    // their places but are disabled, apart from the separators and the connection mode, which
    // needs no hub.
    const bool on = a.has_value();
    const int waiting = on ? a->waiting : 0;
    const int marked = on ? a->marked : 0;
    const bool commands = on && !a->commands.empty();
    // For the reconnecting items and the marked hubs, the presence of the function doubles as
    // permission. The two counted items also need a count above zero: with waiting at 0 the title
    // ends in "(0)" and the item is disabled.
    return {
        {K::connect, L10n::tr(ru("Подключиться к хабу…")), QStringLiteral("Ctrl+K"), on && a->canConnect, false},
        {K::disconnect, disconnectTitle(a), QString(), on && a->canDisconnect, false},
        {K::reconnect, L10n::tr(ru("Переподключиться")), QStringLiteral("Ctrl+R"), on && bool(a->reconnect), false},
        {K::reconnectWaiting, L10n::tr(ru("Переподключить отключённые ({0})", waiting)), QStringLiteral("Ctrl+Shift+R"),
         on && bool(a->reconnectWaiting) && waiting > 0, false},
        {K::connectMarked, L10n::tr(ru("Подключить отмеченные хабы ({0})", marked)), QString(),
         on && bool(a->connectMarked) && marked > 0, false},
        {K::separator, QString(), QString(), true, false},
        {K::newConversation, L10n::tr(ru("Новое личное сообщение…")), QString(), on && a->canWrite, false},
        {K::commands, L10n::tr(ru("Команды хаба")), QString(), commands, commands},
        {K::separator, QString(), QString(), true, false},
        {K::connectionMode, L10n::tr(ru("Режим подключения…")), QString(), true, false},
    };
}
}

QString HubMenu::transfersPaneTitle() { return L10n::tr(ru("Передачи внизу окна")); }

void HubMenu::openConnectionMode(UserDefaults &defaults, const std::function<void()> &openSettings)
{
    // Stored before the callback runs, so the choice is already in the defaults when the settings
    // open. It is stored even when there is no callback.
    defaults.set(QStringLiteral("settings.pane"), QStringLiteral("connection"));
    if (openSettings)
        openSettings();
}

HubWindowActions::HubWindowActions(HubBrowserStore &store, WorkspaceTabs *tabs, WorkspaceHubRegistry *registry,
                                   HubPasswordStore *passwords)
    : m_store(store)
    , m_tabs(tabs)
    , m_registry(registry)
    , m_passwords(passwords)
{
}

void HubWindowActions::show(const QString &nick, HubBrowserStore &store)
{
    // With a registry, a nick from another hub's store must not change this window's own chat
    // selection. Without one, the store passed in is not compared.
    if ((!m_registry || &store == &m_store) && setChatSelection)
        setChatSelection(nick);
    if (!m_tabs)
        return;
    // The conversation is keyed by hub address and nick, since the same nick can exist on several
    // hubs. The section switches even when no conversation could be selected.
    if (m_registry && store.activeAddress())
        m_tabs->setSelectedConversation(WorkspaceConversation{store.activeAddress()->canonicalURL(), nick});
    m_tabs->setSection(WorkspaceSection::messages);
}

// Runs in a strict order: refuse a disabled hub, pin the certificate, then connect again with the
// configuration the store hands back. A failure after the pinning returns its text but does not
// take the pin back.
Result<Unit, QString> HubWindowActions::trustCertificate()
{
    using Failed = Result<Unit, QString>;
    if (m_registry) {
        // Pinning the certificate of a hub that cannot be opened would leave a trust decision
        // behind for nothing: the disabled check comes first.
        std::optional<QString> address;
        // The configuration in use comes first, and the pending question supplies the address when
        // there is none. If neither exists, this early check is passed over.
        if (m_store.activeConfiguration())
            address = m_store.activeConfiguration()->address().canonicalURL();
        else if (m_store.certificateQuestion())
            address = m_store.certificateQuestion()->address.canonicalURL();
        if (address && m_registry->disabledAddresses().contains(*address))
            return Failed::failure(L10n::tr(ru("Хаб отключён. Включите его в списке хабов.")));
    }
    const auto trusted = m_store.trustCertificate();
    if (!trusted)
        return Failed::failure(trusted.error());
    // Success without a configuration means there is nothing to connect again, so the work ends
    // here without an error.
    if (!*trusted)
        return Unit{};
    const HubConnectionConfiguration &configuration = **trusted;
    // Without a registry the window's own store makes the new connection, and none of the
    // registry's bookkeeping below applies.
    if (!m_registry) {
        const auto connected = m_store.connect(configuration.address().canonicalURL(), configuration.nickname(),
                                               configuration.password(), configuration.encoding(), false, true,
                                               HubCounts{0, 0, 0}, 0);
        if (!connected)
            return Failed::failure(connected.error().errorDescription());
        return Unit{};
    }
    // The address is parsed anew because the registry is given a validated address object and the
    // key is taken from its canonical form.
    const auto address = HubAddress::validating(configuration.address().canonicalURL());
    if (!address)
        return Failed::failure(address.error().errorDescription());
    const QString key = address->canonicalURL();
    // Asked again for the address now known from the returned configuration, as the first check
    // may have had no address to test.
    if (m_registry->disabledAddresses().contains(key))
        return Failed::failure(L10n::tr(ru("Хаб отключён. Включите его в списке хабов.")));
    // Earlier attempts are dropped before opening, so this connection does not start with their
    // record.
    m_registry->forgetAttempts(key);
    // ADC is defined as UTF-8 text, so the configured encoding is carried over only for the other
    // schemes.
    const bool adc = address->scheme() == HubScheme::adc || address->scheme() == HubScheme::adcs;
    const HubConnectionConfiguration again(*address, configuration.nickname(), configuration.password(),
                                           adc ? HubTextEncoding::utf8 : configuration.encoding());
    const auto opened = m_registry->open(again);
    if (!opened)
        return Failed::failure(opened.error().errorDescription());
    // Reached only after a successful open, so a hub that failed to open is not requested.
    m_registry->request(key);
    return Unit{};
}

// Hands the password to the store for the connection that asked, then deals with remembering it.
// The returned result speaks of the submission alone; a later failure to save is reported through
// the registry.
Result<Unit, QString> HubWindowActions::submitPassword(const std::optional<QUuid> &connectionID, const QString &password,
                                                       bool remember)
{
    using Failed = Result<Unit, QString>;
    // A question without a connection has nothing left to answer and is reported as stopped.
    if (!connectionID)
        return Failed::failure(HubError(HubError::Kind::stopped).errorDescription());
    const auto submitted = m_store.submitPassword(password, *connectionID);
    if (!submitted)
        return Failed::failure(submitted.error().errorDescription());
    // The password has been submitted by now, so lacking an address, a registry or a password
    // store only skips the remembering and still counts as success.
    if (!m_store.activeAddress() || !m_registry || !m_passwords)
        return Unit{};
    const QString address = m_store.activeAddress()->canonicalURL();
    // The password store is told of the answer whether or not the user asked to remember it.
    m_passwords->answered(address, m_store.activeNickname());
    // The task is not awaited: the sheet gets its result at once while the save goes on. The texts
    // are passed by value, so they stay valid after this call returns.
    if (remember && m_passwords->canRemember())
        rememberPassword(QPointer(&m_store), m_passwords, m_registry, password, address, m_store.activeNickname());
    return Unit{};
}

// The keyring answers after the sheet has gone: the hub's page shows what the password store
// says of the save (a problem, or an outcome that came late) in its notice bar. A password the
// keyring did not take, or has not confirmed in time, is also reported as the hub's problem (the
// session log and a notification, when the user turned them on), never kept anywhere else; one
// not confirmed in time has its outcome reported the same way when it comes.
// The registry outlives its stores, so a store still there means the registry is too.
QCoro::Task<> HubWindowActions::rememberPassword(QPointer<HubBrowserStore> store, HubPasswordStore *passwords,
                                                 WorkspaceHubRegistry *registry, QString password, QString address,
                                                 QString nickname)
{
    // Handles an outcome that arrives late, so success is reported here too, to follow up the
    // earlier problem. The guarded pointer is tested first, because the registry may be used only
    // while the store still exists.
    const auto later = [store, registry, address](const Result<Unit, QString> &outcome) {
        if (store)
            registry->reportProblem(address, outcome ? L10n::tr(ru("Связка ключей сохранила пароль, он запомнен."))
                                                     : outcome.error());
    };
    const auto saved = co_await passwords->save(std::move(password), address, nickname, later);
    // A save confirmed in time reports nothing here. The store is tested again because it may have
    // gone during the wait.
    if (!saved && store)
        registry->reportProblem(address, saved.error());
}

// Flags, titles and counts are a snapshot of this moment, while the functions look at the store or
// registry when they run. The functions that hold this object must not be called after it is gone.
HubBrowserCommandActions HubWindowActions::commandActions(WorkspaceSection section)
{
    HubBrowserCommandActions a;
    const bool hubSection = WorkspaceSections::isHubSection(section);
    a.connect = [this] {
        // Tested again when the item is used, since the store may have changed after the menu was
        // built.
        if ((m_registry || m_store.canConnect()) && openConnection)
            openConnection(std::nullopt);
    };
    a.disconnect = [this] {
        if (m_registry)
            m_registry->disconnect(&m_store);
        else
            m_store.disconnect();
    };
    // With a registry the window's own store need not be free, because another hub can be opened
    // beside it.
    a.canConnect = hubSection && (m_registry || m_store.canConnect());
    // A session being taken down still counts as waiting when a retry is planned; stopping the
    // retry is then what the disconnect item does.
    a.canDisconnect = hubSection && ((m_store.hasSession() && !m_store.isStopping()) || m_store.retryAt().has_value());
    if (m_store.hasSession())
        a.hub = m_store.title();
    // True while only a planned retry remains: with no session, or with one that is stopping. A
    // live session that is not stopping gives false even if a retry time is set.
    a.retrying = m_store.retryAt().has_value() && (!m_store.hasSession() || m_store.isStopping());
    if (hubSection)
        a.commands = HubUserCommand::menu(m_store.userCommands(), HubUserCommandContext::hub);
    // A command with prompts is sent from the sheet that asks them.
    a.runCommand = [this](const HubUserCommand &command) {
        if (const std::optional<HubUserCommandRequest> request = m_store.runOrAsk(command, HubUserCommandSubject{}); request && showCommandSheet)
            showCommandSheet(*request);
    };
    a.canWrite = hubSection && m_store.isConnected();
    a.newConversation = [this] {
        if (m_tabs)
            m_tabs->setSection(WorkspaceSection::messages);
        // The popover opens once the messages toolbar exists, a turn later.
        if (showNewConversation)
            QTimer::singleShot(0, &m_later, [open = showNewConversation] { open(); });
    };
    if (m_registry) {
        // Left empty while an automatic connection run is under way, which disables the item and
        // prevents a second run; the count is still filled in.
        if (!m_registry->autoConnectRunning())
            a.connectMarked = [r = m_registry] { r->startAutoConnect(false); };
        a.marked = m_registry->markedCount();
        // Reconnecting this hub needs a hub section and an address. Reconnecting the waiting hubs
        // concerns the whole registry and is offered in any section.
        if (hubSection && m_store.activeAddress())
            a.reconnect = [this] {
                const auto done = m_registry->reconnect(&m_store);
                if (done)
                    return;
                // Shown on the hub's page as well: the session log and notifications are off by default.
                m_store.setNotice(done.error());
                // The address is read anew after the attempt, as it may be gone by then; the
                // problem is then reported with an empty address.
                m_registry->reportProblem(m_store.activeAddress() ? m_store.activeAddress()->canonicalURL() : QString(),
                                          done.error());
            };
        a.reconnectWaiting = [r = m_registry] { r->reconnectWaiting(); };
        a.waiting = m_registry->waitingCount();
    }
    return a;
}

// Checks the hub address, the nick and the connection in turn, and the first refusal goes to the
// error callback. Only a source that passed them reaches the tab model.
std::optional<QUuid> HubWindowActions::userList(HubBrowserStore &store, const QString &nickname)
{
    const auto fail = [this](const QString &text) -> std::optional<QUuid> {
        if (userListError)
            userListError(text);
        return std::nullopt;
    };
    if (!store.activeAddress())
        return fail(HubFileListError(HubFileListError::Kind::sourceDisconnected).errorDescription());
    // The connection's identity becomes part of the source, which ties the entry to this
    // connection and not just to the hub's address.
    const QUuid connection = store.connectionID();
    const auto address = SourceChecks::shared().canonical(store.activeAddress()->canonicalURL());
    if (!address)
        return fail(address.error().errorDescription());
    const auto nick = SourceChecks::shared().accept(nickname);
    if (!nick)
        return fail(nick.error().errorDescription());
    const RemoteFileListSource source{connection, TextPool::hubs().shared(*address), TextPool::names().shared(*nick)};
    // The callback returns a text when it refuses and nothing when the source may be used. If it
    // is not set, this check is skipped.
    if (requireConnection)
        if (const auto refused = requireConnection(source, store))
            return fail(*refused);
    // A window without tabs has nowhere to put the entry, so it returns none without an error
    // text.
    if (!m_tabs)
        return std::nullopt;
    SavedFileListStore::LoadOperation load = listLoader ? listLoader(source, store) : SavedFileListStore::LoadOperation();
    return m_tabs->prepareRemote(source, std::nullopt, std::move(load));
}

void HubWindowActions::openUserList(HubBrowserStore &store, const QString &nickname)
{
    const auto id = userList(store, nickname);
    if (!id || !m_tabs)
        return;
    // Asks the entry to load again, including one that was already open. An entry without a
    // presentation is left alone.
    if (WorkspaceFileListPresentation *p = m_tabs->presentation(*id))
        p->retryRemote();
}

void HubWindowActions::writeMessage(HubBrowserStore &store, const QString &nickname)
{
    store.openConversation(nickname);
    // Opening gives no result to test, so the chat's conversation list shows whether it worked;
    // the view changes only if the nick is there.
    if (store.chat().conversations.contains(nickname))
        show(nickname, store);
}

HubFavorite HubWindowActions::publicFavorite(const PublicHubEntry &entry)
{
    HubFavorite f;
    f.address = entry.address;
    // The directory entry supplies address and name, while the nickname is the user's default. An
    // entry that names no encoding gets UTF-8.
    f.nickname = m_store.favoriteHubs().defaultNickname();
    f.encoding = rawValue(entry.connectionEncoding().value_or(HubTextEncoding::utf8));
    f.name = entry.name;
    return f;
}

void HubWindowActions::connectPublic(const PublicHubEntry &entry)
{
    // The same condition as the menu's connect action, but the window opens filled in with this
    // hub.
    if ((m_registry || m_store.canConnect()) && openConnection)
        openConnection(publicFavorite(entry));
}

// Tries the names from best to plainest: the title of a store the registry knows, the host of a
// valid address, then the address as given. Without a queue the address is returned unchanged.
QString HubWindowActions::hubTitle(const QString &address, bool hasQueue) const
{
    if (!hasQueue)
        return address;
    if (m_registry)
        if (HubBrowserStore *known = m_registry->store(address))
            return known->title();
    const auto parsed = HubAddress::validating(address);
    return parsed ? parsed->host() : address;
}

// Goes from draft to document to running search, and each step that fails returns its own text.
// None is also returned when there is no search centre, and nothing is started then.
std::optional<QString> HubWindowActions::search(const HubSearchDraft &draft, const SearchScope &scope)
{
    SearchCenter *center = m_registry ? m_registry->searches() : nullptr;
    if (!center)
        return std::nullopt;
    // The draft is checked before a document is created, so an invalid one leaves nothing to
    // close.
    const auto request = draft.request();
    if (!request)
        return request.error().errorDescription();
    const auto created = center->create(draft, scope);
    if (!created)
        return SearchCenter::text(created.error());
    const std::shared_ptr<SearchDocument> document = created.value();
    const auto started = center->search(*document);
    if (!started) {
        // The document already exists when the start fails, so it is closed again; otherwise a
        // search that never ran would stay open.
        center->close(document->id());
        return started.error().errorDescription();
    }
    if (activateSearch)
        activateSearch(document->id());
    return std::nullopt;
}

void HubWindowActions::openLink(const QString &text)
{
    const auto link = IncomingLink::parsing(text);
    if (!link)
        return;
    // A hub link carries no nickname or encoding into the draft, so the default nickname and UTF-8
    // fill them. The link counts as handled even when no connect callback is set.
    if (const IncomingLink::Hub *hub = link->asHub()) {
        HubFavorite f;
        f.address = hub->address;
        f.nickname = m_store.favoriteHubs().defaultNickname();
        f.encoding = rawValue(HubTextEncoding::utf8);
        if (openConnection)
            openConnection(f);
        return;
    }
    SearchCenter *center = m_registry ? m_registry->searches() : nullptr;
    // A magnet link needs the registry's search centre. Without it, or when no document can be
    // made, the click has no visible effect.
    if (const MagnetLink *magnet = link->asMagnet(); magnet && center) {
        const auto document = LinkRouter::searchDocument(*magnet, *center);
        if (document && activateSearch)
            activateSearch(document.value()->id());
    }
}
