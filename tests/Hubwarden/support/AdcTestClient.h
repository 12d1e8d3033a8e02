#pragma once
// A minimal ADC client that logs in to a hub as another user, so tests can see it in the
// helper's user list; it keeps reading in the background until it leaves.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hubtest {

class AdcTestClient {
public:
    AdcTestClient() = default;
    ~AdcTestClient();
    AdcTestClient(const AdcTestClient &) = delete;
    AdcTestClient &operator=(const AdcTestClient &) = delete;

    // Logs in with the given extra BINF fields (already ADC-escaped, e.g. "SS1000", "SL3",
    // "SUADC0,TCP4", "AW1", "DEhello\\sworld"); true once the hub echoed our own BINF.
    bool login(std::uint16_t hubPort, const std::string &nick, const std::vector<std::string> &fields,
               int timeoutMs = 5000);
    bool send(const std::string &line);
    // Closes the connection: the hub announces our departure.
    void leave();
    std::string received() const;
    const std::string &sid() const { return m_sid; }

private:
    void readLoop();

    int m_fd = -1;
    std::string m_sid;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::string m_received;
    std::thread m_reader;
};

}
