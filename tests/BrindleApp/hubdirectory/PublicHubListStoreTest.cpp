// The list sources, the selected list's refresh with its request token, and the memory cache.
#include "PublicHubTestSupport.h"

#include <gtest/gtest.h>

#include <bzlib.h>

using namespace publichubtest;

namespace {
QString src(int i) { return QStringLiteral("https://s%1.example/hublist.xml.bz2").arg(i); }

// The loader keeps a pointer to fetch and the store is given the clock's address. Both are
// declared before the store, so they are destroyed after it.
struct Store : ::testing::Test {
    Profile profile;
    FakeFetch fetch;
    FakeClock clock;
    std::unique_ptr<PublicHubListStore> store;
    // Builds a store from whatever the defaults hold at that moment. Calling it again acts like a
    // restart, so stored values must be set first.
    void make() { store = std::make_unique<PublicHubListStore>(*profile.defaults, fetch.fetch(), &clock); }
    // Waits for the refresh to end however long a busy machine makes it: a list that unpacks
    // beyond the bound is unpacked up to the bound (64 MiB) on a worker thread first. The bound
    // only stops a refresh that never ends.
    bool loaded() { return waitUntil([this] { return !store->isLoading(); }, 120000); }
};
}

TEST_F(Store, StoredSourcesAreRepairedAtStart)
{
    make();
    EXPECT_EQ(store->sources(), PublicHubListStore::builtInSources());
    EXPECT_EQ(store->source(), PublicHubListStore::builtInSources().front());
    // Falling back to the built-in sources writes nothing; the key appears only once the list is
    // changed.
    EXPECT_FALSE(profile.defaults->contains(PublicHubListStore::sourcesKey()));

    QStringList forty;
    for (int i = 0; i < 40; ++i)
        forty.append(src(i));
    // A stored entry with a blank at its end is dropped, not trimmed, unlike the same text given
    // to addSource(). When no entry survives, the built-in list comes back. Of 40 stored entries
    // the first 32 are kept, in order.
    const struct {
        const char *what;
        QStringList stored;
        QStringList expected;
    } cases[] = {
        {"first 32", forty, forty.mid(0, 32)},
        {"plain HTTP only", {QStringLiteral("http://a.example/x")}, PublicHubListStore::builtInSources()},
        {"trailing blank dropped", {src(1) + QStringLiteral(" "), src(2)}, {src(2)}},
        {"duplicates stay", {src(1), src(1)}, {src(1), src(1)}},
    };
    for (const auto &c : cases) {
        profile.defaults->set(PublicHubListStore::sourcesKey(), c.stored);
        make();
        EXPECT_EQ(store->sources(), c.expected) << c.what;
    }
}

TEST_F(Store, AddingSources)
{
    make();
    // Blanks and line ends around the input are removed, and the result holds the text that was
    // really stored.
    const auto added = store->addSource(QStringLiteral("  https://new.example/list.xml\n"));
    ASSERT_TRUE(added.ok());
    EXPECT_EQ(*added, QStringLiteral("https://new.example/list.xml"));
    EXPECT_EQ(profile.defaults->stringList(PublicHubListStore::sourcesKey())->back(), *added);
    // Sources are compared as text. The same one again is a duplicate, while the next line's
    // upper-case host counts as a new source.
    EXPECT_EQ(store->addSource(*added).error(), PublicHubListError::Kind::duplicateSource);
    EXPECT_TRUE(store->addSource(QStringLiteral("https://NEW.example/list.xml")).ok());
    // Blanks inside the text are not removed as those at the ends are, so they make the source
    // invalid, as do plain HTTP and empty input.
    for (const char *bad : {"https://a.example/with blank", "https://a.example/\ttab", "http://a.example/x", "", "nothing"})
        EXPECT_EQ(store->addSource(QString::fromUtf8(bad)).error(), PublicHubListError::Kind::unsupportedSource) << bad;
    // Starts at the present count, which includes the two sources added above, and fills the list
    // to its maximum.
    for (int i = int(store->sources().size()); i < PublicHubListStore::maximumSources; ++i)
        ASSERT_TRUE(store->addSource(src(i)).ok());
    // A new and valid source, so only the full list can be the reason for refusing it.
    EXPECT_EQ(store->addSource(src(99)).error(), PublicHubListError::Kind::tooManySources);
}

