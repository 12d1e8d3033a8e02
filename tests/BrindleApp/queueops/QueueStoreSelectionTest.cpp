// The continuous list: selections held as jobs across new snapshots, reveals, stale pages and
// the folder rows shown above the files.
#include "StoreFixtures.h"

using namespace opsfixtures;

namespace {

QList<qint64> positions(std::initializer_list<qint64> list) { return QList<qint64>(list); }

// A continuous list over a search that matches every file, so the files are rows of the
// snapshot itself (without a search the top folder shows only folders). The list is projected
// while it is watched.
std::unique_ptr<DownloadQueueStore> listed(Rig &rig, qint64 files)
{
    auto store = rig.make(rig.options(false));
    store->useContinuousList();
    store->setListWatchers(1);
    addAll(*store, DownloadQueueStore::prepare(folderJobs(rig.downloads(), files)), std::nullopt);
    store->setSearch(QStringLiteral("file"));
    settle(*store);
    return store;
}

} // namespace

TEST(QueueStoreSelection, TableSelectionsBecomeJobsAndFollowNewSnapshots)
{
    Rig rig;
    auto store = listed(rig, 40);
    ASSERT_TRUE(store->listSnapshot());
    ASSERT_EQ(store->listSnapshot()->count, 40);

    ASSERT_FALSE(store->listUpdating());
    store->selectListRows(positions({3, 1}));
    ASSERT_TRUE(until([&] { return !store->resolvingSelection(); }));
    const QSet<QUuid> chosen = store->continuousJobs();
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(store->listSelection(), positions({1, 3}));

    // A new file sorts in front of them: the selection keeps its jobs at their new positions.
    auto first = job(rig.downloads(), 700000);
    first.destination->fileName = QStringLiteral("a-file.bin");
    ASSERT_TRUE(store->add(first));
    settle(*store);
    EXPECT_EQ(store->continuousJobs(), chosen);
    EXPECT_EQ(store->listSelection(), positions({2, 4}));

    // Loaded rows: a job removed meanwhile keeps its position but not its place in the selection.
    auto rows = syncwait::wait(store->listRows(0, *store->listSnapshot()));
    ASSERT_GE(rows.size(), 2);
    store->remove({*rows[0].jobID});
    store->selectLoadedListRows(positions({0, 1}), {rows[0], rows[1]});
    EXPECT_EQ(store->listSelection(), positions({0, 1}));
    EXPECT_EQ(store->continuousJobs(), QSet<QUuid>{*rows[1].jobID});
    settle(*store);

    // A job no longer listed leaves the selection.
    store->selectLoadedListRows(positions({0, 1}), {rows[1], rows[2]});
    const QString kept = store->queue().entry(*rows[1].jobID)->job.selection.remoteName;
    store->setSearch(kept);
    settle(*store);
    EXPECT_EQ(store->continuousJobs(), QSet<QUuid>{*rows[1].jobID});
    EXPECT_EQ(store->listSelection(), positions({0}));
    stop(*store);
}

TEST(QueueStoreSelection, StalePagesAndBusyListsAnswerNothing)
{
    Rig rig;
    auto store = listed(rig, 10);
    const QuerySnapshot shown = *store->listSnapshot();
    EXPECT_EQ(syncwait::wait(store->listRows(0, shown)).size(), 10);
    QuerySnapshot other = shown;
    other.id = QUuid::createUuid();
    EXPECT_TRUE(syncwait::wait(store->listRows(0, other)).isEmpty());
    // A queue change whose projection has not run yet (nobody watches the list meanwhile).
    store->setListWatchers(0);
    store->pause({store->queue().ordered().front().id()});
    EXPECT_TRUE(syncwait::wait(store->listRows(0, shown)).isEmpty());
    stop(*store);

    // No snapshot yet: selecting does nothing.
    Rig fresh;
    auto empty = fresh.make(fresh.options(false));
    empty->selectListRows(positions({0}));
    EXPECT_FALSE(empty->resolvingSelection());
    EXPECT_TRUE(empty->listSelection().isEmpty());
    stop(*empty);
}

