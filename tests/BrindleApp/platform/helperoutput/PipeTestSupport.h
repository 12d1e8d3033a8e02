#pragma once
// Small tools for pipe tests: a pipe pair, writing to it, and waiting for a condition while
// the event loop runs.
#include "support/SyncWait.h"


#include <functional>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

namespace pipetest {
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() { closeWrite(); }
    void put(const QByteArray &bytes) const
    {
        EXPECT_EQ(::write(write, bytes.constData(), std::size_t(bytes.size())), bytes.size());
    }
    // For writes the reader may already have refused by closing its end.
    void offer(const QByteArray &bytes) const
    {
        [[maybe_unused]] const auto n = ::write(write, bytes.constData(), std::size_t(bytes.size()));
    }
    void closeWrite()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
};

// True once `done` holds; false after `ms` milliseconds.
inline bool waitUntil(const std::function<bool()> &done, int ms = 5000)
{
    return syncwait::waitUntil(done, ms);
}

// Lets the I/O thread look at the pipe before we check that nothing happened.
inline void settle() { waitUntil([] { return false; }, 150); }
}
