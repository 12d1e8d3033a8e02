// The application as the executable builds it, against uhub and ncdc on 127.0.0.1, started on a
// profile that a process ended at the narrow steps of a download left behind:
// - just after a new download's partial file was made, before a byte went into it: the next
//   start takes the empty file as the job's own and finishes the download in it;
// - just after the verified file was moved into place, before it was recorded as finished, and
//   again after the record but before the row went: the file is in the history once, the row and
//   its tree file are gone;
// - a failed download whose partial file stayed: it keeps that file through the restart, and its
//   removal deletes it.
// Every file ends whole, no row is refused, no file is left that no row names, and no history
// entry is missing or doubled, also at a start after that.
#include "QueueLiveApp.h"

#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/foundation/HashTreeStore.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/queue/DownloadQueueDatabase.h"
#include "BrindleApp/queue/DownloadQueueJournal.h"
#include "BrindleApp/uploads/TransferLimits.h"
#include "support/FileDigests.h"

#include <sys/stat.h>

namespace {

using namespace queuelive;
using StateKind = DownloadQueueJournal::StateKind;

const QString ownNick = QStringLiteral("kxkill");
const QString ncdcNick = QStringLiteral("ncpeer");
const QString freshName = QStringLiteral("kestrel-killstep-fresh.bin");
constexpr qint64 freshSize = 12 << 20;

SingleDownloadPartialFile::Identity identityOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {qint64(st.st_dev), quint64(st.st_ino)};
}

// How many history entries carry the id.
int recordsOf(App &app, const QUuid &id)
{
    int n = 0;
    for (const FinishedTransfer &entry : app.root->history().entries())
        n += entry.id == id && entry.direction == FinishedTransfer::Direction::download;
    return n;
}

std::vector<DownloadQueueJournal::Entry> savedRows(const DownloadQueueJournal &journal)
{
    std::vector<DownloadQueueJournal::Entry> out;
    auto restored = journal.restoreQueue({});
    DownloadQueueDatabase::forget(journal.databasePath());
    if (!restored.ok() || !*restored)
        return out;
    for (const DownloadQueueEntry &entry : (*restored)->entries())
        if (auto row = DownloadQueueJournal::entry(entry))
            out.push_back(*row);
    return out;
}

} // namespace

