// A slow source is dropped beside a fast one: two ncdc users share the same random file on a
// real uhub, one with its upload held to a few hundred bytes a second, the other to a pace that
// keeps it busy for the whole check. The fast one starts slower still, until the slow one has
// begun: a download with one working source gives it every byte left after its first segment,
// and on a busy machine the second connection may take longer than that segment. With dropping slow sources on (at least two people, under
// 1 KiB/s after 15 s, a check every 10 s) the scheduler drops the slow one within one check of
// its 15 s, rests it, and the fast one finishes the file, which must arrive whole.
#include "UhubSide.h"

#include <QElapsedTimer>

using namespace uhubside;
using namespace std::chrono_literals;

namespace {
constexpr qint64 kSize = 6 * 1024 * 1024;

// The phases and speeds of a job's sources, for a failure message.
std::string describe(const DownloadQueueScheduler &scheduler, const QUuid &job)
{
    std::string out;
    const auto active = scheduler.activeSources().value(job);
    for (auto it = active.constBegin(); it != active.constEnd(); ++it)
        out += it.key().nickname.toStdString() +
               (it->phase == DownloadQueueScheduler::SourceActivity::Phase::transferring ? " transferring " : " connecting ") +
               std::to_string(it->bytesPerSecond.value_or(-1)) + "; ";
    for (const auto &[source, health] : scheduler.sourceHealth().value(job).asKeyValueRange())
        out += source.nickname.toStdString() + " problem " + health.problem.value_or(QString()).toStdString() + "; ";
    return out;
}
} // namespace

TEST(SlowSourceUhub, TheSlowPeerIsDroppedWithinOneCheckOfFifteenSecondsAndTheFastOneFinishes)
{
    if (const auto why = unusable())
        GTEST_SKIP() << why->toStdString();
    Stage stage;
    ASSERT_TRUE(stage.start(QStringLiteral("slow"), kSize)) << "Hubwarden is not built or uhub did not start";
    interop::NcdcPeer fast;
    interop::NcdcPeer slow;
    ASSERT_TRUE(startSharing(fast, stage.home, QStringLiteral("kxfast"), stage.url, {QStringLiteral("/set upload_rate 20K")}))
        << fast.screen().toStdString();
    ASSERT_TRUE(startSharing(slow, stage.home, QStringLiteral("kxslow"), stage.url, {QStringLiteral("/set upload_rate 300")}))
        << slow.screen().toStdString();

    Side side;
    ASSERT_TRUE(side.connect(stage.url, {QStringLiteral("kxfast"), QStringLiteral("kxslow")})) << slow.screen().toStdString();
    side.queue->setDropsSlowSources(true);
    const auto job = side.job(QStringLiteral("kxfast"), stage.tth, kSize);
    const DownloadSource slowSource{side.address, QStringLiteral("kxslow"), QStringLiteral("files/blob.bin")};
    ASSERT_TRUE(side.queue->add(job));
    ASSERT_EQ(side.queue->addSources({slowSource}, job.id), 1);

    // The slow one's connection, as the scheduler dates it, and the moment it is dropped.
    std::optional<DownloadQueueScheduler::Instant> since;
    ASSERT_TRUE(waitFor(
        [&] {
            const auto active = side.scheduler->activeSources().value(job.id);
            if (active.contains(slowSource))
                since = active.value(slowSource).since;
            return since && active.value(slowSource).phase == DownloadQueueScheduler::SourceActivity::Phase::transferring;
        },
        // A busy machine may need a while before the second source is asked for and answers.
        60000))
        << describe(*side.scheduler, job.id) << slow.screen().toStdString();
    fast.type(QStringLiteral("/set upload_rate 160K"));
    ASSERT_TRUE(waitFor([&] { return side.scheduler->droppedSlow() > 0 || side.ended.has_value(); }, 40000))
        << describe(*side.scheduler, job.id);
    EXPECT_EQ(side.scheduler->droppedSlow(), 1);
    EXPECT_FALSE(side.scheduler->activeSources().value(job.id).contains(slowSource));
    const auto health = side.scheduler->sourceHealth().value(job.id).value(slowSource);
    ASSERT_TRUE(health.retryAt);
    EXPECT_EQ(health.failures, 1);
    // When the check dropped it, on the scheduler's own clock (its rest began then), so how late
    // this test saw the drop on a busy machine does not count: fifteen seconds connected, then at
    // most one check interval, and a few seconds for a check's timer that a busy machine fires late.
    const DownloadQueueStore::QueueAutomation automation;
    const auto droppedAfter = *health.retryAt - automation.rest - *since;
    EXPECT_GE(droppedAfter, automation.settle);
    EXPECT_LE(droppedAfter, automation.settle + automation.interval + 5s);

    ASSERT_TRUE(waitFor([&] { return side.ended.has_value(); }, 90000)) << describe(*side.scheduler, job.id);
    EXPECT_EQ(side.ended->state.kind(), SingleDownloadState::Kind::completed);
    EXPECT_EQ(kxtest::sha256(job.destination->path()), kxtest::sha256(stage.shared()));
    fast.stop();
    slow.stop();
    stage.hub.stop();
}
