#pragma once
// The system-call filters that the sandbox launcher loads into a helper just before it starts
// it. Namespaces cannot be made again from inside, no new processes can be started (threads
// can), and sockets are limited to what the helper's work needs: IPv4 TCP connections for the
// hub helper, none at all for the tree-hash helper.
#include <QString>

namespace SandboxFilter {

enum class Network {
    none,            // no sockets of any kind
    outgoingIPv4TCP, // only AF_INET stream sockets, and no bind, listen or accept
};

// The filter as a classic BPF program in a sealed memory file, read from its start; -1 (and
// `error` set) when it cannot be made.
int program(Network network, QString *error = nullptr);

// Builds with a sanitizer keep process creation (its leak check runs in a child of the helper)
// and have no address-space limit (their shadow memory is reserved up front).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool sanitizedBuild = true;
#else
inline constexpr bool sanitizedBuild = false;
#endif
#else
inline constexpr bool sanitizedBuild = false;
#endif

}
