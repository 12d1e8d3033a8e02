/*
 * Runs work on a new thread and turns a failure to start it into an errno.
 */
#include "BrindleApp/platform/ThreadStart.h"

#include <cerrno>
#include <new>
#include <system_error>
#include <thread>

void detachedThread(std::function<void()> run)
{
    std::thread(std::move(run)).detach();
}

int tryStartThread(const StartThread &start, std::function<void()> run)
{
    try {
        if (start)
            start(std::move(run));
        else
            detachedThread(std::move(run));
    } catch (const std::system_error &failure) {
        const int error = failure.code().value();
        // Zero would read as started, so a failure without a positive code becomes EAGAIN.
        return error > 0 ? error : EAGAIN;
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    }
    return 0;
}
