#pragma once
// The chat history of one hub: main chat (scope "") and private conversations, fed from the
// helper's sequenced chat snapshots. A value.
#include "BrindleApp/foundation/HubChatMessage.h"
#include "BrindleApp/hublink/HubChatSnapshot.h"

#include <QHash>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

// One line of a conversation, or a gap where messages were missed.
struct HubChatEntry {
    std::optional<HubChatMessage> message;
    qint64 missed = 0;
    friend bool operator==(const HubChatEntry &, const HubChatEntry &) = default;
};

struct HubConversation {
    QString scope;
    std::vector<HubChatEntry> entries;
    qint64 unread = 0;
    friend bool operator==(const HubConversation &, const HubConversation &) = default;
};

struct HubChatLog {
    static constexpr int maximumEntries = 500;

    std::optional<QUuid> connectionID;
    QHash<QString, HubConversation> conversations;
    QStringList order;
    qint64 nextExpected = 1;
    qint64 session = 0;
    bool continues = false;

    void begin(const QUuid &connection);
    void ensure(const QString &scope);
    void clear(const QString &scope);
    bool hasNews(const HubChatSnapshot &chat, const QUuid &connection) const;
    // Merges the snapshot; returns the messages taken into the log, in order.
    std::vector<HubChatMessage> apply(const HubChatSnapshot &chat, const QUuid &connection,
                                      const std::function<bool(const HubChatMessage &)> &hides = {});

    friend bool operator==(const HubChatLog &, const HubChatLog &) = default;

private:
    void append(const QString &scope, HubChatEntry entry);
};
