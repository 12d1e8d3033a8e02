// Storage blocks on real file systems: the test runs itself again inside a mount namespace of
// its own (unshare --mount --map-root-user, no privileges needed), mounts small tmpfs file
// systems there, and lets the real runner refuse downloads for want of space or write access.
#include "BrindleApp/downloads/runner/SingleDownloadWiring.h"
#include "BrindleApp/queueops/StoreFixtures.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

using namespace std::chrono_literals;
// Set to a non-empty value only for the inner run; it is what stops that run from starting yet
// another copy of itself.
const char *const innerFlag = "KX_SCHEDULER_MOUNTS";

// True only if the command started, ended within 10 seconds and returned 0.
bool mount(const QStringList &arguments)
{
    QProcess p;
    p.start(QStringLiteral("mount"), arguments);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

// Returns void because the ASSERT macros can only leave a function that returns nothing; a failed
// one ends this helper, not the calling test.
void fill(const QString &path, qint64 bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(QByteArray(bytes, 'b')), bytes);
}

SingleDownloadJob jobInto(const QString &folder, qint64 n, qint64 size)
{
    auto j = opsfixtures::job(folder, n, size, QStringLiteral("alice"));
    return j;
}

// The runner as production has it, except that peers are never reached and no margin is kept.
SingleDownloadRunner::Dependencies offline()
{
    auto d = SingleDownloadWiring::productionConstants();
    d.policy.freeSpaceMargin = 0;
    // A job that gets past the storage checks ends here with a disconnected source, so the test
    // needs no hub.
    d.rendezvous = [](RemoteFileListSource, QUuid, const TaskCancel *) -> QCoro::Task<SingleDownloadRunner::Outcome<PeerOffer>> {
        co_return SingleDownloadRunner::Outcome<PeerOffer>::failure(
            HubFileListError(HubFileListError::Kind::sourceDisconnected));
    };
    // The rendezvous above never yields an offer, so there is nothing to let go.
    d.release = [](const PeerOffer &, bool) {};
    return d;
}

} // namespace

