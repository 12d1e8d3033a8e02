// The spy's feed over a real search responder (no share, no hubs): the log comes through field
// by field, newest delivery first, answers appear when the responder notes them, the counters
// follow, every change is announced, and clearing empties the log but keeps the counters and
// drops answers noted later for cleared entries.
#include "BrindleApp/ui/sharing/model/ResponderSearchFeed.h"
#include "BrindleApp/uploads/search/ShareSearchResponder.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
const QString root = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");

HubIncomingSearch words(QStringList terms, std::optional<QString> nick)
{
    HubIncomingSearch s;
    s.passive = nick.has_value();
    s.nick = std::move(nick);
    if (!s.passive) {
        s.ip = QStringLiteral("203.0.113.7");
        s.port = 4000;
    }
    s.terms = std::move(terms);
    return s;
}
}

TEST(ResponderSearchFeed, CarriesTheLogAndCountersAndClears)
{
    ShareSearchResponder responder{{}, {}};
    ResponderSearchFeed feed(responder);
    QSignalSpy changes(&feed, &SearchSpyFeed::changed);

    HubIncomingSearch byRoot;
    byRoot.type = 9;
    byRoot.tth = root;
    responder.handle({words({QStringLiteral("blue"), QStringLiteral("song")}, QStringLiteral("alice")), byRoot}, nullptr);
    responder.handle({words({QStringLiteral("red")}, std::nullopt)}, nullptr);
    EXPECT_GE(changes.count(), 2);

    QList<SeenSearch> seen = feed.seen();
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0].terms, QStringList{QStringLiteral("red")});
    EXPECT_FALSE(seen[0].isPassive);
    EXPECT_FALSE(seen[0].nickname);
    EXPECT_EQ(seen[1].terms, (QStringList{QStringLiteral("blue"), QStringLiteral("song")}));
    EXPECT_EQ(seen[1].nickname, QStringLiteral("alice"));
    EXPECT_TRUE(seen[1].isPassive);
    EXPECT_EQ(seen[2].tth, root);
    for (const SeenSearch &s : seen) {
        EXPECT_FALSE(s.answers);
        EXPECT_TRUE(s.at.isValid());
    }
    EXPECT_EQ(feed.counters(), (SearchCounters{3, 0, 1, 0, 0}));

    // The first delivery's answers: the word search got 2, the root search none.
    ShareSearchResponder::Batch batch;
    batch.seen = {qint64(seen[1].id), qint64(seen[2].id)};
    responder.noteAnswers(batch, {{0, 2}});
    seen = feed.seen();
    EXPECT_EQ(seen[1].answers, 2);
    EXPECT_EQ(seen[2].answers, 0);
    EXPECT_FALSE(seen[0].answers);

    const int before = changes.count();
    feed.clearSeen();
    EXPECT_GT(changes.count(), before);
    EXPECT_TRUE(feed.seen().isEmpty());
    EXPECT_TRUE(responder.seen().empty());
    EXPECT_EQ(feed.counters().received, 3);
    responder.noteAnswers(batch, {{0, 5}});
    EXPECT_TRUE(feed.seen().isEmpty());

    // A new search after clearing starts the log again with a new id.
    responder.handle({words({QStringLiteral("green")}, QStringLiteral("bob"))}, nullptr);
    ASSERT_EQ(feed.seen().size(), 1);
    EXPECT_GT(feed.seen().front().id, seen[0].id);
}

TEST(ResponderSearchFeed, OutlivesItsResponder)
{
    auto responder = std::make_unique<ShareSearchResponder>(ShareSearchResponder::Sources{}, ShareSearchResponder::Send{});
    ResponderSearchFeed feed(*responder);
    responder->handle({words({QStringLiteral("blue")}, QStringLiteral("alice"))}, nullptr);
    QSignalSpy changes(&feed, &SearchSpyFeed::changed);
    responder.reset();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(feed.seen().isEmpty());
    EXPECT_EQ(feed.counters(), SearchCounters{});
    feed.clearSeen();
}
