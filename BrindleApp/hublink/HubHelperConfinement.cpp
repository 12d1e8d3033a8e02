/*
 * Applies a one-port Landlock ruleset to a thread, and can run a launch function on a short-lived
 * thread restricted that way.
 */
#include "BrindleApp/hublink/HubHelperConfinement.h"

#include "BrindleApp/platform/Landlock.h"

#include <thread>
#include <unistd.h>

namespace HubHelperConfinement {

int landlockABI() { return Landlock::abi(); }

bool restrictCurrentThreadToPort(std::uint16_t port)
{
    const Landlock::Ruleset ruleset = Landlock::make(port);
    if (ruleset.fd < 0)
        return false;
    // Without network rules the ruleset is not applied at all, and the thread stays as it was.
    const bool ok = ruleset.network && Landlock::restrictSelf(ruleset.fd);
    ::close(ruleset.fd);
    return ok;
}

bool runConfined(std::uint16_t port, const std::function<void()> &launch)
{
    bool confined = false;
    // A Landlock restriction cannot be lifted from a thread, so a throwaway one takes it and the
    // caller stays free. Restricting comes before launch() so that processes started there inherit
    // it; launch() runs even when restricting failed.
    std::thread worker([&] {
        confined = restrictCurrentThreadToPort(port);
        launch();
    });
    // Joining also makes the worker's write to confined visible before it is read.
    worker.join();
    return confined;
}

}
