#include "BrindleApp/hubs/HubChatLog.h"

void HubChatLog::begin(const QUuid &connection)
{
    if (connectionID == connection)
        return;
    if (!continues) {
        conversations.clear();
        order.clear();
    }
    continues = false;
    connectionID = connection;
    nextExpected = 1;
    ++session;
    ensure(QString());
}

void HubChatLog::ensure(const QString &scope)
{
    if (conversations.contains(scope))
        return;
    conversations.insert(scope, HubConversation{scope, {}, 0});
    order.append(scope);
}

void HubChatLog::clear(const QString &scope)
{
    auto it = conversations.find(scope);
    if (it == conversations.end())
        return;
    it->entries.clear();
    it->unread = 0;
}

bool HubChatLog::hasNews(const HubChatSnapshot &chat, const QUuid &connection) const
{
    if (connectionID != connection)
        return true;
    return chat.nextSeq > nextExpected;
}

void HubChatLog::append(const QString &scope, HubChatEntry entry)
{
    ensure(scope);
    auto &conversation = conversations[scope];
    if (entry.message && !entry.message->own)
        ++conversation.unread;
    conversation.entries.push_back(std::move(entry));
    if (conversation.entries.size() > std::size_t(maximumEntries))
        conversation.entries.erase(conversation.entries.begin(),
                                   conversation.entries.begin() + qsizetype(conversation.entries.size() - maximumEntries));
}

std::vector<HubChatMessage> HubChatLog::apply(const HubChatSnapshot &chat, const QUuid &connection,
                                              const std::function<bool(const HubChatMessage &)> &hides)
{
    begin(connection);
    std::vector<HubChatMessage> accepted;
    // Messages the helper no longer holds are marked as a gap in the main chat.
    if (chat.firstSeq > nextExpected && nextExpected > 1)
        append(QString(), HubChatEntry{std::nullopt, chat.firstSeq - nextExpected});
    for (const HubChatMessage &message : chat.messages) {
        if (message.seq < nextExpected)
            continue;
        nextExpected = message.seq + 1;
        if (hides && hides(message))
            continue;
        append(message.scope.value_or(QString()), HubChatEntry{message, 0});
        accepted.push_back(message);
    }
    nextExpected = std::max(nextExpected, chat.nextSeq);
    return accepted;
}
