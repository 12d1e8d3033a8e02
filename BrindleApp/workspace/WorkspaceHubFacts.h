#pragma once
// One hub store as the sidebar, its counts and the private conversations see it, read at one
// moment. Built from a store (or written out by a test); the pure rules work on these.
#include <QList>
#include <QString>

class HubBrowserStore;
class WorkspaceHubRegistry;

struct WorkspaceHubFacts {
    struct Conversation {
        QString scope; // "" is the main chat
        qint64 unread = 0;
    };

    HubBrowserStore *store = nullptr;
    QString address; // canonical URL of the active address; empty without one
    QString title;
    bool hasSession = false;
    bool connected = false;
    qint64 users = 0;                 // users in the user directory
    QList<Conversation> conversations; // the chat log's order, existing conversations only

    static WorkspaceHubFacts of(HubBrowserStore &store);
    static QList<WorkspaceHubFacts> of(const QList<HubBrowserStore *> &stores);
};

namespace WorkspacePrivateMessages {
// Unread lines of the private conversations of the given stores; main chats never count.
qint64 unread(const QList<WorkspaceHubFacts> &stores);
// Whether any of the given (connected) stores has a private conversation.
bool any(const QList<WorkspaceHubFacts> &connectedStores);
}
