#pragma once
// Small loopback helpers for hub tests.
#include <cstdint>
#include <string>

namespace hubtest {

// A TCP port on 127.0.0.1 free right now, out of reach of the suite's outgoing connections.
std::uint16_t freePort();
// Connects to 127.0.0.1:port (blocking); -1 on failure.
int connectLoopback(std::uint16_t port);
// True once 127.0.0.1:port accepts a connection, polling up to timeoutMs.
bool waitForListener(std::uint16_t port, int timeoutMs);
// Hex of bytes, lowercase: the form of every text argument on the helper pipe.
std::string hex(const std::string &bytes);
// Where the built programs are, and the repository root.
std::string binDir();
std::string sourceDir();

}
