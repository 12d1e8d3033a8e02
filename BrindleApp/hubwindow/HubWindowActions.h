#pragma once
// What a workspace window does to its hub store, the registry and the tab model: hub user
// commands, opening a private conversation, trusting a certificate, answering the password
// question, and the action set the "Хаб" menu is built from.
#include "BrindleApp/filelists/RemoteFileListSource.h"
#include "BrindleApp/hubdirectory/PublicHubEntry.h"
#include "BrindleApp/hubs/HubUserCommand.h"
#include "BrindleApp/remotelists/SavedFileListStore.h"
#include "BrindleApp/search/HubSearchDraft.h"
#include "BrindleApp/search/center/SearchScope.h"
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/platform/Result.h"
#include "BrindleApp/workspace/WorkspaceSection.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

class HubBrowserStore;
class HubPasswordStore;
class UserDefaults;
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
// The View menu's switch of the bottom transfers pane (Ctrl+T), shared by every window.
QString transfersPaneTitle();
// "Режим подключения…": the settings window opens on its connection tab.
void openConnectionMode(UserDefaults &defaults, const std::function<void()> &openSettings);
}

class HubWindowActions {
public:
    HubWindowActions(HubBrowserStore &store, WorkspaceTabs *tabs, WorkspaceHubRegistry *registry,
                     HubPasswordStore *passwords = nullptr);

    // The window's chat selection, which it owns.
    std::function<void(const QString &)> setChatSelection;
    // The connect window, empty or for a favourite (the application shell's showConnection).
    std::function<void(const std::optional<HubFavorite> &)> openConnection;
    std::function<void()> showNewConversation;
    // The command sheet for a hub command that asks before it is sent (the hub menu's commands).
    std::function<void(const HubUserCommandRequest &)> showCommandSheet;
    // Shows an open search (selects it and switches to the search section).
    std::function<void(const QUuid &)> activateSearch;
    // Why the last file-list request failed; the window shows it in an alert.
    std::function<void(const QString &)> userListError;
    // Whether a source still belongs to its hub's live connection (the file-list service's check).
    std::function<std::optional<QString>(const RemoteFileListSource &, HubBrowserStore &)> requireConnection;
    // How a user's list is fetched when its entry is shown.
    std::function<SavedFileListStore::LoadOperation(const RemoteFileListSource &, HubBrowserStore &)> listLoader;

    void show(const QString &nick, HubBrowserStore &store);
    // Trusts the pending certificate and connects again. A hub the user switched off is refused
    // before anything is pinned.
    Result<Unit, QString> trustCertificate();
    Result<Unit, QString> submitPassword(const std::optional<QUuid> &connectionID, const QString &password, bool remember);

    HubBrowserCommandActions commandActions(WorkspaceSection section);

    // The open entry of a user's list on this connection, added when needed; none (with the
    // reason through userListError) when the user cannot be reached there.
    std::optional<QUuid> userList(HubBrowserStore &store, const QString &nickname);
    // The open-a-user's-list action of every pane: the entry, loaded again when it can be.
    void openUserList(HubBrowserStore &store, const QString &nickname);
    // Opens (or reveals) a private conversation and shows it.
    void writeMessage(HubBrowserStore &store, const QString &nickname);
    // A public hub row as the favourite the connect window is opened for.
    HubFavorite publicFavorite(const PublicHubEntry &entry);
    void connectPublic(const PublicHubEntry &entry);
    // The hub of a finished transfer by name: its store's title, else the address's host.
    QString hubTitle(const QString &address, bool hasQueue) const;
    // A link clicked in a chat (offered only with a registry): a hub link opens the connect
    // window for it, a magnet link its search; anything else is ignored.
    void openLink(const QString &text);
    // Starts a search from the window's draft; the refusal's text, or none after it started.
    std::optional<QString> search(const HubSearchDraft &draft, const SearchScope &scope);

private:
    static QCoro::Task<> rememberPassword(QPointer<HubBrowserStore> store, HubPasswordStore *passwords,
                                          WorkspaceHubRegistry *registry, QString password, QString address,
                                          QString nickname);

    HubBrowserStore &m_store;
    WorkspaceTabs *m_tabs;
    WorkspaceHubRegistry *m_registry;
    HubPasswordStore *m_passwords;
    // What these actions defer to a later turn ends with them (and with the window that owns
    // them): a window closed in the same turn is never called.
    QObject m_later;
};
