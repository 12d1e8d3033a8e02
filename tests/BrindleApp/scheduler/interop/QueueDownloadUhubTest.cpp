// A queued file downloads by itself: ncdc shares a random file on a real uhub (127.0.0.1), our
// hub store logs in through the sandboxed Hubwarden, the file is queued by its TTH with ncdc's
// user as the only source, and the scheduler starts the production runner, which reaches the
// peer through the hub's rendezvous and the session pool. The finished file must equal the
// shared one byte for byte and leave the queue.
#include "UhubSide.h"

using namespace uhubside;

namespace {
constexpr qint64 kSize = 3 * 1024 * 1024 + 12345;
}

TEST(QueueDownloadUhub, AFileQueuedByItsTTHDownloadsFromNcdcByItself)
{
    if (const auto why = unusable())
        GTEST_SKIP() << why->toStdString();
    Stage stage;
    ASSERT_TRUE(stage.start(QStringLiteral("sched"), kSize)) << "Hubwarden is not built or uhub did not start";
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(startSharing(ncdc, stage.home, QStringLiteral("kxpeer"), stage.url)) << ncdc.screen().toStdString();

    Side side;
    ASSERT_TRUE(side.connect(stage.url, {QStringLiteral("kxpeer")})) << ncdc.screen().toStdString();
    const auto job = side.job(QStringLiteral("kxpeer"), stage.tth, kSize);
    ASSERT_TRUE(side.queue->add(job));
    ASSERT_TRUE(waitFor([&] { return side.ended.has_value(); }, 120000)) << ncdc.screen().toStdString();
    EXPECT_EQ(side.ended->state.kind(), SingleDownloadState::Kind::completed);
    EXPECT_EQ(kxtest::sha256(job.destination->path()), kxtest::sha256(stage.shared()));
    EXPECT_FALSE(side.queue->queue().entry(job.id));
    EXPECT_TRUE(side.queue->running().isEmpty());
    ncdc.stop();
    stage.hub.stop();
}
