/*
 * Merges windows of numbered chat lines into one history per scope. apply first lets begin start a
 * new session if the connection changed, then takes only lines numbered from nextExpected on,
 * records skipped numbers as a gap entry and passes rows to append, which makes the conversation
 * if needed and trims it.
 */
#include "BrindleApp/hubs/HubChatLog.h"

void HubChatLog::begin(const QUuid &connection)
{
    if (connectionID == connection)
        return;
    if (continues) {
        // The flag is used up by one change of connection; numbering restarts either way.
        continues = false;
    } else {
        conversations.clear();
        order.clear();
    }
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
    // The conversation itself stays, with its place in order.
    it->entries.clear();
    it->unread = 0;
}

bool HubChatLog::hasNews(const HubChatSnapshot &chat, const QUuid &connection) const
{
    if (connectionID != connection)
        return true;
    return nextExpected < chat.nextSeq;
}

HubConversation &HubChatLog::append(const QString &scope, HubConversation::Entry entry)
{
    ensure(scope);
    HubConversation &conversation = conversations[scope];
    conversation.entries.push_back(std::move(entry));
    // Signed, so a short history gives a negative excess; 501 entries give 1 and drop the oldest.
    const auto excess = qsizetype(conversation.entries.size()) - maximumEntries;
    if (excess > 0)
        conversation.entries.erase(conversation.entries.begin(), conversation.entries.begin() + excess);
    return conversation;
}

std::vector<HubChatMessage> HubChatLog::apply(const HubChatSnapshot &chat, const QUuid &connection,
                                              const std::function<bool(const HubChatMessage &)> &hides)
{
    begin(connection);
    std::vector<HubChatMessage> accepted;
    // A window older than what the log holds brings nothing.
    if (chat.nextSeq < nextExpected)
        return accepted;
    const qint64 resumed = chat.messages.empty() ? chat.nextSeq : chat.firstSeq;
    if (nextExpected < resumed) {
        // Whatever conversations the missed lines belonged to, the gap shows in the main chat.
        append(QString(), {-(resumed + session * sessionStride),
                           HubConversation::Entry::Gap{resumed - nextExpected}, QDateTime::currentDateTime()});
        nextExpected = resumed;
    }
    for (const HubChatMessage &message : chat.messages) {
        if (message.seq < nextExpected)
            continue;
        // Moved before the filter, so a hidden line never shows up later as a gap.
        nextExpected = message.seq + 1;
        if (!message.own && hides && hides(message))
            continue;
        HubConversation &conversation = append(message.scope.value_or(QString()),
                                               {message.seq + session * sessionStride, message,
                                                QDateTime::currentDateTime()});
        if (!message.own)
            ++conversation.unread;
        accepted.push_back(message);
    }
    return accepted;
}
