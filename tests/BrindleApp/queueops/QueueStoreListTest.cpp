// The queue list: pages match the engine, the selection survives a pass, a refused change set
// recovers by a full load.
#include "StoreFixtures.h"

#include <algorithm>

using namespace opsfixtures;

namespace {
QStringList names(const QList<DownloadQueueRowModel> &rows)
{
    QStringList out;
    for (const auto &r : rows)
        out << r.name;
    return out;
}
} // namespace

TEST(QueueStoreList, PagesOf256MatchTheEngineAndTheSelectionSurvives)
{
    Rig rig;
    auto store = rig.make();
    addAll(*store, DownloadQueueStore::prepare(folderJobs(rig.downloads(), 600)), std::nullopt);
    settle(*store);
    EXPECT_EQ(store->totalCount(), 600);
    ASSERT_EQ(store->rows().size(), 256);
    for (const auto &row : store->rows())
        ASSERT_TRUE(row.jobID) << row.name.toStdString();

    // The engine's own page for the same query.
    QueueQuery query;
    auto snapshot = syncwait::wait([&]() -> QCoro::Task<QuerySnapshot> {
        auto f = store->engine().prepare(query);
        co_return co_await f;
    }());
    auto page = syncwait::wait([&]() -> QCoro::Task<QList<QueueRow>> {
        auto f = store->engine().page(snapshot, 256, 256);
        co_return co_await f;
    }());
    store->setPageIndex(1);
    settle(*store);
    QStringList expected;
    for (const auto &r : page)
        expected << r.name;
    EXPECT_EQ(names(store->rows()), expected);
    store->setPageIndex(2);
    settle(*store);
    EXPECT_EQ(store->rows().size(), 600 - 512);

    const auto chosen = store->rows()[3];
    store->setSelectedRowIDs({chosen.id});
    // Another change of the queue: a new file and a pause of the selected one.
    ASSERT_TRUE(store->add(job(rig.downloads(), 5000)));
    store->pause({*chosen.jobID});
    settle(*store);
    EXPECT_EQ(store->totalCount(), 601);
    EXPECT_EQ(store->jobIDs(store->selectedRowIDs()), QSet<QUuid>{*chosen.jobID});
    stop(*store);
}

TEST(QueueStoreList, ARefusedChangeSetIsFollowedByAFullLoad)
{
    Rig rig;
    auto store = rig.make();
    addAll(*store, DownloadQueueStore::prepare(folderJobs(rig.downloads(), 50)), std::nullopt);
    settle(*store);
    ASSERT_EQ(store->totalCount(), 50);
    // Someone moves the mirror on behind the store's back: the next change set is stale.
    syncwait::wait([&]() -> QCoro::Task<int> {
        auto f = store->engine().loadCoreRecords({}, 7);
        co_await f;
        co_return 0;
    }());
    ASSERT_TRUE(store->add(job(rig.downloads(), 900)));
    settle(*store);
    EXPECT_TRUE(store->message());
    EXPECT_EQ(store->engineRevision(), 1);
    EXPECT_EQ(store->totalCount(), 51);
    // And change sets work again afterwards.
    ASSERT_TRUE(store->add(job(rig.downloads(), 901)));
    settle(*store);
    EXPECT_EQ(store->engineRevision(), 2);
    EXPECT_EQ(store->totalCount(), 52);
    stop(*store);
}

// A path gone and held again between two passes (a row moved and put back, a download removed
// and another added at its place) goes to the engine as one change: never the list's reload with
// the engine's refusal in the message line. Held again by a file of another size, the row shows
// that size.
TEST(QueueStoreList, APathGoneAndHeldAgainWithinOnePassIsOneChange)
{
    for (const qint64 size : {qint64(1000), qint64(2500)}) {
        SCOPED_TRACE(size);
        Rig rig;
        auto store = rig.make();
        addAll(*store, DownloadQueueStore::prepare(folderJobs(rig.downloads(), 3)), std::nullopt);
        settle(*store);
        const qint64 revision = store->engineRevision();
        const SingleDownloadJob first = store->queue().entry(*store->rows()[0].jobID)->job;
        store->remove({first.id});
        auto again = job(first.destination->directory, 0, size);
        ASSERT_EQ(again.destination->path(), first.destination->path());
        ASSERT_TRUE(store->add(again));
        settle(*store);
        EXPECT_FALSE(store->message()) << store->message().value_or(QString()).toStdString();
        EXPECT_GE(store->engineRevision(), revision) << "the list was loaded again";
        EXPECT_EQ(store->totalCount(), 3);
        const auto shown = std::find_if(store->rows().cbegin(), store->rows().cend(),
                                        [&](const DownloadQueueRowModel &r) { return r.jobID == again.id; });
        ASSERT_NE(shown, store->rows().cend());
        EXPECT_EQ(shown->size, size);
        stop(*store);
    }
}

TEST(QueueStoreList, RemovingAFolderKeepsTheFocusNearby)
{
    Rig rig;
    auto store = rig.make();
    addAll(*store, DownloadQueueStore::prepare(folderJobs(rig.downloads(), 1200)), std::nullopt);
    settle(*store);
    const QString folder = rig.downloads() + QStringLiteral("/d0");
    EXPECT_EQ(store->jobIDs(folder).size(), 500);
    EXPECT_TRUE(store->jobIDs(folder.chopped(1)).isEmpty());
    store->removeFolder(folder);
    settle(*store);
    EXPECT_EQ(store->totalCount(), 700);
    EXPECT_EQ(store->selectedRowIDs().size(), 1);
    stop(*store);
}

TEST(QueueStoreList, FolderOutlineFollowsTheQueueWhileWatched)
{
    Rig rig;
    auto store = rig.make();
    addAll(*store, DownloadQueueStore::prepare(folderJobs(rig.downloads(), 1200)), std::nullopt);
    settle(*store);
    EXPECT_EQ(store->folderTreeVersion(), 0); // nobody looks: nothing is built
    store->setFolderWatchers(1);
    ASSERT_TRUE(until([&] { return store->folderTreeVersion() == 1; }));
    // Find the folder that holds d0, d1, d2 by walking down from the roots.
    std::optional<QueueFolder> parent;
    QList<QueueFolder> level = store->folderRoots();
    while (!level.isEmpty() && !parent) {
        const QueueFolder first = level.first();
        const auto children = store->folderChildren(first.id);
        if (children.size() == 3)
            parent = first;
        level = children;
    }
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->count, 1200);
    // Siblings come in the order the engine first saw them, which a folder added in pieces
    // does not fix: d2 is found by its name.
    const auto siblings = store->folderChildren(parent->id);
    const auto d2at = std::find_if(siblings.begin(), siblings.end(), [](const QueueFolder &f) { return f.name == QStringLiteral("d2"); });
    ASSERT_NE(d2at, siblings.end());
    const QueueFolder d2 = *d2at;
    EXPECT_EQ(d2.count, 200);
    const auto files = syncwait::wait(store->outlineFiles(d2.id, QueueSort::name, true, 0));
    EXPECT_EQ(files.size(), 200);
    // A new folder shows in a new tree.
    ASSERT_TRUE(store->add(job(rig.downloads() + QStringLiteral("/d9"), 7000)));
    settle(*store);
    ASSERT_TRUE(until([&] { return store->folderTreeVersion() == 2; }));
    EXPECT_EQ(store->folderChildren(parent->id).size(), 4);
    stop(*store);
}
