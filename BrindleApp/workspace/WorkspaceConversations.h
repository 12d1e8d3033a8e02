#pragma once
// The private conversations in the workspace: what a conversation's sidebar row shows, closing
// it, and the messages pane's empty state.
#include "BrindleApp/workspace/WorkspaceHubFacts.h"
#include "BrindleApp/workspace/WorkspaceSection.h"

#include <QString>

class HubBrowserStore;
class WorkspaceTabs;

struct WorkspaceConversationRow {
    QString title;
    qint64 unread = 0;
    QString hub; // the hub store's title

    // The row of `key` on a store (facts of the store the key's hub names).
    static WorkspaceConversationRow of(const WorkspaceHubFacts &store, const WorkspaceConversation &key);
    // "nick на «hub»", whether or not the row names its hub.
    QString toolTip() const;
    // The badge: none while hovered or without unread lines.
    std::optional<QString> badge(bool hovering) const;
};

namespace WorkspaceConversations {
// Closes the conversation on its store and clears the selection when it was the selected one.
void close(HubBrowserStore &store, WorkspaceTabs *tabs, const WorkspaceConversation &key);
// The empty messages pane: "Разговор не выбран" while some connected hub has a private
// conversation, "Личных сообщений нет" otherwise.
QString emptyTitle(const QList<WorkspaceHubFacts> &connectedStores);
QString closeTitle();
}
