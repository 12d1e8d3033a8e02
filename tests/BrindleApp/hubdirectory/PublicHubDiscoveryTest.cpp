// Discovery over every source: merging by address, failures per source, the stored result, and
// the 6-hour loop on a clock that only moves when the test says so.
#include "PublicHubTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using namespace publichubtest;
using namespace std::chrono_literals;

namespace {
const QString a = QStringLiteral("https://a.example/hublist.xml.bz2");
const QString b = QStringLiteral("https://b.example/hublist.xml.bz2");
const QString c = QStringLiteral("https://c.example/hublist.xml.bz2");

struct Discovery : ::testing::Test {
    // Members are destroyed in reverse order, so the store, declared last, goes before the
    // settings, fetcher and clock it was given. Moving it up would leave it running on destroyed
    // objects.
    Profile profile;
    FakeFetch fetch;
    FakeClock clock;
    std::unique_ptr<PublicHubListStore> store;

    // The sources are written before any store exists, so a test can still add stored state or
    // fetch results and then call make(). Passes go through them in this order, which decides
    // ties.
    void SetUp() override { profile.defaults->set(PublicHubListStore::sourcesKey(), QStringList{a, b, c}); }
    // On a second call the new store is built while the old one is still alive, because the
    // assignment destroys the old one last. Call store.reset() first where that overlap matters.
    void make() { store = std::make_unique<PublicHubListStore>(*profile.defaults, fetch.fetch(), &clock); }
    // One pass runs to its end (parsing happens on a worker thread).
    bool passEnds() { return waitUntil([this] { return !store->isRefreshingAll() && clock.sleepers() > 0; }); }
    std::vector<std::pair<QString, qint64>> found() const
    {
        std::vector<std::pair<QString, qint64>> out;
        for (const PublicHubEntry &e : store->discoveryEntries())
            out.emplace_back(e.name.isEmpty() ? e.address : e.name, e.users);
        return out;
    }
};
}

TEST_F(Discovery, MergesByAddressKeepingTheMostUsers)
{
    // For same.example the counts are 10, 20 and 15, so b's entry wins, and the address with :411
    // counts as the same hub as the one without. At equal counts, 20 and 20 or 0 and 0, the
    // earlier source keeps its entry.
    fetch.bodies[a] = listOf({{"dchub://same.example", 10, "from a"}, {"dchub://tie.example", 20, "tie a"},
                              {"dchub://zero.example", 0, "zero a"}, {"adc://y.example:5000", 50, "y"}});
    fetch.bodies[b] = listOf({{"dchub://same.example:411", 20, "from b"}, {"dchub://tie.example", 20, "tie b"},
                              {"dchub://zero.example", 0, "zero b"}, {"adc://x.example:5000", 50, "x"}});
    fetch.bodies[c] = listOf({{"dchub://same.example", 15, "from c"}});
    make();
    store->setDiscovery(true);
    ASSERT_TRUE(passEnds());
    EXPECT_EQ(fetch.requested, (QStringList{a, b, c}));
    // Most users first, then by address text; each entry whole from the source that won.
    const std::vector<std::pair<QString, qint64>> expected{
        {"x", 50}, {"y", 50}, {"from b", 20}, {"tie a", 20}, {"zero a", 0}};
    EXPECT_EQ(found(), expected);
    EXPECT_TRUE(store->sourceFailures().isEmpty());

    // The result is stored and is there at the next start, before any pass.
    store.reset();
    // With discovery off the new store starts no pass, so whatever found() returns must come from
    // the stored result. The request count staying at 3 confirms it.
    profile.defaults->set(PublicHubListStore::discoveryKey(), false);
    make();
    EXPECT_EQ(found(), expected);
    EXPECT_TRUE(fetch.requested.size() == 3);
}