// The outer run only checks the tools, starts the inner run and judges its output. The inner run
// does the storage work on three mounts: a and b are short of space, c is read-only.
TEST(SchedulerMounts, SpaceAndAccessBlocksKeepToTheirFileSystemsAndLiftByThemselves)
{
    if (qEnvironmentVariableIsEmpty(innerFlag)) {
        for (const char *program : {"unshare", "mount"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                GTEST_SKIP() << program << " is not installed";
        // Tries the same namespace options on a harmless command first, so a system that forbids
        // them skips the test instead of failing it.
        QProcess probe;
        probe.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--map-root-user"),
                                                QStringLiteral("true")});
        if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
            GTEST_SKIP() << "user namespaces are not available here";
        QProcess inner;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(innerFlag), QStringLiteral("1"));
        inner.setProcessEnvironment(env);
        // Standard error joins the output, so a failure message below shows everything the inner
        // run printed.
        inner.setProcessChannelMode(QProcess::MergedChannels);
        inner.start(QStringLiteral("unshare"),
                    {QStringLiteral("--mount"), QStringLiteral("--map-root-user"), QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=SchedulerMounts.*")});
        ASSERT_TRUE(inner.waitForFinished(120000));
        const QByteArray out = inner.readAll();
        EXPECT_EQ(inner.exitCode(), 0) << out.toStdString();
        // Exit code 0 is not enough: a skipped test, or a filter that matches nothing, also gives
        // 0. This line appears only if the one test really passed.
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
        return;
    }

    opsfixtures::Rig rig;
    const QString a = rig.dir.filePath(QStringLiteral("a")), b = rig.dir.filePath(QStringLiteral("b")),
                  c = rig.dir.filePath(QStringLiteral("c"));
    // Each folder becomes a file system of its own with 2 MiB, so free space on one says nothing
    // about the others. The mounts vanish with the namespace.
    for (const QString &m : {a, b, c}) {
        ASSERT_TRUE(QDir().mkpath(m));
        ASSERT_TRUE(mount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=2m"),
                           QStringLiteral("tmpfs"), m}));
    }
    ASSERT_TRUE(mount({QStringLiteral("-o"), QStringLiteral("remount,ro"), c}));
    // 1.5 MiB of ballast on a 2 MiB disk leaves at most 512 KiB, too little for the 1 MiB jobs
    // queued below.
    fill(a + QStringLiteral("/ballast"), 1'536 * 1024);
    fill(b + QStringLiteral("/ballast"), 1'536 * 1024);

    auto o = rig.options();
    o.connected = [](const RemoteFileListSource &) { return true; };
    o.reachable = [](const DownloadSource &) { return true; };
    auto store = rig.make(o);
    QHash<QUuid, int> launches;
    DownloadQueueScheduler::Options so;
    // With no margin here or in the runner, only the file's own size decides whether it fits.
    so.freeSpaceMargin = 0;
    so.storageLookAgain = 1s;
    const auto real = DownloadQueueScheduler::runnerDownloads(offline);
    // Counts launches per job before handing over to the real runner, so a restart can be told
    // from a block that merely vanished. The counter and the runner factory are captured by
    // reference and are declared before the scheduler, so they outlive it.
    so.makeDownload = [&](SingleDownloadJob j, const DownloadQueueEntry &e, DownloadQueueScheduler::Hooks h) {
        ++launches[j.id];
        return real(std::move(j), e, std::move(h));
    };
    DownloadQueueScheduler scheduler(store.get(), so);

    const auto onA = jobInto(a, 1, 1024 * 1024);
    const auto onB = jobInto(b, 2, 1024 * 1024);
    ASSERT_TRUE(store->add(onA));
    // Waiting for a's block before queueing b fixes the order in which the blocks arise, which the
    // indexes below rely on.
    ASSERT_TRUE(opsfixtures::until([&] { return scheduler.storageBlocks().size() == 1; }, 20000));
    ASSERT_TRUE(store->add(onB));
    ASSERT_TRUE(opsfixtures::until([&] { return scheduler.storageBlocks().size() == 2; }, 20000));
    const auto blocks = scheduler.storageBlocks();
    EXPECT_EQ(blocks[0].area, a);
    EXPECT_EQ(blocks[1].area, b);
    EXPECT_TRUE(blocks[0].room && blocks[1].room);
    EXPECT_EQ(blocks[0].needed, 1024 * 1024);
    ASSERT_TRUE(scheduler.storageNotice());
    // The notice ends with the number of blocked places, here 2.
    EXPECT_TRUE(scheduler.storageNotice()->endsWith(L10n::tr(ru(" Таких мест: {0}.", QStringLiteral("2")))));

    // A read-only file system: an access block for that mount.
    const auto onC = jobInto(c, 3, 1000);
    // 1000 bytes would easily fit on the empty disk, so only the missing write access can block
    // this job, and its block is not about room.
    ASSERT_TRUE(store->add(onC));
    ASSERT_TRUE(opsfixtures::until([&] { return scheduler.storageBlocks().size() == 3; }, 20000));
    EXPECT_EQ(scheduler.storageBlocks()[2].area, c);
    EXPECT_FALSE(scheduler.storageBlocks()[2].room);

    // Space freed on one disk: its block goes at the next look and its file starts again; the
    // other disk's block stays.
    const int before = launches.value(onA.id);
    ASSERT_TRUE(QFile::remove(a + QStringLiteral("/ballast")));
    // Both must hold in the same look: a launch beyond the earlier count and no block left for a.
    // Removing the ballast leaves about 2 MiB free for a 1 MiB file.
    EXPECT_TRUE(opsfixtures::until(
        [&] {
            const auto now = scheduler.storageBlocks();
            return launches.value(onA.id) > before &&
                   std::none_of(now.begin(), now.end(), [&](const auto &blk) { return blk.area == a; });
        },
        60000));
    const auto left = scheduler.storageBlocks();
    // b still holds its ballast, so its block must outlast the recovery of a.
    EXPECT_TRUE(std::any_of(left.begin(), left.end(), [&](const auto &blk) { return blk.area == b; }));
    // Stops the store while the scheduler still exists; leaving the scope then destroys the
    // scheduler before the store it points to.
    opsfixtures::stop(*store);
}
