// The one-reply-per-request reader and the standard-error drain on real pipes.
#include "BrindleApp/platform/CoreTestDiagnostics.h"
#include "BrindleApp/platform/CoreTestPipeReader.h"
#include "BrindleApp/platform/helperoutput/PipeTestSupport.h"

#include <QMutex>

#include <gtest/gtest.h>

namespace {
using pipetest::Pipe;
using pipetest::waitUntil;

// Collects what a reader delivers, from the I/O thread.
struct Deliveries {
    // Guards both lists, since the reader fills them from the I/O thread while the test thread
    // polls the counts.
    QMutex lock;
    QList<QByteArray> replies;
    QList<CoreTestError> failures;

    // The callback keeps a pointer to this object, so the object must outlive the deliveries; the
    // tests declare it before the reader.
    CoreTestPipeReader::Delivery sink()
    {
        return [this](Result<QByteArray, CoreTestError> r) {
            QMutexLocker l(&lock);
            if (r)
                replies.append(*r);
            else
                failures.append(r.error());
        };
    }
    qsizetype replyCount()
    {
        QMutexLocker l(&lock);
        return replies.size();
    }
    qsizetype failureCount()
    {
        QMutexLocker l(&lock);
        return failures.size();
    }
    CoreTestError failure()
    {
        QMutexLocker l(&lock);
        // Gives a default-made error instead of failing when the list is empty.
        return failures.value(0);
    }
};

// A small cap in bytes, so that the size limit can be reached with one short write.
constexpr qsizetype kCap = 64;
}

TEST(CoreTestPipeReader, AReplyInSeveralWritesIsDeliveredOnceAtItsLineFeed)
{
    Pipe pipe;
    Deliveries d;
    // A new reader is already armed for one reply, the greeting, so the first line needs no call
    // to arm.
    auto reader = CoreTestPipeReader::create(pipe.read, kCap, d.sink());
    pipe.put("{\"gree");
    // Leaves time for a wrong early delivery to show; without the pause the zero below would prove
    // little.
    pipetest::settle();
    EXPECT_EQ(d.replyCount(), 0);
    pipe.put("ting\":1}\n");
    ASSERT_TRUE(waitUntil([&] { return d.replyCount() == 1; }));
    EXPECT_EQ(d.replies.first(), QByteArray("{\"greeting\":1}"));

    // Permission for exactly one more reply; the reader does not arm itself again after a
    // delivery.
    ASSERT_TRUE(reader->arm());
    pipe.put("second\n");
    ASSERT_TRUE(waitUntil([&] { return d.replyCount() == 2; }));
    EXPECT_EQ(d.replies.last(), QByteArray("second"));
    EXPECT_EQ(d.failureCount(), 0);
    reader->close();
}

TEST(CoreTestPipeReader, TheCapCountsTheLineFeed)
{
    {
        Pipe pipe;
        Deliveries d;
        auto reader = CoreTestPipeReader::create(pipe.read, kCap, d.sink());
        // 63 bytes and the line feed make 64, which just fits. The reply is delivered without its
        // line feed, hence 63.
        pipe.put(QByteArray(kCap - 1, 'x') + '\n');
        ASSERT_TRUE(waitUntil([&] { return d.replyCount() == 1; }));
        EXPECT_EQ(d.replies.first().size(), kCap - 1);
        reader->close();
    }
    {
        Pipe pipe;
        Deliveries d;
        auto reader = CoreTestPipeReader::create(pipe.read, kCap, d.sink());
        // 64 bytes and the line feed make 65, one over the cap, so the reader fails and stays
        // closed.
        pipe.put(QByteArray(kCap, 'x') + '\n');
        ASSERT_TRUE(waitUntil([&] { return d.failureCount() == 1; }));
        EXPECT_EQ(d.failure(), CoreTestError::invalidReply());
        EXPECT_EQ(d.replyCount(), 0);
        EXPECT_FALSE(reader->arm()); // closed
    }
}