TEST(QueueStoreSelection, OutlineChoicesRevealOneFileAndKeepFilesOutsideTheList)
{
    Rig rig;
    auto store = listed(rig, 30);
    const auto ordered = store->queue().ordered();
    const QUuid one = ordered[7].id();
    const auto before = store->listRevealVersion();
    store->selectOutlineFiles({one});
    settle(*store);
    EXPECT_EQ(store->listRevealVersion(), before + 1);
    ASSERT_TRUE(store->listRevealIndex());
    EXPECT_EQ(store->listSelection(), positions({*store->listRevealIndex()}));

    // Two files: both selected, no reveal; one outside the shown list stays selected.
    store->setSearch(QStringLiteral("file-1"));
    settle(*store);
    const QUuid outside = std::find_if(ordered.begin(), ordered.end(), [](const DownloadQueueEntry &e) {
                              return !e.job.selection.remoteName.startsWith(QStringLiteral("file-1"));
                          })->id();
    store->selectOutlineFiles({one, outside});
    settle(*store);
    EXPECT_EQ(store->listRevealVersion(), before + 1);
    EXPECT_EQ(store->continuousJobs(), (QSet<QUuid>{one, outside}));
    stop(*store);
}

TEST(QueueStoreSelection, RevealInThePagedListOnlySelectsWhatIsShown)
{
    Rig rig;
    auto store = rig.make();
    addAll(*store, DownloadQueueStore::prepare(folderJobs(rig.downloads(), 300)), std::nullopt);
    settle(*store);
    const auto shown = *store->rows()[5].jobID;
    store->reveal(shown);
    EXPECT_EQ(store->jobIDs(store->selectedRowIDs()), QSet<QUuid>{shown});
    // A job on the second page: nothing changes.
    QSet<QUuid> onPage;
    for (const auto &row : store->rows())
        onPage.insert(*row.jobID);
    const auto all = store->queue().ordered();
    const auto offPage =
        std::find_if(all.begin(), all.end(), [&](const DownloadQueueEntry &e) { return !onPage.contains(e.id()); });
    ASSERT_NE(offPage, all.end());
    store->reveal(offPage->id());
    EXPECT_EQ(store->jobIDs(store->selectedRowIDs()), QSet<QUuid>{shown});
    stop(*store);
}

TEST(QueueStoreSelection, FolderRowsFilterIgnoringCaseAndAccents)
{
    Rig rig;
    auto store = rig.make();
    qint64 n = 0;
    for (const QString &name : {QStringLiteral("Émile"), QStringLiteral("emile 2"), QStringLiteral("Other"),
                                QStringLiteral("emile 10")})
        ASSERT_TRUE(store->add(job(rig.downloads() + QLatin1Char('/') + name, ++n)));
    store->setFolderWatchers(1);
    settle(*store);
    ASSERT_TRUE(until([&] { return store->folderTreeVersion() >= 1; }));
    // Walk down to the downloads folder, whose children are the four.
    std::optional<QString> parent;
    QList<QueueFolder> level = store->folderRoots();
    while (!level.isEmpty() && !parent) {
        const auto children = store->folderChildren(level.first().id);
        if (children.size() == 4)
            parent = level.first().id;
        level = children;
    }
    ASSERT_TRUE(parent);
    store->showFolder(parent);
    store->setSearch(QStringLiteral("EMILE"));
    settle(*store);
    QStringList names;
    for (const auto &f : store->childFolders())
        names << f.name;
    // Every spelling of the name matched; numbers ordered by value.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Émile"), QStringLiteral("emile 2"), QStringLiteral("emile 10")}));
    store->showFolder(std::nullopt);
    EXPECT_TRUE(store->childFolders().isEmpty()); // a search without a folder shows no folder rows
    stop(*store);
}
