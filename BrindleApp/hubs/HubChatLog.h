#pragma once
// The chat history of one hub: main chat (scope "") and private conversations, fed from the
// helper's sequenced chat snapshots. A value, owned by the hub store; main thread only.
//
// Entry ids stay unique across reconnects: a message is seq + session * M, a gap where lines were
// missed is -(resumed seq + session * M), with M = 10^10.
#include "BrindleApp/foundation/HubChatMessage.h"
#include "BrindleApp/hublink/HubChatSnapshot.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

struct HubConversation {
    // One row of a conversation: a line, or the number of lines missed at that point.
    struct Entry {
        struct Gap {
            qint64 missed = 0;
            friend bool operator==(const Gap &, const Gap &) = default;
        };
        using Kind = std::variant<HubChatMessage, Gap>;

        qint64 id = 0;
        Kind kind;
        QDateTime time; // when the log appended it; takes no part in equality

        const HubChatMessage *message() const { return std::get_if<HubChatMessage>(&kind); }
        std::optional<qint64> gap() const
        {
            const Gap *g = std::get_if<Gap>(&kind);
            return g ? std::optional(g->missed) : std::nullopt;
        }
        friend bool operator==(const Entry &a, const Entry &b) { return a.id == b.id && a.kind == b.kind; }
    };

    QString scope;
    std::vector<Entry> entries; // oldest first, at most HubChatLog::maximumEntries
    qint64 unread = 0;

    friend bool operator==(const HubConversation &, const HubConversation &) = default;
};

using HubChatEntry = HubConversation::Entry;

struct HubChatLog {
    static constexpr int maximumEntries = 500;
    static constexpr qint64 sessionStride = 10'000'000'000LL;

    std::optional<QUuid> connectionID;
    QHash<QString, HubConversation> conversations;
    QStringList order; // scopes in the order their conversations were made
    qint64 nextExpected = 1;
    qint64 session = 0;
    bool continues = false; // the next change of connection keeps the conversations

    void begin(const QUuid &connection);
    void ensure(const QString &scope);
    void clear(const QString &scope);
    bool hasNews(const HubChatSnapshot &chat, const QUuid &connection) const;
    // Merges the snapshot; returns the messages taken into the log, in order. `hides` may drop
    // lines from others; the user's own lines are always kept.
    std::vector<HubChatMessage> apply(const HubChatSnapshot &chat, const QUuid &connection,
                                      const std::function<bool(const HubChatMessage &)> &hides = {});

    friend bool operator==(const HubChatLog &, const HubChatLog &) = default;

private:
    HubConversation &append(const QString &scope, HubConversation::Entry entry);
};
