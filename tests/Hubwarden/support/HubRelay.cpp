/*
 * One thread accepts clients in turn and copies bytes between the current client and the hub. The
 * constructor binds the socket and starts run(), which gives each accepted socket to pump() and
 * accepts the next one after pump() has returned. Each poll also watches the read end of m_wake,
 * through which stop() ends the thread from outside. m_sent is shared with the calling thread
 * under m_mutex, while the flags and the refusal counter are atomic.
 */
#include "Hubwarden/support/HubRelay.h"

#include "Hubwarden/support/TestNet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hubtest {

HubRelay::HubRelay(std::string token, std::uint16_t hubPort) : m_token(std::move(token)), m_hubPort(hubPort)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port is left at 0, so the system picks a free one and getsockname reports it. m_port
    // stays 0 if any of the three calls fails.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(m_listener, 4) == 0
        && ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        m_wake[0] = m_wake[1] = -1;
    // Started last, because run() uses the listener and the wake pipe at once.
    m_thread = std::thread([this] { run(); });
}

HubRelay::~HubRelay()
{
    // The thread must have ended before its descriptors are closed, or it could poll a number that
    // has been reused.
    stop();
    for (int fd : {m_listener, m_wake[0], m_wake[1]})
        if (fd >= 0)
            ::close(fd);
}

void HubRelay::stop()
{
    // The exchange lets the first call alone do the work, so the destructor can follow an explicit
    // stop().
    if (m_stopping.exchange(true))
        return;
    // The byte is not read back, so the pipe stays readable for whichever poll the thread reaches
    // next.
    if (m_wake[1] >= 0)
        (void)!::write(m_wake[1], "x", 1);
    if (m_thread.joinable())
        m_thread.join();
}

std::string HubRelay::sentToHub() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

void HubRelay::run()
{
    while (!m_stopping) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0)
            continue;
        if (fds[1].revents)
            return;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        pump(client);
        ::close(client);
    }
}

void HubRelay::pump(int client)
{
    // Greeting: one line, at most 64 bytes.
    std::string greeting;
    std::string after;
    while (greeting.find('\n') == std::string::npos && greeting.size() <= 64) {
        pollfd fds[2] = {{client, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // Silence for 5 seconds, an early close or a stop ends the connection without counting as
        // a refusal; m_refused counts a wrong line, or more than 64 bytes without a line feed.
        if (::poll(fds, 2, 5000) <= 0 || fds[1].revents)
            return;
        char buffer[4096];
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        greeting.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t end = greeting.find('\n');
    if (end == std::string::npos || greeting.substr(0, end) != "VorrenHubRelay-v1 " + m_token) {
        ++m_refused;
        return;
    }
    m_accepted = true;
    // One read can bring the greeting and the first hub-bound bytes together; the rest must be
    // forwarded or the hub would miss the start of the stream.
    after = greeting.substr(end + 1);
    const int hub = connectLoopback(m_hubPort);
    if (hub < 0)
        return;
    auto sendAll = [](int fd, const char *data, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return, where SIGPIPE
            // would end the whole test process.
            const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    {
        // Recorded before it is sent, so a test that sees the hub react already finds the bytes in
        // sentToHub().
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent += after;
    }
    if (!after.empty() && !sendAll(hub, after.data(), after.size())) {
        ::close(hub);
        return;
    }
    for (;;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {hub, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) <= 0)
            continue;
        if (fds[2].revents)
            break;
        char buffer[16384];
        // Any event counts, not just POLLIN: after a hang-up or an error recv returns 0 or less,
        // which ends the loop.
        if (fds[0].revents) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_sent.append(buffer, static_cast<std::size_t>(n));
            }
            if (!sendAll(hub, buffer, static_cast<std::size_t>(n)))
                break;
        }
        if (fds[1].revents) {
            const ssize_t n = ::recv(hub, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            if (!sendAll(client, buffer, static_cast<std::size_t>(n)))
                break;
        }
    }
    ::close(hub);
}

}
