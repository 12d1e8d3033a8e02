#pragma once
// Runs the scripted NMDC fixture hub (tests/fixtures/nmdc_hub.py) with a JSON scenario, and
// collects every command the client sent to it.
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hubtest {

class NmdcFixtureHub {
public:
    NmdcFixtureHub() = default;
    ~NmdcFixtureHub();
    NmdcFixtureHub(const NmdcFixtureHub &) = delete;
    NmdcFixtureHub &operator=(const NmdcFixtureHub &) = delete;

    // `scenarioJson` is the scenario object as JSON text (see the script's documentation).
    bool start(const std::string &scenarioJson);
    void stop();
    std::uint16_t port() const { return m_port; }

    // Sends one control line ({"send": ...}, {"send_hex": ...}, {"close": true}).
    bool control(const std::string &jsonLine);
    // Commands the client sent, in order, as raw bytes (without "|").
    std::vector<std::string> received() const;
    // Waits for a received command that begins with `prefix`; returns it, or empty.
    std::string waitForCommand(const std::string &prefix, int timeoutMs = 5000) const;
    // True once the hub saw a client connection close.
    bool sawClose() const;

private:
    void readLoop();

    int m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_scenarioPath;
    std::uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_received;
    int m_closes = 0;
    std::thread m_reader;
};

}