TEST_F(Discovery, StopsAddingAddressesAtTheLimitButStillReplaces)
{
    fetch.bodies[a] = numbered(0, PublicHubListParser::maximumEntries, 5);
    // Source a has already filled the list. new.example is dropped even with 1000 users, while h7,
    // already listed with 5, is replaced by the entry with 900. Had new.example got in, it would
    // be sorted ahead of h7 at the front.
    fetch.bodies[b] = listOf({{"dchub://new.example", 1000}, {"dchub://h7.example", 900}});
    fetch.failures[c] = QStringLiteral("no route");
    make();
    store->setDiscovery(true);
    ASSERT_TRUE(passEnds());
    ASSERT_EQ(store->discoveryEntries().size(), std::size_t(PublicHubListParser::maximumEntries));
    EXPECT_EQ(store->discoveryEntries().front().address, QStringLiteral("dchub://h7.example:411/"));
    EXPECT_EQ(store->discoveryEntries().front().users, 900);
    // A failing source does not stop the others from being merged, and its error text is kept as
    // it was given.
    EXPECT_EQ(store->sourceFailures(), (QMap<QString, QString>{{c, QStringLiteral("no route")}}));
}

TEST_F(Discovery, FailuresAreNamedPerSourceAndKeepTheLastResult)
{
    fetch.bodies[a] = listOf({{"dchub://kept.example", 3}});
    make();
    store->setDiscovery(true);
    ASSERT_TRUE(passEnds());
    ASSERT_EQ(store->discoveryEntries().size(), 1u);

    // Next pass: nothing works, in three different ways.
    fetch.bodies[a] = "<not xml";
    fetch.bodies[b] = listOf({{"bad address", 3}});
    fetch.failures[c] = QStringLiteral("timed out");
    clock.advance(PublicHubListStore::discoveryInterval);
    // Source a succeeded in the first pass, so three failures can only come from the second one.
    // passEnds() then waits until the loop is asleep again.
    ASSERT_TRUE(waitUntil([this] { return store->sourceFailures().size() == 3; }));
    ASSERT_TRUE(passEnds());
    EXPECT_EQ(store->sourceFailures().value(a), PublicHubListError(PublicHubListError::Kind::malformed).errorDescription());
    EXPECT_EQ(store->sourceFailures().value(b), PublicHubListError(PublicHubListError::Kind::empty).errorDescription());
    EXPECT_EQ(store->sourceFailures().value(c), QStringLiteral("timed out"));
    // With no source giving entries, the previous list stays. The entry has no name, so found()
    // shows its address in the normalised form, with port and slash.
    EXPECT_EQ(found(), (std::vector<std::pair<QString, qint64>>{{"dchub://kept.example:411/", 3}}));

    // One source back: only the others are named.
    fetch.bodies[b] = listOf({{"dchub://back.example", 4}});
    clock.advance(PublicHubListStore::discoveryInterval);
    ASSERT_TRUE(waitUntil([this] { return store->sourceFailures().size() == 2; }));
    EXPECT_FALSE(store->sourceFailures().contains(b));
}

TEST_F(Discovery, RunsEverySixHoursAndOnlyOneLoop)
{
    for (const QString &s : {a, b, c})
        fetch.bodies[s] = listOf({{"dchub://one.example", 1}});
    make();
    store->setDiscovery(true);
    // Turning on what is already on must not start a second loop, which would show as six requests
    // or two sleepers below.
    store->setDiscovery(true);
    ASSERT_TRUE(passEnds());
    EXPECT_EQ(fetch.requested.size(), 3);
    EXPECT_EQ(clock.sleepers(), 1);
    clock.advance(PublicHubListStore::discoveryInterval - 1ms);
    // The condition never holds, so the wait uses its full limit and gives a pass started too
    // early time to show up before the count is checked.
    peers::waitUntil([] { return false; }, 50);
    EXPECT_EQ(fetch.requested.size(), 3);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([this] { return fetch.requested.size() == 6; }));
    ASSERT_TRUE(passEnds());
    EXPECT_EQ(clock.sleepers(), 1);
    // Switched off, the loop ends now rather than after its sleep.
    store->setDiscovery(false);
    // There is no wait before this check, so setDiscovery(false) has to end the sleep before it
    // returns.
    EXPECT_EQ(clock.sleepers(), 0);
    clock.advance(PublicHubListStore::discoveryInterval);
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(fetch.requested.size(), 6);
}

