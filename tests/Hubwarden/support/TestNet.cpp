/*
 * Gives tests loopback TCP helpers, a hex encoder and the directory paths set by build macros;
 * waitForListener polls by opening and closing real connections through connectLoopback.
 */
#include "Hubwarden/support/TestNet.h"

#include "support/FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace hubtest {

std::uint16_t freePort() { return kxtest::freePort(); }

// Returns a blocking descriptor that the caller must close, or -1 on failure.
int connectLoopback(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool waitForListener(std::uint16_t port, int timeoutMs)
{
    // With a timeout of zero or less the loop body does not run, so the result is false without
    // one attempt.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        const int fd = connectLoopback(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned bytes keep the shift within 0 to 15: 0xAF gives index 10, then 15, so "af".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string binDir()
{
    return KX_SUPPORT_BIN_DIR;
}

std::string sourceDir()
{
    return KX_SUPPORT_SOURCE_DIR;
}

}
