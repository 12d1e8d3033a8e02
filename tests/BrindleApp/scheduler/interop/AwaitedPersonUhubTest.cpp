// An awaited person turns up: a queued file knows a second source only by nickname (no hub).
// When ncdc signs in to the real uhub under that nickname, our hub store lists it, the queue
// binds the nickname to this hub, and the scheduler downloads the file from that user.
#include "UhubSide.h"

using namespace uhubside;

namespace {
constexpr qint64 kSize = 1024 * 1024 + 777;
}

TEST(AwaitedPersonUhub, ANicknameWaitingForItsHubIsBoundWhenThatUserJoinsAndServesTheFile)
{
    if (const auto why = unusable())
        GTEST_SKIP() << why->toStdString();
    Stage stage;
    ASSERT_TRUE(stage.start(QStringLiteral("awaited"), kSize)) << "Hubwarden is not built or uhub did not start";

    Side side;
    ASSERT_TRUE(side.connect(stage.url, {}));
    // The file's own source never signs in; the other is awaited by nickname alone.
    const auto job = side.job(QStringLiteral("kxgone"), stage.tth, kSize);
    ASSERT_TRUE(side.queue->add(job));
    ASSERT_EQ(side.queue->addSources({DownloadSource{QString(), QStringLiteral("kxlate"), QStringLiteral("files/blob.bin")}},
                                     job.id),
              1);
    ASSERT_TRUE(side.queue->queue().awaiting().contains(QStringLiteral("kxlate")));
    const auto bound = [&] {
        const auto entry = side.queue->queue().entry(job.id);
        return entry && std::any_of(entry->sources.begin(), entry->sources.end(), [&](const DownloadSource &s) {
                   return s.hubAddress == side.address && s.nickname == QStringLiteral("kxlate");
               });
    };
    EXPECT_FALSE(bound());

    interop::NcdcPeer ncdc;
    ASSERT_TRUE(startSharing(ncdc, stage.home, QStringLiteral("kxlate"), stage.url)) << ncdc.screen().toStdString();
    ASSERT_TRUE(waitFor([&] { return bound() || side.ended.has_value(); }, 40000)) << ncdc.screen().toStdString();
    EXPECT_FALSE(side.queue->queue().awaiting().contains(QStringLiteral("kxlate")));
    ASSERT_TRUE(waitFor([&] { return side.ended.has_value(); }, 90000)) << ncdc.screen().toStdString();
    EXPECT_EQ(side.ended->state.kind(), SingleDownloadState::Kind::completed);
    EXPECT_EQ(kxtest::sha256(job.destination->path()), kxtest::sha256(stage.shared()));
    ncdc.stop();
    stage.hub.stop();
}