TEST(CoreTestPipeReader, MalformedOutputEndsTheReaderOnce)
{
    struct Case {
        QByteArray output;
        const char *why;
    } cases[] = {
        {"one\ntwo\n", "two replies in one read"},
        {"\n", "an empty line"},
    };
    for (const auto &c : cases) {
        Pipe pipe;
        Deliveries d;
        auto reader = CoreTestPipeReader::create(pipe.read, kCap, d.sink());
        pipe.put(c.output);
        ASSERT_TRUE(waitUntil([&] { return d.failureCount() == 1; })) << c.why;
        EXPECT_EQ(d.failure(), CoreTestError::invalidReply()) << c.why;
        // The reader has ended by now, so further output must bring neither a reply nor a second
        // failure.
        pipe.offer("more\n");
        pipetest::settle();
        EXPECT_EQ(d.failureCount(), 1) << c.why;
        EXPECT_EQ(d.replyCount(), 0) << c.why;
    }
}

TEST(CoreTestPipeReader, OutputNobodyAskedFor)
{
    Pipe pipe;
    Deliveries d;
    auto reader = CoreTestPipeReader::create(pipe.read, kCap, d.sink());
    pipe.put("greeting\n");
    ASSERT_TRUE(waitUntil([&] { return d.replyCount() == 1; }));
    pipe.put("unasked");
    pipetest::settle();
    // Were arming allowed here, the bytes already waiting would be taken for the start of the
    // answer to the next request.
    EXPECT_EQ(reader->arm().error(), CoreTestError::invalidReply()); // bytes are pending
    EXPECT_EQ(d.failureCount(), 0);
    // The line feed completes the line nobody asked for, and now the failure comes through the
    // callback as well.
    pipe.put("\n");
    ASSERT_TRUE(waitUntil([&] { return d.failureCount() == 1; }));
    EXPECT_EQ(d.failure(), CoreTestError::invalidReply());
}

// At most one reply can be outstanding. A refused call leaves the reader armed as it was, so the
// reply that is due still arrives and no failure is reported.
TEST(CoreTestPipeReader, ArmingTwiceIsRefusedAndChangesNothing)
{
    Pipe pipe;
    Deliveries d;
    auto reader = CoreTestPipeReader::create(pipe.read, kCap, d.sink());
    EXPECT_FALSE(reader->arm()); // armed for the greeting already
    pipe.put("greeting\n");
    ASSERT_TRUE(waitUntil([&] { return d.replyCount() == 1; }));
    EXPECT_TRUE(reader->arm());
    EXPECT_FALSE(reader->arm());
    pipe.put("reply\n");
    ASSERT_TRUE(waitUntil([&] { return d.replyCount() == 2; }));
    EXPECT_EQ(d.failureCount(), 0);
}

TEST(CoreTestPipeReader, EndOfStreamStopsItAndCloseSilencesIt)
{
    {
        Pipe pipe;
        Deliveries d;
        auto reader = CoreTestPipeReader::create(pipe.read, kCap, d.sink());
        // The end of the stream while a reply is due is reported as stopped, which callers can
        // tell from a malformed reply.
        pipe.closeWrite();
        ASSERT_TRUE(waitUntil([&] { return d.failureCount() == 1; }));
        EXPECT_EQ(d.failure(), CoreTestError::stopped());
    }
    {
        Pipe pipe;
        Deliveries d;
        auto reader = CoreTestPipeReader::create(pipe.read, kCap, d.sink());
        // After close neither the late line nor the end of the stream reaches the callback, and
        // arming is refused.
        reader->close();
        pipe.offer("late\n");
        pipe.closeWrite();
        pipetest::settle();
        EXPECT_EQ(d.replyCount(), 0);
        EXPECT_EQ(d.failureCount(), 0);
        EXPECT_FALSE(reader->arm());
    }
}

TEST(CoreTestDiagnostics, KeepsExactlyTheLast8192Bytes)
{
    Pipe pipe;
    auto drain = CoreTestDiagnostics::create(pipe.read);
    QByteArray all;
    // The letters repeat every 26 bytes, so a tail that is off by a byte or two does not match.
    // The last 8192 of the 20000 bytes start at index 11808, an "e", and end at index 19999, an
    // "f".
    for (int i = 0; i < 20000; ++i)
        all.append(char('a' + i % 26));
    pipe.put(all);
    pipe.closeWrite();
    // The drain closes at the end of the stream, so waiting for that makes sure that all the bytes
    // were read before the tail is compared.
    ASSERT_TRUE(waitUntil([&] { return drain->isClosed(); }));
    EXPECT_EQ(drain->tailForTesting(), all.right(8192));
}
