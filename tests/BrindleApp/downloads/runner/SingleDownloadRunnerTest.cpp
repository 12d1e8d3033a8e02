// The download runner against fake sources that serve a local byte array: what is kept, what
// is fetched again and what each source is charged with when a block is wrong, a transfer ends
// early or stalls, the peer lacks the file or the pool is busy, and when a rested source comes
// back; adopting a stored tree on resume; a wrong whole-file root with and without a tree;
// checkpoint spacing; pausing; no checkpoint taken before a tree was adopted recorded after it;
// the stored tree read off the main thread; the transfer going on while a fetched tree is written,
// with nothing it secures recorded before; a file of one segment fetched while its tree is proven.
#include "FakeSources.h"

#include "support/SyncWait.h"
#include "support/TestEnv.h"

#include "BrindleApp/downloads/SingleDownloadDestinationCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/stat.h>

namespace {

using namespace fakes;
using Kind = Runner::SourceReport::Kind;
using StateKind = SingleDownloadState::Kind;

class DownloadRunner : public ::testing::Test {
protected:
    QString folder = kxtest::testHome() + QStringLiteral("/got-") + QUuid::createUuid().toString(QUuid::Id128);

    SingleDownloadJob jobFor(const FakeNetwork &net, const QString &nick = QStringLiteral("alice")) const
    {
        auto selection = SingleDownloadSelection::make(FakeNetwork::live(nick), QStringLiteral("/share/file.bin"),
                                                       QStringLiteral("file.bin"), net.content.size(), net.tth.base32());
        EXPECT_TRUE(selection.ok());
        return SingleDownloadJob::make(selection.value()).authorizedFor(SingleDownloadDestination{folder, QStringLiteral("file.bin")});
    }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QString finalPath() const { return folder + QStringLiteral("/file.bin"); }
    static QString partialOf(const SingleDownloadJob &job) { return job.destination->partialPath(job.id); }
    static ByteRanges prefix(qint64 end) { return ByteRanges({{0, end}}); }
};

std::vector<Kind> closing(const std::vector<Kind> &kinds)
{
    std::vector<Kind> out;
    for (Kind k : kinds)
        if (k != Kind::connecting && k != Kind::transferring)
            out.push_back(k);
    return out;
}

} // namespace

TEST_F(DownloadRunner, DownloadsFromItsOwnSourceWithoutTreeAndPlacesTheFile)
{
    FakeNetwork net(3 * 1024 * 1024 + 77);
    const SingleDownloadJob job = jobFor(net);
    std::vector<StateKind> states;
    Runner runner(job, {}, PartialLayout::prefix, std::nullopt, net.dependencies(false, false),
                  [&](const SingleDownloadJob &j) {
                      if (states.empty() || states.back() != j.state.kind())
                          states.push_back(j.state.kind());
                  });
    const SingleDownloadJob end = syncwait::wait(runner.run());
    EXPECT_EQ(end.state.kind(), StateKind::completed);
    EXPECT_EQ(read(finalPath()), net.content);
    EXPECT_FALSE(QFileInfo::exists(partialOf(job)));
    EXPECT_EQ(states, (std::vector{StateKind::connecting, StateKind::transferring, StateKind::verifying,
                                   StateKind::completed}));
    // Without a tree the file is fetched as one segment from one source.
    EXPECT_EQ(net.count(QStringLiteral("transfer")), 1);
    EXPECT_EQ(runner.servedBy(), std::vector{net.source(QStringLiteral("alice"))});
    EXPECT_TRUE(runner.connections().empty());
    EXPECT_EQ(runner.layout(), PartialLayout::prefix);
}

TEST_F(DownloadRunner, BadBlockKeepsTheBlocksBeforeItAndChargesTheSource)
{
    // 65 blocks of 64 KiB; the second segment holds block 20, which arrives wrong.
    FakeNetwork net(4 * 1024 * 1024 + 1234);
    constexpr qint64 block = 65536;
    net.storedLeaves = FakeNetwork::leafTexts(65);
    net.sources[QStringLiteral("alice")].corruptAt = 20 * block + 5;
    net.order = {QStringLiteral("alice")};
    const SingleDownloadJob job = jobFor(net);
    Runner runner(job, {}, PartialLayout::prefix, std::nullopt, net.dependencies(true, true), {});
    const SingleDownloadJob end = syncwait::wait(runner.run());

    ASSERT_EQ(end.state.kind(), StateKind::paused);
    EXPECT_EQ(end.state.reason(), SingleDownloadPauseReason::badSource);
    EXPECT_EQ(runner.done(), prefix(20 * block));
    EXPECT_EQ(end.state.received(), 20 * block);
    EXPECT_EQ(runner.layout(), PartialLayout::ranges);
    ASSERT_FALSE(net.checkpoints.empty());
    EXPECT_EQ(net.checkpoints.back().second, prefix(20 * block));
    EXPECT_EQ(closing(net.reportsOf(QStringLiteral("alice"))), std::vector{Kind::badData});
    // The good blocks are on disk and the partial file stays for the next source.
    EXPECT_EQ(read(partialOf(job)).left(20 * block), net.content.left(20 * block));
    EXPECT_FALSE(QFileInfo::exists(finalPath()));
}

TEST_F(DownloadRunner, ABadSourceIsLeftAndAnotherFinishesTheFile)
{
    FakeNetwork net(4 * 1024 * 1024 + 1234);
    net.storedLeaves = FakeNetwork::leafTexts(65);
    net.sources[QStringLiteral("alice")].corruptAt = 100000; // in her first segment
    net.order = {QStringLiteral("alice"), QStringLiteral("bob")};
    Runner runner(jobFor(net), {}, PartialLayout::prefix, std::nullopt, net.dependencies(true, true), {});
    const SingleDownloadJob end = syncwait::wait(runner.run());
    EXPECT_EQ(end.state.kind(), StateKind::completed);
    EXPECT_EQ(read(finalPath()), net.content);
    const auto alice = closing(net.reportsOf(QStringLiteral("alice")));
    EXPECT_TRUE(std::find(alice.begin(), alice.end(), Kind::badData) != alice.end());
    const auto &served = runner.servedBy();
    EXPECT_TRUE(std::find(served.begin(), served.end(), net.source(QStringLiteral("bob"))) != served.end());
}

