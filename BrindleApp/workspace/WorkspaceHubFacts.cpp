/*
 * Takes a snapshot of a hub store into plain values, then answers questions about private
 * conversations from such snapshots alone. The store is read once, in of(); unread() and any()
 * work on the copied conversation list, so later chat changes show up only after a new snapshot.
 * An empty scope marks the main chat and is passed over by both.
 */
#include "BrindleApp/workspace/WorkspaceHubFacts.h"

#include "BrindleApp/hubs/HubBrowserStore.h"

WorkspaceHubFacts WorkspaceHubFacts::of(HubBrowserStore &store)
{
    WorkspaceHubFacts f;
    f.store = &store;
    if (store.activeAddress())
        f.address = store.activeAddress()->canonicalURL();
    f.title = store.title();
    f.hasSession = store.hasSession();
    f.connected = store.isConnected();
    f.users = qint64(store.users().directory().users.size());
    const HubChatLog &chat = store.chat();
    // The order list drives the walk and the conversation map supplies the data, so a scope listed
    // without a conversation yields no entry.
    for (const QString &scope : chat.order) {
        const auto c = chat.conversations.constFind(scope);
        if (c != chat.conversations.constEnd())
            f.conversations.append({c->scope, c->unread});
    }
    return f;
}

QList<WorkspaceHubFacts> WorkspaceHubFacts::of(const QList<HubBrowserStore *> &stores)
{
    QList<WorkspaceHubFacts> out;
    // Null stores are dropped, so the result can be shorter than the input and its indexes need
    // not match.
    for (HubBrowserStore *s : stores)
        if (s)
            out.append(of(*s));
    return out;
}

namespace WorkspacePrivateMessages {
qint64 unread(const QList<WorkspaceHubFacts> &stores)
{
    qint64 sum = 0;
    for (const WorkspaceHubFacts &s : stores)
        for (const WorkspaceHubFacts::Conversation &c : s.conversations)
            if (!c.scope.isEmpty())
                sum += c.unread;
    return sum;
}

bool any(const QList<WorkspaceHubFacts> &connectedStores)
{
    for (const WorkspaceHubFacts &s : connectedStores)
        for (const WorkspaceHubFacts::Conversation &c : s.conversations)
            if (!c.scope.isEmpty())
                return true;
    return false;
}
}