TEST_F(Store, RemovingAndRestoringSources)
{
    profile.defaults->set(PublicHubListStore::sourcesKey(), QStringList{src(1), src(2), src(3)});
    // Only the second source has an answer, so it is the one whose list can be found in the cache
    // later.
    fetch.bodies[src(2)] = listOf({{"dchub://two.example", 2}});
    make();
    store->setSource(src(2));
    store->refresh();
    ASSERT_TRUE(loaded());
    store->setSource(src(1));
    // Removing every source is refused as a whole: all three stay, rather than one being spared.
    store->removeSources({src(1), src(2), src(3)});
    EXPECT_EQ(store->sources().size(), 3);
    // The selected source goes: the first remaining one is shown, from the cache when it has one.
    store->removeSources({src(1)});
    EXPECT_EQ(store->source(), src(2));
    EXPECT_EQ(store->entries().size(), 1u);
    EXPECT_TRUE(store->hasAttemptedLoad());
    store->removeSources({src(2)});
    EXPECT_EQ(store->source(), src(3));
    EXPECT_TRUE(store->entries().empty());
    // The third source was never loaded, so there is nothing cached to show and no attempt to
    // report.
    EXPECT_FALSE(store->hasAttemptedLoad());

    store->restoreDefaultSources();
    EXPECT_EQ(store->source(), PublicHubListStore::builtInSources().front());
    // Restoring removes the stored key instead of storing a copy of the built-in list.
    EXPECT_FALSE(profile.defaults->contains(PublicHubListStore::sourcesKey()));
    // The target position is counted before the move. Taking item 0 to position 3 turns 0, 1, 2, 3
    // into 1, 2, 0, 3, so it ends at index 2. After a move the list is the user's own and is
    // stored.
    store->moveSources({0}, 3);
    EXPECT_EQ(store->sources()[2], PublicHubListStore::builtInSources()[0]);
    EXPECT_TRUE(profile.defaults->contains(PublicHubListStore::sourcesKey()));
}

TEST_F(Store, OnlyTheCurrentRequestIsApplied)
{
    profile.defaults->set(PublicHubListStore::sourcesKey(), QStringList{src(1), src(2)});
    fetch.bodies[src(1)] = listOf({{"dchub://one.example", 1}});
    // Holds the answer back so that the load is still running when the source changes.
    fetch.held.insert(src(1));
    make();
    store->refresh();
    store->refresh();
    ASSERT_TRUE(waitUntil([this] { return fetch.pending() == 1; }));
    // The second refresh() joined the load already running; it asked for nothing new.
    EXPECT_EQ(fetch.requested.size(), 1);
    // Switching away stops showing the load at once; the late answer changes nothing.
    store->setSource(src(2));
    EXPECT_FALSE(store->isLoading());
    // held is read only when a fetch starts, so clearing it doesn't free the parked one. release()
    // does that.
    fetch.held.clear();
    fetch.release();
    // The condition never holds, so this just runs the event loop for 100 ms and gives a late
    // answer the chance to do harm.
    waitUntil([] { return false; }, 100);
    EXPECT_TRUE(store->entries().empty());
    EXPECT_FALSE(store->error());
    store->setSource(src(1));
    // The dropped answer didn't reach the cache either: coming back to its source shows no
    // attempt.
    EXPECT_FALSE(store->hasAttemptedLoad());
}

QByteArray bzip2(const QByteArray &data)
{
    // Far less room than the worst case: 100 bytes of input get 1026. That is enough for short
    // lists and for long runs of one character, which is what this file packs. Other data may not
    // fit, and then the check below fails.
    QByteArray out(data.size() / 50 + 1024, Qt::Uninitialized);
    unsigned length = unsigned(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char *>(data.constData()), unsigned(data.size()), 9, 0, 0),
              BZ_OK);
    out.resize(qsizetype(length));
    return out;
}

TEST_F(Store, FailuresKeepWhatWasShown)
{
    profile.defaults->set(PublicHubListStore::sourcesKey(), QStringList{src(1)});
    fetch.bodies[src(1)] = listOf({{"dchub://one.example", 1}});
    make();
    store->refresh();
    ASSERT_TRUE(loaded());
    const auto when = store->updatedAt();
    // What went wrong is named: broken or trailing bytes are no list, only one that unpacks
    // beyond the bound is too large.
    const QByteArray packed = bzip2(listOf({{"dchub://two.example", 2}}));
    // The first body starts with the bzip2 signature, so it is unpacked and fails there. The last
    // one is a run of blanks that packs into a small body, so it is the unpacked size that breaks
    // the bound.
    const struct {
        const char *name;
        QByteArray body;
        PublicHubListError::Kind kind;
    } cases[] = {
        {"not bzip2 after its mark", "BZh-not-really", PublicHubListError::Kind::malformed},
        {"trailing garbage", packed + "garbage after the stream", PublicHubListError::Kind::malformed},
        {"cut short", packed.first(packed.size() / 2), PublicHubListError::Kind::malformed},
        {"unpacks too large", bzip2(QByteArray(PublicHubListParser::maximumXmlBytes + 1, ' ')), PublicHubListError::Kind::tooLarge},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fetch.bodies[src(1)] = c.body;
        store->refresh();
        ASSERT_TRUE(loaded());
        EXPECT_EQ(store->error(), PublicHubListError(c.kind).errorDescription());
        // One entry and the old time: the error is set beside the first load's result and doesn't
        // replace it.
        EXPECT_EQ(store->entries().size(), 1u);
        EXPECT_EQ(store->updatedAt(), when);
    }

    // A source can be selected without being in the list. Since it isn't HTTPS, refresh() ends at
    // once with an error, and that still counts as an attempt.
    store->setSource(QStringLiteral("http://plain.example/list"));
    store->refresh();
    EXPECT_FALSE(store->isLoading());
    EXPECT_TRUE(store->hasAttemptedLoad());
    EXPECT_EQ(store->error(), PublicHubListError(PublicHubListError::Kind::unsupportedSource).errorDescription());
}