TEST_F(DownloadRunner, ShortTransferCountsNothingUncheckedAndFails)
{
    FakeNetwork net(2 * 1024 * 1024);
    net.sources[QStringLiteral("alice")].shortCount = true;
    Runner runner(jobFor(net), {}, PartialLayout::prefix, std::nullopt, net.dependencies(false, false), {});
    const SingleDownloadJob end = syncwait::wait(runner.run());
    ASSERT_EQ(end.state.kind(), StateKind::failed);
    EXPECT_EQ(end.state.failure(), SingleDownloadFailure::truncated);
    EXPECT_TRUE(runner.done().isEmpty());
    EXPECT_EQ(net.count(QStringLiteral("release")), 1);
}

TEST_F(DownloadRunner, StalledSourceKeepsItsDeliveredPrefixAndTheNextSourceGoesOn)
{
    FakeNetwork net(2 * 1024 * 1024 + 5);
    FakeSource &alice = net.sources[QStringLiteral("alice")];
    alice.failAfter = 300000;
    alice.stall = std::chrono::milliseconds(200);
    alice.failure = PeerFileListError::Kind::timeout;
    net.order = {QStringLiteral("alice"), QStringLiteral("bob")};
    Runner runner(jobFor(net), {}, PartialLayout::prefix, std::nullopt, net.dependencies(false, true), {});
    const SingleDownloadJob end = syncwait::wait(runner.run());
    EXPECT_EQ(end.state.kind(), StateKind::completed);
    EXPECT_EQ(read(finalPath()), net.content);
    const auto failed = std::find_if(net.reports.begin(), net.reports.end(),
                                     [](const auto &r) { return r.second.kind == Kind::failed; });
    ASSERT_NE(failed, net.reports.end());
    EXPECT_EQ(failed->first, QStringLiteral("alice"));
    EXPECT_EQ(failed->second.failure, SingleDownloadFailure::timeout);
    EXPECT_TRUE(failed->second.unreachable);
    EXPECT_FALSE(failed->second.routeOnly);
    // Bob starts where alice's synchronised bytes end.
    const auto bob = std::find_if(net.calls.begin(), net.calls.end(), [](const Call &c) {
        return c.what == QLatin1String("transfer") && c.nick == QLatin1String("bob");
    });
    ASSERT_NE(bob, net.calls.end());
    EXPECT_EQ(bob->a, 300000);
    EXPECT_EQ(runner.servedBy(), (std::vector{net.source(QStringLiteral("alice")), net.source(QStringLiteral("bob"))}));
}

TEST_F(DownloadRunner, MissingFileIsReportedAndTheOfferGivenBackReusable)
{
    FakeNetwork net(1024 * 1024);
    net.sources[QStringLiteral("alice")].fileUnavailable = true;
    net.order = {QStringLiteral("alice"), QStringLiteral("bob")};
    Runner runner(jobFor(net), {}, PartialLayout::prefix, std::nullopt, net.dependencies(false, true), {});
    const SingleDownloadJob end = syncwait::wait(runner.run());
    EXPECT_EQ(end.state.kind(), StateKind::completed);
    EXPECT_EQ(closing(net.reportsOf(QStringLiteral("alice"))), std::vector{Kind::fileUnavailable});
    EXPECT_EQ(net.count(QStringLiteral("release-reusable")), 2); // alice's failure and bob's last segment
    EXPECT_EQ(net.count(QStringLiteral("release")), 0);
}

TEST_F(DownloadRunner, BusyPoolRestsTheSourceForTwoSeconds)
{
    FakeNetwork net(512 * 1024);
    net.sources[QStringLiteral("alice")].poolBusy = 1;
    net.order = {QStringLiteral("alice")};
    Runner runner(jobFor(net), {}, PartialLayout::prefix, std::nullopt, net.dependencies(false, true), {});
    const SingleDownloadJob end = syncwait::wait(runner.run());
    EXPECT_EQ(end.state.kind(), StateKind::completed);
    std::vector<qint64> at;
    for (const Call &c : net.calls)
        if (c.what == QLatin1String("rendezvous"))
            at.push_back(c.atMs);
    ASSERT_EQ(at.size(), 2u);
    EXPECT_GE(at[1] - at[0], 1990);
    EXPECT_EQ(closing(net.reportsOf(QStringLiteral("alice"))), (std::vector{Kind::finished, Kind::finished}));
}

TEST_F(DownloadRunner, ASourceRestingBesideABusyOneIsTriedAgainWhenItsRestEnds)
{
    // bob's first segment lasts about four seconds; alice's pool is busy once and she rests half
    // a second, so she is back while bob still leaves most of the file free.
    FakeNetwork net(2 * 1024 * 1024);
    net.storedLeaves = FakeNetwork::leafTexts(32);
    net.sources[QStringLiteral("bob")].pace = std::chrono::milliseconds(250);
    net.sources[QStringLiteral("alice")].poolBusy = 1;
    net.order = {QStringLiteral("bob"), QStringLiteral("alice")};
    auto dependencies = net.dependencies(true, true);
    dependencies.segments.shortRest = std::chrono::milliseconds(500);
    Runner runner(jobFor(net), {}, PartialLayout::prefix, std::nullopt, dependencies, {});
    const SingleDownloadJob end = syncwait::wait(runner.run());
    EXPECT_EQ(end.state.kind(), StateKind::completed);
    EXPECT_EQ(read(finalPath()), net.content);
    EXPECT_EQ(net.count(QStringLiteral("rendezvous"), QStringLiteral("alice")), 2);
    const auto &served = runner.servedBy();
    EXPECT_NE(std::find(served.begin(), served.end(), net.source(QStringLiteral("alice"))), served.end());
}

TEST_F(DownloadRunner, ResumeAdoptsTheStoredTreeAndKeepsOnlyWholeCheckedBlocks)
{
    // 3,500,000 bytes in four 1 MiB blocks; 3,000,000 bytes were received before the tree.
    FakeNetwork net(3'500'000);
    net.storedLeaves = FakeNetwork::leafTexts(4);
    SingleDownloadJob job = jobFor(net);
    ASSERT_TRUE(QDir().mkpath(folder));
    auto created = SingleDownloadPartialFile::create(partialOf(job));
    ASSERT_TRUE(created.ok());
    ASSERT_TRUE(created.value()->write(net.content.left(3'000'000), 0, net.content.size()).ok());
    const auto identity = created.value()->identity();
    created.value()->close();
    job.state = SingleDownloadState::paused(3'000'000, SingleDownloadPauseReason::user);

    Runner runner(job, prefix(3'000'000), PartialLayout::prefix, identity, net.dependencies(true, false), {});
    const SingleDownloadJob end = syncwait::wait(runner.run());
    EXPECT_EQ(end.state.kind(), StateKind::completed);
    EXPECT_EQ(read(finalPath()), net.content);
    ASSERT_FALSE(net.calls.empty());
    const auto firstCheck = std::find_if(net.calls.begin(), net.calls.end(),
                                         [](const Call &c) { return c.what == QLatin1String("check"); });
    ASSERT_NE(firstCheck, net.calls.end());
    EXPECT_EQ(std::pair(firstCheck->a, firstCheck->b), std::pair(qint64(0), qint64(2)));
    ASSERT_FALSE(net.checkpoints.empty());
    EXPECT_EQ(net.checkpoints.front().second, prefix(2'097'152));
    const auto transfer = std::find_if(net.calls.begin(), net.calls.end(),
                                       [](const Call &c) { return c.what == QLatin1String("transfer"); });
    ASSERT_NE(transfer, net.calls.end());
    EXPECT_EQ(transfer->a, 2'097'152);
}

