/*
 * Holds one descriptor that can be moved but not copied, so ownership passes on and the old holder
 * closes nothing.
 */
#pragma once
// Owns one descriptor and closes it when destroyed.
#include <unistd.h>

namespace hubbrowser {

class FD {
public:
    FD() = default;
    explicit FD(int fd) : m_fd(fd) {}
    FD(const FD &) = delete;
    FD &operator=(const FD &) = delete;
    FD(FD &&other) noexcept : m_fd(other.release()) {}
    FD &operator=(FD &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~FD() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the held descriptor before taking the new one; -1 means empty, while 0 counts as a
    // real descriptor.
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

}
