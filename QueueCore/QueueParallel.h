#pragma once
// Runs a few chunks of work at the same time on short-lived threads and waits for all of them.
// The queue engine splits only big jobs (thousands of records per chunk), so a thread per
// chunk costs nothing measurable next to the work.
#include <functional>

namespace QueueParallel {
// Processor cores this process may run on.
int activeCores();
// Calls work(0) ... work(count - 1) concurrently (the calling thread takes chunk 0) and returns
// when every call has returned.
void run(int count, const std::function<void(int)> &work);
}