TEST_F(DownloadRunner, WrongRootWithoutTreeStartsOver)
{
    FakeNetwork net(700'000);
    net.verifyMismatch = true;
    net.order = {QStringLiteral("alice")};
    SingleDownloadJob job = jobFor(net);
    auto deps = net.dependencies(false, true);
    deps.failover = true;
    Runner runner(job, {}, PartialLayout::prefix, std::nullopt, deps, {});
    const SingleDownloadJob end = syncwait::wait(runner.run());
    EXPECT_EQ(end.state.kind(), StateKind::authorized);
    EXPECT_TRUE(runner.startedOver());
    EXPECT_TRUE(runner.done().isEmpty());
    EXPECT_FALSE(runner.partialIdentity().has_value());
    EXPECT_FALSE(QFileInfo::exists(partialOf(job)));
    EXPECT_FALSE(QFileInfo::exists(finalPath()));
    EXPECT_EQ(closing(net.reportsOf(QStringLiteral("alice"))), (std::vector{Kind::finished, Kind::badData}));
}

TEST_F(DownloadRunner, WrongRootWithTreeFailsAndDeletesThePartialFile)
{
    FakeNetwork net(700'000);
    net.verifyMismatch = true;
    net.storedLeaves = FakeNetwork::leafTexts(11);
    SingleDownloadJob job = jobFor(net);
    auto deps = net.dependencies(true, false);
    deps.failover = true;
    Runner runner(job, {}, PartialLayout::prefix, std::nullopt, deps, {});
    const SingleDownloadJob end = syncwait::wait(runner.run());
    ASSERT_EQ(end.state.kind(), StateKind::failed);
    EXPECT_EQ(end.state.failure(), SingleDownloadFailure::hashMismatch);
    EXPECT_FALSE(runner.startedOver());
    EXPECT_FALSE(QFileInfo::exists(partialOf(job)));
    EXPECT_FALSE(QFileInfo::exists(finalPath()));
}

TEST_F(DownloadRunner, UnforcedCheckpointsAreSpacedByTheThreshold)
{
    FakeNetwork net(8 * 1024 * 1024);
    auto deps = net.dependencies(false, false);
    deps.checkpointEvery = 1024 * 1024;
    Runner runner(jobFor(net), {}, PartialLayout::prefix, std::nullopt, deps, {});
    const SingleDownloadJob end = syncwait::wait(runner.run());
    ASSERT_EQ(end.state.kind(), StateKind::completed);
    ASSERT_GE(net.checkpoints.size(), 2u);
    qint64 previous = 0;
    for (std::size_t i = 0; i + 1 < net.checkpoints.size(); ++i) {
        const auto &ranges = net.checkpoints[i].second.ranges();
        ASSERT_EQ(ranges.size(), 1u);
        EXPECT_GE(ranges.front().upper - previous, deps.checkpointEvery) << i;
        previous = ranges.front().upper;
    }
    EXPECT_EQ(net.checkpoints.back().second, prefix(net.content.size())); // forced at the segment's end
    EXPECT_LE(net.checkpoints.size(), 9u);
}

TEST_F(DownloadRunner, PauseStopsTheWorkersAndKeepsWhatIsOnDisk)
{
    FakeNetwork net(2 * 1024 * 1024);
    FakeSource &alice = net.sources[QStringLiteral("alice")];
    alice.failAfter = 500000;
    alice.stall = std::chrono::seconds(30);
    const SingleDownloadJob job = jobFor(net);
    Runner runner(job, {}, PartialLayout::prefix, std::nullopt, net.dependencies(false, false), {});
    auto running = runner.run();
    ASSERT_TRUE(syncwait::waitUntil([&] { return runner.job().state.received() >= 500000; }, 10000));
    const auto rows = runner.connections();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().phase, Runner::Connection::Phase::transferring);
    EXPECT_EQ(rows.front().delivered, 500000);
    runner.pause();
    const SingleDownloadJob end = syncwait::wait(std::move(running));
    ASSERT_EQ(end.state.kind(), StateKind::paused);
    EXPECT_EQ(end.state.reason(), SingleDownloadPauseReason::user);
    EXPECT_EQ(runner.done(), prefix(500000));
    ASSERT_FALSE(net.checkpoints.empty());
    EXPECT_EQ(net.checkpoints.back().second, prefix(500000));
    EXPECT_EQ(read(partialOf(job)), net.content.left(500000));
    EXPECT_TRUE(runner.partialIdentity().has_value());
}

TEST_F(DownloadRunner, ADroppedSourceRestsWhileAnotherFinishes)
{
    FakeNetwork net(4 * 1024 * 1024);
    net.storedLeaves = FakeNetwork::leafTexts(64);
    FakeSource &alice = net.sources[QStringLiteral("alice")];
    alice.failAfter = 100000;
    alice.stall = std::chrono::seconds(30);
    net.order = {QStringLiteral("alice"), QStringLiteral("bob")};
    // A rest far longer than bob needs, however loaded the machine: alice must not come back.
    auto deps = net.dependencies(true, true);
    deps.segments.shortRest = std::chrono::minutes(10);
    Runner runner(jobFor(net), {}, PartialLayout::prefix, std::nullopt, std::move(deps), {});
    auto running = runner.run();
    ASSERT_TRUE(syncwait::waitUntil(
        [&] {
            const auto rows = runner.connections();
            return std::any_of(rows.begin(), rows.end(), [](const Runner::Connection &c) {
                return c.source.nickname == QLatin1String("alice") && c.delivered >= 100000;
            });
        },
        10000));
    runner.drop(net.source(QStringLiteral("alice")));
    const SingleDownloadJob end = syncwait::wait(std::move(running));
    EXPECT_EQ(end.state.kind(), StateKind::completed);
    EXPECT_EQ(read(finalPath()), net.content);
    EXPECT_EQ(closing(net.reportsOf(QStringLiteral("alice"))), std::vector{Kind::finished});
    EXPECT_EQ(net.count(QStringLiteral("rendezvous"), QStringLiteral("alice")), 1); // resting, not tried again
    // The whole block alice delivered before she was dropped was checked and kept.
    const auto &served = runner.servedBy();
    EXPECT_NE(std::find(served.begin(), served.end(), net.source(QStringLiteral("alice"))), served.end());
}

TEST_F(DownloadRunner, ABlockWhoseCheckRunsIsNeitherCountedNorCheckpointedWhileTheSourceFetchesOn)
{
    // 64 blocks of 64 KiB; the first segment is 1 MiB. Every check is held until released, so
    // the first segment's blocks stay unchecked while the source asks for the next segment.
    FakeNetwork net(4 * 1024 * 1024);
    net.storedLeaves = FakeNetwork::leafTexts(64);
    auto deps = net.dependencies(true, false);
    auto released = std::make_shared<bool>(false);
    auto held = std::make_shared<int>(0);
    const auto realCheck = deps.trees->check;
    deps.trees->check = [realCheck, released, held](QString path, HashTree tree, HashTree::Range blocks,
                                                    const TaskCancel *cancel) -> QCoro::Task<Runner::Outcome<HashTreeChecker::BlockCheck>> {
        ++*held;
        while (!*released)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        auto checking = realCheck(std::move(path), std::move(tree), blocks, cancel);
        co_return co_await std::move(checking);
    };
    const SingleDownloadJob job = jobFor(net);
    Runner runner(job, {}, PartialLayout::prefix, std::nullopt, deps, {});
    auto running = runner.run();
    // The whole file arrives while the first check is still held.
    ASSERT_TRUE(syncwait::waitUntil([&] { return runner.job().state.received() == net.content.size(); }, 10000));
    EXPECT_GE(net.count(QStringLiteral("transfer")), 2);
    EXPECT_GE(*held, 1);
    EXPECT_TRUE(runner.done().isEmpty());
    for (const auto &[j, ranges] : net.checkpoints)
        EXPECT_TRUE(ranges.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(finalPath()));
    const auto rows = runner.connections();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().phase, Runner::Connection::Phase::checking);
    EXPECT_FALSE(runner.movesData()) << "a source whose segment is being checked moves no data";

    *released = true;
    const SingleDownloadJob end = syncwait::wait(std::move(running));
    ASSERT_EQ(end.state.kind(), StateKind::completed);
    EXPECT_EQ(read(finalPath()), net.content);
    ASSERT_FALSE(net.checkpoints.empty());
    EXPECT_EQ(net.checkpoints.back().second, prefix(net.content.size()));
}

