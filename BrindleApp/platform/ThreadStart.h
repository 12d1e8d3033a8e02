#pragma once
// Starting a thread for work that must not hold up its caller. A system with no thread (or no
// memory) to give makes std::thread throw; started through `tryStartThread`, that is an errno
// the caller answers as a failure of its own, never an exception that ends the application.
#include <functional>

// Starts `run` on a thread of its own, or throws std::system_error (or std::bad_alloc) when the
// system has no thread to give.
using StartThread = std::function<void(std::function<void()>)>;

// A detached std::thread.
void detachedThread(std::function<void()> run);

// `run` on a thread `start` starts (unset: `detachedThread`): 0 once it has started; otherwise
// the errno (EAGAIN when the failure carries none, ENOMEM when memory ran out), and `run` with
// everything it holds is dropped unrun.
int tryStartThread(const StartThread &start, std::function<void()> run);
