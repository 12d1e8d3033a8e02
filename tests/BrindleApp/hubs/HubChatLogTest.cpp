// The chat log: entry ids across sessions, gaps, stale and overlapping windows, hidden lines,
// unread counts, trimming; and the composer drafts.
#include "BrindleApp/hubs/HubChatDrafts.h"
#include "BrindleApp/hubs/HubChatLog.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

constexpr qint64 M = HubChatLog::sessionStride;
QString u(const char *utf8) { return QString::fromUtf8(utf8); }

// Without a scope the line belongs to the main chat; with one it goes to the private conversation
// of that name.
HubChatMessage line(qint64 seq, std::optional<QString> scope = std::nullopt, bool own = false,
                    const QString &from = u("bob"))
{
    return HubChatMessage{seq, std::move(scope), from, u("line ") + QString::number(seq), own};
}

HubChatSnapshot window(qint64 first, qint64 next)
{
    HubChatSnapshot s{first, next, 0, {}};
    for (qint64 seq = first; seq < next && s.messages.size() < 32; ++seq)
        s.messages.push_back(line(seq));
    return s;
}

HubChatSnapshot empty(qint64 next) { return HubChatSnapshot{next, next, 0, {}}; }

// Ids of the main chat, with gaps as their missed counts negated so a table reads them apart.
std::vector<qint64> ids(const HubChatLog &log, const QString &scope = QString())
{
    std::vector<qint64> out;
    for (const auto &e : log.conversations.value(scope).entries)
        out.push_back(e.id);
    return out;
}

struct Log : ::testing::Test {
    HubChatLog log;
    const QUuid first = QUuid::createUuid();
};

}

TEST_F(Log, IdsGapsAndStaleWindows)
{
    EXPECT_TRUE(log.hasNews(empty(1), first)); // another connection always has news
    auto got = log.apply(window(1, 3), first);
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(ids(log), (std::vector<qint64>{1 + M, 2 + M}));
    EXPECT_EQ(log.conversations.value(QString()).unread, 2);
    EXPECT_EQ(log.nextExpected, 3);

    got = log.apply(window(6, 8), first);
    EXPECT_EQ(ids(log), (std::vector<qint64>{1 + M, 2 + M, -(6 + M), 6 + M, 7 + M}));
    EXPECT_EQ(log.conversations.value(QString()).entries.at(2).gap(), 3);

    // A window without lines can still bring news: it moves the expected line from 8 to 10, which
    // leaves 8 and 9 as a gap of 2.
    EXPECT_TRUE(log.hasNews(empty(10), first));
    EXPECT_TRUE(log.apply(empty(10), first).empty());
    EXPECT_EQ(ids(log).back(), -(10 + M));
    EXPECT_EQ(log.conversations.value(QString()).entries.back().gap(), 2);
    EXPECT_EQ(log.nextExpected, 10);

    const HubChatLog before = log;
    EXPECT_FALSE(log.hasNews(empty(5), first));
    EXPECT_TRUE(log.apply(window(3, 5), first).empty()); // older than what the log holds
    EXPECT_EQ(log, before);

    // Overlap: 9 is seen, 10 and 11 are new.
    log.nextExpected = 10;
    got = log.apply(window(9, 12), first);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got.front().seq, 10);
    EXPECT_EQ(log.conversations.value(QString()).unread, 2 + 2 + 2);
}

TEST_F(Log, AFirstWindowAboveOneStartsWithAGap)
{
    log.apply(window(4, 6), first);
    EXPECT_EQ(ids(log), (std::vector<qint64>{-(4 + M), 4 + M, 5 + M}));
}

TEST_F(Log, HiddenLinesPrivateLinesAndOwnLines)
{
    HubChatSnapshot s{1, 5, 0, {line(1), line(2, std::nullopt, false, u("spammer")), line(3, u("carol")),
                                line(4, u("carol"), true, u("me"))}};
    int asked = 0;
    const auto got = log.apply(s, first, [&asked](const HubChatMessage &m) {
        ++asked;
        return m.from == u("spammer") || m.own; // own lines are never asked about
    });
    EXPECT_EQ(asked, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(log.order, QStringList({QString(), u("carol")}));
    EXPECT_EQ(log.conversations.value(QString()).unread, 1);
    // Carol's conversation holds two entries but one unread line, because the own line is stored
    // without being counted.
    EXPECT_EQ(log.conversations.value(u("carol")).unread, 1);
    EXPECT_EQ(log.conversations.value(u("carol")).entries.size(), 2u);
    // The hidden line moved reception on: no gap later.
    log.apply(window(5, 6), first);
    EXPECT_EQ(ids(log), (std::vector<qint64>{1 + M, 5 + M}));
}

TEST_F(Log, KeepsTheLastFiveHundred)
{
    for (qint64 seq = 1; seq <= 501; seq += 32)
        log.apply(window(seq, std::min<qint64>(seq + 32, 502)), first);
    const auto &entries = log.conversations.value(QString()).entries;
    ASSERT_EQ(entries.size(), 500u);
    EXPECT_EQ(entries.front().id, 2 + M);
    EXPECT_EQ(log.conversations.value(QString()).unread, 501);
}

TEST_F(Log, ReconnectsKeepOrDropConversations)
{
    log.apply(window(1, 2), first);
    log.ensure(u("carol"));
    // The flag serves one reconnect: the next new connection keeps the conversations and sets it
    // back to false.
    log.continues = true;
    const QUuid second = QUuid::createUuid();
    log.apply(window(1, 2), second);
    EXPECT_EQ(log.session, 2);
    EXPECT_EQ(ids(log), (std::vector<qint64>{1 + M, 1 + 2 * M}));
    EXPECT_TRUE(log.conversations.contains(u("carol")));
    EXPECT_FALSE(log.continues);
    log.begin(QUuid::createUuid()); // no carry-over this time
    EXPECT_EQ(log.order, QStringList{QString()});
    EXPECT_TRUE(ids(log).empty());
    EXPECT_EQ(log.session, 3);

    log.apply(window(1, 3), *log.connectionID);
    log.clear(QString());
    EXPECT_TRUE(ids(log).empty());
    EXPECT_EQ(log.conversations.value(QString()).unread, 0);
    const HubChatLog before = log;
    // Clearing an unknown name must not create a conversation for it.
    log.clear(u("nobody"));
    EXPECT_EQ(log, before);
}

TEST(HubChatDrafts, PublishesRealChangesOnly)
{
    HubChatDrafts drafts;
    QSignalSpy changes(&drafts, &HubChatDrafts::aboutToChange);
    // The text comes first and the conversation second; a null text removes the draft, which
    // changes nothing while there is none.
    drafts.set(QString(), u("a"));
    drafts.clear();
    EXPECT_EQ(changes.count(), 0);
    drafts.set(u("x"), u("a"));
    drafts.set(u("x"), u("a"));
    EXPECT_EQ(changes.count(), 1);
    drafts.set(QString(), u("a"));
    EXPECT_TRUE(drafts.texts().isEmpty());
    EXPECT_EQ(changes.count(), 2);
}
