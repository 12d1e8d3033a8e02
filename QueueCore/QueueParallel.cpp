#include "QueueCore/QueueParallel.h"

#include <sched.h>

#include <thread>
#include <vector>

int QueueParallel::activeCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    const unsigned hc = std::thread::hardware_concurrency();
    return hc > 0 ? int(hc) : 1;
}

void QueueParallel::run(int count, const std::function<void(int)> &work)
{
    if (count <= 0)
        return;
    if (count == 1) {
        work(0);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(size_t(count - 1));
    for (int i = 1; i < count; ++i)
        threads.emplace_back([&work, i] { work(i); });
    work(0);
    for (auto &t : threads)
        t.join();
}
