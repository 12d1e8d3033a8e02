#pragma once
// The application's loopback relay as tests play it: listens on 127.0.0.1, checks the helper's
// greeting "VorrenHubRelay-v1 <token>\n", then passes bytes to and from the hub unchanged.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace hubtest {

class HubRelay {
public:
    HubRelay(std::string token, std::uint16_t hubPort);
    ~HubRelay();
    HubRelay(const HubRelay &) = delete;
    HubRelay &operator=(const HubRelay &) = delete;

    std::uint16_t port() const { return m_port; }
    bool greetingAccepted() const { return m_accepted.load(); }
    int greetingsRefused() const { return m_refused.load(); }
    // Everything the helper sent after its greeting (for checking the hub-bound bytes).
    std::string sentToHub() const;
    void stop();

private:
    void run();
    void pump(int client);

    std::string m_token;
    std::uint16_t m_hubPort;
    std::uint16_t m_port = 0;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_accepted{false};
    std::atomic<int> m_refused{0};
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::string m_sent;
    std::thread m_thread;
};

}
