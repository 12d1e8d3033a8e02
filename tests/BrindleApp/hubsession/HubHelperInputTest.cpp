#include "BrindleApp/hublink/HubHelperInput.h"

#include "HubTestPeers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

// A helper that stops reading never blocks the writer: the pipe and a bounded queue fill, then
// further lines are refused as full; once the helper reads again the queue drains by itself.
TEST(HubHelperInput, NeverBlocksAndDrainsWhenTheReaderCatchesUp)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    HubHelperInput input(fds[1]);
    const QByteArray line(1000, 'x');
    qsizetype accepted = 0;
    HubHelperInput::Outcome last = HubHelperInput::Outcome::written;
    for (int i = 0; i < 2000 && last == HubHelperInput::Outcome::written; ++i) {
        last = input.write(line);
        if (last == HubHelperInput::Outcome::written)
            accepted += line.size();
    }
    ASSERT_EQ(last, HubHelperInput::Outcome::full);
    EXPECT_GE(accepted, HubHelperInput::maximumQueuedBytes); // the pipe's own buffer comes on top
    EXPECT_LE(accepted, HubHelperInput::maximumQueuedBytes + 1024 * 1024);

    qsizetype read = 0;
    char buffer[65536];
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    EXPECT_TRUE(peers::waitUntil(
        [&] {
            for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
                read += n;
            return read == accepted;
        },
        5000));
    EXPECT_EQ(input.write(line), HubHelperInput::Outcome::written);

    ::close(fds[0]);
    peers::waitUntil([] { return false; }, 50);
    // The reader has gone: the next line finds the pipe broken.
    HubHelperInput::Outcome gone = HubHelperInput::Outcome::written;
    for (int i = 0; i < 10 && gone == HubHelperInput::Outcome::written; ++i)
        gone = input.write(line);
    EXPECT_EQ(gone, HubHelperInput::Outcome::broken);
    input.close();
    EXPECT_EQ(input.write(line), HubHelperInput::Outcome::broken);
}
