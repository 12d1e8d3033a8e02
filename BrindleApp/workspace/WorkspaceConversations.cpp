/*
 * Builds sidebar rows and the empty-state text from copied hub facts; close is the one function
 * here that acts on the live store and the tabs.
 */
#include "BrindleApp/workspace/WorkspaceConversations.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QLocale>

WorkspaceConversationRow WorkspaceConversationRow::of(const WorkspaceHubFacts &store, const WorkspaceConversation &key)
{
    // Starts from the nick with no unread lines, so a key without a conversation on this store
    // still gives a usable row.
    WorkspaceConversationRow row{key.nick, 0, store.title};
    for (const WorkspaceHubFacts::Conversation &c : store.conversations)
        if (c.scope == key.nick) {
            // An empty scope is the hub's common chat, which has no nick to show.
            row.title = c.scope.isEmpty() ? L10n::tr(ru("Общий чат")) : c.scope;
            row.unread = c.unread;
            break;
        }
    return row;
}

QString WorkspaceConversationRow::toolTip() const { return L10n::tr(ru("{0} на «{1}»", title, hub)); }

std::optional<QString> WorkspaceConversationRow::badge(bool hovering) const
{
    if (hovering || unread == 0)
        return std::nullopt;
    return QLocale().toString(unread);
}

namespace WorkspaceConversations {
void close(HubBrowserStore &store, WorkspaceTabs *tabs, const WorkspaceConversation &key)
{
    store.closeConversation(key.nick);
    // The selection is read after the store has closed the conversation, so a selection that moved
    // meanwhile is left alone.
    if (tabs && tabs->selectedConversation() == key)
        tabs->setSelectedConversation(std::nullopt);
}

QString emptyTitle(const QList<WorkspaceHubFacts> &connectedStores)
{
    return WorkspacePrivateMessages::any(connectedStores) ? L10n::tr(ru("Разговор не выбран"))
                                                          : L10n::tr(ru("Личных сообщений нет"));
}

QString closeTitle() { return L10n::tr(ru("Закрыть разговор")); }
}
