#pragma once
// Confines a thread's outgoing TCP connections to one port, where the kernel's Landlock offers
// network rules (checked at run time). The hub helper itself gets its Landlock domain from the
// sandbox launcher's spec; this is the same ruleset, for a thread of our own.
#include <cstdint>
#include <functional>

namespace HubHelperConfinement {

// The Landlock ABI version of the running kernel, or 0 when Landlock is unavailable.
int landlockABI();
// Restricts the calling thread (and its future children) to TCP connections to `port`, binding
// none. False, and nothing changed, when the kernel cannot do it.
bool restrictCurrentThreadToPort(std::uint16_t port);
// Runs `launch` on a new thread confined to `port` when possible, and waits for it. Returns
// whether the confinement was in force.
bool runConfined(std::uint16_t port, const std::function<void()> &launch);

}