TEST_F(Discovery, TurningOffDuringAPassPublishesNothing)
{
    fetch.bodies[a] = listOf({{"dchub://first.example", 1}});
    make();
    store->setDiscovery(true);
    ASSERT_TRUE(passEnds());
    // These are copies, so they keep the first pass's result whatever the store does later.
    const auto before = store->discoveryEntries();
    const auto failuresBefore = store->sourceFailures();

    fetch.bodies[a] = listOf({{"dchub://second.example", 9}});
    // Holding b stops the second pass midway: a's new list has been requested, b is pending and c
    // has not been reached.
    fetch.held.insert(b);
    clock.advance(PublicHubListStore::discoveryInterval);
    ASSERT_TRUE(waitUntil([this] { return fetch.pending() == 1; }));
    store->setDiscovery(false);
    // passEnds() would not do here, since it also needs a sleeper and a loop that is switched off
    // has none.
    ASSERT_TRUE(waitUntil([this] { return !store->isRefreshingAll(); }));
    EXPECT_EQ(store->discoveryEntries(), before);
    EXPECT_EQ(store->sourceFailures(), failuresBefore);
    // The first pass asked for c once, so a second request would mean the pass went on beyond b
    // after being turned off.
    EXPECT_FALSE(fetch.requested.contains(c) && fetch.requested.count(c) > 1);
}

TEST_F(Discovery, ASourceChangeStartsAPassAtOnceOnlyWhileOn)
{
    make();
    const QString d = QStringLiteral("https://d.example/list.xml");
    ASSERT_TRUE(store->addSource(d).ok());
    peers::waitUntil([] { return false; }, 50);
    EXPECT_TRUE(fetch.requested.isEmpty());

    store->setDiscovery(true);
    ASSERT_TRUE(passEnds());
    EXPECT_EQ(fetch.requested.size(), 4);
    // A change during a pass stops it and goes over the new sources at once.
    fetch.held.insert(a);
    // The clock is not moved, so the request for a that follows can only come from the source
    // change waking the loop.
    store->removeSources({d});
    ASSERT_TRUE(waitUntil([this] { return fetch.pending() == 1; }));
    EXPECT_EQ(fetch.requested.size(), 5);
    // The hold is lifted before the next change because the restarted pass asks for a again and
    // would otherwise stop there.
    fetch.held.clear();
    const QString e = QStringLiteral("https://e.example/list.xml");
    ASSERT_TRUE(store->addSource(e).ok());
    ASSERT_TRUE(waitUntil([this, &e] { return fetch.requested.contains(e) && !store->isRefreshingAll(); }));
    // The first five requests are the full pass over four sources plus the held a. The restarted
    // pass begins again at a instead of carrying on with b.
    EXPECT_EQ(fetch.requested.mid(5), (QStringList{a, b, c, e}));
    // Index 3 is d's place in the first pass, so a later index would mean it was fetched after its
    // removal.
    EXPECT_FALSE(fetch.requested.contains(d) && fetch.requested.lastIndexOf(d) > 3);
}

TEST_F(Discovery, StoredEntriesAreReadWithinTheirLimits)
{
    QJsonArray many;
    for (int i = 0; i < PublicHubListParser::maximumEntries + 5; ++i)
        many.append(PublicHubEntry{QStringLiteral("dchub://h%1.example:411/").arg(i), {}, {}, {}, 1, 0, {}}.toJson());
    // Too many entries are cut to the limit, while data of the wrong shape gives an empty list.
    const struct {
        const char *what;
        QByteArray stored;
        std::size_t expected;
    } cases[] = {
        {"over 20,000", QJsonDocument(many).toJson(QJsonDocument::Compact), std::size_t(PublicHubListParser::maximumEntries)},
        {"not an array", "{}", 0},
        {"one bad entry", "[{\"address\":\"x\"}]", 0},
        {"over 64 MiB", "[" + QByteArray(PublicHubListStore::maximumStoredDiscoveryBytes, ' ') + "]", 0},
    };
    for (const auto &k : cases) {
        // The stored bytes must be in place before make(), and discovery stays off so that no pass
        // replaces them.
        profile.defaults->set(PublicHubListStore::discoveryCacheKey(), k.stored);
        make();
        EXPECT_EQ(store->discoveryEntries().size(), k.expected) << k.what;
        // Loading leaves the stored bytes as they were, even when they are cut short or give no
        // entries.
        EXPECT_EQ(profile.defaults->data(PublicHubListStore::discoveryCacheKey()), k.stored) << k.what;
    }
}
