#include "BrindleApp/hublink/HubHelperConfinement.h"

#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace HubHelperConfinement {

namespace {
// Network rules came with ABI 4. Debian 12's kernel headers predate them, so the kernel's
// interface for them is written out here: the ruleset attribute with its network field, the
// port rule, and their constants.
constexpr int networkABI = 4;
constexpr std::uint64_t accessNetBindTCP = 1ull << 0;
constexpr std::uint64_t accessNetConnectTCP = 1ull << 1;
constexpr int ruleNetPort = 2;

struct RulesetAttr {
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet;
};

struct __attribute__((packed)) NetPortAttr {
    std::uint64_t allowedAccess;
    std::uint64_t port;
};
}

int landlockABI()
{
#ifdef SYS_landlock_create_ruleset
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? int(abi) : 0;
#else
    return 0;
#endif
}

bool restrictCurrentThreadToPort(std::uint16_t port)
{
#if defined(SYS_landlock_create_ruleset) && defined(SYS_landlock_add_rule) && defined(SYS_landlock_restrict_self)
    if (landlockABI() < networkABI)
        return false;
    RulesetAttr attr {0, accessNetBindTCP | accessNetConnectTCP};
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset < 0)
        return false;
    NetPortAttr rule {accessNetConnectTCP, port};
    bool ok = ::syscall(SYS_landlock_add_rule, ruleset, ruleNetPort, &rule, 0) == 0;
    // The thread must not gain privileges from here on; required for an unprivileged domain.
    ok = ok && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    ok = ok && ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    ::close(ruleset);
    return ok;
#else
    (void)port;
    return false;
#endif
}

bool runConfined(std::uint16_t port, const std::function<void()> &launch)
{
    bool confined = false;
    std::thread worker([&] {
        confined = restrictCurrentThreadToPort(port);
        launch();
    });
    worker.join();
    return confined;
}

}
