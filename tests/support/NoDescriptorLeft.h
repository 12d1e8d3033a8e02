#pragma once
// A process that ran out of descriptors, for as long as the value lives: every descriptor the
// process may still open (up to a soft limit lowered to at most `ceiling`) is held, then given
// back with the limit.
#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace kxtest {
struct NoDescriptorLeft {
    rlimit before{};
    std::vector<int> held;
    explicit NoDescriptorLeft(rlim_t ceiling = 4096)
    {
        ::getrlimit(RLIMIT_NOFILE, &before);
        rlimit low = before;
        low.rlim_cur = std::min<rlim_t>(before.rlim_cur, ceiling);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            held.push_back(fd);
    }
    ~NoDescriptorLeft()
    {
        for (int fd : held)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &before);
    }
    NoDescriptorLeft(const NoDescriptorLeft &) = delete;
    NoDescriptorLeft &operator=(const NoDescriptorLeft &) = delete;
};
} // namespace kxtest
