#include "BrindleApp/hubwindow/HubWindowActions.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubdirectory/HubPasswordStore.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QTimer>

namespace HubMenu {
QString disconnectTitle(const std::optional<HubBrowserCommandActions> &actions)
{
    if (actions && actions->hub)
        return actions->retrying ? L10n::tr(ru("Не переподключать «{0}»", *actions->hub))
                                 : L10n::tr(ru("Отключиться от «{0}»", *actions->hub));
    return L10n::tr(ru("Отключиться"));
}

QList<HubMenuItem> items(const std::optional<HubBrowserCommandActions> &a)
{
    using K = HubMenuItem::Kind;
    const bool on = a.has_value();
    const int waiting = on ? a->waiting : 0;
    const int marked = on ? a->marked : 0;
    const bool commands = on && !a->commands.empty();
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

HubWindowActions::HubWindowActions(HubBrowserStore &store, WorkspaceTabs *tabs, WorkspaceHubRegistry *registry,
                                   HubPasswordStore *passwords)
    : m_store(store)
    , m_tabs(tabs)
    , m_registry(registry)
    , m_passwords(passwords)
{
}

std::optional<HubUserCommandRequest> HubWindowActions::runHubCommand(const HubUserCommand &command,
                                                                     const HubUserCommandSubject &subject)
{
    const QStringList prompts = command.prompts();
    if (prompts.isEmpty()) {
        m_store.run(command, subject);
        return std::nullopt;
    }
    HubUserCommandSubject asked = subject;
    for (const QString &prompt : prompts)
        if (!asked.answers.contains(prompt))
            asked.answers.insert(prompt, QString());
    return HubUserCommandRequest{QUuid::createUuid(), command, asked, m_store.title(), m_store.activeNickname(),
                                 m_store.favoriteForCurrentConnection()};
}

void HubWindowActions::show(const QString &nick, HubBrowserStore &store)
{
    if ((!m_registry || &store == &m_store) && setChatSelection)
        setChatSelection(nick);
    if (!m_tabs)
        return;
    if (m_registry && store.activeAddress())
        m_tabs->setSelectedConversation(WorkspaceConversation{store.activeAddress()->canonicalURL(), nick});
    m_tabs->setSection(WorkspaceSection::messages);
}

Result<Unit, QString> HubWindowActions::trustCertificate()
{
    using Failed = Result<Unit, QString>;
    if (m_registry) {
        // Pinning the certificate of a hub that cannot be opened would leave a trust decision
        // behind for nothing: the disabled check comes first.
        std::optional<QString> address;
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
    if (!*trusted)
        return Unit{};
    const HubConnectionConfiguration &configuration = **trusted;
    if (!m_registry) {
        const auto connected = m_store.connect(configuration.address().canonicalURL(), configuration.nickname(),
                                               configuration.password(), configuration.encoding(), false, true,
                                               HubCounts{0, 0, 0}, 0);
        if (!connected)
            return Failed::failure(connected.error().errorDescription());
        return Unit{};
    }
    const auto address = HubAddress::validating(configuration.address().canonicalURL());
    if (!address)
        return Failed::failure(address.error().errorDescription());
    const QString key = address->canonicalURL();
    if (m_registry->disabledAddresses().contains(key))
        return Failed::failure(L10n::tr(ru("Хаб отключён. Включите его в списке хабов.")));
    m_registry->forgetAttempts(key);
    const bool adc = address->scheme() == HubScheme::adc || address->scheme() == HubScheme::adcs;
    const HubConnectionConfiguration again(*address, configuration.nickname(), configuration.password(),
                                           adc ? HubTextEncoding::utf8 : configuration.encoding());
    const auto opened = m_registry->open(again);
    if (!opened)
        return Failed::failure(opened.error().errorDescription());
    m_registry->request(key);
    return Unit{};
}

Result<Unit, QString> HubWindowActions::submitPassword(const std::optional<QUuid> &connectionID, const QString &password,
                                                       bool remember)
{
    using Failed = Result<Unit, QString>;
    if (!connectionID)
        return Failed::failure(HubError(HubError::Kind::stopped).errorDescription());
    const auto submitted = m_store.submitPassword(password, *connectionID);
    if (!submitted)
        return Failed::failure(submitted.error().errorDescription());
    if (remember && m_store.activeAddress() && m_registry && m_passwords) {
        const auto saved = m_passwords->save(password, m_store.activeAddress()->canonicalURL(), m_store.activeNickname());
        if (!saved)
            return Failed::failure(saved.error());
    }
    return Unit{};
}

HubBrowserCommandActions HubWindowActions::commandActions(WorkspaceSection section)
{
    HubBrowserCommandActions a;
    const bool hubSection = WorkspaceSections::isHubSection(section);
    a.connect = [this] {
        if ((m_registry || m_store.canConnect()) && openConnection)
            openConnection();
    };
    a.disconnect = [this] {
        if (m_registry)
            m_registry->disconnect(&m_store);
        else
            m_store.disconnect();
    };
    a.canConnect = hubSection && (m_registry || m_store.canConnect());
    // A session being taken down still counts as waiting when a retry is planned; stopping the
    // retry is then what the disconnect item does.
    a.canDisconnect = hubSection && ((m_store.hasSession() && !m_store.isStopping()) || m_store.retryAt().has_value());
    if (m_store.hasSession())
        a.hub = m_store.title();
    a.retrying = m_store.retryAt().has_value() && (!m_store.hasSession() || m_store.isStopping());
    if (hubSection)
        a.commands = HubUserCommand::menu(m_store.userCommands(), HubUserCommandContext::hub);
    a.runCommand = [this](const HubUserCommand &command) { runHubCommand(command, HubUserCommandSubject{}); };
    a.canWrite = hubSection && m_store.isConnected();
    a.newConversation = [this] {
        if (m_tabs)
            m_tabs->setSection(WorkspaceSection::messages);
        // The popover opens once the messages toolbar exists, a turn later.
        if (showNewConversation)
            QTimer::singleShot(0, [open = showNewConversation] { open(); });
    };
    if (m_registry) {
        if (!m_registry->autoConnectRunning())
            a.connectMarked = [r = m_registry] { r->startAutoConnect(false); };
        a.marked = m_registry->markedCount();
        if (hubSection && m_store.activeAddress())
            a.reconnect = [this] {
                const auto done = m_registry->reconnect(&m_store);
                if (!done)
                    m_registry->reportProblem(m_store.activeAddress() ? m_store.activeAddress()->canonicalURL() : QString(),
                                              done.error());
            };
        a.reconnectWaiting = [r = m_registry] { r->reconnectWaiting(); };
        a.waiting = m_registry->waitingCount();
    }
    return a;
}
