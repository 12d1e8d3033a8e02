#pragma once
// What a workspace window does to its hub store, the registry and the tab model: hub user
// commands, opening a private conversation, trusting a certificate, answering the password
// question, and the action set the "Хаб" menu is built from.
#include "BrindleApp/hubs/HubUserCommand.h"
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/platform/Result.h"
#include "BrindleApp/workspace/WorkspaceSection.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

class HubBrowserStore;
class HubPasswordStore;
class WorkspaceHubRegistry;
class WorkspaceTabs;

// The focused window's offer to the hub menu; rebuilt whenever the window is.
struct HubBrowserCommandActions {
    std::function<void()> connect;
    std::function<void()> disconnect;
    bool canConnect = false;
    bool canDisconnect = false;
    std::optional<QString> hub; // the hub's title while it has a session
    bool retrying = false;
    std::vector<HubUserCommand> commands;
    std::function<void(const HubUserCommand &)> runCommand;
    bool canWrite = false;
    std::function<void()> newConversation;
    std::function<void()> connectMarked; // absent: the item is disabled
    int marked = 0;
    std::function<void()> reconnect;
    std::function<void()> reconnectWaiting;
    int waiting = 0;
};

struct HubMenuItem {
    enum class Kind { connect, disconnect, reconnect, reconnectWaiting, connectMarked, separator, newConversation, commands, connectionMode };
    Kind kind;
    QString title;
    QString shortcut; // portable text, "" for none
    bool enabled = false;
    bool submenu = false; // "Команды хаба" with the hub's commands
};

namespace HubMenu {
QString disconnectTitle(const std::optional<HubBrowserCommandActions> &actions);
// The items of the "Хаб" menu for the focused window's actions (none: no workspace window).
QList<HubMenuItem> items(const std::optional<HubBrowserCommandActions> &actions);
// The pane the connection-mode item opens the settings on.
inline constexpr const char *settingsPaneKey = "settings.pane";
}

class HubWindowActions {
public:
    HubWindowActions(HubBrowserStore &store, WorkspaceTabs *tabs, WorkspaceHubRegistry *registry,
                     HubPasswordStore *passwords = nullptr);

    // The window's chat selection, which it owns.
    std::function<void(const QString &)> setChatSelection;
    std::function<void()> openConnection; // the connect window, empty
    std::function<void()> showNewConversation;

    // Sent at once without prompts; otherwise the request the command sheet is shown for, with
    // an empty answer for every prompt not yet answered.
    std::optional<HubUserCommandRequest> runHubCommand(const HubUserCommand &command, const HubUserCommandSubject &subject);
    void show(const QString &nick, HubBrowserStore &store);
    // Trusts the pending certificate and connects again. A hub the user switched off is refused
    // before anything is pinned.
    Result<Unit, QString> trustCertificate();
    Result<Unit, QString> submitPassword(const std::optional<QUuid> &connectionID, const QString &password, bool remember);

    HubBrowserCommandActions commandActions(WorkspaceSection section);

private:
    HubBrowserStore &m_store;
    WorkspaceTabs *m_tabs;
    WorkspaceHubRegistry *m_registry;
    HubPasswordStore *m_passwords;
};
