#pragma once
// Runs a few chunks of work at the same time and waits for all of them. The chunks run on a
// small pool of worker threads that lives as long as the process: starting threads for every
// sort would cost more than the sort's share of the work.
#include <functional>

namespace QueueParallel {
// Processor cores this process may run on.
int activeCores();
// Calls work(0) ... work(count - 1) concurrently (the calling thread takes chunk 0 and helps
// with the others while it waits) and returns when every call has returned.
void run(int count, const std::function<void(int)> &work);
}
