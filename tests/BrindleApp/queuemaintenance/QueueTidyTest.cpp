// Tidying: which entries count as hopeless, duplicate or misordered, the removal lists written
// before anything goes, and the people summary.
#include "BrindleApp/queueops/StoreFixtures.h"
#include "support/FullDisk.h"


#include <gtest/gtest.h>

using namespace opsfixtures;

namespace {

// A Rig with its store already made and restored. The store is a member here, so it is destroyed
// before the Rig it was made from.
struct TidyRig : Rig {
    std::unique_ptr<DownloadQueueStore> store;
    TidyRig()
    {
        // The default hub gets an entry with nobody in it. lostHub gets none, which is what the
        // hopeless cases tell apart.
        hubs->users[storefixtures::hub] = {};
        store = make();
        // Entries are added only once restoring has ended, so each test counts just its own.
        until([&] { return !store->restoring(); });
    }
    ~TidyRig() { stop(*store); }
    // Calls with the same n and another nick queue the same file again under a different folder,
    // which is how the tests make duplicates.
    SingleDownloadJob add(qint64 n, const QString &hub = storefixtures::hub, qint64 size = 1000,
                          const QString &nick = QStringLiteral("alice"))
    {
        // Copies of one file go to folders of their own.
        SingleDownloadJob j = job(dir.filePath(QStringLiteral("dl/") + nick), n, size, nick);
        j.selection.source.address = hub;
        EXPECT_TRUE(store->add(j).ok());
        return j;
    }
    QStringList lists() const
    {
        return QDir(queueFolder()).entryList({QStringLiteral("removed-*.tsv")}, QDir::Files, QDir::Name);
    }
};

// In neither hubs->users nor favorites, so an entry whose only source is here counts as hopeless.
const QString lostHub = QStringLiteral("adc://127.0.0.9:4111");

} // namespace

