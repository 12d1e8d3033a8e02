#pragma once
// A full disk for as long as it lives: no file of this process can grow past `bytes`
// (RLIMIT_FSIZE, with SIGXFSZ ignored so that such a write fails with EFBIG instead of ending the
// process). Unlike a read-only folder it holds for root as well, and it fails writes part way
// the way a disk that fills up does.
#include <csignal>
#include <sys/resource.h>

namespace kxtest {
class FullDisk {
public:
    explicit FullDisk(rlim_t bytes = 0)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FullDisk()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

private:
    rlimit m_saved{};
    void (*m_handler)(int) = SIG_DFL;
};
}