TEST_F(DownloadRunner, TheSessionGoesBackAsTheLastBytesArriveBeforeTheirCheck)
{
    // The checks are held: once every byte is in, the source's session is already back in the
    // pool, fit for the person's next file; the file is checked and placed after.
    FakeNetwork net(4 * 1024 * 1024);
    net.storedLeaves = FakeNetwork::leafTexts(64);
    auto deps = net.dependencies(true, true);
    net.order = {QStringLiteral("alice")};
    auto released = std::make_shared<bool>(false);
    const auto realCheck = deps.trees->check;
    deps.trees->check = [realCheck, released](QString path, HashTree tree, HashTree::Range blocks,
                                              const TaskCancel *cancel) -> QCoro::Task<Runner::Outcome<HashTreeChecker::BlockCheck>> {
        while (!*released)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        auto checking = realCheck(std::move(path), std::move(tree), blocks, cancel);
        co_return co_await std::move(checking);
    };
    Runner runner(jobFor(net), {}, PartialLayout::prefix, std::nullopt, deps, {});
    auto running = runner.run();
    ASSERT_TRUE(syncwait::waitUntil([&] { return net.count(QStringLiteral("release-reusable")) == 1; }, 10000));
    EXPECT_EQ(runner.job().state.received(), net.content.size());
    EXPECT_TRUE(runner.done().isEmpty());
    EXPECT_TRUE(closing(net.reportsOf(QStringLiteral("alice"))).empty()); // its checks still stand
    EXPECT_FALSE(QFileInfo::exists(finalPath()));

    *released = true;
    const SingleDownloadJob end = syncwait::wait(std::move(running));
    ASSERT_EQ(end.state.kind(), StateKind::completed);
    EXPECT_EQ(read(finalPath()), net.content);
    // Given back once, and never closed after.
    EXPECT_EQ(net.count(QStringLiteral("release-reusable")), 1);
    EXPECT_EQ(net.count(QStringLiteral("release")), 0);
    EXPECT_EQ(closing(net.reportsOf(QStringLiteral("alice"))), std::vector{Kind::finished});
}

TEST_F(DownloadRunner, TheChecksOfThePartialFileEndWithTheRun)
{
    // Whether the run completes or pauses on a bad block, the partial file it checked is
    // named once when it ends, after its last check.
    for (const bool corrupt : {false, true}) {
        FakeNetwork net(4 * 1024 * 1024);
        net.storedLeaves = FakeNetwork::leafTexts(64);
        net.order = {QStringLiteral("alice")};
        if (corrupt) {
            net.sources[QStringLiteral("alice")].corruptAt = 40 * 65536;
            folder += QStringLiteral("-bad"); // the first run's file is in place
        }
        auto deps = net.dependencies(true, true);
        auto checks = std::make_shared<int>(0);
        auto ended = std::make_shared<std::vector<std::pair<QString, int>>>();
        const auto realCheck = deps.trees->check;
        deps.trees->check = [realCheck, checks](QString path, HashTree tree, HashTree::Range blocks,
                                                const TaskCancel *cancel) {
            ++*checks;
            return realCheck(std::move(path), std::move(tree), blocks, cancel);
        };
        deps.trees->endChecks = [ended, checks](const QString &path) { ended->emplace_back(path, *checks); };
        const SingleDownloadJob job = jobFor(net);
        Runner runner(job, {}, PartialLayout::prefix, std::nullopt, deps, {});
        const SingleDownloadJob end = syncwait::wait(runner.run());
        EXPECT_EQ(end.state.kind(), corrupt ? StateKind::paused : StateKind::completed) << corrupt;
        ASSERT_EQ(ended->size(), 1u) << corrupt;
        EXPECT_EQ(ended->front(), std::make_pair(partialOf(job), *checks)) << corrupt;
        EXPECT_GT(*checks, 0) << corrupt;
    }
}

