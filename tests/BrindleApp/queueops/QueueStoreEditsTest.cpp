// Adding files and folder batches, pausing, resuming, priorities and removal.
#include "StoreFixtures.h"

#include <sys/stat.h>

#include <algorithm>

using namespace opsfixtures;

namespace {
constexpr qint64 MiB = 1'048'576;

// Blocks until the store's coroutine has finished and gathers its progress reports in the order
// they come. The callback keeps the raw progress pointer, so the vector must outlive the call; the
// wait guarantees that for a caller's local.
DownloadQueueStore::FolderAddResult addInBackground(DownloadQueueStore &store, DownloadQueueStore::PreparedBatch batch,
                                                    std::vector<std::pair<qsizetype, qsizetype>> *progress)
{
    return syncwait::wait(store.addInBackground(std::move(batch), std::nullopt, false, DownloadQueueStore::sliceSize,
                                                [progress](qsizetype done, qsizetype total) {
                                                    progress->emplace_back(done, total);
                                                }));
}
// A paused record with a partial file of its own at its place, holding "partial bytes".
DownloadQueueJournal::Entry withPartial(int n, const QString &dir)
{
    // The file has to exist before it is measured: the entry remembers its partial by device and
    // inode number, not only by path. Renaming the file keeps that identity, while another file
    // put at the same path has a different one. The removal and restart tests rest on this.
    auto r = storefixtures::record(n, dir);
    r.state = DownloadQueueJournal::StateKind::paused;
    const QString partial = SingleDownloadDestination{dir, r.fileName}.partialPath(r.jobID);
    QDir().mkpath(QFileInfo(partial).path());
    storefixtures::put(partial, "partial bytes");
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(partial).constData(), &st), 0);
    r.partial = {qint64(st.st_dev), quint64(st.st_ino)};
    return r;
}

} // namespace

TEST(QueueStoreAdding, PriorityBySizeAtItsBounds)
{
    Rig rig;
    auto store = rig.make();
    struct Case {
        qint64 size;
        std::optional<QueuePriority> asked;
        QueuePriority expected;
    };
    // Sizes sit one byte either side of each bound: 10 MiB - 1 is low and 10 MiB is high, 256 MiB
    // - 1 is still high and 256 MiB is highest. An asked priority overrides the size, except
    // paused, which is no stored priority: the 1-byte job gets low from its size and is held
    // instead.
    const Case cases[] = {{10 * MiB - 1, std::nullopt, QueuePriority::low},
                          {10 * MiB, std::nullopt, QueuePriority::high},
                          {256 * MiB - 1, std::nullopt, QueuePriority::high},
                          {256 * MiB, std::nullopt, QueuePriority::highest},
                          {1, QueuePriority::paused, QueuePriority::low},
                          {1, QueuePriority::lowest, QueuePriority::lowest}};
    int n = 0;
    for (const Case &c : cases) {
        // A new number for each case keeps the jobs apart; a repeated one would be refused as
        // already queued.
        const auto j = job(rig.downloads(), ++n, c.size);
        EXPECT_EQ(store->priority(j, c.asked), c.expected) << c.size;
        ASSERT_TRUE(store->add(j, c.asked));
        const auto entry = store->queue().entry(j.id);
        EXPECT_EQ(entry->priority, c.expected);
        // An empty optional never equals paused, so the cases that ask for nothing expect no hold.
        EXPECT_EQ(entry->held, c.asked == QueuePriority::paused);
    }
    // With sizing off, a size that gave highest above gives normal.
    store->setPriorityBySize(false);
    EXPECT_EQ(store->priority(job(rig.downloads(), 99, 256 * MiB), std::nullopt), QueuePriority::normal);
    stop(*store);
}