TEST(QueueKillStepsRealPeers, EveryStepANewStartFindsIsTakenUpWithoutLossOrDouble)
{
    if (const auto why = cannotRunLive({"ncdc", "tmux", "rhash"}))
        GTEST_SKIP() << *why;

    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);
    const QString home = kxtest::testHome() + QStringLiteral("/queue-kill-steps");
    QDir(home).removeRecursively();
    const QString source = home + QStringLiteral("/ncdc/share/") + freshName;
    const QByteArray freshDigest = writeRandom(source, freshSize);
    ASSERT_FALSE(freshDigest.isEmpty());
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(ncdcShares(ncdc, home, ncdcNick, {freshName}, url)) << ncdc.screen().toStdString();

    // First start: the file queued from the search and paused part-way, so the queue holds a
    // row with its real source; the steps are made from it below.
    const QString downloads = home + QStringLiteral("/our-downloads");
    ASSERT_TRUE(QDir().mkpath(downloads));
    auto app = startOn(home);
    ASSERT_TRUE(app);
    app->root->downloadQueue().setDownloadRoot(downloads);
    HubBrowserStore *store = queuelive::connectToHub(*app, url, true, ncdc, ownNick, ncdcNick);
    ASSERT_TRUE(store) << hub.log();
    TransferLimits::Settings limits = app->root->limits().settings();
    limits.download = {true, 512};
    app->root->limits().update(limits);
    DownloadQueueStore *queue = &app->root->downloadQueue();
    ASSERT_TRUE(findAndDownload(*app, QStringLiteral("kestrel-killstep"), freshName));
    ASSERT_TRUE(waitUntil([&] { return entryNamed(*queue, freshName).has_value(); }, 5000));
    const QUuid freshJob = entryNamed(*queue, freshName)->id();
    const auto received = [&] {
        for (const DownloadQueueStore::LiveDownload &live : queue->liveDownloads())
            if (live.id == freshJob)
                return live.received;
        return qint64(-1);
    };
    ASSERT_TRUE(waitUntil([&] { return received() > 0; }, 60000)) << queueLines(*queue).toStdString();
    queue->pause({freshJob});
    ASSERT_TRUE(waitUntil([&] { return queue->running().isEmpty(); }, 20000)) << queueLines(*queue).toStdString();
    limits.download = {false, 512};
    app->root->limits().update(limits);
    ASSERT_TRUE(app->quit());
    app->close();
    app.reset();

    // The profile as a process ended at each step leaves it.
    const QString folder = KestrixDCApp::singleDownloadFolder();
    const DownloadQueueJournal journal(folder);
    std::vector<DownloadQueueJournal::Entry> rows = savedRows(journal);
    ASSERT_EQ(rows.size(), 1u);
    const DownloadQueueJournal::Entry queued = rows.front();
    ASSERT_EQ(queued.jobID, freshJob);
    const auto partialOf = [&](const DownloadQueueJournal::Entry &row) {
        return SingleDownloadDestination{row.directory, row.fileName}.partialPath(row.jobID);
    };
    // 1. Saved as started, its file made and empty, no identity recorded yet.
    DownloadQueueJournal::Entry fresh = queued;
    ASSERT_TRUE(QFile::remove(partialOf(fresh)));
    {
        QFile empty(partialOf(fresh));
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    fresh.state = StateKind::paused;
    fresh.partial = {};
    fresh.done = {};
    fresh.layout = PartialLayout::prefix;
    fresh.held = false;
    // 2. and 3. Moved into place, not yet recorded; and recorded, its row not yet gone.
    const HashTreeStore trees(QDir(folder).filePath(QStringLiteral("trees")));
    QDir().mkpath(trees.directory());
    const auto inPlace = [&](const QString &name, qint64 size) {
        DownloadQueueJournal::Entry row = queued;
        row.jobID = QUuid::createUuid();
        row.fileName = name;
        const QString file = SingleDownloadDestination{row.directory, name}.path();
        row.tth = kxtest::writeRandomFile(file, size);
        row.size = size;
        row.state = StateKind::paused;
        row.layout = PartialLayout::prefix;
        row.done = ByteRanges({{0, size}});
        row.partial = identityOf(file);
        row.held = false;
        QFile tree(trees.path(row.jobID));
        EXPECT_TRUE(tree.open(QIODevice::WriteOnly) && tree.write("leaves") > 0);
        return row;
    };
    const DownloadQueueJournal::Entry landed = inPlace(QStringLiteral("kestrel-killstep-landed.bin"), 300'001);
    const DownloadQueueJournal::Entry recorded = inPlace(QStringLiteral("kestrel-killstep-recorded.bin"), 200'003);
    ASSERT_FALSE(landed.tth.isEmpty() || recorded.tth.isEmpty());
    {
        TransferHistoryStore history(TransferHistoryJournal{folder});
        const QString file = SingleDownloadDestination{recorded.directory, recorded.fileName}.path();
        history.recordDownload(recorded.fileName, file, recorded.size, {}, 1, recorded.tth, 1'700'000'000, recorded.jobID);
        ASSERT_TRUE(history.flush());
    }
    // 4. Failed with its partial file kept.
    DownloadQueueJournal::Entry failed = queued;
    failed.jobID = QUuid::createUuid();
    failed.fileName = QStringLiteral("kestrel-killstep-failed.bin");
    failed.tth = kxtest::writeRandomFile(partialOf(failed), 5000);
    ASSERT_FALSE(failed.tth.isEmpty());
    failed.state = StateKind::failed;
    failed.failure = QStringLiteral("truncated");
    failed.layout = PartialLayout::ranges;
    failed.done = ByteRanges({{0, 5000}});
    failed.partial = identityOf(partialOf(failed));
    ASSERT_TRUE(journal.write({fresh, landed, recorded, failed}, {}, 10));
    DownloadQueueDatabase::forget(journal.databasePath());

    // Second start: the files in place are recorded once and their rows and trees go; the
    // started download has its empty file as its own; the failed one keeps its file.
    app = startOn(home);
    ASSERT_TRUE(app);
    queue = &app->root->downloadQueue();
    ASSERT_TRUE(waitUntil([&] { return !queue->restoring() && !app->root->history().isLoading(); }, 20000));
    EXPECT_EQ(recordsOf(*app, landed.jobID), 1);
    EXPECT_EQ(recordsOf(*app, recorded.jobID), 1);
    EXPECT_FALSE(queue->queue().entry(landed.jobID));
    EXPECT_FALSE(queue->queue().entry(recorded.jobID));
    EXPECT_FALSE(QFileInfo::exists(trees.path(landed.jobID)));
    EXPECT_FALSE(QFileInfo::exists(trees.path(recorded.jobID)));
    const auto kept = queue->queue().entry(failed.jobID);
    ASSERT_TRUE(kept) << queueLines(*queue).toStdString();
    EXPECT_EQ(kept->partial, failed.partial);
    EXPECT_EQ(kept->done, failed.done);
    const auto started = queue->queue().entry(fresh.jobID);
    ASSERT_TRUE(started) << queueLines(*queue).toStdString();
    EXPECT_EQ(started->partial, identityOf(partialOf(fresh))) << queueLines(*queue).toStdString();
    EXPECT_FALSE(started->problem) << started->problem->toStdString();

    // Connected: the started download lands in its own file, whole.
    const SingleDownloadPartialFile::Identity freshIdentity = identityOf(partialOf(fresh));
    store = queuelive::connectToHub(*app, url, false, ncdc, ownNick, ncdcNick);
    ASSERT_TRUE(store) << hub.log();
    const QString freshFinal = SingleDownloadDestination{fresh.directory, fresh.fileName}.path();
    ASSERT_TRUE(waitUntil([&] { return !queue->queue().entry(fresh.jobID) && recordsOf(*app, fresh.jobID) == 1; }, 120000))
        << queueLines(*queue).toStdString();
    EXPECT_EQ(sha256(freshFinal), freshDigest);
    EXPECT_EQ(identityOf(freshFinal), freshIdentity) << "finished in the file the first start made";

    // The failed one's removal deletes its file.
    queue->remove({failed.jobID});
    // The file goes once the row's deletion is written.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(partialOf(failed)); }, 10000));
    ASSERT_TRUE(app->quit());
    app->close();
    app.reset();

    // A start after that: nothing comes back, nothing is recorded twice, and only the finished
    // files are on disk.
    app = startOn(home);
    ASSERT_TRUE(app);
    queue = &app->root->downloadQueue();
    ASSERT_TRUE(waitUntil([&] { return !queue->restoring() && !app->root->history().isLoading(); }, 20000));
    EXPECT_EQ(queue->queue().count(), 0) << queueLines(*queue).toStdString();
    for (const QUuid &id : {fresh.jobID, landed.jobID, recorded.jobID})
        EXPECT_EQ(recordsOf(*app, id), 1);
    EXPECT_EQ(filesNamed(downloads, QStringLiteral("kestrel-killstep")),
              (QStringList{freshFinal, SingleDownloadDestination{landed.directory, landed.fileName}.path(),
                           SingleDownloadDestination{recorded.directory, recorded.fileName}.path()}));
    ASSERT_TRUE(app->quit());
    app->close();
}
