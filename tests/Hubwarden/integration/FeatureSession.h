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
#include <map>
#include <string>
#include <thread>
#include <vector>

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


// The reverse calls of a reply numbered above `seen`, oldest first, as the application takes
// them; `seen` moves to the last one.
struct ReverseCall {
    std::string nick;
    std::string token;
};

inline std::vector<ReverseCall> newReverseCalls(const std::string &reply, std::uint64_t &seen)
{
    conformance::Json root;
    std::vector<ReverseCall> calls;
    if (!conformance::Reader(reply).read(root) || !root.find("state"))
        return calls;
    const conformance::Json *window = root.find("state")->find("peerCalls");
    if (!window || !window->find("calls"))
        return calls;
    for (const conformance::Json &call : window->find("calls")->items) {
        if (call.find("seq")->number <= seen)
            continue;
        seen = call.find("seq")->number;
        if (call.find("kind")->text != "reverse")
            continue;
        const conformance::Json *token = call.find("token");
        calls.push_back({call.find("nick")->text, token ? token->text : std::string()});
    }
    return calls;
}

// How an honest passive user fared beside a flood of reverse calls.
struct FloodTally {
    int calls = 0;
    int read = 0;
    int answered = 0;
    int floodAnswers = 0;
};

// Runs a flood of reverse calls (`floodStep` sends one call from each flooding login, twenty
// times a second) beside an honest user whose `honestCall` comes every 5 s once the flood has
// run 3.5 s. The application is played as it reads the calls: a status reply every second, the
// reverse calls numbered above the last one it handled, each answered unless the application's
// own share holds the caller back (`floodPause` after an answer the helper carried out, 3 s
// after one it refused; the honest user is always answered).
inline FloodTally honestBesideFlood(CheckedHelper &helper, const std::string &honestNick, int honestCalls,
                                    std::chrono::milliseconds floodPause, const std::function<void()> &floodStep,
                                    const std::function<void()> &honestCall)
{
    using namespace std::chrono;
    using std::chrono::steady_clock;
    FloodTally tally;
    // Calls from before the flood were handled already.
    std::uint64_t seen = std::stoull(jsonField(helper.ask("status"), "state.peerCalls.nextSeq")) - 1;
    std::map<std::string, steady_clock::time_point> nextAnswer;
    const auto start = steady_clock::now();
    // Reads on the whole seconds, honest calls half-way between two reads.
    auto nextRead = start + 1s;
    auto nextHonest = start + 3500ms;
    // The last honest call, like every other, has until the next one would come to be read.
    for (auto now = start; tally.calls < honestCalls || now < nextHonest; now = steady_clock::now()) {
        std::this_thread::sleep_for(50ms);
        floodStep();
        now = steady_clock::now();
        if (tally.calls < honestCalls && now >= nextHonest) {
            ++tally.calls;
            honestCall();
            nextHonest += 5s;
        }
        if (now < nextRead)
            continue;
        while (nextRead <= now)
            nextRead += 1s;
        for (const ReverseCall &call : newReverseCalls(helper.ask("status"), seen)) {
            const bool honest = call.nick == honestNick;
            tally.read += honest;
            if (!honest && nextAnswer[call.nick] > now)
                continue;
            const std::string reply =
                helper.ask("peer-answer", hex(call.nick) + (call.token.empty() ? "" : " " + hex(call.token)));
            const bool sent = jsonField(reply, "ok") == "true";
            (honest ? tally.answered : tally.floodAnswers) += sent;
            nextAnswer[call.nick] = now + (sent ? floodPause : 3s);
        }
    }
    return tally;
}

}