TEST(QueueStoreAdding, DuplicatesMergeAsANewSourceOrMakeASecondEntry)
{
    Rig rig;
    auto store = rig.make();
    const auto first = job(rig.downloads(), 1);
    ASSERT_TRUE(store->add(first));
    // The same content under another name, from someone else.
    auto again = job(rig.downloads() + QStringLiteral("/other"), 1, 1000, QStringLiteral("bob"));
    const auto merged = store->add(again);
    // A merge is reported as an error although it changed the entry, so the count of sources, now
    // two, is what shows that it happened.
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error(), DownloadQueueError::alreadyQueued);
    EXPECT_EQ(store->queue().count(), 1);
    EXPECT_EQ(store->queue().entry(first.id)->sources.size(), 2u);
    // Merging a known source changes nothing and still answers "already queued".
    EXPECT_FALSE(store->add(again));
    EXPECT_EQ(store->queue().entry(first.id)->sources.size(), 2u);
    // From here matching content no longer merges. The job still goes to its own folder, so
    // nothing else stands in its way and it becomes a second entry.
    store->setSkipsDuplicates(false);
    again.id = QUuid::createUuid();
    EXPECT_TRUE(store->add(again));
    EXPECT_EQ(store->queue().count(), 2);
    // The same place again is refused while the first is unfinished.
    auto samePlace = first;
    // Skipping duplicates is still off and the ID is new, so only the shared destination can cause
    // this refusal.
    samePlace.id = QUuid::createUuid();
    const auto refused = store->add(samePlace);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), DownloadQueueError::duplicateDestination);
    stop(*store);
}