TEST_F(DownloadRunner, ABadBlockFoundAfterTheNextSegmentStartedStopsTheSourceAndKeepsOnlyCheckedBlocks)
{
    // Alice's first segment (blocks 0-15) holds a wrong byte in block 3; its check is held until
    // her second segment is under way, which then stops.
    FakeNetwork net(4 * 1024 * 1024);
    constexpr qint64 block = 65536;
    net.storedLeaves = FakeNetwork::leafTexts(64);
    net.sources[QStringLiteral("alice")].corruptAt = 3 * block + 17;
    net.order = {QStringLiteral("alice")};
    auto deps = net.dependencies(true, true);
    const auto realCheck = deps.trees->check;
    FakeNetwork *network = &net;
    deps.trees->check = [realCheck, network](QString path, HashTree tree, HashTree::Range blocks,
                                             const TaskCancel *cancel) -> QCoro::Task<Runner::Outcome<HashTreeChecker::BlockCheck>> {
        if (blocks.lower == 0)
            while (network->count(QStringLiteral("transfer"), QStringLiteral("alice")) < 2)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        auto checking = realCheck(std::move(path), std::move(tree), blocks, cancel);
        co_return co_await std::move(checking);
    };
    const SingleDownloadJob job = jobFor(net);
    Runner runner(job, {}, PartialLayout::prefix, std::nullopt, deps, {});
    const SingleDownloadJob end = syncwait::wait(runner.run());
    // Alice's bad data ends her turn; without another source the run waits for one.
    ASSERT_EQ(end.state.kind(), StateKind::paused);
    EXPECT_EQ(end.state.reason(), SingleDownloadPauseReason::badSource);
    EXPECT_EQ(closing(net.reportsOf(QStringLiteral("alice"))), std::vector{Kind::badData});
    EXPECT_EQ(net.count(QStringLiteral("transfer"), QStringLiteral("alice")), 2);
    // Nothing from block 3 on in her first segment counts; every counted block was checked.
    const auto covers = [](const ByteRanges &ranges, qint64 at) {
        return std::any_of(ranges.ranges().begin(), ranges.ranges().end(),
                           [at](const auto &r) { return r.lower <= at && at < r.upper; });
    };
    EXPECT_TRUE(covers(runner.done(), 3 * block - 1));
    EXPECT_FALSE(covers(runner.done(), 3 * block));
    for (const auto &[j, ranges] : net.checkpoints)
        EXPECT_FALSE(covers(ranges, 3 * block));
    EXPECT_EQ(read(partialOf(job)).left(3 * block), net.content.left(3 * block));
}

TEST_F(DownloadRunner, ACheckpointTakenBeforeTheTreeWasAdoptedIsNeverRecordedAfterIt)
{
    // 8 MiB in 128 blocks of 64 KiB. Alice has no tree; she delivers 1 MiB and 1,000 bytes with
    // a wrong byte in block 5, then fails. The flush for her last checkpoint is held until Bob has
    // brought the tree and the runner has adopted it, which keeps only blocks 0 to 4; Bob fetches
    // the rest slowly.
    constexpr qint64 block = 65536;
    FakeNetwork net(8 * 1024 * 1024);
    FakeSource &alice = net.sources[QStringLiteral("alice")];
    alice.failAfter = 1024 * 1024 + 1000;
    alice.corruptAt = 5 * block + 7;
    FakeSource &bob = net.sources[QStringLiteral("bob")];
    bob.tthl = FakeNetwork::leaves(128);
    bob.pace = std::chrono::milliseconds(10); // what he brings is counted well after the adoption
    net.order = {QStringLiteral("alice"), QStringLiteral("bob")};
    auto deps = net.dependencies(true, true);

    const Runner *self = nullptr;
    struct Hold {
        bool aliceFailed = false;
        int flushesSince = 0;
        bool adopted = false;
        bool held = false;
    };
    auto hold = std::make_shared<Hold>();
    const auto transfer = deps.transfer;
    deps.transfer = [transfer, hold](PeerOffer offer, SingleDownloadSelection selection, Range range,
                                     SingleDownloadPartialFile::Handle partial, Runner::Progress progress,
                                     const TaskCancel *cancel) -> QCoro::Task<Runner::Outcome<qint64>> {
        const bool alice = selection.source.nickname == QLatin1String("alice");
        auto transferring = transfer(std::move(offer), std::move(selection), range, std::move(partial), std::move(progress), cancel);
        auto outcome = co_await std::move(transferring);
        if (alice && !outcome)
            hold->aliceFailed = true;
        co_return outcome;
    };
    // After Alice fails, her delivered bytes are flushed and counted, then flushed again for the
    // checkpoint: that second flush outlasts the adoption.
    deps.flush = [hold](int descriptor) -> QCoro::Task<int> {
        if (hold->aliceFailed && ++hold->flushesSince == 2) {
            hold->held = true;
            while (!hold->adopted)
                co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        }
        auto flushing = Runner::flushAside(descriptor);
        co_return co_await std::move(flushing);
    };
    // Every checkpoint recorded once the tree is in use names only bytes the runner counts, and
    // the runner counts only checked blocks then.
    std::vector<ByteRanges> unchecked;
    deps.checkpoint = [&net, &self, &unchecked, hold](const SingleDownloadJob &j, const SingleDownloadPartialFile::Identity &,
                                                      const ByteRanges &ranges) {
        net.checkpoints.emplace_back(j, ranges);
        if (!self->tree())
            return;
        hold->adopted = true;
        for (const auto &r : ranges.ranges()) {
            const auto &done = self->done().ranges();
            if (std::none_of(done.begin(), done.end(), [&r](const Range &d) { return d.lower <= r.lower && d.upper >= r.upper; })) {
                unchecked.push_back(ranges);
                break;
            }
        }
    };

    Runner runner(jobFor(net), {}, PartialLayout::prefix, std::nullopt, deps, {});
    self = &runner;
    const SingleDownloadJob end = syncwait::wait(runner.run());
    EXPECT_EQ(end.state.kind(), StateKind::completed);
    EXPECT_EQ(read(finalPath()), net.content);
    EXPECT_TRUE(hold->held) << "Alice's last checkpoint was never held";
    EXPECT_TRUE(hold->adopted);
    EXPECT_TRUE(unchecked.empty()) << unchecked.size() << " checkpoints named bytes nobody checked";
}

