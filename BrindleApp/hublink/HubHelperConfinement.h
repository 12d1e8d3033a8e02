#pragma once
// Confines the hub helper's outgoing TCP connections to its relay's port, where the kernel's
// Landlock offers network rules (checked at run time). The confinement is taken on by the
// calling thread and everything it starts afterwards, so it is applied on a short-lived thread
// of its own that then launches the helper.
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