TEST(QueueStoreAdding, FolderBatchesOfAnySizeGoInSlices)
{
    Rig rig;
    auto store = rig.make();
    const auto small = addAll(*store, DownloadQueueStore::prepare(folderJobs(rig.downloads() + QStringLiteral("/a"), 19'999)),
                                     std::nullopt);
    EXPECT_EQ(small.added.size(), 19'999);
    EXPECT_TRUE(small.refused.isEmpty() && small.conflicting.isEmpty() && small.skipped.isEmpty());

    std::vector<std::pair<qsizetype, qsizetype>> progress;
    DownloadQueueStore::PreparedBatch big;
    // The jobs are set directly, without prepare(). They must share no content with the first
    // batch, since duplicates are skipped or merged by default and the added count would then fall
    // short of 20,000.
    big.jobs = folderJobs(rig.downloads() + QStringLiteral("/b"), 20'000, 100'000);
    const auto result = addInBackground(*store, std::move(big), &progress);
    EXPECT_EQ(result.added.size(), 20'000);
    // One report comes before any work and one after each slice of 10,000, so 20,000 jobs give
    // three reports.
    EXPECT_EQ(progress, (std::vector<std::pair<qsizetype, qsizetype>>{{0, 20'000}, {10'000, 20'000}, {20'000, 20'000}}));
    EXPECT_EQ(store->queue().count(), 39'999);
    EXPECT_TRUE(QFileInfo(rig.downloads() + QStringLiteral("/b/d39")).isDir());
    // Rows are written behind the queue, so the saved journal is read only after the stop; it then
    // holds both batches, 19,999 + 20,000 = 39,999 rows.
    stop(*store);
    EXPECT_EQ(rig.saved().size(), 39'999u);
}

TEST(QueueStoreAdding, BatchSortsEveryFile)
{
    Rig rig;
    auto store = rig.make();
    const QString dir = rig.downloads();
    ASSERT_TRUE(store->add(job(dir, 1)));               // queued before: same content
    auto known = job(dir + QStringLiteral("/x"), 1);    // same content, same source: nothing new
    auto newSource = job(dir + QStringLiteral("/y"), 1, 1000, QStringLiteral("carol"));
    // These two names differ only in case and count as the same place. The one earlier in the
    // batch wins, so upper is added and lower is reported as conflicting.
    auto upper = job(dir, 5);
    upper.destination->fileName = QStringLiteral("Case.bin");
    auto lower = job(dir, 6);
    lower.destination->fileName = QStringLiteral("case.bin");
    auto noPlace = job(dir, 7);
    noPlace.destination.reset();
    // A plain file takes the name of a parent folder, so the folder blocked/sub cannot be created
    // and the job is refused.
    const QString blocked = dir + QStringLiteral("/blocked");
    QDir().mkpath(dir);
    storefixtures::put(dir + QStringLiteral("/blocked"), "file in the way");
    auto unusable = job(blocked + QStringLiteral("/sub"), 8);
    const auto fresh = job(dir, 9);
    // The strings are the keys by which skipped, conflicting and refused files are reported, while
    // added lists job IDs. Results keep the batch order, so reordering these rows changes the
    // expected lists below.
    std::vector<std::pair<QString, SingleDownloadJob>> jobs{
        {QStringLiteral("known"), known},     {QStringLiteral("new"), newSource}, {QStringLiteral("Case"), upper},
        {QStringLiteral("case"), lower},      {QStringLiteral("none"), noPlace},  {QStringLiteral("blocked"), unusable},
        {QStringLiteral("fresh"), fresh}};
    const auto r = addAll(*store, DownloadQueueStore::prepare(jobs), std::nullopt);
    EXPECT_EQ(r.skipped, QStringList{QStringLiteral("known")});
    EXPECT_EQ(r.sourced.size(), 1);
    EXPECT_EQ(r.conflicting, QStringList{QStringLiteral("case")});
    EXPECT_EQ(r.refused, (QStringList{QStringLiteral("none"), QStringLiteral("blocked")}));
    EXPECT_EQ(r.added, (QList<QUuid>{upper.id, fresh.id}));
    stop(*store);
}

TEST(QueueStoreEdits, PauseResumeAndPriorityReachRunners)
{
    Rig rig;
    auto store = rig.make();
    const auto j = job(rig.downloads(), 1);
    ASSERT_TRUE(store->add(j));
    // The runner counts the pauses it is asked for, which shows that an edit of the queue reaches
    // a running download.
    auto runner = attachRunner(*store, j.id);
    store->pause({j.id});
    EXPECT_TRUE(store->queue().entry(j.id)->held);
    EXPECT_EQ(runner->pauses, 1);
    // The hold shows at once, but the runner leaves the running set later, so this has to be
    // waited for.
    ASSERT_TRUE(until([&] { return store->running().isEmpty(); }));
    const int before = store->scheduleRequests();
    store->setPriority(QueuePriority::high, {j.id});
    EXPECT_TRUE(store->queue().entry(j.id)->held); // a new priority does not release a hold
    EXPECT_EQ(store->queue().entry(j.id)->priority, QueuePriority::high);
    store->resume({j.id});
    EXPECT_FALSE(store->queue().entry(j.id)->held);
    EXPECT_GT(store->scheduleRequests(), before);
    // Asking for paused sets the hold and leaves the stored priority alone: high stays high, ready
    // for the next resume.
    store->setPriority(QueuePriority::paused, {j.id});
    EXPECT_TRUE(store->queue().entry(j.id)->held);
    EXPECT_EQ(store->queue().entry(j.id)->priority, QueuePriority::high);
    stop(*store);
}

TEST(QueueStoreEdits, RemovalDeletesThePartialOnlyWhenItIsStillOurs)
{
    Rig rig;
    const QString dir = rig.downloads();
    QDir().mkpath(dir);
    // Two paused downloads with partial files: one still the file its entry knows, one replaced
    // by another program with another file at the same path while the queue was running.
    std::vector<DownloadQueueJournal::Entry> records;
    std::vector<QString> partials;
    for (int i = 0; i < 2; ++i) {
        const auto r = withPartial(i, dir);
        records.push_back(r);
        partials.push_back(SingleDownloadDestination{dir, r.fileName}.partialPath(r.jobID));
    }
    // The journal is written before the store is made, so the store finds both entries as its
    // saved queue.
    ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).write(records, {}, 3));
    auto o = rig.options();
    o.resumesAtLaunch = false;
    auto store = rig.make(o);
    ASSERT_EQ(store->queue().count(), 2);
    // The replacement is created while the old partial still exists, so the two cannot share an
    // inode number. Created after the removal, it might be given the freed number and pass for the
    // entry's own file.
    const QString elsewhere = dir + QStringLiteral("/keep");
    storefixtures::put(elsewhere, "not ours");
    // QFile::rename does not overwrite an existing file, so the old partial has to go first.
    QFile::remove(partials[1]);
    ASSERT_TRUE(QFile::rename(elsewhere, partials[1]));
    QDir().mkpath(store->trees().directory());
    storefixtures::put(store->trees().path(records[0].jobID), "leaves");
    store->remove({records[0].jobID, records[1].jobID});
    EXPECT_EQ(store->queue().count(), 0);
    // The files go once the rows' deletion is written.
    EXPECT_TRUE(until([&] {
        return !QFile::exists(partials[0]) && !QFile::exists(store->trees().path(records[0].jobID));
    }));
    // Checked only after the first entry's files are gone, when the removal is known to have
    // reached the disk. This file's inode differs from the one in records[1], so it stays.
    EXPECT_TRUE(QFile::exists(partials[1]));
    stop(*store);
    EXPECT_TRUE(rig.saved().empty());
}

// Every entry whose partial file is on disk keeps it through a restart, whatever its state, and
// its removal deletes it; a row whose file was moved into place is recorded once, then goes.
TEST(QueueStoreEdits, EveryEntryKeepsItsFileThroughARestartAndItsRemovalDeletesIt)
{
    using StateKind = DownloadQueueJournal::StateKind;
    Rig rig;
    const QString dir = rig.downloads();
    QDir().mkpath(dir);
    // The values double as record numbers and as indexes into records and partials, so the loop
    // below must visit the shapes in this order.
    enum Shape { failed, heldFallback, paused, inPlace };
    std::vector<DownloadQueueJournal::Entry> records;
    std::vector<QString> partials;
    for (const Shape shape : {failed, heldFallback, paused, inPlace}) {
        auto r = withPartial(int(shape), dir);
        // The length of "partial bytes", so the file moved into place has its full size.
        r.size = 13;
        const SingleDownloadDestination destination{dir, r.fileName};
        const QString partial = destination.partialPath(r.jobID);
        r.state = shape == failed ? StateKind::failed : StateKind::paused;
        r.layout = PartialLayout::ranges;
        // Short of the 13 bytes, so the comparison after each restart shows that saved progress is
        // kept.
        r.done = ByteRanges({{0, 7}});
        if (shape == failed)
            r.failure = QStringLiteral("truncated");
        if (shape == heldFallback) // its name is taken: held, its file still its own
            storefixtures::put(destination.path(), "someone else's");
        // The rename keeps device and inode, so the row, still marked paused, now describes a file
        // that already sits at its final place. The store has to recognise it there and treat the
        // download as finished.
        if (shape == inPlace) {
            ASSERT_TRUE(QFile::rename(partial, destination.path()));
        }
        records.push_back(r);
        partials.push_back(shape == inPlace ? destination.path() : partial);
    }
    ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).write(records, {}, 5));
    const HashTreeStore trees(QDir(rig.queueFolder()).filePath(QStringLiteral("trees")));
    QDir().mkpath(trees.directory());
    storefixtures::put(trees.path(records[inPlace].jobID), "leaves");

    // Declared outside the loop so that it spans both starts: recording the file again on the
    // second would make the size 2.
    std::vector<DownloadQueueStore::FinishedDownload> recorded;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        auto o = rig.options();
        o.resumesAtLaunch = false;
        o.recordFinished = [&recorded](const DownloadQueueStore::FinishedDownload &f, std::function<void(bool)> written) {
            recorded.push_back(f);
            // Confirms the record straight away; the finished row is gone by the time the store is
            // inspected, leaving three of the four entries.
            written(true);
        };
        auto store = rig.make(o);
        ASSERT_EQ(store->queue().count(), 3);
        ASSERT_EQ(recorded.size(), 1u) << "recorded once, and its row went";
        EXPECT_EQ(recorded.front().job.id, records[inPlace].jobID);
        EXPECT_EQ(recorded.front().job.destination->path(), partials[inPlace]);
        EXPECT_FALSE(QFile::exists(store->trees().path(records[inPlace].jobID)));
        EXPECT_FALSE(store->queue().entry(records[inPlace].jobID));
        for (const Shape shape : {failed, heldFallback, paused}) {
            const auto entry = store->queue().entry(records[shape].jobID);
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->partial, records[shape].partial) << shape;
        }
        EXPECT_EQ(store->queue().entry(records[failed].jobID)->job.state.kind(), SingleDownloadState::Kind::failed);
        EXPECT_EQ(store->queue().entry(records[failed].jobID)->done, records[failed].done);
        EXPECT_TRUE(store->queue().entry(records[heldFallback].jobID)->held);
        // Only the second start removes the entries, so the first shows that they and their files
        // outlast a stop.
        if (start == 1)
            store->remove({records[failed].jobID, records[heldFallback].jobID, records[paused].jobID});
        stop(*store);
    }
    for (const Shape shape : {failed, heldFallback, paused})
        EXPECT_FALSE(QFile::exists(partials[shape])) << shape;
    EXPECT_TRUE(QFile::exists(partials[inPlace]));
    EXPECT_TRUE(rig.saved().empty());
}

TEST(QueueStoreEdits, RemovingARunningJobWaitsForItsRunner)
{
    Rig rig;
    auto store = rig.make();
    const auto j = job(rig.downloads(), 1);
    ASSERT_TRUE(store->add(j));
    QDir().mkpath(store->trees().directory());
    storefixtures::put(store->trees().path(j.id), "leaves");
    // Unlike the runner in the pause test, this one stays attached after being paused, until the
    // test reports its end through runnerEnded.
    auto runner = attachRunner(*store, j.id, true);
    store->remove({j.id});
    // The run is asked to pause, which keeps its file; nothing of the job goes while its runner
    // may still write.
    EXPECT_EQ(runner->pauses, 1);
    EXPECT_TRUE(store->queue().entry(j.id));
    EXPECT_TRUE(QFile::exists(store->trees().path(j.id)));
    // The entry leaves the queue within this call, while its tree file is deleted later and has to
    // be waited for.
    store->runnerEnded(j.id);
    EXPECT_FALSE(store->queue().entry(j.id));
    EXPECT_TRUE(until([&] { return !QFile::exists(store->trees().path(j.id)); }));
    stop(*store);
    EXPECT_TRUE(rig.saved().empty());
}

// Right after a large add (four of the writer's slices), a start's waited write of its own row
// is answered once that row is on disk, with most of the add still unwritten: it never waits for
// every pending row.
TEST(QueueStoreWriting, AStartWaitsForItsOwnRowNotForEveryPendingRow)
{
    Rig rig;
    auto store = rig.make();
    constexpr qsizetype count = 20'000; // four slices of the writer
    const auto added = addAll(*store, DownloadQueueStore::prepare(folderJobs(rig.downloads(), count)), std::nullopt);
    ASSERT_EQ(added.added.size(), count);
    const QUuid last = added.added.back();
    // The lambda's captures live in a temporary that lasts to the end of this full expression. The
    // wait blocks inside it, so the coroutine never outlives what it refers to.
    const bool saved = syncwait::wait([&]() -> QCoro::Task<bool> { co_return co_await store->rowSaved(last); }());
    ASSERT_TRUE(saved);
    // Read directly after the answer and before the stop, because the writer goes on with the
    // other rows meanwhile.
    const auto rows = rig.saved();
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const auto &row) { return row.jobID == last; }))
        << "answered only once its own row is on disk";
    // A slice is 20,000 / 4 = 5,000 rows, so fewer than 10,000 on disk means that not even two
    // full slices were written before the answer.
    EXPECT_LT(qsizetype(rows.size()), count / 2) << "the start waited for the rest of the add";
    stop(*store);
    // Stopping writes the rows still pending, so none of the add is lost.
    EXPECT_EQ(qsizetype(rig.saved().size()), count);
}
