#include "BrindleApp/platform/Landlock.h"

#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Landlock {

namespace {
// Debian 12's kernel headers predate network rules and scoping, so that part of the kernel's
// interface is written out here: the ruleset attribute with its later fields, the port rule,
// and their constants.
constexpr std::uint64_t accessNetBindTCP = 1ull << 0;
constexpr std::uint64_t accessNetConnectTCP = 1ull << 1;
constexpr std::uint64_t scopeAbstractUnixSocket = 1ull << 0;
constexpr std::uint64_t scopeSignal = 1ull << 1;
constexpr int ruleNetPort = 2;

struct RulesetAttr {
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet;
    std::uint64_t scoped;
};

struct __attribute__((packed)) NetPortAttr {
    std::uint64_t allowedAccess;
    std::uint64_t port;
};
}

int abi()
{
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version > 0 ? int(version) : 0;
}

Ruleset make(std::optional<std::uint16_t> connectPort)
{
    const int version = abi();
    Ruleset made;
    made.network = version >= networkABI;
    made.scoped = version >= scopeABI;
    if (!made.network && !made.scoped)
        return {};
    RulesetAttr attr{0, made.network ? accessNetBindTCP | accessNetConnectTCP : 0,
                     made.scoped ? scopeAbstractUnixSocket | scopeSignal : 0};
    // An older kernel refuses a larger structure with fields it does not know.
    const std::size_t size = made.scoped ? sizeof attr : offsetof(RulesetAttr, scoped);
    made.fd = int(::syscall(SYS_landlock_create_ruleset, &attr, size, 0));
    if (made.fd < 0)
        return {};
    if (made.network && connectPort) {
        NetPortAttr rule{accessNetConnectTCP, *connectPort};
        if (::syscall(SYS_landlock_add_rule, made.fd, ruleNetPort, &rule, 0) != 0) {
            ::close(made.fd);
            return {};
        }
    }
    return made;
}

bool restrictSelf(int ruleset)
{
    // No privileges may be gained from here on: required for an unprivileged domain.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
}

}
