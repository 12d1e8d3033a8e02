// Line splitting of a helper's output: lines across reads, over-long lines, end of output.
#include "BrindleApp/platform/HelperOutputLines.h"
#include "BrindleApp/platform/helperoutput/PipeTestSupport.h"
#include "support/SyncWait.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace {
QCoro::Task<QList<QByteArray>> collect(HelperOutputLines *lines)
{
    QList<QByteArray> out;
    while (true) {
        auto next = co_await lines->next();
        if (!next || !next->has_value())
            break;
        out.append(**next);
    }
    co_return out;
}
}

TEST(HelperOutputLines, SplitsLinesAcrossReadsAndCapsTheirLength)
{
    pipetest::Pipe pipe;
    HelperOutputLines lines(pipe.read, 8);
    pipe.put("leaf A");
    QTimer::singleShot(50, [&] { pipe.put("B\nprogress 1\n"); });
    QTimer::singleShot(100, [&] {
        pipe.put("0123456789abcdef"); // over the cap: not kept
        pipe.put("\nresult ok\nlast");
        pipe.closeWrite();
    });
    const auto got = syncwait::wait(collect(&lines));
    ASSERT_EQ(got.size(), 5);
    EXPECT_EQ(got[0], QByteArray("leaf AB"));
    EXPECT_EQ(got[1], QByteArray()); // "progress 1" is 10 bytes: over the cap of 8
    EXPECT_EQ(got[2], QByteArray()); // the 16-byte line
    EXPECT_EQ(got[3], QByteArray()); // "result ok" is 9 bytes
    EXPECT_EQ(got[4], QByteArray("last"));
}

TEST(HelperOutputLines, ALineOfExactlyTheCapIsKept)
{
    pipetest::Pipe pipe;
    HelperOutputLines lines(pipe.read, 8);
    pipe.put("12345678\n123456789\n");
    pipe.closeWrite();
    const auto got = syncwait::wait(collect(&lines));
    EXPECT_EQ(got, (QList<QByteArray>{"12345678", ""}));
}

TEST(HelperOutputLines, EndOfOutputWithNothingPending)
{
    pipetest::Pipe pipe;
    HelperOutputLines lines(pipe.read, 8);
    pipe.closeWrite();
    EXPECT_TRUE(syncwait::wait(collect(&lines)).isEmpty());
}
