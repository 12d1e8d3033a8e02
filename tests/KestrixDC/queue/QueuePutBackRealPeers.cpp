// The application as the executable builds it, against uhub and ncdc on 127.0.0.1: a download
// begun and ended by a quit has its partial file copied and put back in its own place while the
// application is stopped (as a restore from a backup leaves it: the same bytes, another inode).
// The next start on the same settings takes the file as the download's own with the bytes it had,
// shows no problem, goes on by itself once the hub is connected, never counts fewer bytes than it
// had, and lands the file whole in that very file.
#include "QueueLiveApp.h"

#include "BrindleApp/queue/DownloadQueueDatabase.h"
#include "BrindleApp/queue/DownloadQueueJournal.h"
#include "BrindleApp/uploads/TransferLimits.h"

#include <sys/stat.h>

namespace {

using namespace queuelive;

const QString ownNick = QStringLiteral("kxputback");
const QString ncdcNick = QStringLiteral("ncpeer");
const QString name = QStringLiteral("kestrel-putback.bin");
constexpr qint64 size = 12 << 20;

SingleDownloadPartialFile::Identity identityOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {qint64(st.st_dev), quint64(st.st_ino)};
}

qint64 total(const ByteRanges &ranges)
{
    qint64 n = 0;
    for (const auto &r : ranges.ranges())
        n += r.upper - r.lower;
    return n;
}

} // namespace

TEST(QueuePutBackRealPeers, APartialPutBackUnderANewInodeGoesOnByItselfWithItsBytes)
{
    if (const auto why = cannotRunLive({"ncdc", "tmux", "rhash"}))
        GTEST_SKIP() << *why;

    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);
    const QString home = kxtest::testHome() + QStringLiteral("/queue-put-back");
    QDir(home).removeRecursively();
    const QByteArray digest = writeRandom(home + QStringLiteral("/ncdc/share/") + name, size);
    ASSERT_FALSE(digest.isEmpty());
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(ncdcShares(ncdc, home, ncdcNick, {name}, url)) << ncdc.screen().toStdString();

    // First start: the file queued from the search, slowed down, and the application quit once
    // a few MiB are in.
    const QString downloads = home + QStringLiteral("/our-downloads");
    auto app = startSlowed(home, downloads, url, ncdc, ownNick, ncdcNick, 1024);
    ASSERT_TRUE(app) << hub.log();
    TransferLimits::Settings limits = app->root->limits().settings();
    DownloadQueueStore *queue = &app->root->downloadQueue();
    ASSERT_TRUE(findAndDownload(*app, QStringLiteral("kestrel-putback"), name));
    ASSERT_TRUE(waitUntil([&] { return entryNamed(*queue, name).has_value(); }, 5000));
    const QUuid job = entryNamed(*queue, name)->id();
    const auto received = [&] { return liveReceived(*queue, job); };
    ASSERT_TRUE(waitUntil([&] { return received() > (3 << 20); }, 90000)) << queueLines(*queue).toStdString();
    limits.download = {false, 1024};
    app->root->limits().update(limits);
    ASSERT_TRUE(app->quit());
    app->close();
    app.reset();

    // While it is stopped: the partial file copied and the copy put in its place.
    const DownloadQueueJournal journal(KestrixDCApp::singleDownloadFolder());
    const auto rows = [&] {
        std::vector<DownloadQueueJournal::Entry> out;
        auto restored = journal.restoreQueue({});
        DownloadQueueDatabase::forget(journal.databasePath());
        if (restored.ok() && *restored)
            for (const DownloadQueueEntry &entry : (*restored)->entries())
                if (auto row = DownloadQueueJournal::entry(entry))
                    out.push_back(*row);
        return out;
    };
    auto saved = rows();
    ASSERT_EQ(saved.size(), 1u);
    const DownloadQueueJournal::Entry row = saved.front();
    const qint64 had = total(row.done);
    ASSERT_GT(had, 1 << 20) << "the quit kept too little to tell";
    ASSERT_LT(had, size);
    const QString partial = SingleDownloadDestination{row.directory, row.fileName}.partialPath(row.jobID);
    ASSERT_EQ(identityOf(partial), row.partial);
    ASSERT_TRUE(QFile::copy(partial, partial + QStringLiteral(".restored")));
    ASSERT_TRUE(QFile::remove(partial));
    ASSERT_TRUE(QFile::rename(partial + QStringLiteral(".restored"), partial));
    const SingleDownloadPartialFile::Identity putBack = identityOf(partial);
    ASSERT_NE(putBack, row.partial);

    // Second start on the same settings: the entry has its file and its bytes, and no problem.
    app = startOn(home);
    ASSERT_TRUE(app);
    queue = &app->root->downloadQueue();
    ASSERT_TRUE(waitUntil([&] { return !queue->restoring() && entryNamed(*queue, name); }, 20000))
        << queueLines(*queue).toStdString();
    const auto restored = queue->queue().entry(job);
    ASSERT_TRUE(restored) << queueLines(*queue).toStdString();
    EXPECT_FALSE(restored->problem) << restored->problem->toStdString();
    EXPECT_FALSE(restored->held);
    EXPECT_EQ(restored->partial, putBack);
    EXPECT_EQ(total(restored->doneRanges()), had);
    // The state the queue shows for it: no problem to attend to.
    const QString status = queue->statusText(*restored);
    EXPECT_FALSE(status.isEmpty());
    EXPECT_FALSE(status.startsWith(QStringLiteral("Требует внимания"))) << status.toStdString();
    // The fewest bytes it counts as had while it goes on.
    qint64 fewestHad = had;
    const auto note = [&] {
        if (const auto entry = queue->queue().entry(job); entry && entry->job.state.hasReceived())
            fewestHad = std::min(fewestHad, entry->job.state.received());
        for (const DownloadQueueStore::LiveDownload &live : queue->liveDownloads())
            if (live.id == job)
                fewestHad = std::min(fewestHad, live.received);
    };
    auto noting = std::make_unique<QObject>();
    QObject::connect(queue, &DownloadQueueStore::willChange, noting.get(), note);

    // Once the hub is connected it goes on by itself and lands whole, in the file put back.
    ASSERT_TRUE(connectToHub(*app, url, false, ncdc, ownNick, ncdcNick)) << hub.log();
    const QString final = SingleDownloadDestination{row.directory, row.fileName}.path();
    ASSERT_TRUE(waitUntil([&] { return !queue->queue().entry(job) && QFileInfo::exists(final); }, 120000))
        << queueLines(*queue).toStdString();
    noting.reset();
    EXPECT_EQ(sha256(final), digest);
    EXPECT_EQ(identityOf(final), putBack) << "not finished in the file put back";
    EXPECT_GE(fewestHad, had) << "the bytes it had were not kept";
    EXPECT_EQ(filesNamed(downloads, name), QStringList{final});
    ASSERT_TRUE(app->quit());
    app->close();
    app.reset();
    EXPECT_TRUE(rows().empty());
    ncdc.stop();
    hub.stop();
}
