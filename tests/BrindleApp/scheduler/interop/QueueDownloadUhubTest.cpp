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
    ASSERT_TRUE(QFileInfo(helperPath()).isExecutable()) << "Hubwarden is not built";
    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port());
    const QString home = kxtest::testHome() + QStringLiteral("/sched-") + QUuid::createUuid().toString(QUuid::Id128);
    const QString tth = makeShared(home, kSize);
    ASSERT_EQ(tth.size(), 39);
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(startSharing(ncdc, home, QStringLiteral("kxpeer"), url)) << ncdc.screen().toStdString();

    Side side;
    ASSERT_TRUE(side.connect(url, {QStringLiteral("kxpeer")})) << ncdc.screen().toStdString();
    const auto job = side.job(QStringLiteral("kxpeer"), tth, kSize);
    ASSERT_TRUE(side.queue->add(job));
    ASSERT_TRUE(waitFor([&] { return side.ended.has_value(); }, 120000)) << ncdc.screen().toStdString();
    EXPECT_EQ(side.ended->state.kind(), SingleDownloadState::Kind::completed);
    EXPECT_EQ(kxtest::sha256(job.destination->path()), kxtest::sha256(home + QStringLiteral("/share/blob.bin")));
    EXPECT_FALSE(side.queue->queue().entry(job.id));
    EXPECT_TRUE(side.queue->running().isEmpty());
    ncdc.stop();
    hub.stop();
}
