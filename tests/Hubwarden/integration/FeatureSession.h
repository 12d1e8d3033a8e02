#pragma once
// Drives a running helper the way the application does, holding every reply it produces to the
// application's acceptance rules (id, pid, layout, bounds of every part).
#include "Hubwarden/support/HelperDriver.h"
#include "Hubwarden/support/ReplyConformance.h"
#include "Hubwarden/support/TestNet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace hubtest {

class CheckedHelper {
public:
    explicit CheckedHelper(HelperDriver &helper) : m_helper(helper) {}

    // `ask("chat", hex(text))` sends "chat <id> <hex>" and returns the checked reply.
    std::string ask(const std::string &word, const std::string &arguments = {})
    {
        const std::uint64_t id = m_helper.nextId();
        const std::string reply =
            m_helper.request(word + " " + std::to_string(id) + (arguments.empty() ? "" : " " + arguments));
        EXPECT_FALSE(reply.empty()) << word << " got no reply";
        const std::string why = conformanceError(reply, static_cast<std::int64_t>(id), m_helper.pid());
        EXPECT_EQ(why, "") << word << ": " << reply.substr(0, 3000);
        ++m_checked;
        return reply;
    }
    // Asks `status` until `done` holds (or the time runs out); returns the last reply.
    std::string until(const std::function<bool(const std::string &)> &done, int timeoutMs = 8000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string last;
        while (std::chrono::steady_clock::now() < end) {
            last = ask("status");
            if (last.empty() || done(last))
                return last;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return last;
    }
    // The `datagram` line, which gets no reply.
    void datagram(const std::string &payload) { m_helper.write("datagram 0 " + hex(payload) + "\n"); }
    int checked() const { return m_checked; }

private:
    HelperDriver &m_helper;
    int m_checked = 0;
};

inline bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Waits until `source()` holds `part`; returns what it held last.
inline std::string waitForText(const std::function<std::string()> &source, const std::string &part, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string text = source();
    while (!contains(text, part) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        text = source();
    }
    return text;
}

// The application's UDP listener for search results, on 127.0.0.1.
class UdpListener {
public:
    UdpListener()
    {
        for (int attempt = 0; attempt < 20 && m_fd < 0; ++attempt) {
            const std::uint16_t port = freePort();
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
                m_fd = fd;
                m_port = port;
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    ~UdpListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    std::uint16_t port() const { return m_port; }
    std::string receive(int timeoutMs = 5000)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return {};
        char buffer[2048];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    static void send(std::uint16_t port, const std::string &payload)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::close(fd);
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

}