// A new download's row is saved as started before its partial file exists, and with the file's
// identity before a byte goes in; a row that cannot be saved makes no file.
TEST_F(DownloadRunner, TheRowIsSavedBeforeThePartialFileIsMadeAndItsIdentityBeforeAnyByte)
{
    for (const bool saves : {true, false}) {
        SCOPED_TRACE(saves ? "the row is saved" : "the row cannot be saved");
        QFile::remove(finalPath());
        FakeNetwork net(200'000);
        const SingleDownloadJob job = jobFor(net);
        struct Seen {
            StateKind state;
            std::optional<SingleDownloadPartialFile::Identity> identity;
            bool fileThere;
            qint64 fileSize;
        };
        std::vector<Seen> seen;
        Runner::Dependencies deps = net.dependencies(false, false);
        deps.saveRow = [&seen, saves](SingleDownloadJob j,
                                      std::optional<SingleDownloadPartialFile::Identity> identity) -> QCoro::Task<bool> {
            const QFileInfo file(j.destination->partialPath(j.id));
            seen.push_back({j.state.kind(), identity, file.exists(), file.exists() ? file.size() : -1});
            co_return saves;
        };
        Runner runner(job, {}, PartialLayout::prefix, std::nullopt, deps, {});
        const SingleDownloadJob end = syncwait::wait(runner.run());
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].state, StateKind::connecting);
        EXPECT_FALSE(seen[0].identity);
        EXPECT_FALSE(seen[0].fileThere);
        if (!saves) {
            EXPECT_EQ(seen.size(), 1u);
            EXPECT_EQ(end.state.kind(), StateKind::authorized);
            EXPECT_TRUE(runner.refusal());
            EXPECT_FALSE(QFileInfo::exists(partialOf(job)));
            continue;
        }
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_TRUE(seen[1].fileThere);
        EXPECT_EQ(seen[1].fileSize, 0);
        EXPECT_EQ(seen[1].identity, runner.partialIdentity());
        EXPECT_EQ(end.state.kind(), StateKind::completed);
        EXPECT_EQ(read(finalPath()), net.content);
    }
}

// A file that took the name while the download was checked: the verified file lands at a free
// name beside it, nothing is replaced, and the log names where it went.
TEST_F(DownloadRunner, AVerifiedFileMeetingATakenNameLandsBesideIt)
{
    FakeNetwork net(300'000);
    const SingleDownloadJob job = jobFor(net);
    Runner::Dependencies deps = net.dependencies(false, false);
    const auto verify = deps.verify;
    const QString taken = finalPath();
    const QString alsoTaken = folder + QStringLiteral("/file (1).bin");
    deps.verify = [verify, taken, alsoTaken](QString path, qint64 size, TigerTreeRoot root, const TaskCancel *cancel) {
        for (const QString &name : {taken, alsoTaken}) {
            QFile other(name);
            if (other.open(QIODevice::WriteOnly))
                other.write("someone else's");
        }
        return verify(std::move(path), size, root, cancel);
    };
    QStringList notes;
    deps.note = [&notes](const QString &line) { notes.append(line); };
    Runner runner(job, {}, PartialLayout::prefix, std::nullopt, deps, {});
    const SingleDownloadJob end = syncwait::wait(runner.run());
    ASSERT_EQ(end.state.kind(), StateKind::completed);
    const QString beside = folder + QStringLiteral("/file (2).bin");
    EXPECT_EQ(end.destination->path(), beside);
    EXPECT_EQ(read(beside), net.content);
    EXPECT_EQ(read(taken), QByteArray("someone else's"));
    EXPECT_EQ(read(alsoTaken), QByteArray("someone else's"));
    EXPECT_FALSE(QFileInfo::exists(partialOf(job)));
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes.front().contains(QStringLiteral("file (2).bin"))) << notes.front().toStdString();
}

TEST_F(DownloadRunner, NoTreeIsAskedForAFileWhoseTreeCanOnlyBeItsRoot)
{
    // At 64 KiB and below a source's tree is the root alone, which the file's TTH already is: the
    // file is fetched and checked whole without asking. Above, the tree is asked as ever.
    for (const auto &[size, asked] : std::vector<std::pair<qint64, bool>>{
             {1, false}, {16384, false}, {65536, false}, {65537, true}, {1048576, true}}) {
        SCOPED_TRACE(size);
        FakeNetwork net(size);
        net.sources[QStringLiteral("alice")].tthl = FakeNetwork::leaves(size > 65536 ? 2 : 1);
        net.order = {QStringLiteral("alice")};
        const SingleDownloadJob job = jobFor(net);
        Runner runner(job, {}, PartialLayout::prefix, std::nullopt, net.dependencies(true, true), {});
        const SingleDownloadJob end = syncwait::wait(runner.run());
        ASSERT_EQ(end.state.kind(), StateKind::completed);
        EXPECT_EQ(read(finalPath()), net.content);
        EXPECT_EQ(net.count(QStringLiteral("tree")), asked ? 1 : 0);
        EXPECT_EQ(net.count(QStringLiteral("verify")), 1);
        ASSERT_TRUE(QFile::remove(finalPath()));
    }
}