TEST_F(Store, KeepsTheFourLatestLists)
{
    QStringList five;
    for (int i = 1; i <= 5; ++i) {
        five.append(src(i));
        // The user count equals the source's number, so the checks below can tell whose list is
        // shown.
        fetch.bodies[src(i)] = listOf({{"dchub://h" + QByteArray::number(i) + ".example", i}});
    }
    profile.defaults->set(PublicHubListStore::sourcesKey(), five);
    make();
    for (const QString &s : five) {
        store->setSource(s);
        store->refresh();
        ASSERT_TRUE(loaded());
        waitUntil([] { return false; }, 5); // distinct fetch times
    }
    // The fifth load pushed out the list fetched first. Selecting a source doesn't load it, so
    // nothing is shown.
    store->setSource(src(1));
    EXPECT_FALSE(store->hasAttemptedLoad());
    EXPECT_TRUE(store->entries().empty());
    for (int i = 2; i <= 5; ++i) {
        store->setSource(src(i));
        EXPECT_TRUE(store->hasAttemptedLoad()) << i;
        ASSERT_EQ(store->entries().size(), 1u);
        EXPECT_EQ(store->entries()[0].users, i);
        EXPECT_TRUE(store->updatedAt());
    }
}

TEST_F(Store, Filter)
{
    profile.defaults->set(PublicHubListStore::sourcesKey(), QStringList{src(1)});
    // One hub matches "xy" by name, one by address and one by country, which gives the three hits
    // below. The last two match only the blank filter, which lets all five through.
    fetch.bodies[src(1)] = "<x><Hub Address=\"dchub://a.example\" Name=\"my Xy hub\"/><Hub Address=\"dchub://xy.example\"/>"
                           "<Hub Address=\"dchub://c.example\" Country=\"XYland\"/><Hub Address=\"dchub://e.example\" "
                           "Name=\"Caf\xc3\xa9\"/><Hub Address=\"dchub://z.example\"/></x>";
    make();
    store->refresh();
    ASSERT_TRUE(loaded());
    store->setFilter(QStringLiteral(" XY "));
    EXPECT_EQ(store->filtered().size(), 3u);
    store->setFilter(QStringLiteral("   "));
    EXPECT_EQ(store->filtered().size(), 5u);
    // Accents count, so a plain "e" doesn't find "é". Case doesn't, even outside ASCII, as the
    // next filter shows.
    store->setFilter(QStringLiteral("cafe"));
    EXPECT_TRUE(store->filtered().empty());
    store->setFilter(QStringLiteral("CAFÉ"));
    EXPECT_EQ(store->filtered().size(), 1u);
}

TEST_F(Store, Titles)
{
    // The checks below use fixed positions, so reordering the built-in sources means changing them
    // too.
    const auto &b = PublicHubListStore::builtInSources();
    EXPECT_EQ(PublicHubListStore::sourceTitle(QStringLiteral("https://www.lists.example/lists/hublist.xml")),
              QStringLiteral("lists.example / hublist.xml"));
    EXPECT_EQ(PublicHubListStore::sourceTitle(QStringLiteral("https://x.example/a/adchublist.xml.bz2")),
              QStringLiteral("x.example (ADC)"));
    EXPECT_EQ(PublicHubListStore::sourceTitle(QStringLiteral("not a url at all")), QStringLiteral("not a url at all"));
    EXPECT_EQ(PublicHubListStore::sourceTitle(b[4]), QStringLiteral("DCNF"));
    EXPECT_EQ(PublicHubListStore::sourceTitle(b[5]), QUrl(b[5]).host() + QStringLiteral(" (ADC)"));
    EXPECT_EQ(PublicHubListStore::sourceTitle(b[0]), QUrl(b[0]).host().mid(4));
    EXPECT_EQ(PublicHubListStore::sourceTitle(b[1]), QUrl(b[1]).host());
    // Each built-in source passes the same check as typed ones and comes back unchanged.
    for (const QString &s : b)
        EXPECT_EQ(PublicHubListStore::checked(s).value(), s);
}