TEST(QueueTidy, HopelessWeighsBadMarksFavouriteHubsAndOpenHubs)
{
    const QString favourite = QStringLiteral("adc://127.0.0.8:4111");
    struct Case {
        const char *what;
        QString hub;
        bool bad;
        bool hopeless;
    };
    // A favourite or open hub keeps an entry, but a bad mark on its only source outweighs both.
    const Case cases[] = {
        {"a favourite hub that is not connected", favourite, false, false},
        {"an open hub", storefixtures::hub, false, false},
        {"a hub neither open nor a favourite", lostHub, false, true},
        {"a bad source on an open hub", storefixtures::hub, true, true},
        {"a bad source on a favourite hub", favourite, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each case keeps the expected count at 0 or 1.
        TidyRig rig;
        rig.hubs->favorites.insert(favourite);
        const SingleDownloadJob j = rig.add(1, c.hub);
        if (c.bad) {
            DownloadQueueStore::SourceHealth health;
            health.bad = true;
            rig.store->setSourceHealth(j.id, rig.store->queue().entry(j.id)->sources.front(), health);
        }
        rig.store->measureTidy();
        ASSERT_TRUE(rig.store->tidy());
        EXPECT_EQ(rig.store->tidy()->hopeless, c.hopeless ? 1 : 0);
        // Succeeds with nothing to remove as well, so the cases that keep their entry pass through
        // here too.
        ASSERT_TRUE(rig.store->removeHopeless().ok());
        EXPECT_EQ(bool(rig.store->queue().entry(j.id)), !c.hopeless);
    }
}

TEST(QueueTidy, ListsWrittenWithinOneSecondKeepEachOther)
{
    TidyRig rig;
    rig.add(1, lostHub);
    const auto first = rig.store->removeHopeless();
    ASSERT_TRUE(first.ok());
    rig.add(2, lostHub);
    // Runs straight after the first removal, so a list name made from the time in seconds alone
    // would be the same and the first list would be lost.
    const auto second = rig.store->removeHopeless();
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(first.value() && second.value());
    EXPECT_NE(*first.value(), *second.value());
    EXPECT_EQ(rig.lists().size(), 2);
    QFile list(*second.value());
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = list.readAll().split('\n');
    ASSERT_GE(lines.size(), 3);
    // Two lines come before the first row. A row starts with size and root, separated by tabs; the
    // entry added with n = 2 has root(3).
    EXPECT_TRUE(lines[2].startsWith("1000\t" + queuefixtures::root(3).toUtf8() + "\t"));
    EXPECT_EQ(rig.store->queue().count(), 0);

    const auto none = rig.store->removeHopeless();
    ASSERT_TRUE(none.ok());
    // With the queue empty the call still succeeds, but it returns no path and writes no list.
    EXPECT_FALSE(none.value());
    EXPECT_EQ(rig.lists().size(), 2);
}

TEST(QueueTidy, NothingIsRemovedWhenTheListCannotBeWritten)
{
    TidyRig rig;
    const SingleDownloadJob lost = rig.add(1, lostHub);
    // Without this the store could turn away the second copy, and removeDuplicates would have
    // nothing to do.
    rig.store->setSkipsDuplicates(false);
    rig.add(1, storefixtures::hub, 1000, QStringLiteral("bob"));
    rig.add(1, storefixtures::hub, 1000, QStringLiteral("carol"));
    {
        // Lasts only for this block, so the checks after it run with the disk usable again.
        kxtest::FullDisk full;
        EXPECT_FALSE(rig.store->removeHopeless().ok());
        EXPECT_FALSE(rig.store->removeDuplicates().ok());
    }
    EXPECT_EQ(rig.store->queue().count(), 3);
    EXPECT_TRUE(rig.store->queue().entry(lost.id));
    // A failed write must not leave a partial list behind either.
    EXPECT_TRUE(rig.lists().isEmpty());
}

TEST(QueueTidy, TheKeeperOfDuplicatesTakesTheOthersSources)
{
    TidyRig rig;
    rig.store->setSkipsDuplicates(false);
    const SingleDownloadJob first = rig.add(1, storefixtures::hub, 1000, QStringLiteral("alice"));
    const SingleDownloadJob second = rig.add(1, storefixtures::hub, 1000, QStringLiteral("bob"));
    // Gives the second copy two sources against one each for the others, so it is the one kept
    // although it was not added first.
    rig.store->addSources({DownloadSource{storefixtures::hub, QStringLiteral("carol"), {}}}, second.id);
    const SingleDownloadJob third = rig.add(1, storefixtures::hub, 1000, QStringLiteral("dave"));
    rig.store->measureTidy();
    ASSERT_TRUE(rig.store->tidy());
    // Three copies with one kept leave 2 duplicates, and 2 x 1000 bytes.
    EXPECT_EQ(rig.store->tidy()->duplicates, 2);
    EXPECT_EQ(rig.store->tidy()->duplicateBytes, 2000);

    const auto written = rig.store->removeDuplicates();
    ASSERT_TRUE(written.ok() && written.value());
    ASSERT_EQ(rig.store->queue().count(), 1);
    const auto kept = rig.store->queue().entry(second.id); // more sources
    ASSERT_TRUE(kept);
    // Its own bob and carol, plus alice and dave taken over from the removed copies.
    EXPECT_EQ(kept->sources.size(), 4u);
    EXPECT_FALSE(rig.store->queue().entry(first.id));
    EXPECT_FALSE(rig.store->queue().entry(third.id));
    // No new measureTidy call comes before this: the removal itself must bring the counts up to
    // date.
    EXPECT_EQ(rig.store->tidy()->duplicates, 0);
}

TEST(QueueTidy, PriorityBySizeAndItsBoundaries)
{
    // The limits are 10 x 1024 x 1024 and 256 x 1024 x 1024 bytes, and a size exactly on a limit
    // takes the higher priority.
    EXPECT_EQ(DownloadQueueStore::sizePriority(10'485'759), QueuePriority::low);
    EXPECT_EQ(DownloadQueueStore::sizePriority(10'485'760), QueuePriority::high);
    EXPECT_EQ(DownloadQueueStore::sizePriority(268'435'455), QueuePriority::high);
    EXPECT_EQ(DownloadQueueStore::sizePriority(268'435'456), QueuePriority::highest);

    TidyRig rig;
    const SingleDownloadJob a = rig.add(1, storefixtures::hub, 5);
    const SingleDownloadJob b = rig.add(2, storefixtures::hub, 20'000'000);
    const SingleDownloadJob held = rig.add(3, storefixtures::hub, 5);
    // All start at normal, so by size a (5 bytes) should be low and b (20,000,000) high. The
    // paused entry would be low too, but is neither counted nor changed.
    rig.store->setPriority(QueuePriority::normal, {a.id, b.id, held.id});
    rig.store->pause({held.id});
    // The coroutine uses the lambda's captures, so the lambda must outlive it. It does, as wait
    // returns before this full expression ends.
    syncwait::wait([&]() -> QCoro::Task<int> {
        co_await rig.store->measureTidyForSettings();
        co_return 0;
    }());
    ASSERT_TRUE(rig.store->tidy());
    EXPECT_EQ(rig.store->tidy()->misordered, 2);
    EXPECT_EQ(rig.store->orderBySize(), 2);
    EXPECT_EQ(rig.store->queue().entry(b.id)->priority, QueuePriority::high);
    EXPECT_EQ(rig.store->queue().entry(held.id)->priority, QueuePriority::normal);
    const int requests = rig.store->scheduleRequests();
    EXPECT_EQ(rig.store->orderBySize(), 0);
    // A second pass that changes nothing must not ask for scheduling again.
    EXPECT_EQ(rig.store->scheduleRequests(), requests);
}

TEST(QueuePeople, OneSummaryOfEverySourcePerson)
{
    TidyRig rig;
    // Entries as the queue holds them after file lists and searches named more people.
    auto &queue = const_cast<DownloadQueue &>(rig.store->queue());
    // Inserts straight into the queue, past store->add, so an entry can have any sources, or none.
    // A failed ASSERT here leaves only the lambda, not the test.
    const auto put = [&](qint64 n, qint64 size, std::vector<DownloadSource> sources, bool held = false) {
        SingleDownloadJob j = job(rig.dir.filePath(QStringLiteral("dl")), n, size);
        DownloadQueueEntry e = DownloadQueueEntry::make(j, QueuePriority::normal, n, std::move(sources));
        e.held = held;
        ASSERT_TRUE(queue.insert(e).ok());
    };
    put(1, 100, {DownloadSource{storefixtures::hub, QStringLiteral("zed"), {}}, DownloadSource{lostHub, QStringLiteral("zed"), {}},
                 DownloadSource{storefixtures::hub, QStringLiteral("amy"), {}}});
    put(2, 50, {DownloadSource{storefixtures::hub, QStringLiteral("bob"), {}}}, true);
    put(3, 10, {DownloadSource{{}, QStringLiteral("amy"), {}}});
    put(4, 10, {});

    int published = 0;
    // Destroyed before the counter and the store, which disconnects the lambda while the counter
    // it writes to still exists.
    QObject counting;
    QObject::connect(rig.store.get(), &DownloadQueueStore::peopleChanged, &counting, [&] { ++published; });
    rig.store->measurePeople();
    // Two requests in a row must end in a single peopleChanged.
    rig.store->measurePeople();
    ASSERT_TRUE(until([&] { return published > 0; }));
    // The condition never holds, so this waits out its limit and gives a second signal time to
    // show up.
    until([] { return false; }, 100);
    EXPECT_EQ(published, 1);
    const auto &summary = rig.store->peopleSummary();
    EXPECT_EQ(summary.walked, 4);
    EXPECT_EQ(summary.awaiting, 1);
    EXPECT_TRUE(summary.measured);
    ASSERT_EQ(summary.people.size(), 3);
    // amy and zed both have 2 files, and amy comes first although her 100 + 10 bytes are fewer
    // than zed's 200.
    EXPECT_EQ(summary.people[0].nickname, QStringLiteral("amy"));
    EXPECT_EQ(summary.people[0].files, 2);
    EXPECT_EQ(summary.people[1].nickname, QStringLiteral("zed"));
    EXPECT_EQ(summary.people[1].files, 2);
    // Both of zed's sources are on the one 100-byte entry, and each hub counts separately: 2
    // files, 200 bytes.
    EXPECT_EQ(summary.people[1].bytes, 200);
    EXPECT_EQ(summary.people[1].hubs, (QSet<QString>{storefixtures::hub, lostHub}));
    EXPECT_EQ(summary.people[2], (DownloadQueueStore::QueuePerson{QStringLiteral("bob"), {storefixtures::hub}, 1, 50, 1, 1}));
}