// A held entry (its row failed a check, its name was taken) that keeps the file it made goes on
// in that very file with what it holds, as a resume does: only the missing bytes are asked for.
TEST_F(DownloadRunner, AHeldEntryStartingOnItsOwnFileFetchesOnlyWhatIsMissing)
{
    FakeNetwork net(400'000);
    const SingleDownloadJob job = jobFor(net);
    ASSERT_EQ(job.state.kind(), StateKind::authorized);
    QDir().mkpath(QFileInfo(partialOf(job)).path());
    {
        QFile own(partialOf(job));
        ASSERT_TRUE(own.open(QIODevice::WriteOnly));
        own.write(net.content.left(200'000));
    }
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(partialOf(job)).constData(), &st), 0);
    const SingleDownloadPartialFile::Identity identity{qint64(st.st_dev), quint64(st.st_ino)};
    Runner runner(job, {}, PartialLayout::prefix, identity, net.dependencies(false, false), {});
    const SingleDownloadJob end = syncwait::wait(runner.run());
    ASSERT_EQ(end.state.kind(), StateKind::completed) << (runner.refusal() ? Runner::describe(*runner.refusal()).toStdString() : "");
    EXPECT_EQ(read(finalPath()), net.content);
    qint64 asked = 0;
    for (const auto &call : net.calls)
        if (call.what == QStringLiteral("transfer"))
            asked += call.b - call.a;
    EXPECT_EQ(asked, 200'000) << "bytes asked of the source";
    ASSERT_EQ(::lstat(QFile::encodeName(finalPath()).constData(), &st), 0);
    EXPECT_EQ((SingleDownloadPartialFile::Identity{qint64(st.st_dev), quint64(st.st_ino)}), identity);
}

// A paused download whose name another file took meanwhile: one that holds every byte only has
// its whole-file check left and lands at a free name beside; one with bytes missing fetches
// nothing for the taken name and waits with its file as it was.
TEST_F(DownloadRunner, AResumeMeetingATakenNameFinishesOnlyAWholeFileBesideIt)
{
    for (const qint64 held : {qint64(300'000), qint64(150'000)}) {
        SCOPED_TRACE(held);
        QDir(folder).removeRecursively();
        FakeNetwork net(300'000);
        SingleDownloadJob job = jobFor(net);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(partialOf(job)).path()));
        auto created = SingleDownloadPartialFile::create(partialOf(job));
        ASSERT_TRUE(created.ok());
        ASSERT_TRUE(created.value()->write(net.content.left(held), 0, net.content.size()).ok());
        const auto identity = created.value()->identity();
        created.value()->close();
        {
            QFile other(finalPath());
            ASSERT_TRUE(other.open(QIODevice::WriteOnly));
            other.write("someone else's");
        }
        job.state = SingleDownloadState::paused(held, SingleDownloadPauseReason::restart);
        Runner runner(job, prefix(held), PartialLayout::prefix, identity, net.dependencies(false, false), {});
        const SingleDownloadJob end = syncwait::wait(runner.run());
        EXPECT_EQ(net.count(QStringLiteral("transfer")), 0);
        EXPECT_EQ(read(finalPath()), QByteArray("someone else's"));
        if (held == net.content.size()) {
            ASSERT_EQ(end.state.kind(), StateKind::completed);
            EXPECT_EQ(end.destination->path(), folder + QStringLiteral("/file (1).bin"));
            EXPECT_EQ(read(end.destination->path()), net.content);
            EXPECT_FALSE(QFileInfo::exists(partialOf(job)));
        } else {
            EXPECT_EQ(end.state.kind(), StateKind::paused);
            ASSERT_TRUE(runner.refusal());
            EXPECT_EQ(read(partialOf(job)), net.content.left(held));
        }
    }
}

// A folder of the destination replaced by a link while the file was checked proves nothing of
// the bytes: the download pauses whole with the problem shown and its file kept, never fails for
// good.
TEST_F(DownloadRunner, ALinkInTheDestinationFolderAtTheFinalRenamePausesWithTheProblem)
{
    const QStringList roots = SingleDownloadDestinationCheck::downloadRoots();
    SingleDownloadDestinationCheck::setDownloadRoots({folder});
    const auto restoreRoots = qScopeGuard([&roots] { SingleDownloadDestinationCheck::setDownloadRoots(roots); });
    FakeNetwork net(300'000);
    SingleDownloadJob job = jobFor(net);
    const QString music = folder + QStringLiteral("/Music");
    const QString moved = folder + QStringLiteral("/Music2");
    job.destination = SingleDownloadDestination{music, QStringLiteral("file.bin")};
    ASSERT_TRUE(QDir().mkpath(music));
    Runner::Dependencies deps = net.dependencies(false, false);
    const auto verify = deps.verify;
    deps.verify = [verify, music, moved](QString path, qint64 size, TigerTreeRoot root, const TaskCancel *cancel) {
        EXPECT_TRUE(QDir().rename(music, moved));
        EXPECT_TRUE(QFile::link(moved, music));
        return verify(std::move(path), size, root, cancel);
    };
    std::optional<SingleDownloadPartialFile::Identity> identity;
    ByteRanges done;
    {
        Runner runner(job, {}, PartialLayout::prefix, std::nullopt, deps, {});
        const SingleDownloadJob end = syncwait::wait(runner.run());
        ASSERT_EQ(end.state.kind(), StateKind::paused);
        ASSERT_TRUE(runner.pausedProblem());
        EXPECT_EQ(*runner.pausedProblem(),
                  SingleDownloadError(SingleDownloadError::Kind::destinationIsSymlink).errorDescription());
        EXPECT_EQ(end.state.received(), net.content.size());
        identity = runner.partialIdentity();
        done = runner.done();
        job = end;
    }
    const QString partial = moved + QLatin1Char('/') + QFileInfo(partialOf(job)).fileName();
    EXPECT_EQ(read(partial), net.content) << "the checked file is kept whole";
    EXPECT_FALSE(QFileInfo::exists(moved + QStringLiteral("/file.bin")));

    // Kept with its identity and every byte, to go on when it is resumed.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(partial).constData(), &st), 0);
    EXPECT_EQ(identity, (SingleDownloadPartialFile::Identity{qint64(st.st_dev), quint64(st.st_ino)}));
    EXPECT_EQ(done, ByteRanges({{0, net.content.size()}}));
}

// The stored tree is read away from the main thread, which goes on handling events meanwhile; a
// pause that comes while the read is still under way ends the run paused, with nothing of the
// tree validated and no byte asked of a source.
TEST_F(DownloadRunner, TheStoredTreeIsReadOffTheMainThreadAndAPauseDuringTheReadValidatesNothing)
{
    for (const bool pausing : {false, true}) {
        SCOPED_TRACE(pausing ? "paused during the read" : "not paused");
        QFile::remove(finalPath());
        FakeNetwork net(3'500'000);
        net.storedLeaves = FakeNetwork::leafTexts(4);
        Runner::Dependencies deps = net.dependencies(true, false);
        const std::thread::id mainThread = std::this_thread::get_id();
        std::atomic<bool> readOnMain{false};
        std::atomic<bool> reading{false};
        std::atomic<bool> released{false};
        deps.trees->load = [&, load = deps.trees->load](const QUuid &job) {
            readOnMain = std::this_thread::get_id() == mainThread;
            reading = true;
            // Held until the test lets it go; bounded, so a read on the main thread cannot hang.
            QElapsedTimer held;
            held.start();
            while (!released && held.elapsed() < 3000)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return load(job);
        };
        int validations = 0;
        deps.trees->validate = [&validations, validate = deps.trees->validate](QStringList l, qint64 size, TigerTreeRoot r,
                                                                              const TaskCancel *cancel) {
            ++validations;
            return validate(std::move(l), size, std::move(r), cancel);
        };
        Runner runner(jobFor(net), {}, PartialLayout::prefix, std::nullopt, deps, {});
        auto running = runner.run();
        ASSERT_TRUE(syncwait::waitUntil([&] { return reading.load(); }, 10000));
        EXPECT_FALSE(readOnMain);
        if (pausing)
            runner.pause();
        released = true;
        const SingleDownloadJob end = syncwait::wait(std::move(running));
        if (pausing) {
            EXPECT_EQ(end.state.kind(), StateKind::paused);
            EXPECT_EQ(validations, 0);
            EXPECT_EQ(net.count(QStringLiteral("transfer")), 0);
        } else {
            EXPECT_EQ(end.state.kind(), StateKind::completed);
            EXPECT_EQ(validations, 1);
            EXPECT_EQ(read(finalPath()), net.content);
        }
    }
}

TEST_F(DownloadRunner, TheTransferGoesOnWhileTheFetchedTreeIsWrittenAndNothingItSecuresIsRecordedBefore)
{
    // The write of the tree Alice sends is held (the disk-step thread busy flushing the person's
    // previous file): her bytes come in and are checked meanwhile, but no checkpoint naming them,
    // no check of the whole file and no end of the run comes before the tree is on disk.
    FakeNetwork net(2 * 1024 * 1024);
    net.sources[QStringLiteral("alice")].tthl = FakeNetwork::leaves(32);
    net.order = {QStringLiteral("alice")};
    auto deps = net.dependencies(true, true);
    std::atomic<bool> saving{false};
    std::atomic<bool> released{false};
    deps.trees->save = [&, save = deps.trees->save](const QUuid &job, const HashTree &tree) {
        saving = true;
        // Bounded, so that a run which waits for the write before transferring cannot hang.
        QElapsedTimer held;
        held.start();
        while (!released && held.elapsed() < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        save(job, tree);
    };
    std::vector<StateKind> states;
    Runner runner(jobFor(net), {}, PartialLayout::prefix, std::nullopt, deps,
                  [&states](const SingleDownloadJob &job) { states.push_back(job.state.kind()); });
    auto running = runner.run();
    const auto whole = [&] { return runner.done() == prefix(net.content.size()); };
    const bool checkedWhileHeld = syncwait::waitUntil(whole, 10000);
    EXPECT_TRUE(saving);
    EXPECT_TRUE(checkedWhileHeld) << "the bytes waited for the tree's write";
    const bool recordedEarly = syncwait::waitUntil(
        [&] {
            return std::any_of(net.checkpoints.begin(), net.checkpoints.end(),
                               [](const auto &c) { return !c.second.isEmpty(); })
                || net.count(QStringLiteral("verify")) > 0;
        },
        300);
    EXPECT_FALSE(recordedEarly) << "checked ranges or the whole-file check came before the tree was written";
    EXPECT_EQ(std::count(states.begin(), states.end(), StateKind::verifying), 0);
    EXPECT_FALSE(QFileInfo::exists(finalPath()));

    released = true;
    const SingleDownloadJob end = syncwait::wait(std::move(running));
    ASSERT_EQ(end.state.kind(), StateKind::completed);
    EXPECT_EQ(read(finalPath()), net.content);
    ASSERT_TRUE(net.saved);
    EXPECT_EQ(net.saved->leaves.size(), 32);
    EXPECT_TRUE(std::any_of(net.checkpoints.begin(), net.checkpoints.end(),
                            [](const auto &c) { return !c.second.isEmpty(); }));
}

TEST_F(DownloadRunner, AFileOfOneSegmentIsFetchedWhileItsTreeIsProvenAndCountedOnlyAgainstIt)
{
    // The proof of the tree Alice sends is held until her bytes are all in: a file fetched in one
    // segment does not wait for it, yet no byte is counted or recorded before the tree is taken,
    // and then every block is checked against it (a wrong byte among them is fetched again). A
    // larger file, fetched in segments sized by its tree, still waits for the proof.
    struct Case {
        const char *name;
        qint64 size;
        std::optional<qint64> corruptAt;
        bool transferBeforeProof;
    };
    const Case cases[] = {
        {"one segment", 1024 * 1024, std::nullopt, true},
        {"one segment, a wrong byte", 1024 * 1024, 700 * 1024, true},
        {"several segments", 3 * 1024 * 1024, std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeNetwork net(c.size);
        net.sources[QStringLiteral("alice")].tthl = FakeNetwork::leaves(int(c.size / (64 * 1024)));
        net.sources[QStringLiteral("alice")].corruptAt = c.corruptAt;
        net.sources[QStringLiteral("bob")].tthl = FakeNetwork::leaves(int(c.size / (64 * 1024)));
        net.order = {QStringLiteral("alice"), QStringLiteral("bob")};
        auto deps = net.dependencies(true, true);
        bool proofEnded = false;
        bool transferredBeforeProof = false;
        bool countedBeforeProof = false;
        deps.trees->validate = [&, validate = deps.trees->validate](QStringList l, qint64 size, TigerTreeRoot r,
                                                                    const TaskCancel *cancel) -> QCoro::Task<Runner::Outcome<HashTree>> {
            // Bounded, so that a run which waits for the proof before transferring cannot hang.
            QElapsedTimer held;
            held.start();
            while (net.count(QStringLiteral("transfer")) == 0 && held.elapsed() < 3000)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            // Let the whole file come in first.
            for (int i = 0; i < 100 && net.count(QStringLiteral("transfer")) > 0; ++i)
                co_await QCoro::sleepFor(std::chrono::milliseconds(2));
            transferredBeforeProof = net.count(QStringLiteral("transfer")) > 0;
            countedBeforeProof = std::any_of(net.checkpoints.begin(), net.checkpoints.end(),
                                             [](const auto &cp) { return !cp.second.isEmpty(); });
            auto proving = validate(std::move(l), size, r, cancel);
            auto proven = co_await std::move(proving);
            proofEnded = true;
            co_return proven;
        };
        Runner runner(jobFor(net), {}, PartialLayout::prefix, std::nullopt, deps, {});
        const SingleDownloadJob end = syncwait::wait(runner.run());
        ASSERT_EQ(end.state.kind(), StateKind::completed);
        EXPECT_TRUE(proofEnded);
        EXPECT_EQ(transferredBeforeProof, c.transferBeforeProof);
        EXPECT_FALSE(countedBeforeProof) << "bytes were recorded before their tree was proven";
        EXPECT_EQ(read(finalPath()), net.content);
        EXPECT_GE(net.count(QStringLiteral("check")), 1) << "the blocks were not checked against the tree";
        ASSERT_TRUE(net.saved);
        if (c.corruptAt) {
            // Only Alice's wrong block is charged to her; Bob brings the rest.
            EXPECT_GE(net.count(QStringLiteral("transfer"), QStringLiteral("bob")), 1);
            EXPECT_EQ(net.count(QStringLiteral("verify")), 1);
        }
        QDir(folder).removeRecursively();
    }
}
