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

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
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

// A flood of reverse calls: how many logins, each calling every `every` steps of 50 ms, with
// phases all at step 0 (`seed` 0) or drawn at random from `seed`; the application asks the
// helper for no login's answer within `floodPause` of the last it asked.
struct FloodShape {
    const char *name;
    int flooders;
    long every;
    std::chrono::milliseconds floodPause;
    unsigned seed;

    std::vector<long> phases(int count) const
    {
        std::vector<long> drawn;
        std::mt19937 random(seed);
        for (int i = 0; i < count; ++i)
            drawn.push_back(seed == 0 ? 0 : static_cast<long>(random() % static_cast<unsigned long>(every)));
        return drawn;
    }
    bool calls(long step, long phase) const { return step >= phase && (step - phase) % every == 0; }
};

// How an honest passive user fared beside a flood of reverse calls: its calls, those the
// application read, the answers that reached it through the hub, and the longest it waited
// for one (from its first call after the last answer).
struct FloodTally {
    int calls = 0;
    int read = 0;
    int answered = 0;
    int floodAnswers = 0;
    std::chrono::milliseconds longestWait{0};
};

// An active caller's waits beside a flood: how often the application read one of its calls, and
// the longest it waited, from the first call not yet read to its reading.
class CallWaits {
public:
    using Clock = std::chrono::steady_clock;
    // A call is made; a wait already running goes on.
    void called()
    {
        if (!m_since)
            m_since = Clock::now();
    }
    // The application read the waiting call, if there is one.
    void read()
    {
        if (m_since) {
            ++m_read;
            close();
        }
    }
    // At the end: a wait still running counts toward the longest.
    void finish()
    {
        if (m_since)
            close();
    }
    bool waiting() const { return m_since.has_value(); }
    int reads() const { return m_read; }
    std::chrono::milliseconds longest() const { return m_longest; }

private:
    void close()
    {
        m_longest = std::max(m_longest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *m_since));
        m_since.reset();
    }
    std::optional<Clock::time_point> m_since;
    std::chrono::milliseconds m_longest{0};
    int m_read = 0;
};

// Runs a flood of reverse calls (`floodStep(n)` is the flood's n-th step, every 50 ms) beside an
// honest user whose `honestCall` comes once the flood has run 3.5 s, again every 5 s while it
// waits, and 5 s after each answer, until `honestAnswers` counts `rounds` answers that reached
// it, or it has waited 20 s. The application is played as it reads the calls: a status reply
// every second, the reverse calls numbered above the last one it handled, each answered unless
// the application's own turn holds the caller back (`floodPause` after an answer it asked for).
// The honest user paces itself by the answers it sees, as a client does, not by a fixed clock of
// its own: however late the helper's answers come on a loaded machine, each of its calls still
// stands for one wait, and the wait is measured from the call to the answer. `read`, if given,
// sees every status reply the application takes. `mark`, if given, has the hub send a line after
// all the others and answers whether a status reply shows that the helper has taken it.
using HubMark = std::function<std::function<bool(const std::string &status)>()>;
inline FloodTally honestBesideFlood(CheckedHelper &helper, const std::string &honestNick, int rounds,
                                    std::chrono::milliseconds floodPause, const std::function<void(long)> &floodStep,
                                    const std::function<void()> &honestCall, const std::function<int()> &honestAnswers,
                                    const std::function<void(const std::string &)> &read = {}, const HubMark &mark = {})
{
    using namespace std::chrono;
    using std::chrono::steady_clock;
    FloodTally tally;
    // Calls from before the flood were handled already.
    std::uint64_t seen = std::stoull(jsonField(helper.ask("status"), "state.peerCalls.nextSeq")) - 1;
    std::map<std::string, steady_clock::time_point> nextAnswer;
    const int answersBefore = honestAnswers();
    // Since when the honest user has called without an answer, while `waiting`.
    bool waiting = false;
    steady_clock::time_point waitingSince{};
    const auto start = steady_clock::now();
    // Reads on the whole seconds, the first honest call half-way between two reads.
    auto nextRead = start + 1s;
    auto nextHonest = start + 3500ms;
    long step = 0;
    for (auto now = start; tally.answered < rounds && !(waiting && now - waitingSince >= 20s); now = steady_clock::now()) {
        std::this_thread::sleep_for(50ms);
        floodStep(step++);
        now = steady_clock::now();
        if (const int answered = honestAnswers() - answersBefore; answered > tally.answered) {
            tally.answered = answered;
            if (waiting)
                tally.longestWait = std::max(tally.longestWait, duration_cast<milliseconds>(now - waitingSince));
            waiting = false;
            nextHonest = now + 5s;
        }
        if (tally.answered < rounds && now >= nextHonest) {
            ++tally.calls;
            honestCall();
            if (!waiting)
                waitingSince = now;
            waiting = true;
            nextHonest = now + 5s;
        }
        if (now < nextRead)
            continue;
        while (nextRead <= now)
            nextRead += 1s;
        // Every reply carries the calls, and the application takes them from whichever reply
        // comes: a call first carried by the reply to an answer is read there, not in the next
        // status a second later (by then the helper may have let it go as read).
        std::deque<std::string> replies{helper.ask("status")};
        if (read)
            read(replies.front());
        for (; !replies.empty(); replies.pop_front()) {
            for (const ReverseCall &call : newReverseCalls(replies.front(), seen)) {
                const bool honest = call.nick == honestNick;
                tally.read += honest;
                if (!honest && nextAnswer[call.nick] > now)
                    continue;
                replies.push_back(
                    helper.ask("peer-answer", hex(call.nick) + (call.token.empty() ? "" : " " + hex(call.token))));
                const bool asked = jsonField(replies.back(), "ok") == "true";
                tally.floodAnswers += !honest && asked;
                if (!honest)
                    nextAnswer[call.nick] = now + floodPause;
            }
        }
    }
    if (waiting)
        tally.longestWait = std::max(tally.longestWait, duration_cast<milliseconds>(steady_clock::now() - waitingSince));
    // The run may end on an answer to an earlier call while the honest user's newest call still
    // waits to be read: the reads go on, as the application makes them, until the helper has taken
    // every line the hub sent (however long a loaded machine keeps them on the way) and a reply has
    // carried every call it numbered (a reply carries only so many, the oldest first).
    std::this_thread::sleep_until(nextRead);
    const auto taken = mark ? mark() : std::function<bool(const std::string &)>();
    const auto end = steady_clock::now() + 60s;
    for (bool last = false; !last;) {
        const std::string status = helper.ask("status");
        if (read)
            read(status);
        for (const ReverseCall &call : newReverseCalls(status, seen))
            tally.read += call.nick == honestNick;
        const bool carried = seen + 1 >= std::stoull(jsonField(status, "state.peerCalls.nextSeq"));
        last = ((!taken || taken(status)) && carried) || steady_clock::now() >= end;
        if (!last) {
            nextRead += 1s;
            std::this_thread::sleep_until(nextRead);
        }
    }
    return tally;
}

}
