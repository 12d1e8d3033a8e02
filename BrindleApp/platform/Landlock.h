#pragma once
// Landlock rulesets for helpers, made in the parent and taken on by the child just before it
// starts the sandbox launcher (Landlock is checked at run time: older kernels lack parts of it).
#include <cstdint>
#include <optional>

namespace Landlock {

// The ABI version of the running kernel's Landlock, or 0 when it is unavailable.
int abi();
inline constexpr int networkABI = 4; // TCP bind and connect rules
inline constexpr int scopeABI = 6;   // abstract Unix sockets and signals kept inside the domain

struct Ruleset {
    int fd = -1;          // -1 when the kernel can do none of it
    bool network = false; // the TCP rules are in it
    bool scoped = false;  // the scoping is in it
};
// TCP binds nowhere and connects only to `connectPort` (none at all without one); abstract Unix
// sockets and signals outside the domain are out of reach. Each part only where the kernel has
// it; the caller closes the descriptor.
Ruleset make(std::optional<std::uint16_t> connectPort);
// Takes on `ruleset` for the calling thread and everything it starts afterwards; uses system
// calls only, so it may run in a child between fork and exec.
bool restrictSelf(int ruleset);

}
