// Timing lines: on with BRINDLE_TIMING present (even empty), one line per timed step of the
// restore and of the list, the page query only for a forced pass. Alone in its program, since
// the switch is read once per process.
#include "StoreFixtures.h"

#include <cstdlib>

using namespace opsfixtures;

TEST(QueueStoreTiming, StepsPrintTheirLinesWhenAskedTo)
{
    ::setenv("BRINDLE_TIMING", "", 1);
    Rig rig;
    const SingleDownloadJob saved = job(rig.downloads(), 1);
    {
        auto saving = rig.make();
        ASSERT_TRUE(saving->add(saved));
        stop(*saving);
    }
    testing::internal::CaptureStdout();
    auto store = rig.make(); // restores the saved file and releases its restart hold
    settle(*store);
    store->setSearch(QStringLiteral("file"));
    settle(*store);
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    for (const char *label : {"restore rows", "drop finished", "release holds", "records", "records by target",
                              "engine load", "page query"})
        EXPECT_TRUE(out.contains(QStringLiteral("QUEUE-TIMING %1: ").arg(QLatin1String(label)))) << label;
    // The restore's pass and the search's at least; a forced ask that comes while a pass runs
    // makes one more.
    EXPECT_GE(out.count(QStringLiteral("QUEUE-TIMING page query: ")), 2) << out.toStdString();

    // An edit's pass queries the page as well, untimed: only forced passes print it.
    testing::internal::CaptureStdout();
    store->pause({saved.id});
    settle(*store);
    stop(*store);
    const QString edited = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_FALSE(edited.contains(QStringLiteral("QUEUE-TIMING page query: "))) << edited.toStdString();
    EXPECT_TRUE(QueueStepTiming::on());
}
