#pragma once
// One long-lived thread that runs the work handed to it one piece at a time, in the order given:
// short disk steps of many files (a flush, a rename into place, a new partial file) share it
// instead of each starting a thread of its own. The thread starts with the first piece (a start
// that fails is tried again at the next). It ends with its owner: idle then, it is joined at
// once; busy, it runs what was handed to it to the end by itself, so the owner (the main thread)
// never waits for the disk.
#include "BrindleApp/platform/ThreadStart.h"

#include <functional>
#include <memory>
#include <string>

class SerialWorker {
public:
    explicit SerialWorker(std::string name);
    ~SerialWorker();
    SerialWorker(const SerialWorker &) = delete;
    SerialWorker &operator=(const SerialWorker &) = delete;

    // Queues `work` behind what was queued before. Throws std::system_error (or std::bad_alloc)
    // when the thread is not running and none can be had, as a thread's start does; `work` is
    // then dropped unrun.
    void post(std::function<void()> work);

    // A start that queues onto `worker`, for `tryStartThread`; it keeps the worker alive.
    static StartThread starter(std::shared_ptr<SerialWorker> worker);

private:
    struct State;
    std::shared_ptr<State> m_state;
};
